// Test-side descriptions of the families: each observation's loss written
// from its textbook form, scores and observed information taken from it by
// Richardson-extrapolated finite differences, and the expected information
// and variance functions of the standard GLM theory. Nothing here calls the
// library.
#pragma once

#include <cmath>
#include <functional>

#include "inference/inference_fixture.h"

namespace inference_test {

inline double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
inline double normal_density(double x) { return std::exp(-0.5 * x * x) / 2.5066282746310002; }

class ReferenceFamily {
 public:
  explicit ReferenceFamily(const Problem& pb) : pb_(pb), q_(pb.params) {}

  double trials(std::int64_t i) const {
    if (pb_.trials.empty()) return 1.0;
    return pb_.trials.size() == 1 ? pb_.trials[0] : pb_.trials[i];
  }

  // Negative log-likelihood (or loss) of observation i, up to constants in eta.
  double loss(double eta, std::int64_t i) const {
    const double y = pb_.y[i];
    const double r = y - eta;
    switch (pb_.family) {
      case 0:
        return 0.5 * r * r;
      case 1:
        return std::log1p(std::exp(eta)) - y * eta;
      case 2:
        return y == 1.0 ? -std::log(normal_cdf(eta)) : -std::log(normal_cdf(-eta));
      case 3:
        return std::exp(eta) - y * eta;
      case 4:
        return y * std::exp(-eta) + eta;
      case 5:
        return (q_.theta + y) * std::log(q_.theta + std::exp(eta)) - y * eta;
      case 6:
        return (q_.tau - 0.5) * r + 0.5 * std::sqrt(r * r + q_.smoothing * q_.smoothing);
      case 7:
        return 0.5 * (r >= 0 ? q_.tau : 1.0 - q_.tau) * r * r;
      case 8:
        return q_.delta * q_.delta * (std::sqrt(1.0 + (r / q_.delta) * (r / q_.delta)) - 1.0);
      case 9:
        return 0.5 * (q_.nu + 1.0) * std::log1p(r * r / (q_.nu * q_.sigma * q_.sigma));
      case 10:
        return 0.5 * (std::exp(eta) - y) * (std::exp(eta) - y);
      case 11:
        return eta * y - std::log(eta);
      case 12: {
        const double p = q_.power;
        if (p == 1.0) return std::exp(eta) - y * eta;
        if (p == 2.0) return y * std::exp(-eta) + eta;
        return std::exp((2.0 - p) * eta) / (2.0 - p) - y * std::exp((1.0 - p) * eta) / (1.0 - p);
      }
      default:
        return trials(i) * std::log1p(std::exp(eta)) - y * eta;
    }
  }

  double score(double eta, std::int64_t i) const {
    auto d = [&](double h) { return (loss(eta + h, i) - loss(eta - h, i)) / (2.0 * h); };
    return richardson(d);
  }

  double observed_information(double eta, std::int64_t i) const {
    const double f0 = loss(eta, i);
    auto d = [&](double h) { return (loss(eta + h, i) - 2.0 * f0 + loss(eta - h, i)) / (h * h); };
    return richardson(d);
  }

  double mean(double eta, std::int64_t i) const {
    switch (pb_.family) {
      case 1:
        return 1.0 / (1.0 + std::exp(-eta));
      case 2:
        return normal_cdf(eta);
      case 3:
      case 4:
      case 5:
      case 10:
      case 12:
        return std::exp(eta);
      case 11:
        return 1.0 / eta;
      case 13:
        return trials(i) / (1.0 + std::exp(-eta));
      default:
        return eta;
    }
  }

  // Fisher information in eta: (d mu / d eta)^2 / V.
  double expected_information(double eta, std::int64_t i) const {
    const double mu = mean(eta, i);
    switch (pb_.family) {
      case 1:
        return mu * (1.0 - mu);
      case 2: {
        const double f = normal_density(eta);
        return f * f / (normal_cdf(eta) * normal_cdf(-eta));
      }
      case 3:
        return mu;
      case 4:
        return 1.0;
      case 5:
        return q_.theta * mu / (q_.theta + mu);
      case 10:
        return mu * mu;
      case 11:
        return 1.0 / (eta * eta);
      case 12:
        return std::pow(mu, 2.0 - q_.power);
      case 13:
        return mu * (1.0 - mu / trials(i));
      default:
        return 1.0;
    }
  }

  // Variance function of the dispersion families (for the Pearson statistic).
  double variance(double eta, std::int64_t i) const {
    const double mu = mean(eta, i);
    switch (pb_.family) {
      case 4:
      case 11:
        return mu * mu;
      case 12:
        return std::pow(mu, q_.power);
      default:
        return 1.0;
    }
  }

  bool has_dispersion() const {
    const int f = pb_.family;
    return f == 0 || f == 4 || f == 10 || f == 11 || f == 12;
  }

 private:
  // Two step sizes combined to cancel the h^2 error term.
  static double richardson(const std::function<double(double)>& d) {
    const double h = 1e-3;
    return (4.0 * d(h / 2.0) - d(h)) / 3.0;
  }

  const Problem& pb_;
  tvx_family_options q_;
};

// A 40 x 3 problem with intercept (or without) for family id: moderate
// coefficients, and responses drawn around the fitted mean so that no
// binomial-type response set is separated.
inline Problem family_problem(std::int32_t id, bool intercept, std::uint64_t seed,
                              std::vector<double>* coef) {
  Problem pb = random_problem(40, 3, intercept, seed);
  pb.family = id;
  pb.params.power = 1.5;
  pb.params.theta = 2.5;
  pb.params.tau = 0.3;
  if (id == TVX_GAMMA_INVERSE) {
    *coef = {1.5, 0.2, -0.2, 0.1};
  } else {
    *coef = {0.2, 0.5, -0.4, 0.3};
  }
  if (!intercept) {
    coef->erase(coef->begin());
    if (id == TVX_GAMMA_INVERSE) {  // keep eta positive without the intercept
      for (double& v : pb.x) v = 1.0 + 0.5 * v;
      *coef = {0.5, 0.3, 0.4};
    }
  }
  if (id == TVX_BINOMIAL) {
    Stream t(seed + 1);
    pb.trials.resize(pb.n);
    for (double& v : pb.trials) v = 1.0 + std::floor(4.0 * t.uniform());
  }
  const std::vector<double> eta = pb.predictor(*coef);
  const ReferenceFamily ref(pb);
  Stream s(seed + 2);
  for (std::int64_t i = 0; i < pb.n; ++i) {
    const double e = eta[i];
    const double mu = ref.mean(e, i);
    double& y = pb.y[i];
    switch (id) {
      case 1:
      case 2:
        y = s.uniform() < 0.5 ? 1.0 : 0.0;
        break;
      case 3:
      case 5:
        y = std::floor(s.uniform(0.0, 2.0 * mu + 1.0));
        break;
      case 4:
      case 10:
      case 11:
        y = mu * s.uniform(0.3, 2.0);
        break;
      case 12:
        y = s.uniform() < 0.2 ? 0.0 : mu * s.uniform(0.3, 2.0);
        break;
      case 13: {
        const double t = ref.trials(i);
        y = std::fmin(t, std::floor(s.uniform(0.0, t + 1.0)));
        break;
      }
      default:
        y = e + s.uniform(-1.8, 1.8);
        break;
    }
  }
  return pb;
}

}  // namespace inference_test
