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
  // normalising constant of the count families, each term times its prior
  // weight; removed observations (weight 0) are skipped. NaN leaves the
  // lambda at once.
  const double* a = prior;
  double loss = 0.0;
  double pearson = 0.0;
  double constant = 0.0;
  double weight_sum = 0.0;   // sum of prior weights
  double log_weights = 0.0;  // sum of their logarithms
  Index kept = 0;            // observations with a positive weight
  const bool defined = visit([&](const auto kernel) {
    for (Index i = 0; i < n; ++i) {
      double ai = 1.0;
      if (a != nullptr) {
        ai = a[i];
        if (ai == 0.0) continue;
        weight_sum += ai;
        log_weights += std::log(ai);
        ++kept;
      }
      const FamilyTerms t = kernel(e[i], y[i], i);
      double c = 0.0;
      if (gamma_family) {
        const double z = (y[i] - t.mean) / t.mean;
        pearson += a == nullptr ? z * z : ai * (z * z);
      } else if (counts) {
        if (!whole(y[i])) return false;
        if (family == 3) {
          c = -std::lgamma(y[i] + 1.0);
        } else if (family == 5) {
          c = std::lgamma(y[i] + theta) - lgamma_theta - std::lgamma(y[i] + 1.0) +
              theta_log_theta;
        } else if (family == 13) {
          const double t_i = trials(i);
          if (!whole(t_i)) return false;
          c = std::lgamma(t_i + 1.0) - std::lgamma(y[i] + 1.0) - std::lgamma(t_i - y[i] + 1.0);
        }
      }
      if (a == nullptr) {
        loss += t.loss;
        constant += c;
      } else {
        loss += ai * t.loss;
        constant += ai * c;
      }
    }
    return true;
  });
  if (!defined) return kNaN;
  if (a == nullptr) {
    weight_sum = static_cast<double>(n);
    kept = n;
  }

  // Weighted fits: observation i has density f(y_i)^a_i, and in the Gaussian
  // case variance dispersion / a_i, as glm() counts them.
  const double count = weight_sum;
  const double observations = static_cast<double>(kept);
  switch (family) {
    case 0:
    case 10: {
      const double variance = std::isnan(dispersion) ? 2.0 * loss / observations : dispersion;
      if (variance == 0.0) return kInf;
      return -(observations / 2.0) * std::log(kTwoPi * variance) - loss / variance +
             0.5 * log_weights;
    }
    case 4:
    case 11: {
      double phi = dispersion;
      if (std::isnan(dispersion)) phi = kept > k ? pearson / static_cast<double>(kept - k) : kNaN;
      if (!(is_finite(phi) && phi > 0.0)) return kNaN;
      double log_y = 0.0;
      if (a == nullptr) {
        for (Index i = 0; i < n; ++i) log_y += std::log(y[i]);
      } else {
        for (Index i = 0; i < n; ++i) {
          if (a[i] != 0.0) log_y += a[i] * std::log(y[i]);
        }
      }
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
