// Per-observation kernels of the fourteen families, one specialisation per id,
// and the once-per-pass dispatch Family::visit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "family/normal.h"

namespace tavrix {

namespace kernel_detail {

inline constexpr double kOneMinusEpsilon = 0.9999999999999998;  // 1 - 2^-52
inline constexpr double kOneTrial = 1.0;  // trials of every observation when none are given

// c ? a : b without a branch: the conditions below follow the data (the sign
// of eta or of a residual, a zero response) and would be mispredicted half the time.
inline double choose(bool c, double a, double b) {
  std::uint64_t bits_a;
  std::uint64_t bits_b;
  std::memcpy(&bits_a, &a, sizeof a);
  std::memcpy(&bits_b, &b, sizeof b);
  const std::uint64_t mask = std::uint64_t{0} - static_cast<std::uint64_t>(c);
  const std::uint64_t bits = (bits_a & mask) | (bits_b & ~mask);
  double result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

inline double capped_exp(double eta) { return std::exp(std::min(eta, kExponentCap)); }

// Mean-variance families once V < eps: gradient and weight with V' = eps.
// Only reached where the mean is tiny, so m * m cannot overflow.
inline void variance_floored(double mu, double m, double y, FamilyTerms& t) {
  t.gradient = m * (mu - y) / kEpsilon;
  t.weight = std::max(m * m / kEpsilon, kWeightFloor);
}

// Logistic mean 1 / (1 + e^-eta) from e = exp(-|eta|), which never overflows.
inline double logistic_mean(double eta, double e) {
  return choose(eta >= 0.0, 1.0, e) / (1.0 + e);
}

}  // namespace kernel_detail

// The mean-variance families (3, 4, 5, 10, 11, 12, 13) below evaluate
// m * (mu - y) / V and m^2 / V in their cancelled forms while V >= eps, so
// that the log-link families stay finite up to the exponent cap, where m^2
// and V themselves would overflow.

// Gaussian, identity link.
template <>
struct Kernel<0> {
  explicit Kernel(const Family&) {}
  FamilyTerms operator()(double eta, double y, Index) const {
    const double r = y - eta;
    return {eta, eta - y, 1.0, 0.5 * r * r};
  }
};

// Bernoulli, logit link.
template <>
struct Kernel<1> {
  explicit Kernel(const Family&) {}
  FamilyTerms operator()(double eta, double y, Index) const {
    const double e = std::exp(-std::fabs(eta));
    const double mu = kernel_detail::logistic_mean(eta, e);
    return {mu, mu - y, std::max(mu * (1.0 - mu), kWeightFloor),
            std::max(eta, 0.0) - y * eta + std::log1p(e)};
  }
};

// Bernoulli, probit link; the weight is the Fisher information.
template <>
struct Kernel<2> {
  explicit Kernel(const Family&) {}
  FamilyTerms operator()(double eta, double y, Index) const {
    const double lower = normal::cdf(eta);
    const double log_lower = normal::log_cdf_from(eta, lower);
    const double log_upper = normal::log_cdf(-eta);
    const double log_density = normal::log_pdf(eta);
    FamilyTerms t;
    t.mean = std::min(std::max(lower, kEpsilon), kernel_detail::kOneMinusEpsilon);
    // y = 1: -exp(l_phi - log Phi(eta)) and -log Phi(eta); otherwise the mirror image.
    const bool one = y == 1.0;
    const double log_side = kernel_detail::choose(one, log_lower, log_upper);
    t.gradient = kernel_detail::choose(one, -1.0, 1.0) * std::exp(log_density - log_side);
    t.loss = -log_side;
    t.weight = std::max(std::exp(2.0 * log_density - log_lower - log_upper), kWeightFloor);
    return t;
  }
};

// Poisson, log link.
template <>
struct Kernel<3> {
  explicit Kernel(const Family&) {}
  FamilyTerms operator()(double eta, double y, Index) const {
    FamilyTerms t;
    t.mean = kernel_detail::capped_exp(eta);
    const double mu = t.mean;
    if (mu < kEpsilon) {
      kernel_detail::variance_floored(mu, mu, y, t);
    } else {
      t.gradient = mu - y;
      t.weight = std::max(mu, kWeightFloor);
    }
    t.loss = mu - y * eta;
    return t;
  }
};

// Gamma, log link; V = mu^2.
template <>
struct Kernel<4> {
  explicit Kernel(const Family&) {}
  FamilyTerms operator()(double eta, double y, Index) const {
    const double capped = std::min(eta, kExponentCap);
    FamilyTerms t;
    t.mean = std::exp(capped);
    const double mu = t.mean;
    if (mu * mu < kEpsilon) {
      kernel_detail::variance_floored(mu, mu, y, t);
    } else {
      t.gradient = (mu - y) / mu;
      t.weight = 1.0;
    }
    t.loss = y / mu + capped;  // log mu is the capped predictor itself
    return t;
  }
};

// Negative binomial, log link; V = mu + mu^2 / theta.
template <>
struct Kernel<5> {
  explicit Kernel(const Family& family) : theta(family.params.theta) {}
  double theta;
  FamilyTerms operator()(double eta, double y, Index) const {
    FamilyTerms t;
    t.mean = kernel_detail::capped_exp(eta);
    const double mu = t.mean;
    if (mu + mu * mu / theta < kEpsilon) {
      kernel_detail::variance_floored(mu, mu, y, t);
    } else {
      // theta mu / (theta + mu) divided through by the larger of the two, so
      // nothing overflows; the gradient is that weight times (mu - y) / mu.
      const bool small = mu <= theta;
      const double larger = kernel_detail::choose(small, theta, mu);
      const double smaller = kernel_detail::choose(small, mu, theta);
      const double w = smaller / (1.0 + smaller / larger);
      t.gradient = w * ((mu - y) / mu);
      t.weight = std::max(w, kWeightFloor);
    }
    t.loss = (theta + y) * std::log(theta + mu) - y * eta;
    return t;
  }
};

// Smoothed quantile (check) loss.
template <>
struct Kernel<6> {
  explicit Kernel(const Family& family)
      : tau(family.params.tau), smoothing(family.params.smoothing) {}
  double tau;
  double smoothing;
  FamilyTerms operator()(double eta, double y, Index) const {
    const double r = y - eta;
    const double s2 = smoothing * smoothing;
    const double v = std::sqrt(r * r + s2);
    return {eta, -(r / (2.0 * v) + tau - 0.5), std::max(s2 / (2.0 * v * v * v), kWeightFloor),
            (tau - 0.5) * r + 0.5 * v};
  }
};

// Expectile (asymmetric squared) loss.
template <>
struct Kernel<7> {
  explicit Kernel(const Family& family) : tau(family.params.tau) {}
  double tau;
  FamilyTerms operator()(double eta, double y, Index) const {
    const double r = y - eta;
    const double a = kernel_detail::choose(r >= 0.0, tau, 1.0 - tau);
    return {eta, -a * r, std::max(a, kWeightFloor), 0.5 * a * (r * r)};
  }
};

// Pseudo-Huber loss.
template <>
struct Kernel<8> {
  explicit Kernel(const Family& family) : delta(family.params.delta) {}
  double delta;
  FamilyTerms operator()(double eta, double y, Index) const {
    const double r = y - eta;
    const double q = r / delta;
    const double u = 1.0 + q * q;
    const double root = std::sqrt(u);
    return {eta, -r / root, std::max(1.0 / (u * root), kWeightFloor),
            delta * delta * (root - 1.0)};
  }
};

// Student t regression; the weight is the iteratively reweighted one.
template <>
struct Kernel<9> {
  explicit Kernel(const Family& family)
      : nu(family.params.nu), scale2(family.params.nu * (family.params.sigma * family.params.sigma)) {}
  double nu;
  double scale2;  // nu sigma^2
  FamilyTerms operator()(double eta, double y, Index) const {
    const double r = y - eta;
    const double r2 = r * r;
    const double w = std::max((nu + 1.0) / (r2 + scale2), kWeightFloor);
    return {eta, -w * r, w, 0.5 * (nu + 1.0) * std::log1p(r2 / scale2)};
  }
};

// Gaussian, log link; V = 1, so no variance floor.
template <>
struct Kernel<10> {
  explicit Kernel(const Family&) {}
  FamilyTerms operator()(double eta, double y, Index) const {
    const double mu = kernel_detail::capped_exp(eta);
    const double r = mu - y;
    return {mu, mu * r, std::max(mu * mu, kWeightFloor), 0.5 * (r * r)};
  }
};

// Gamma, inverse link, evaluated at eta' = max(eta, 2^-26).
template <>
struct Kernel<11> {
  explicit Kernel(const Family&) {}
  FamilyTerms operator()(double eta, double y, Index) const {
    const double e = std::max(eta, kDelta26);
    FamilyTerms t;
    t.mean = 1.0 / e;
    const double v = 1.0 / (e * e);
    if (v < kEpsilon) {
      kernel_detail::variance_floored(t.mean, -v, y, t);
    } else {
      t.gradient = y - t.mean;
      t.weight = std::max(v, kWeightFloor);
    }
    t.loss = e * y - std::log(e);
    return t;
  }
};

// Tweedie, log link, V = mu^p with 1 <= p <= 2.
template <>
struct Kernel<12> {
  explicit Kernel(const Family& family) : power(family.params.power) {}
  double power;
  FamilyTerms operator()(double eta, double y, Index) const {
    const double capped = std::min(eta, kExponentCap);
    FamilyTerms t;
    t.mean = std::exp(capped);
    const double mu = t.mean;
    // mu^(1-p) from the exponent, finite for every finite mean; mu^p = mu / a.
    const double a = std::exp((1.0 - power) * capped);
    double b;  // mu^(2-p)
    if (mu / a < kEpsilon) {
      kernel_detail::variance_floored(mu, mu, y, t);
      // mu may be subnormal or zero here, so a * mu would lose mu^(2-p).
      b = std::exp((2.0 - power) * capped);
    } else {
      t.gradient = a * (mu - y);
      b = a * mu;
      t.weight = std::max(b, kWeightFloor);
    }
    // A zero response contributes no y-term even where mu^(1-p) or 1/mu overflows.
    if (std::fabs(power - 1.0) <= kDelta26) {
      t.loss = mu - y * eta;
    } else if (std::fabs(power - 2.0) <= kDelta26) {
      t.loss = kernel_detail::choose(y == 0.0, 0.0, y / mu) + capped;
    } else {
      t.loss = b / (2.0 - power) - kernel_detail::choose(y == 0.0, 0.0, y * a / (1.0 - power));
    }
    return t;
  }
};

// Binomial with trials, logit link.
template <>
struct Kernel<13> {
  explicit Kernel(const Family& family)
      : trials(family.params.trials != nullptr ? family.params.trials : &kernel_detail::kOneTrial),
        stride(family.params.trials != nullptr && family.params.trials_length != 1 ? 1 : 0) {}
  const double* trials;
  Index stride;  // 0 when every observation shares trials[0]
  FamilyTerms operator()(double eta, double y, Index i) const {
    const double trial = trials[i * stride];
    const double e = std::exp(-std::fabs(eta));
    FamilyTerms t;
    t.mean = trial * kernel_detail::logistic_mean(eta, e);
    const double v =
        std::min(std::max(t.mean / trial, kEpsilon), kernel_detail::kOneMinusEpsilon);
    const double variance = trial * v * (1.0 - v);
    if (variance < kEpsilon) {
      kernel_detail::variance_floored(t.mean, variance, y, t);
    } else {
      t.gradient = t.mean - y;
      t.weight = std::max(variance, kWeightFloor);
    }
    t.loss = trial * (std::max(eta, 0.0) + std::log1p(e)) - y * eta;
    return t;
  }
};

template <class F>
decltype(auto) Family::visit(F&& f) const {
  switch (options.family) {
    case 0: return f(Kernel<0>(*this));
    case 1: return f(Kernel<1>(*this));
    case 2: return f(Kernel<2>(*this));
    case 3: return f(Kernel<3>(*this));
    case 4: return f(Kernel<4>(*this));
    case 5: return f(Kernel<5>(*this));
    case 6: return f(Kernel<6>(*this));
    case 7: return f(Kernel<7>(*this));
    case 8: return f(Kernel<8>(*this));
    case 9: return f(Kernel<9>(*this));
    case 10: return f(Kernel<10>(*this));
    case 11: return f(Kernel<11>(*this));
    case 12: return f(Kernel<12>(*this));
    case 13: return f(Kernel<13>(*this));
    default: throw std::invalid_argument("unsupported family");
  }
}

}  // namespace tavrix
