// Full log-likelihood at a predictor, for the trace; log Phi.
#include <cmath>

#include "family/family.h"

namespace tavrix {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

bool whole(double x) { return x == std::floor(x); }

}  // namespace

double log_normal_cdf(double x) { return normal::log_cdf(x); }

double Family::log_likelihood(ConstVectorRef eta, const double* y, double dispersion,
                              Index k) const {
  const std::int32_t family = id();
  if (family == 6 || family == 7 || family == 8 || family == 12) return kNaN;

  const Index n = eta.size();
  const double* e = eta.data();
  const bool counts = family == 1 || family == 2 || family == 3 || family == 5 || family == 13;
  const bool gamma_family = family == 4 || family == 11;
  const double theta = params.theta;
  const double lgamma_theta = std::lgamma(theta);
  const double theta_log_theta = theta * std::log(theta);

  // One pass: summed losses, the Pearson sum of the Gamma families and the
  // normalising constant of the count families. NaN leaves the lambda at once.
  double loss = 0.0;
  double pearson = 0.0;
  double constant = 0.0;
  const bool defined = visit([&](const auto kernel) {
    for (Index i = 0; i < n; ++i) {
      const FamilyTerms t = kernel(e[i], y[i], i);
      loss += t.loss;
      if (gamma_family) {
        const double z = (y[i] - t.mean) / t.mean;
        pearson += z * z;
      } else if (counts) {
        if (!whole(y[i])) return false;
        if (family == 3) {
          constant += -std::lgamma(y[i] + 1.0);
        } else if (family == 5) {
          constant += std::lgamma(y[i] + theta) - lgamma_theta - std::lgamma(y[i] + 1.0) +
                      theta_log_theta;
        } else if (family == 13) {
          const double t_i = trials(i);
          if (!whole(t_i)) return false;
          constant += std::lgamma(t_i + 1.0) - std::lgamma(y[i] + 1.0) -
                      std::lgamma(t_i - y[i] + 1.0);
        }
      }
    }
    return true;
  });
  if (!defined) return kNaN;

  const double count = static_cast<double>(n);
  switch (family) {
    case 0:
    case 10: {
      const double variance = std::isnan(dispersion) ? 2.0 * loss / count : dispersion;
      if (variance == 0.0) return kInf;
      return -(count / 2.0) * std::log(kTwoPi * variance) - loss / variance;
    }
    case 4:
    case 11: {
      double phi = dispersion;
      if (std::isnan(dispersion)) phi = n > k ? pearson / static_cast<double>(n - k) : kNaN;
      if (!(is_finite(phi) && phi > 0.0)) return kNaN;
      double log_y = 0.0;
      for (Index i = 0; i < n; ++i) log_y += std::log(y[i]);
      return (1.0 / phi - 1.0) * log_y - loss / phi -
             count * (std::log(phi) / phi + std::lgamma(1.0 / phi));
    }
    case 9: {
      const double nu = params.nu;
      return count * (std::lgamma((nu + 1.0) / 2.0) - std::lgamma(nu / 2.0) -
                      0.5 * std::log(kPi * nu) - std::log(params.sigma)) -
             loss;
    }
    default:  // 1, 2, 3, 5, 13
      return constant - loss;
  }
}

}  // namespace tavrix
