// Named option lists from R, applied key by key over the native defaults.
#include <Rcpp.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "bridge.h"

namespace tavrix_r {

namespace {

// A non-empty list needs one name per element.
void require_names(const Rcpp::List& list, const char* message) {
  // Missing names count as zero, so an empty list without names passes (0 == 0) while an unnamed
  // list of two stops (0 against 2). Only the number is checked; a blank name is left to the key
  // lookup, which does not match it.
  const SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  const R_xlen_t named = Rf_isNull(names) ? 0 : Rf_xlength(names);
  if (named != list.size()) Rcpp::stop(message);
}

// Needs a list that has passed require_names and an i below its size; without names, STRING_ELT
// would be applied to NULL.
std::string key_at(const Rcpp::List& list, R_xlen_t i) {
  const SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  return std::string(CHAR(STRING_ELT(names, i)));
}

// Family parameter fields by key, with the family ids that read them.
double* family_field(const std::string& key, int family, tvx_family_options& record) {
  // A key counts only together with its family: "delta" with TVX_STUDENT falls through to null,
  // and the caller stops instead of silently ignoring the parameter.
  if (key == "theta" && family == TVX_NEGATIVE_BINOMIAL) return &record.theta;
  if (key == "tau" && (family == TVX_QUANTILE || family == TVX_EXPECTILE)) return &record.tau;
  if (key == "smoothing" && family == TVX_QUANTILE) return &record.smoothing;
  if (key == "delta" && family == TVX_HUBER) return &record.delta;
  if (key == "nu" && family == TVX_STUDENT) return &record.nu;
  if (key == "sigma" && family == TVX_STUDENT) return &record.sigma;
  if (key == "power" && family == TVX_TWEEDIE) return &record.power;
  return nullptr;
}

// The pointer leads into `call`, so the caller stores the value through it. Null is no error yet;
// it sends the key on to the integer options.
double* real_option(const std::string& key, BridgeCall& call) {
  if (key == "negligible_step_tol") return &call.stop.negligible_step_tol;
  if (key == "step_reltol") return &call.stop.step_reltol;
  if (key == "stalled_relgtol") return &call.stop.stalled_relgtol;
  if (key == "ridge") return &call.options.ridge;
  if (key == "floor") return &call.options.floor;
  if (key == "gtol") return &call.options.gtol;
  if (key == "relgtol") return &call.options.relgtol;
  if (key == "eta_max") return &call.options.eta_max;
  if (key == "correction_tol") return &call.options.correction_tol;
  if (key == "resid_tol") return &call.options.resid_tol;
  return nullptr;
}

// Stores an integral value; false when the key is not an integer option.
bool store_integer_option(const std::string& key, double value, BridgeCall& call) {
  // Both casts run before the key is known. They are well defined only because apply_options has
  // already turned away NaN, fractions and magnitudes above 2147483647, so another caller would
  // have to check the same.
  const auto as64 = static_cast<std::int64_t>(value);
  const auto as32 = static_cast<std::int32_t>(value);
  if (key == "accept_negligible") {
    call.stop.accept_negligible = as32;
  } else if (key == "accept_stalled") {
    call.stop.accept_stalled = as32;
  } else if (key == "rank") {
    call.options.rank = as64;
  } else if (key == "maxiter") {
    call.options.maxiter = as64;
  } else if (key == "inner_maxiter") {
    call.options.inner_maxiter = as64;
  } else if (key == "krylovdim") {
    call.options.krylovdim = as64;
  } else if (key == "nesterov") {
    call.options.nesterov = as32;
  } else {
    return false;
  }
  return true;
}

}  // namespace

void apply_family_options(const Rcpp::List& family_options, int family, BridgeCall& call) {
  require_names(family_options, "family_options must be named");
  for (R_xlen_t i = 0; i < family_options.size(); ++i) {
    const std::string key = key_at(family_options, i);
    const SEXP value = family_options[i];
    // Handled before the scalar conversion below, which accepts only a single value. With another
    // family the key takes that scalar route and stops there.
    if (key == "trials" && family == TVX_BINOMIAL) {
      call.trials = Rcpp::NumericVector(value);
      call.family_options.trials = call.trials.begin();
      call.family_options.trials_length = static_cast<std::int64_t>(call.trials.size());
      continue;
    }
    const double number = Rcpp::as<double>(value);
    double* field = family_field(key, family, call.family_options);
    if (field == nullptr) Rcpp::stop("unknown parameter for family: %s", key);
    *field = number;
  }
}

void fill_options(const Rcpp::List& options, const Rcpp::List& family_options, int family,
                  BridgeCall& call) {
  // The defaults must come first, since they would overwrite what the caller set, the family id
  // and the trials pointer included. A key absent from both lists keeps its default.
  tvx_default_options(&call.options);
  call.options.family = family;
  tvx_default_stop_options(&call.stop);
  tvx_default_family_options(&call.family_options);
  apply_family_options(family_options, family, call);
  apply_options(options, call);
}

const double* start_coefficients(const Rcpp::Nullable<Rcpp::NumericVector>& beta0,
                                 std::int64_t num_parameters, Rcpp::NumericVector& values) {
  if (beta0.isNull()) return nullptr;
  // A beta0 that is already double is shared with R rather than copied, so the returned pointer is
  // for reading only and is good only as long as `values` lives.
  values = Rcpp::NumericVector(beta0.get());
  if (static_cast<std::int64_t>(values.size()) != num_parameters) {
    Rcpp::stop("beta0 must have length p");
  }
  return values.begin();
}

void apply_options(const Rcpp::List& options, BridgeCall& call) {
  require_names(options, "options must be named");
  // Entries are applied in list order, so a repeated key ends with its last value.
  for (R_xlen_t i = 0; i < options.size(); ++i) {
    const std::string key = key_at(options, i);
    const SEXP element = options[i];
    const double value = Rcpp::as<double>(element);
    // Written as a negated <= because NaN and NA fail each comparison: this form stops on them as
    // well as on infinities, while a plain > DBL_MAX would let NaN through.
    if (!(std::fabs(value) <= DBL_MAX)) Rcpp::stop("options must be finite");
    if (double* field = real_option(key, call)) {
      *field = value;
      continue;
    }
    // Only keys that are not real options get here. maxiter = 25.5 stops because its floor is 25,
    // and 3e9 stops even for the 64-bit fields.
    if (value != std::floor(value) || std::fabs(value) > 2147483647.0) {
      Rcpp::stop("integer option out of range");
    }
    if ((key == "accept_negligible" || key == "accept_stalled") && value != 0.0 &&
        value != 1.0) {
      Rcpp::stop("stop flags must be boolean");
    }
    if (!store_integer_option(key, value, call)) Rcpp::stop("unknown option: %s", key);
  }
}

int resolve_solver(int solver, bool jacobi, double krylov_rtol, double krylov_atol,
                   bool intercept, const Rcpp::List& options, BridgeCall& call,
                   tvx_krylov_options& krylov) {
  // For an explicit solver code this is the whole record, and the code goes back unchanged. With
  // -1 the fields are filled too, but the callers then pass no record.
  krylov.solver = solver;
  krylov.jacobi = jacobi ? 1 : 0;
  krylov.krylov_rtol = krylov_rtol;
  krylov.krylov_atol = krylov_atol;
  if (solver != kAutoSolver) return solver;

  // Saved first because tvx_auto_solver receives call.options through a writable pointer and may
  // replace it.
  const std::int32_t given_nesterov = call.options.nesterov;
  tvx_krylov_options chosen{};
  const std::int32_t picked = tvx_auto_solver(&call.matrix, intercept ? 1u : 0u, &call.options,
                                              &chosen);
  if (picked < 0) Rcpp::stop("invalid design matrix");
  // An extrapolation setting the caller named is kept over the rule's.
  const SEXP names = Rf_getAttrib(options, R_NamesSymbol);
  // The names are searched because the saved value alone cannot tell a setting the caller gave
  // from the default. Without the key, whatever the rule left in call.options stands.
  for (R_xlen_t i = 0; i < options.size() && !Rf_isNull(names); ++i) {
    if (std::string(CHAR(STRING_ELT(names, i))) == "nesterov") {
      call.options.nesterov = given_nesterov;
    }
  }
  // The two numberings differ: 0 from tvx_auto_solver means the spectral solver, whereas a 0
  // returned from here would be a Krylov code.
  if (picked == 0) return -1;
  // The copy replaces everything set at the top, so jacobi and the tolerances have to be applied
  // again. With krylov_rtol NaN and krylov_atol 1e-10, the rule's relative tolerance stays and the
  // caller's absolute one wins.
  krylov = chosen;
  krylov.jacobi = jacobi ? 1 : 0;
  if (!std::isnan(krylov_rtol)) krylov.krylov_rtol = krylov_rtol;
  if (!std::isnan(krylov_atol)) krylov.krylov_atol = krylov_atol;
  return krylov.solver;
}

}  // namespace tavrix_r
