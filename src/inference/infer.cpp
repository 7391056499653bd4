// tavrix::infer: Wald covariance (model-based or sandwich) of an unpenalised
// fit from X, y and the fitted coefficients.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "design/design_matrix.h"
#include "driver/fit_observed.h"
#include "family/family.h"
#include "inference/family_groups.h"
#include "inference/information_weights.h"
#include "inference/inverse_information.h"
#include "tavrix.h"

namespace tavrix {
namespace {

// The covariance type actually used (model or sandwich) for a requested one.
std::int32_t resolve_covariance_type(std::int32_t id, std::int32_t requested,
                                     bool dispersion_given) {
  std::int32_t type = requested;
  // The automatic choice gives family 7 the sandwich and family 3 the model covariance; an
  // explicit sandwich request is open to every family.
  if (requested == TVX_COV_AUTO) {
    type = is_residual_model(id) ? TVX_COV_SANDWICH : TVX_COV_MODEL;
  } else if (is_residual_model(id) && requested != TVX_COV_SANDWICH) {
    throw std::invalid_argument("residual models require sandwich covariance");
  }
  // Tests the resolved type, so an automatic request for a residual model with a given dispersion
  // is rejected too.
  if (type == TVX_COV_SANDWICH && dispersion_given) {
    throw std::invalid_argument("dispersion is not used by sandwich covariance");
  }
  return type;
}

void check_fitted_predictor(std::int32_t id, ConstVectorRef eta) {
  // Rows with zero prior weight are checked as well, since the weights are not consulted here.
  for (Index i = 0; i < eta.size(); ++i) {
    // The inverse link of family 11 is defined only for a positive predictor.
    if (!is_finite(eta[i]) || (id == TVX_GAMMA_INVERSE && !(eta[i] > 0.0))) {
      throw std::invalid_argument("invalid fitted predictor for inference");
    }
  }
}

// C <- (C + C') / 2 entry by entry.
void symmetrize(Matrix& C) {
  // Visits each pair above the diagonal once and writes both halves, so rounding in the matrix
  // products cannot leave them different.
  for (Index j = 0; j < C.cols(); ++j) {
    for (Index i = 0; i < j; ++i) {
      const double s = 0.5 * (C(i, j) + C(j, i));
      C(i, j) = s;
      C(j, i) = s;
    }
  }
}

bool is_usable_covariance(const Matrix& C) {
  if (!all_finite(C)) return false;
  // The diagonal holds the variances; the negated test refuses zero and negative values, which
  // would give no usable standard error.
  for (Index j = 0; j < C.cols(); ++j) {
    if (!(C(j, j) > 0.0)) return false;
  }
  return true;
}

// Runs the checks, rebuilds the predictor from coef, turns it into weights and scores, inverts the
// information and forms the covariance. The output arguments are written only after the last
// check, so an exception leaves them untouched. covariance must have room for k * k values, with k
// counting the intercept if there is one.
void run_infer(const tvx_matrix& matrix, const double* y, const double* coef,
               const tvx_options& options, const tvx_family_options* family_options,
               bool intercept, std::int32_t cov_type, double dispersion, double* covariance,
               tvx_inference_info& info, const tvx_observation_options* observations) {
  if (options.ridge != 0.0) {
    throw std::invalid_argument("ordinary Wald inference is unavailable for ridge-penalized fits");
  }
  if (cov_type < TVX_COV_AUTO || cov_type > TVX_COV_SANDWICH) {
    throw std::invalid_argument("invalid covariance type");
  }
  // NaN is the mark for a dispersion that was not supplied; an infinite or non-positive one is an
  // error.
  const bool dispersion_given = !std::isnan(dispersion);
  if (dispersion_given && !(is_finite(dispersion) && dispersion > 0.0)) {
    throw std::invalid_argument("dispersion must be positive");
  }

  const DesignMatrix X(matrix, intercept, false);
  const Index n = X.n;
  const Index k = X.num_parameters;
  // Leaves at least one residual degree of freedom, the divisor used further down.
  if (n <= k) throw std::invalid_argument("inference requires n > number of parameters");
  if (!all_finite(y, n) || !all_finite(coef, k)) {
    throw std::invalid_argument("inference inputs must be finite");
  }

  Family family(options, family_options, false);
  family.validate_response(y, n);

  // Observations with a zero prior weight count neither as data nor in df.
  Index kept = n;
  // Declared at function scope because family.prior keeps a raw pointer into it; it must neither
  // be resized nor go out of scope while family is in use.
  Vector prior;
  if (observations != nullptr && observations->weights != nullptr) {
    prior = Eigen::Map<const Vector>(observations->weights, n);
    kept = 0;
    for (Index i = 0; i < n; ++i) {
      if (!(is_finite(prior[i]) && prior[i] >= 0.0)) {
        throw std::invalid_argument("weights must be finite and nonnegative");
      }
      if (prior[i] > 0.0) ++kept;
    }
    if (kept == 0) throw std::invalid_argument("weights must not all be zero");
    // Repeats the size test on the rows that count: 10 rows with 7 zero weights and 3 parameters
    // leave no degrees of freedom, although n > k held.
    if (kept <= k) throw std::invalid_argument("inference requires n > number of parameters");
    family.prior = prior.data();
  }
  Vector offset;
  if (observations != nullptr && observations->offset != nullptr) {
    offset = Eigen::Map<const Vector>(observations->offset, n);
    if (!all_finite(offset)) throw std::invalid_argument("offset must be finite");
  }
  const std::int32_t id = family.id();
  const std::int32_t type = resolve_covariance_type(id, cov_type, dispersion_given);
  const bool sandwich = type == TVX_COV_SANDWICH;

  Vector eta(n);
  X.multiply(Eigen::Map<const Vector>(coef, k), eta);
  // The offset must be in place before the domain check and the weights, which both depend on the
  // full predictor.
  if (offset.size() != 0) eta += offset;
  check_fitted_predictor(id, eta);

  Vector W(n);
  Vector S(n);
  // The sandwich flag selects observed rather than expected information for W, so the type has to
  // be resolved first. The call also throws on separation.
  const double pearson_sum = information_weights(family, eta, y, sandwich, W, S);
  const InverseInformation inverse = invert_information(X, W);
  const Matrix& A = inverse.inverse;
  const double df = static_cast<double>(kept - k);

  // Stays 1 for the sandwich and for model covariance of families without a free dispersion,
  // unless the caller supplies a value.
  double phi = 1.0;
  std::int32_t estimated = 0;
  Matrix C(k, k);
  if (!sandwich) {
    if (dispersion_given) {
      phi = dispersion;
    } else if (is_dispersion_family(id)) {
      // A Pearson sum of 24 with 15 kept rows and 3 parameters gives phi = 24 / 12 = 2, which
      // doubles every variance. A perfect fit gives 0 and is rejected below.
      phi = pearson_sum / df;
      if (!(is_finite(phi) && phi > 0.0)) {
        throw std::invalid_argument("estimated dispersion is zero or non-finite");
      }
      estimated = 1;
    }
    C = phi * A;
  } else {
    // S holds squared scores with the prior weight already squared inside, so no further weighting
    // is applied.
    const Matrix M = X.weighted_gram(S);
    // (c A) M A, left to right, with the small-sample factor c = n / df.
    const Matrix scaled_bread = (static_cast<double>(kept) / df) * A;
    Matrix left(k, k);
    left.noalias() = scaled_bread * M;
    C.noalias() = left * A;
  }
  symmetrize(C);
  if (!is_usable_covariance(C)) throw std::invalid_argument("degenerate covariance matrix");

  // The matrix is symmetric by now, so the caller may read it by rows or by columns.
  std::copy(C.data(), C.data() + k * k, covariance);
  info.cov_type = type;
  info.estimated_dispersion = estimated;
  info.df_resid = df;
  info.dispersion = phi;
  // Estimated on the information matrix after Jacobi scaling, so it does not reflect the units of
  // the columns.
  info.rcond = inverse.rcond;
}

}  // namespace

void infer(const tvx_matrix& matrix, const double* y, const double* coef,
           const tvx_options& options, const tvx_family_options* family_options, bool intercept,
           std::int32_t cov_type, double dispersion, double* covariance, tvx_inference_info& info) {
  // Passing no observation options means unit weights and no offset, so every row counts in the
  // degrees of freedom.
  run_infer(matrix, y, coef, options, family_options, intercept, cov_type, dispersion, covariance,
            info, nullptr);
}

void infer_observed(const tvx_matrix& matrix, const double* y, const double* coef,
                    const tvx_options& options, const tvx_family_options* family_options,
                    bool intercept, int32_t cov_type, double dispersion, double* covariance,
                    tvx_inference_info& info, const tvx_observation_options* observations) {
  run_infer(matrix, y, coef, options, family_options, intercept, cov_type, dispersion, covariance,
            info, observations);
}

}  // namespace tavrix
