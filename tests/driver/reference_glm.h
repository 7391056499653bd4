// Test-side reference for the fitted optimum: random GLM problems built from a
// small generator, the per-observation losses of every family with their
// first and second derivatives written out independently, and a damped dense
// Newton-Raphson iterated to machine precision.
#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tavrix.h"

namespace reference {

using Vec = Eigen::VectorXd;
using Mat = Eigen::MatrixXd;

// splitmix64: small, portable, reproducible.
class Rng {
 public:
  // Equal seeds give equal streams, so a problem is fully determined by its arguments.
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // Unsigned arithmetic wraps modulo 2^64 by definition. The state only advances by the
    // constant; the mixing works on a copy, so any seed will do, 0 included.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds, so the result lies in [0, 1) and cannot
  // round up to 1.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double normal() {
    // Box-Muller. Flipping the uniform to (0, 1] keeps the logarithm finite. Each call uses two
    // draws and discards the sine partner.
    const double u = 1.0 - uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
  }
  // Counts how many uniforms can be multiplied before the product falls to exp(-mean). With mean 1
  // the limit is 0.368; draws 0.8, 0.6, 0.5 give products 0.8, 0.48, 0.24, so the result is 2.
  int poisson(double mean) {
    const double limit = std::exp(-mean);
    int k = 0;
    for (double prod = uniform(); prod > limit; prod *= uniform()) ++k;
    return k;
  }

 private:
  std::uint64_t state_;
};

// One observation's loss and its derivatives with respect to eta.
struct Derivatives {
  // Some losses omit terms in y alone, such as log y! in family 3. That leaves the optimum
  // unchanged, but tests compare the loss value too, so these constants must agree with the
  // library's.
  double loss, first, second;
};

// erfc keeps the lower tail accurate: at x = -10 the result is about 7.6e-24, where 0.5 * (1 +
// erf) would round to 0.
inline double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
inline double normal_density(double x) { return std::exp(-0.5 * x * x) / std::sqrt(6.283185307179586); }
// The branch keeps the exponent from being positive, so nothing overflows: x = 1000 gives 1000,
// not infinity.
inline double softplus(double x) { return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x)); }
inline double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// The residual r falls as eta rises, so derivatives taken through r change sign once in first and
// not at all in second.
inline Derivatives observation(int family, double eta, double y, double trials,
                               const tvx_family_options& fo) {
  const double r = y - eta;
  switch (family) {
    case 0:
      return {0.5 * r * r, -r, 1.0};
    case 1: {
      const double m = logistic(eta);
      return {softplus(eta) - y * eta, m - y, m * (1 - m)};
    }
    case 2: {
      const double s = y == 1.0 ? 1.0 : -1.0;  // loss -log Phi(s eta)
      // The density is even, so s is needed only in the denominator. For eta = 0 and y = 1 the
      // ratio is 0.399 / 0.5 = 0.798, giving first -0.798 and second 0.637.
      const double ratio = normal_density(eta) / normal_cdf(s * eta);
      return {-std::log(normal_cdf(s * eta)), -s * ratio, ratio * (ratio + s * eta)};
    }
    case 3: {
      const double m = std::exp(eta);
      return {m - y * eta, m - y, m};
    }
    case 4: {
      const double e = y * std::exp(-eta);
      return {e + eta, 1 - e, e};
    }
    case 5: {
      const double m = std::exp(eta), th = fo.theta;
      return {(th + y) * std::log(th + m) - y * eta, (th + y) * m / (th + m) - y,
              (th + y) * th * m / ((th + m) * (th + m))};
    }
    case 6: {
      // As s shrinks, v approaches |r| and the loss the quantile loss: with tau 0.3, r = 2 costs
      // 0.6 and r = -2 costs 1.4. A nonzero s keeps the second derivative positive and finite at r
      // = 0.
      const double s = fo.smoothing, tau = fo.tau, v = std::sqrt(r * r + s * s);
      return {(tau - 0.5) * r + 0.5 * v, -(tau - 0.5) - 0.5 * r / v, 0.5 * s * s / (v * v * v)};
    }
    case 7: {
      const double a = r >= 0 ? fo.tau : 1 - fo.tau;
      return {0.5 * a * r * r, -a * r, a};
    }
    case 8: {
      const double dl = fo.delta, u = 1 + (r / dl) * (r / dl);
      return {dl * dl * (std::sqrt(u) - 1), -r / std::sqrt(u), std::pow(u, -1.5)};
    }
    case 9: {
      // The second derivative is negative once r * r exceeds nu * s2. With nu 5 and sigma 0.7 that
      // is 2.45, so residuals beyond about 1.57 bend the objective the other way.
      const double nu = fo.nu, s2 = fo.sigma * fo.sigma, q = nu * s2 + r * r;
      return {0.5 * (nu + 1) * std::log1p(r * r / (nu * s2)), -(nu + 1) * r / q,
              (nu + 1) * (nu * s2 - r * r) / (q * q)};
    }
    case 10: {
      const double m = std::exp(eta);
      return {0.5 * (m - y) * (m - y), m * (m - y), m * (2 * m - y)};
    }
    case 11:
      // Defined for positive eta only; a negative one gives a NaN loss, which the step halving in
      // optimum() rejects.
      return {eta * y - std::log(eta), y - 1 / eta, 1 / (eta * eta)};
    case 12: {
      // The formulas divide by 1 - p and 2 - p, so p must be neither 1 nor 2. A response of 0
      // simply removes the b terms.
      const double p = fo.power, m = std::exp(eta);
      const double a = std::pow(m, 2 - p), b = y * std::pow(m, 1 - p);
      return {a / (2 - p) - b / (1 - p), a - b, (2 - p) * a - (1 - p) * b};
    }
    case 13: {
      const double m = logistic(eta);
      return {trials * softplus(eta) - y * eta, trials * m - y, trials * m * (1 - m)};
    }
  }
  // An unknown family yields NaN, which fails every tolerance check instead of passing as a fit.
  return {NAN, NAN, NAN};
}

// A small problem with its data in both storages. X~ is [1, columns] in both
// layouts: with an intercept the library adds the ones, without one the ones
// are the first stored column.
struct Problem {
  int family = 0;
  bool intercept = true;
  bool penalize_intercept = false;
  double ridge = 0.0;
  Eigen::Index n = 0;
  Mat Xt;                         // n x P, what the library multiplies by
  std::vector<double> dense;      // the stored X, column-major
  std::vector<std::int64_t> indptr, indices;
  std::vector<double> values;     // the stored X as CSC
  std::vector<double> y, trials;
  tvx_family_options params{};
  Vec truth;
  Vec prior;   // prior weights of the losses; empty: all 1
  Vec offset;  // added to X~ beta; empty: none

  Vec predictor(const Vec& beta) const {
    Vec eta = Xt * beta;
    if (offset.size() != 0) eta += offset;
    return eta;
  }
  double prior_weight(Eigen::Index i) const { return prior.size() == 0 ? 1.0 : prior[i]; }

  Eigen::Index P() const { return Xt.cols(); }
  Eigen::Index stored_columns() const { return intercept ? P() - 1 : P(); }
  // Also the index of the first penalised coefficient, which is where the ridge loops start.
  Eigen::Index unpenalized() const { return intercept && !penalize_intercept ? 1 : 0; }

  // Lends pointers into this Problem's vectors, so the result is valid only while they live and
  // keep their size.
  tvx_matrix matrix(bool csc) const {
    tvx_matrix m{};
    m.n = n;
    m.p = stored_columns();
    if (csc) {
      m.storage = TVX_CSC;
      m.nnz = static_cast<std::int64_t>(values.size());
      m.values = values.data();
      m.indptr = indptr.data();
      m.indices = indices.data();
    } else {
      m.storage = TVX_DENSE;
      m.values = dense.data();
    }
    return m;
  }

  // Sets the trials pointer afresh on each call, since one stored earlier would still refer to the
  // old vector after the Problem was copied.
  const tvx_family_options* family_options() {
    params.trials = trials.empty() ? nullptr : trials.data();
    params.trials_length = static_cast<std::int64_t>(trials.size());
    return &params;
  }

  double objective(const Vec& beta) const {
    const Vec eta = predictor(beta);
    double f = 0.0;
    for (Eigen::Index i = 0; i < n; ++i) {
      // Skipped, not multiplied by zero, because zero times an infinite or NaN loss would spoil
      // the sum. derivatives() guards its weights for the same reason.
      if (prior_weight(i) == 0.0) continue;
      f += prior_weight(i) *
           observation(family, eta[i], y[i], trials.empty() ? 1.0 : trials[i], params).loss;
    }
    for (Eigen::Index j = unpenalized(); j < P(); ++j) f += 0.5 * ridge * beta[j] * beta[j];
    return f;
  }

  void derivatives(const Vec& beta, Vec& gradient, Mat& hessian) const {
    const Vec eta = predictor(beta);
    Vec first(n), second(n);
    for (Eigen::Index i = 0; i < n; ++i) {
      const Derivatives d =
          observation(family, eta[i], y[i], trials.empty() ? 1.0 : trials[i], params);
      const double a = prior_weight(i);
      first[i] = a == 0.0 ? 0.0 : a * d.first;
      second[i] = a == 0.0 ? 0.0 : a * d.second;
    }
    gradient = Xt.transpose() * first;
    hessian = Xt.transpose() * second.asDiagonal() * Xt;
    for (Eigen::Index j = unpenalized(); j < P(); ++j) {
      gradient[j] += ridge * beta[j];
      hessian(j, j) += ridge;
    }
  }

  // Damped Newton-Raphson from the generating coefficients; once the step is
  // at rounding level two more full steps settle the last bits.
  Vec optimum() const {
    Vec beta = truth, g;
    Mat H;
    int settle = 2;
    for (int it = 0; it < 200 && settle > 0; ++it) {
      derivatives(beta, g, H);
      const Vec step = -H.ldlt().solve(g);
      const double f = objective(beta);
      double a = 1.0;
      Vec next = beta + step;
      // Written as a negated <= so that a NaN objective also halves the step. The slack of 1e-12
      // lets through steps whose change is only rounding; halving ends once a is at most 1e-10,
      // after 34 rounds.
      while (!(objective(next) <= f + 1e-12 * std::max(1.0, std::fabs(f))) && a > 1e-10) {
        a *= 0.5;
        next = beta + a * step;
      }
      beta = next;
      // Only undamped steps count, since a halved step can be short far from the optimum.
      if (a == 1.0 && step.norm() <= 1e-11 * (1.0 + beta.norm())) --settle;
    }
    return beta;
  }
};

// Stored layouts of Xt (without the added ones when the library adds them).
inline void store_layouts(Problem& pr) {
  pr.dense.clear();
  pr.values.clear();
  pr.indices.clear();
  // indptr starts with 0 and gains one running total per column: columns with 2, 0 and 3 nonzeros
  // give 0, 2, 2, 5. Rows are visited in ascending order, so the indices within a column are
  // sorted.
  pr.indptr.assign(1, 0);
  const Eigen::Index first = pr.intercept ? 1 : 0;
  for (Eigen::Index j = first; j < pr.P(); ++j) {
    for (Eigen::Index i = 0; i < pr.n; ++i) {
      const double x = pr.Xt(i, j);
      pr.dense.push_back(x);
      if (x != 0.0) {
        pr.values.push_back(x);
        pr.indices.push_back(i);
      }
    }
    pr.indptr.push_back(static_cast<std::int64_t>(pr.values.size()));
  }
}

// Fills X (column 0 of X~ is ones), the generating coefficients and responses.
inline Problem make_problem(int family, Eigen::Index n, Eigen::Index columns, bool intercept,
                            bool penalize_intercept, double ridge, std::uint64_t seed) {
  Problem pr;
  pr.family = family;
  pr.intercept = intercept;
  pr.penalize_intercept = penalize_intercept;
  pr.ridge = ridge;
  pr.n = n;
  tvx_default_family_options(&pr.params);
  pr.params.theta = 2.5;
  pr.params.tau = 0.3;
  pr.params.smoothing = 0.2;
  pr.params.delta = 0.8;
  pr.params.nu = 5.0;
  pr.params.sigma = 0.7;
  pr.params.power = 1.4;
  Rng rng(seed);
  const Eigen::Index P = columns + 1;
  pr.Xt.resize(n, P);
  pr.Xt.col(0).setOnes();
  // Family 11 needs a positive predictor: positive entries and coefficients.
  const bool positive = family == 11;
  for (Eigen::Index j = 1; j < P; ++j) {
    for (Eigen::Index i = 0; i < n; ++i) {
      const double u = rng.uniform();
      // About 30% of the entries become exact zeros, so the CSC layout really is sparse. The rest
      // lie in [-1, 1), or in [0, 1) for family 11.
      pr.Xt(i, j) = u < 0.3 ? 0.0 : (positive ? rng.uniform() : 2.0 * rng.uniform() - 1.0);
    }
  }
  pr.truth.resize(P);
  for (Eigen::Index j = 0; j < P; ++j) {
    // Signs alternate and sizes shrink with j: 0.6, -0.42, 0.35, -0.3. For family 11 every
    // coefficient is 0.5, so with nonnegative entries the predictor is at least 0.5.
    pr.truth[j] = positive ? 0.5 : (j == 0 ? 0.4 : 0.6 * ((j % 2) ? 1.0 : -1.0) / std::sqrt(j));
  }
  const Vec eta = pr.Xt * pr.truth;
  pr.y.resize(n);
  if (family == 13) pr.trials.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double e = eta[i], z = rng.normal();
    double v = 0.0;
    switch (family) {
      case 1: v = rng.uniform() < logistic(e) ? 1 : 0; break;
      case 2: v = rng.uniform() < normal_cdf(e) ? 1 : 0; break;
      case 3: v = rng.poisson(std::exp(e)); break;
      // A lognormal factor keeps the response positive around a centre of exp(e) or 1 / e.
      case 4: case 11: v = (family == 4 ? std::exp(e) : 1 / e) * std::exp(0.3 * z); break;
      case 5: v = rng.poisson(std::exp(e + 0.5 * z)); break;
      case 10: v = std::exp(e) * std::max(0.2, 1 + 0.1 * z); break;
      // About a fifth of the responses are exact zeros, the rest positive.
      case 12: v = rng.uniform() < 0.2 ? 0.0 : std::exp(e + 0.3 * z); break;
      case 13: {
        // Trials cycle through 1 to 5, and v counts successes among them, so it cannot exceed the
        // number of trials.
        pr.trials[i] = 1 + static_cast<double>(i % 5);
        for (int t = 0; t < pr.trials[i]; ++t) v += rng.uniform() < logistic(e) ? 1 : 0;
        break;
      }
      default: v = e + 0.6 * z; break;  // 0, 6, 7, 8, 9
    }
    pr.y[i] = v;
  }
  // Comes last because it copies from the finished Xt and reads the intercept flag to decide
  // whether to leave out the ones.
  store_layouts(pr);
  return pr;
}

}  // namespace reference
