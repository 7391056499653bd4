// Inline pieces of the standard normal distribution shared by the probit
// kernel, its starting value and log_normal_cdf.
#pragma once

#include <cmath>

#include "common/numerics.h"

namespace tavrix {
namespace normal {

inline constexpr double kHalfLog2Pi = 0.9189385332046727;  // log sqrt(2 pi)
inline constexpr double kSqrt2 = 1.4142135623730951;
inline constexpr double kSeriesStart = -10.0;  // below this erfc underflows too soon
inline constexpr int kSeriesTerms = 100;

// Phi(x) through erfc, which keeps full relative accuracy in the lower tail.
inline double cdf(double x) { return 0.5 * std::erfc(-x / kSqrt2); }

// log phi(x), the log of the standard normal density.
inline double log_pdf(double x) { return -(x * x) / 2.0 - kHalfLog2Pi; }

// log Phi(x) for x < -10 from the asymptotic series of the Mills ratio,
// stopped once a term stops shrinking or no longer changes the sum.
inline double log_cdf_series(double x) {
  const double x2 = x * x;
  double sum = 1.0;
  double term = 1.0;
  double previous = 1.0;
  for (int k = 1;; ++k) {
    term = term * (-(2.0 * k - 1.0) / x2);
    if (std::fabs(term) >= previous) break;
    sum += term;
    if (std::fabs(term) <= kEpsilon * std::fabs(sum)) break;
    if (k == kSeriesTerms) break;
    previous = std::fabs(term);
  }
  return -x2 / 2.0 - kHalfLog2Pi - std::log(-x) + std::log(sum);
}

// log Phi(x) given Phi(x) already computed by cdf(x) (used only when x >= -10).
inline double log_cdf_from(double x, double phi_x) {
  return x >= kSeriesStart ? std::log(phi_x) : log_cdf_series(x);
}

inline double log_cdf(double x) {
  return x >= kSeriesStart ? std::log(cdf(x)) : log_cdf_series(x);
}

}  // namespace normal
}  // namespace tavrix
