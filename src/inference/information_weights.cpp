// The observation loop of Wald inference: information weights per family,
// squared scores, the Pearson sum and the separation test.
#include "inference/information_weights.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "common/parallel.h"
#include "inference/family_groups.h"

namespace tavrix {
namespace {

constexpr double kHalfLogTwoPi = 0.9189385332046727;

// Exact second derivative in eta of a residual model's loss, r = y - eta.
// The fitting kernel floors these; here a negative value must stay visible.
double residual_curvature(std::int32_t id, const tvx_family_options& q, double r) {
  switch (id) {
    case 6: {
      const double s2 = q.smoothing * q.smoothing;
      return s2 / (2.0 * std::pow(r * r + s2, 1.5));
    }
    case 7:
      return r >= 0.0 ? q.tau : 1.0 - q.tau;
    case 8:
      return std::pow(1.0 + r * r / (q.delta * q.delta), -1.5);
    default: {  // 9, Student t: negative once r^2 exceeds nu * sigma^2
      const double scale = q.nu * q.sigma * q.sigma;
      const double d = scale + r * r;
      return (q.nu + 1.0) * (scale - r * r) / (d * d);
    }
  }
}

struct VarianceAndWeight {
  double variance;
  double weight;
};

// Variance function and information weight of a mean-variance family.
VarianceAndWeight mean_variance_weight(const Family& family, double eta, double y,
                                       const FamilyTerms& t, Index i, bool sandwich) {
  const double mu = t.mean;
  switch (family.id()) {
    case 0:
      return {1.0, 1.0};
    case 1: {
      const double v = mu * (1.0 - mu);
      return {v, v};
    }
    case 2: {
      const double v = mu * (1.0 - mu);
      if (!sandwich) {
        const double log_density = -0.5 * eta * eta - kHalfLogTwoPi;
        return {v, std::exp(2.0 * log_density - log_normal_cdf(eta) - log_normal_cdf(-eta))};
      }
      const double lambda = std::fabs(t.gradient);
      return {v, y == 1.0 ? lambda * (lambda + eta) : lambda * (lambda - eta)};
    }
    case 3:
      return {mu, mu};
    case 4:
      return {mu * mu, sandwich ? y / mu : 1.0};
    case 5: {
      const double theta = family.params.theta;
      const double v = mu + mu * mu / theta;
      if (!sandwich) return {v, mu * mu / v};
      const double d = mu + theta;
      return {v, mu * theta * (theta + y) / (d * d)};
    }
    case 10:
      return {1.0, sandwich ? (2.0 * mu - y) * mu : mu * mu};
    case 11: {
      const double v = mu * mu;
      return {v, v};
    }
    case 12: {
      const double p = family.params.power;
      const double v = std::pow(mu, p);
      if (!sandwich) return {v, mu * mu / v};
      return {v, (2.0 - p) * std::pow(mu, 2.0 - p) + (p - 1.0) * y * std::pow(mu, 1.0 - p)};
    }
    default: {  // 13
      const double v = (1.0 - mu / family.trials(i)) * mu;
      return {v, v};
    }
  }
}

}  // namespace

double information_weights(const Family& family, ConstVectorRef eta, const double* y, bool sandwich,
                           VectorRef W, VectorRef S) {
  const std::int32_t id = family.id();
  const bool residual = is_residual_model(id);
  const bool pearson = is_dispersion_family(id);
  const bool unit_variance = id == 0 || id == 10;
  const Index n = eta.size();

  // The rows are split over threads, each writing its own W, S and Pearson
  // terms; the Pearson sum is then taken in row order, so nothing depends on
  // the thread count.
  Vector pearson_terms(pearson ? n : 0);
  const int parts = part_count(n);
  // Separation stays possible while every observation sits at a bound on its
  // own side of eta = 0; strict records that at least one is strictly inside.
  std::vector<char> separable(static_cast<std::size_t>(parts), is_binomial_type(id) ? 1 : 0);
  std::vector<char> strict(static_cast<std::size_t>(parts), 0);
  std::vector<char> degenerate(static_cast<std::size_t>(parts), 0);

  const double* a = family.prior;
  run_parts(parts, [&](int part) {
    const std::size_t t = static_cast<std::size_t>(part);
    const Index end = part_begin(n, parts, part + 1);
    for (Index i = part_begin(n, parts, part); i < end; ++i) {
      if (a != nullptr && a[i] == 0.0) {
        W[i] = 0.0;
        S[i] = 0.0;
        if (pearson) pearson_terms[i] = 0.0;
        continue;
      }
      const double yi = y[i];
      const double etai = eta[i];
      const FamilyTerms terms = family.terms(etai, yi, i);
      if (a == nullptr) {
        S[i] = terms.gradient * terms.gradient;
      } else {
        const double score = a[i] * terms.gradient;
        S[i] = score * score;
      }
      if (residual) {
        W[i] = residual_curvature(id, family.params, yi - etai);
        if (a != nullptr) W[i] *= a[i];
        continue;
      }
      const VarianceAndWeight vw = mean_variance_weight(family, etai, yi, terms, i, sandwich);
      if (!unit_variance && !(vw.variance > 0.0 && vw.variance <= kLargestFinite)) {
        degenerate[t] = 1;
        return;
      }
      W[i] = a == nullptr ? vw.weight : a[i] * vw.weight;
      if (pearson) {
        const double r = yi - terms.mean;
        pearson_terms[i] = a == nullptr ? r * r / vw.variance : a[i] * (r * r) / vw.variance;
      }
      if (separable[t] != 0) {
        const double upper = id == 13 ? family.trials(i) : 1.0;
        double margin = 0.0;
        if (yi == 0.0) {
          margin = -etai;
        } else if (yi == upper) {
          margin = etai;
        } else {
          separable[t] = 0;  // an interior binomial response cannot be separated
        }
        if (margin < 0.0) separable[t] = 0;
        if (margin > 0.0) strict[t] = 1;
      }
    }
  });
  bool all_separable = is_binomial_type(id);
  bool any_strict = false;
  for (int t = 0; t < parts; ++t) {
    if (degenerate[static_cast<std::size_t>(t)] != 0) {
      throw std::invalid_argument("degenerate fitted variance");
    }
    all_separable = all_separable && separable[static_cast<std::size_t>(t)] != 0;
    any_strict = any_strict || strict[static_cast<std::size_t>(t)] != 0;
  }
  if (all_separable && any_strict) {
    throw std::invalid_argument("separation detected; ordinary Wald inference is not reliable");
  }
  if (!all_finite(W) || !all_finite(S)) throw std::invalid_argument("non-finite inference weights");
  double pearson_sum = 0.0;
  if (pearson) {
    for (Index i = 0; i < n; ++i) {
      if (a == nullptr || a[i] != 0.0) pearson_sum += pearson_terms[i];
    }
  }
  return pearson_sum;
}

}  // namespace tavrix
