// The penalised objective the driver minimises and the starting predictor.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "family/family.h"

namespace tavrix {

double Family::penalized_objective(ConstVectorRef eta, const double* y, ConstVectorRef beta,
                                   double* losses) const {
  const Index n = eta.size();
  const double* e = eta.data();
  // Every return below also gives the ridge-0 value, through here.
  const auto both = [losses](double penalized, double unpenalized) {
    if (losses != nullptr) *losses = unpenalized;
    return penalized;
  };
  if (!all_finite(beta.data(), beta.size())) return both(kInf, kInf);
  // With split rows a process outside the domain still joins the one reduction
  // every process makes, with +inf for its part.
  const bool split = reduction != nullptr;
  bool outside = !all_finite(e, n);
  if (outside && !split) return both(kInf, kInf);

  double squares = 0.0;
  for (Index j = intercept_unpenalized ? 1 : 0; j < beta.size(); ++j) squares += beta[j] * beta[j];
  const double penalty = 0.5 * ridge() * squares;
  // The penalty of the same call with ridge 0: +0, or NaN when the squares overflow.
  const double no_penalty = 0.5 * 0.0 * squares;

  const double* a = prior;
  if (id() == 0) {
    double residuals = 0.0;
    if (a == nullptr) {
      for (Index i = 0; i < n; ++i) {
        const double r = e[i] - y[i];
        residuals += r * r;
      }
    } else {
      for (Index i = 0; i < n; ++i) {
        const double r = e[i] - y[i];
        residuals += a[i] * (r * r);
      }
    }
    if (split) {
      if (outside) residuals = kInf;
      reduce_rows(reduction, &residuals, 1);
    }
    return both(penalty + 0.5 * residuals, no_penalty + 0.5 * residuals);
  }
  if (id() == 11) {
    for (Index i = 0; i < n && !outside; ++i) {
      if (e[i] <= 0.0) outside = true;  // outside the inverse link's domain
    }
    if (outside && !split) return both(kInf, kInf);
  }
  // Unsplit rows add the losses to the penalty in row order: the ridge-0 sum
  // needs its own accumulator unless the penalty is +0 like its own start.
  const bool second = losses != nullptr && !split && !(penalty == 0.0 && !std::signbit(penalty));
  return visit([&](const auto kernel) {
    double total = split ? 0.0 : penalty;
    double sum = no_penalty;
    if (outside) {
      total = kInf;
    } else if (second) {
      if (a == nullptr) {
        for (Index i = 0; i < n; ++i) {
          const double loss = kernel(e[i], y[i], i).loss;
          total += loss;
          sum += loss;
        }
      } else {
        for (Index i = 0; i < n; ++i) {
          if (a[i] == 0.0) continue;
          const double loss = a[i] * kernel(e[i], y[i], i).loss;
          total += loss;
          sum += loss;
        }
      }
    } else if (a == nullptr) {
      for (Index i = 0; i < n; ++i) total += kernel(e[i], y[i], i).loss;
    } else {
      for (Index i = 0; i < n; ++i) {
        if (a[i] != 0.0) total += a[i] * kernel(e[i], y[i], i).loss;
      }
    }
    if (split) {
      reduce_rows(reduction, &total, 1);
      return both(total + penalty, total + no_penalty);
    }
    return both(total, second ? sum : total);
  });
}

namespace {

double clamp_probability(double c) { return std::min(std::max(c, kDelta26), 1.0 - kDelta26); }

double logit(double c) { return std::log(c / (1.0 - c)); }

// Phi^-1(d) by 60 halvings of [-10, 10].
double probit_start(double d) {
  // The root stays between lo and hi because cdf increases. For d = 0.9 the midpoints 0, 5, 2.5
  // and 1.25 narrow the bracket to [1.25, 2.5], on the way to about 1.28.
  double lo = -10.0;
  double hi = 10.0;
  for (int k = 0; k < 60; ++k) {
    const double mid = (lo + hi) / 2.0;
    if (d > normal::cdf(mid)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (lo + hi) / 2.0;
}

}  // namespace

double Family::initial_predictor(const double* y, Index n) const {
  double mean = 0.0;
  if (prior == nullptr) {
    double sum = 0.0;
    if (id() == 13) {
      // Averages the proportions, not the pooled counts: 1 of 2 and 9 of 10 give 0.7, not 10/12.
      for (Index i = 0; i < n; ++i) sum += y[i] / trials(i);
    } else {
      for (Index i = 0; i < n; ++i) sum += y[i];
    }
    // Sum and count are reduced together, so the mean is taken over all rows and not over
    // per-process means.
    double totals[2] = {sum, static_cast<double>(n)};
    reduce_rows(reduction, totals, 2);
    mean = totals[0] / totals[1];
  } else {
    double sum = 0.0;
    double total = 0.0;
    for (Index i = 0; i < n; ++i) {
      if (prior[i] == 0.0) continue;
      sum += prior[i] * (id() == 13 ? y[i] / trials(i) : y[i]);
      total += prior[i];
    }
    double totals[2] = {sum, total};
    reduce_rows(reduction, totals, 2);
    mean = totals[0] / totals[1];
  }

  switch (id()) {
    case 0:
    case 6:
    case 7:
    case 8:
    case 9:
      return mean;
    case 1:
    case 13:
      // Without the clamp a mean of 0 or 1 would start at an infinite predictor; a mean of 0.8
      // starts at log(4), about 1.39.
      return logit(clamp_probability(mean));
    case 2:
      return probit_start(clamp_probability(mean));
    case 3:
    case 4:
    case 5:
    case 10:
    case 12:
      return std::log(std::max(mean, kDelta26));
    case 11:
      // The floor keeps the start finite and positive, as penalized_objective requires of family
      // 11.
      return 1.0 / std::max(mean, kDelta26);
    default:
      throw std::invalid_argument("unsupported family");
  }
}

}  // namespace tavrix
