// Full log-likelihood at a predictor, for the trace; log Phi.
#include <cmath>

#include "family/family.h"

namespace tavrix {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// NaN fails this test because it never equals itself; an infinity passes.
bool whole(double x) { return x == std::floor(x); }

// The log-likelihood from its sums. Weighted fits: observation i has density
// f(y_i)^a_i, and in the Gaussian case variance dispersion / a_i, as glm()
// counts them. y and a (n of them) are read only by the Gamma families.
double combine(std::int32_t family, const tvx_family_options& params, double loss,
               double pearson, const LikelihoodConstants& sums, const double* y,
               const double* a, Index n, double dispersion, Index k) {
  // The two counts differ under weights: weights 2, 0 and 0.5 give a weight sum of 2.5 but 2 kept
  // observations. The Gaussian case uses the kept count, the Gamma and family 9 cases the weight
  // sum.
  const double count = sums.weight_sum;
  const Index kept = sums.kept;
  const double observations = static_cast<double>(kept);
  switch (family) {
    case 0:
    case 10: {
      // NaN asks for the maximum-likelihood variance. The loss is half the weighted squared
      // residuals, so a loss of 1 over 2 observations gives variance 1 and, unweighted, -log(2 pi)
      // - 1, about -2.838.
      const double variance = std::isnan(dispersion) ? 2.0 * loss / observations : dispersion;
      // A perfect fit has loss 0 as well, and 0 / 0 below would turn the result into NaN.
      if (variance == 0.0) return kInf;
      return -(observations / 2.0) * std::log(kTwoPi * variance) - loss / variance +
             0.5 * sums.log_weights;
    }
    case 4:
    case 11: {
      double phi = dispersion;
      // With no residual degrees of freedom left there is no Pearson estimate, and the NaN ends in
      // the return below.
      if (std::isnan(dispersion)) phi = kept > k ? pearson / static_cast<double>(kept - k) : kNaN;
      if (!(is_finite(phi) && phi > 0.0)) return kNaN;
      double log_y = 0.0;
      if (a == nullptr) {
        for (Index i = 0; i < n; ++i) log_y += std::log(y[i]);
      } else {
        for (Index i = 0; i < n; ++i) {
          // A removed row may hold y = 0, and 0 * log(0) would make the whole sum NaN.
          if (a[i] != 0.0) log_y += a[i] * std::log(y[i]);
        }
      }
      // The shape is 1 / phi. At phi = 1, the exponential distribution, the log y term and the
      // constants vanish and the result is -loss.
      return (1.0 / phi - 1.0) * log_y - loss / phi -
             count * (std::log(phi) / phi + std::lgamma(1.0 / phi));
    }
    case 9: {
      // The loss holds only the part that depends on the residual, so the density's constant is
      // added once per unit of weight.
      const double nu = params.nu;
      return count * (std::lgamma((nu + 1.0) / 2.0) - std::lgamma(nu / 2.0) -
                      0.5 * std::log(kPi * nu) - std::log(params.sigma)) -
             loss;
    }
    default:  // 1, 2, 3, 5, 13
      return sums.constant - loss;
  }
}

}  // namespace

// Stays finite deep in the lower tail, where the log of an underflowed cdf would be -inf.
double log_normal_cdf(double x) { return normal::log_cdf(x); }

namespace {

bool count_family(std::int32_t family) {
  return family == 1 || family == 2 || family == 3 || family == 5 || family == 13;
}

}  // namespace

// The sums are taken in the order of log_likelihood's own pass, each in its
// own accumulator, so they carry the same bits.
LikelihoodConstants Family::likelihood_constants(const double* y, Index n) const {
  LikelihoodConstants out;
  const std::int32_t family = id();
  // The Gamma families cannot qualify: their likelihood also needs y and the Pearson sum, which
  // log_likelihood_from_losses does not pass on.
  out.available = reduction == nullptr &&
                  (count_family(family) || family == 9 || family == 10);
  if (!out.available) return out;
  const double theta = params.theta;
  const double lgamma_theta = std::lgamma(theta);
  const double theta_log_theta = theta * std::log(theta);
  const double* a = prior;
  for (Index i = 0; i < n; ++i) {
    double ai = 1.0;
    if (a != nullptr) {
      ai = a[i];
      // Must come before the log, since log(0) = -inf would spoil log_weights.
      if (ai == 0.0) continue;
      out.weight_sum += ai;
      out.log_weights += std::log(ai);
      ++out.kept;
    }
    // Families 9 and 10 need only the weight sums, so their responses are not tested for being
    // whole.
    if (!count_family(family)) continue;
    if (!whole(y[i])) {
      // The sums are left partial here, so a caller must look at defined before using them.
      out.defined = false;
      return out;
    }
    double c = 0.0;
    if (family == 3) {
      c = -std::lgamma(y[i] + 1.0);
    } else if (family == 5) {
      c = std::lgamma(y[i] + theta) - lgamma_theta - std::lgamma(y[i] + 1.0) + theta_log_theta;
    } else if (family == 13) {
      const double t_i = trials(i);
      if (!whole(t_i)) {
        out.defined = false;
        return out;
      }
      // Log of the binomial coefficient: 2 successes in 4 trials give log 6, about 1.792.
      c = std::lgamma(t_i + 1.0) - std::lgamma(y[i] + 1.0) - std::lgamma(t_i - y[i] + 1.0);
    }
    out.constant += a == nullptr ? c : ai * c;
  }
  if (a == nullptr) {
    out.weight_sum = static_cast<double>(n);
    out.kept = n;
  }
  return out;
}

double Family::log_likelihood_from_losses(double losses, const LikelihoodConstants& constants,
                                          double dispersion, Index k) const {
  // Only defined is tested, so constants must also have come back with available set.
  if (!constants.defined) return kNaN;
  return combine(id(), params, losses, kNaN, constants, nullptr, nullptr, 0, dispersion, k);
}

double Family::log_likelihood(ConstVectorRef eta, const double* y, double dispersion,
                              Index k) const {
  const std::int32_t family = id();
  // Without this exit these families would reach the default case of combine and return -loss as
  // if it were a likelihood.
  if (family == 6 || family == 7 || family == 8 || family == 12) return kNaN;

  const Index n = eta.size();
  const double* e = eta.data();
  const bool counts = count_family(family);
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
  LikelihoodConstants sums;
  const bool defined = visit([&](const auto kernel) {
    for (Index i = 0; i < n; ++i) {
      double ai = 1.0;
      if (a != nullptr) {
        ai = a[i];
        if (ai == 0.0) continue;
        sums.weight_sum += ai;
        sums.log_weights += std::log(ai);
        ++sums.kept;
      }
      const FamilyTerms t = kernel(e[i], y[i], i);
      double c = 0.0;
      if (gamma_family) {
        // The Gamma variance grows with the squared mean, so the residual is taken relative to the
        // mean: y = 3 at mean 2 adds 0.25.
        const double z = (y[i] - t.mean) / t.mean;
        pearson += a == nullptr ? z * z : ai * (z * z);
      } else if (counts) {
        if (!whole(y[i])) return false;
        // These terms mirror likelihood_constants; change both together, or the two routes to the
        // likelihood disagree.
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
        sums.constant += c;
      } else {
        loss += ai * t.loss;
        sums.constant += ai * c;
      }
    }
    return true;
  });
  if (!defined) return kNaN;
  if (a == nullptr) {
    sums.weight_sum = static_cast<double>(n);
    sums.kept = n;
  }
  return combine(family, params, loss, pearson, sums, y, a, n, dispersion, k);
}

}  // namespace tavrix
