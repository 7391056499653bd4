// The quantities a fitted model reports beside its coefficients: the linear
// predictor, the effective degrees of freedom of a ridge fit and the summed
// deviance. Each is one compiled pass over its data where R would make
// several, and none copies X.
#include <Rcpp.h>
#include <Rmath.h>

#include <Eigen/Cholesky>
#include <Eigen/LU>
#include <Eigen/SparseCore>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge.h"
#include "common/parallel.h"
#include "design/design_matrix.h"

namespace {

using tavrix::Index;

// X of a numeric matrix or dgCMatrix as Eigen sees it, borrowing R's arrays
// (the 32-bit indices included).
using DenseMap = Eigen::Map<const Eigen::MatrixXd>;
using SparseMap = Eigen::Map<const Eigen::SparseMatrix<double, Eigen::ColMajor, int>>;

// y log(y / mu), zero at y = 0 (the limit).
inline double ylogy(double y, double mu) { return y > 0 ? y * std::log(y / mu) : 0.0; }

// Unit deviance of one observation on glm's scale; the caller has checked
// that the family defines one.
inline double unit_deviance(int family, double y, double mu, double theta, double power) {
  switch (family) {
    case 0:
    case 10: {
      const double r = y - mu;
      return r * r;
    }
    case 1:
    case 2:
    case 13:
      return 2 * (ylogy(y, mu) + ylogy(1 - y, 1 - mu));
    case 3:
      return 2 * (ylogy(y, mu) - (y - mu));
    case 4:
    case 11:
      return -2 * (std::log(y == 0 ? 1.0 : y / mu) - (y - mu) / mu);
    case 5:
      return 2 * (ylogy(y, mu) - (y + theta) * std::log((y + theta) / (mu + theta)));
    default: {  // 12, Tweedie
      if (std::fabs(power - 1) < 1e-12) return 2 * (ylogy(y, mu) - (y - mu));
      if (std::fabs(power - 2) < 1e-12) {
        return -2 * (std::log(y == 0 ? 1.0 : y / mu) - (y - mu) / mu);
      }
      // R_pow is R's own power, so the terms round as R's `^` does.
      return 2 * (R_pow(std::fmax(y, 0.0), 2 - power) / ((1 - power) * (2 - power)) -
                  y * R_pow(mu, 1 - power) / (1 - power) + R_pow(mu, 2 - power) / (2 - power));
    }
  }
}

// Sum of the terms term(i) of the rows of positive weight, in long double and
// in row order as R's sum() does. The terms (pure arithmetic and R's
// densities, which touch no R state) are computed over threads into a buffer
// first; the sum itself stays serial, so the result has the bits of the
// serial loop whatever the thread count.
template <class Term>
double weighted_row_sum(R_xlen_t n, const double* w, const Term& term) {
  std::vector<double> terms(static_cast<std::size_t>(n));
  const int parts = tavrix::part_count(static_cast<Index>(n));
  tavrix::run_parts(parts, [&](int t) {
    const Index end = tavrix::part_begin(n, parts, t + 1);
    for (Index i = tavrix::part_begin(n, parts, t); i < end; ++i) {
      if (w[i] > 0) terms[static_cast<std::size_t>(i)] = term(i);
    }
  });
  long double total = 0;
  for (R_xlen_t i = 0; i < n; ++i) {
    if (w[i] > 0) total += terms[static_cast<std::size_t>(i)];
  }
  return static_cast<double>(total);
}

bool has_deviance(int family) {
  switch (family) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 10: case 11: case 12: case 13:
      return true;
    default:
      return false;
  }
}

}  // namespace

// X~ beta plus the offset (NULL: none), X~ = [1, X] with an intercept.
// [[Rcpp::export]]
Rcpp::NumericVector tvx_linear_predictor(SEXP x, Rcpp::NumericVector coef, bool intercept,
                                         SEXP offset) {
  const R_xlen_t lead = intercept ? 1 : 0;
  Index n = 0;
  Index p = 0;
  if (Rf_isS4(x)) {
    const Rcpp::S4 sparse(x);
    const Rcpp::IntegerVector dim = sparse.slot("Dim");
    n = dim[0];
    p = dim[1];
  } else {
    if (!Rf_isMatrix(x) || TYPEOF(x) != REALSXP) Rcpp::stop("x must be a numeric matrix");
    n = Rf_nrows(x);
    p = Rf_ncols(x);
  }
  if (coef.size() != p + lead) Rcpp::stop("coef must have one value per column of X~");
  Rcpp::NumericVector eta(static_cast<R_xlen_t>(n));
  Eigen::Map<Eigen::VectorXd> out(eta.begin(), n);
  const Eigen::Map<const Eigen::VectorXd> beta(coef.begin() + lead, p);
  if (p == 0) {
    out.setZero();
  } else if (Rf_isS4(x)) {
    const Rcpp::S4 sparse(x);
    const Rcpp::IntegerVector starts = sparse.slot("p");
    const Rcpp::IntegerVector rows = sparse.slot("i");
    const Rcpp::NumericVector values = sparse.slot("x");
    const SparseMap X(n, p, values.size(), starts.begin(), rows.begin(), values.begin());
    out.noalias() = X * beta;
  } else {
    out.noalias() = DenseMap(REAL(x), n, p) * beta;
  }
  if (intercept) out.array() += coef[0];
  if (!Rf_isNull(offset)) {
    const Rcpp::NumericVector shift(offset);
    if (shift.size() != n) Rcpp::stop("offset must have length n");
    out += Eigen::Map<const Eigen::VectorXd>(shift.begin(), n);
  }
  return eta;
}

// The fitted means and d mu / d eta of the logit (link 1), probit (2) and log
// (3) links in one pass over threads: R's own plogis, dlogis, pnorm and dnorm
// (pure arithmetic, no R state) and exp(min(eta, 700)), so each value has the
// bits of the R expressions .linkinv and .mu_eta evaluate; for the log link
// both are the same vector.
// [[Rcpp::export]]
Rcpp::List tvx_mean_and_slope(Rcpp::NumericVector eta, int link) {
  if (link < 1 || link > 3) Rcpp::stop("link must be 1 (logit), 2 (probit) or 3 (log)");
  const R_xlen_t n = eta.size();
  Rcpp::NumericVector mean(n);
  Rcpp::NumericVector slope = link == 3 ? mean : Rcpp::NumericVector(n);
  const double* e = eta.begin();
  double* m = mean.begin();
  double* s = slope.begin();
  const int parts = tavrix::part_count(static_cast<Index>(n));
  tavrix::run_parts(parts, [&](int t) {
    const Index end = tavrix::part_begin(n, parts, t + 1);
    for (Index i = tavrix::part_begin(n, parts, t); i < end; ++i) {
      if (link == 1) {
        m[i] = R::plogis(e[i], 0.0, 1.0, 1, 0);
        s[i] = R::dlogis(e[i], 0.0, 1.0, 0);
      } else if (link == 2) {
        m[i] = R::pnorm(e[i], 0.0, 1.0, 1, 0);
        s[i] = R::dnorm(e[i], 0.0, 1.0, 0);
      } else {
        m[i] = std::exp(e[i] > 700.0 ? 700.0 : e[i]);  // pmin keeps a NaN, as this does
      }
    }
  });
  return Rcpp::List::create(Rcpp::_["mean"] = mean, Rcpp::_["slope"] = slope);
}

// Trace of X~ (X~'W X~ + ridge Pi)^-1 X~'W, Pi the identity without the
// intercept's entry when it is not penalised; the Gram is the library's.
// [[Rcpp::export]]
double tvx_effective_df(SEXP x, Rcpp::NumericVector working_weights, double ridge,
                        bool intercept, bool penalize_intercept) {
  tavrix_r::BridgeCall call;
  tavrix_r::describe_matrix(x, call);
  if (working_weights.size() != call.matrix.n) Rcpp::stop("working weights must have length n");
  tavrix::Matrix gram;
  try {
    const tavrix::DesignMatrix design(call.matrix, intercept, penalize_intercept);
    gram = design.weighted_gram(
        Eigen::Map<const Eigen::VectorXd>(working_weights.begin(), call.matrix.n));
  } catch (const std::exception& e) {
    Rcpp::stop(std::string(e.what()));
  }
  tavrix::Matrix system = gram;
  system.diagonal().array() += ridge;
  if (intercept && !penalize_intercept) system(0, 0) = gram(0, 0);
  const Eigen::LLT<tavrix::Matrix> factor(system);
  if (factor.info() == Eigen::Success) return factor.solve(gram).trace();
  // Not positive definite in floating point (a near-empty weighted design):
  // a pivoted LU, as R's solve() would use; a singular system has no trace,
  // so the fit reports NA as it does where P is too large for the Gram.
  const double trace = Eigen::PartialPivLU<tavrix::Matrix>(system).solve(gram).trace();
  return std::isfinite(trace) ? trace : NA_REAL;
}

// Sum of prior weight times unit deviance over the rows of positive weight;
// mu of length one is the same mean for every row. NA where the family
// defines no deviance.
// [[Rcpp::export]]
double tvx_deviance(int family, Rcpp::NumericVector y, Rcpp::NumericVector mu,
                    Rcpp::NumericVector prior_weights, double theta, double power) {
  if (!has_deviance(family)) return NA_REAL;
  const R_xlen_t n = y.size();
  if (prior_weights.size() != n || (mu.size() != n && mu.size() != 1)) {
    Rcpp::stop("y, mu and the prior weights must have the same length");
  }
  const bool constant = mu.size() == 1 && n != 1;
  const double* w = prior_weights.begin();
  const double* yv = y.begin();
  const double* m = mu.begin();
  return weighted_row_sum(n, w, [&](R_xlen_t i) {
    return w[i] * unit_deviance(family, yv[i], constant ? m[0] : m[i], theta, power);
  });
}

namespace {

// Whole numbers to within 1e-7 of their size, as the R side's .is_whole.
inline bool whole(double v) {
  return std::fabs(v - std::nearbyint(v)) <= 1e-7 * std::fmax(1.0, std::fabs(v));
}

}  // namespace

// Log-likelihood at the fitted means over the rows of positive weight, for
// the families that define one (NA otherwise, or when counts are not whole).
// trials (NULL: one each) are glm's binomial sizes, recycled over the rows;
// the densities are R's own, so the terms round as stats::dbinom and the rest.
// [[Rcpp::export]]
double tvx_log_likelihood(int family, Rcpp::NumericVector y, Rcpp::NumericVector mu,
                          Rcpp::NumericVector prior_weights, SEXP trials, double theta,
                          double nu, double sigma) {
  const R_xlen_t n = y.size();
  if (mu.size() != n || prior_weights.size() != n) {
    Rcpp::stop("y, mu and the prior weights must have the same length");
  }
  const double* w = prior_weights.begin();
  // Summed in long double and in row order, as R's sum() does.
  long double total = 0;
  switch (family) {
    case 0:
    case 10: {
      long double deviance = 0;
      long double log_weights = 0;
      R_xlen_t kept = 0;
      for (R_xlen_t i = 0; i < n; ++i) {
        if (!(w[i] > 0)) continue;
        const double r = y[i] - mu[i];
        deviance += w[i] * (r * r);
        log_weights += std::log(w[i]);
        ++kept;
      }
      const double count = static_cast<double>(kept);
      return -(count * (std::log(2 * M_PI * static_cast<double>(deviance) / count) + 1) -
               static_cast<double>(log_weights)) /
             2;
    }
    case 1:
    case 2:
    case 13: {
      Rcpp::NumericVector sizes;
      if (!Rf_isNull(trials)) {
        sizes = Rcpp::NumericVector(trials);
        if (sizes.size() == 0) Rcpp::stop("trials must not be empty");
      }
      auto size_of = [&](R_xlen_t i) {
        return sizes.size() == 0 ? 1.0 : sizes[i % sizes.size()];
      };
      // As glm: counts out of the trials when any exceed one, else the
      // weights are the trials.
      bool counts = false;
      for (R_xlen_t i = 0; i < n && !counts; ++i) counts = w[i] > 0 && size_of(i) > 1;
      for (R_xlen_t i = 0; i < n; ++i) {
        if (!(w[i] > 0)) continue;
        const double m = counts ? size_of(i) : w[i];
        if (!whole(m * y[i]) || !whole(m)) return NA_REAL;
      }
      // The sizes as a plain array: the terms are computed off R's thread.
      const double* size_values = sizes.size() == 0 ? nullptr : sizes.begin();
      const R_xlen_t size_count = sizes.size();
      const double* yv = y.begin();
      const double* means = mu.begin();
      return weighted_row_sum(n, w, [&](R_xlen_t i) {
        const double m = counts ? (size_values == nullptr ? 1.0 : size_values[i % size_count])
                                : w[i];
        return w[i] / m * R::dbinom(std::nearbyint(m * yv[i]), std::nearbyint(m), means[i], 1);
      });
    }
    case 3:
    case 5: {
      double largest = 0;
      for (R_xlen_t i = 0; i < n; ++i) {
        if (w[i] > 0 && !whole(y[i])) return NA_REAL;
        if (w[i] > 0) largest = std::fmax(largest, std::fabs(y[i]));
      }
      // lgamma of a count beyond 1e300 warns, which only R's thread may do.
      if (family == 3 && largest < 1e300) {
        const double* yv = y.begin();
        const double* means = mu.begin();
        return weighted_row_sum(n, w, [&](R_xlen_t i) {
          return w[i] * R::dpois(std::nearbyint(yv[i]), means[i], 1);
        });
      }
      // The negative binomial's density reaches lgamma, which may warn: R's thread only.
      for (R_xlen_t i = 0; i < n; ++i) {
        if (!(w[i] > 0)) continue;
        const double count = std::nearbyint(y[i]);
        total += w[i] * (family == 3 ? R::dpois(count, mu[i], 1)
                                     : R::dnbinom_mu(count, theta, mu[i], 1));
      }
      return static_cast<double>(total);
    }
    case 4:
    case 11: {
      long double deviance = 0;
      long double weight = 0;
      for (R_xlen_t i = 0; i < n; ++i) {
        if (!(w[i] > 0)) continue;
        deviance += w[i] * unit_deviance(family, y[i], mu[i], NA_REAL, NA_REAL);
        weight += w[i];
      }
      const double dispersion = static_cast<double>(deviance) / static_cast<double>(weight);
      for (R_xlen_t i = 0; i < n; ++i) {
        if (!(w[i] > 0)) continue;
        total += w[i] * R::dgamma(y[i], 1 / dispersion, mu[i] * dispersion, 1);
      }
      return static_cast<double>(total);
    }
    case 9:
      for (R_xlen_t i = 0; i < n; ++i) {
        if (!(w[i] > 0)) continue;
        total += w[i] * (R::dt((y[i] - mu[i]) / sigma, nu, 1) - std::log(sigma));
      }
      return static_cast<double>(total);
    default:
      return NA_REAL;
  }
}
