// The eight fit entry points: clear the outputs, check pointers and flags,
// fill in what the variant does not expose, and call tavrix::fit. No
// exception leaves them.
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "common/numerics.h"
#include "driver/fit_observed.h"
#include "native/failure.h"
#include "tavrix.h"
#include "tavrix_path.h"

namespace {

constexpr const char* kUnknownError = "unknown native error";

// Arguments of the core call; each entry point sets what it exposes.
struct CoreCall {
  // The first five pointers without a default meaning (matrix, y, options, coef, info) are
  // required by run; beta0 and the remaining pointers may stay null and are handed on as they are,
  // except for krylov and stop, which the switches below govern.
  const tvx_matrix* matrix = nullptr;
  const double* y = nullptr;
  const double* beta0 = nullptr;
  const tvx_options* options = nullptr;
  double* coef = nullptr;
  tvx_info* info = nullptr;
  const tvx_krylov_options* krylov = nullptr;
  const tvx_stop_options* stop = nullptr;
  tvx_trace_entry* trace = nullptr;
  int64_t trace_capacity = 0;
  int64_t* trace_count = nullptr;
  const tvx_family_options* family_options = nullptr;
  uint32_t intercept = 0;
  // With intercept 0 and this 1, a variant that exposes neither flag runs without an intercept,
  // and both values would pass the boolean check.
  uint32_t penalize_intercept = 1;
  tvx_trace_detail* trace_detail = nullptr;
  double* loglikelihood = nullptr;
  // NaN stands for "no dispersion given": run lets it through its range check and hands it on
  // unchanged, so variants without a dispersion argument need not set anything.
  double dispersion = NAN;
  double* objective = nullptr;
  const tvx_observation_options* observations = nullptr;
  // Selects fit_observed over fit in run. The observations record and this switch go together:
  // without the switch the record is never passed on, and with it the plain trace array is not.
  bool observed = false;      // the observed entry point: weights, offsets, interrupts
  // When false, a null stop reaches the fit as null. tvx_fit and tvx_fit_krylov leave it so;
  // variants with a stop argument set it, which makes null there equivalent to passing the default
  // record.
  bool default_stop = false;  // a null stop record means the default rules
  // Set only where the Krylov record is the point of the variant; elsewhere a null krylov is
  // accepted and forwarded.
  bool needs_krylov = false;
  bool check_flags = false;
  bool check_dispersion = false;
};

// Runs before any argument is checked, so even a rejected call leaves a zeroed info and a trace
// count of 0 rather than values from an earlier fit. It therefore has to test each pointer itself.
// The coefficients, log-likelihood, objective and trace arrays are not touched here.
void clear_outputs(const CoreCall& call, char* message, size_t message_size) {
  // A size of 0 means there is no room even for the terminator, so the buffer must not be written.
  if (message != nullptr && message_size != 0) message[0] = '\0';
  if (call.info != nullptr) std::memset(call.info, 0, sizeof(tvx_info));
  if (call.trace_count != nullptr) *call.trace_count = 0;
}

// Reports every bad argument by throwing, and so must be called inside one of the guards. The null
// check comes first because the fit calls at the end dereference matrix, options and info.
void run(const CoreCall& call) {
  if (call.matrix == nullptr || call.y == nullptr || call.options == nullptr ||
      call.coef == nullptr || call.info == nullptr ||
      (call.needs_krylov && call.krylov == nullptr)) {
    throw std::invalid_argument("null required argument");
  }
  // Later the flags are read as == 1u, so without this check a value such as 2 would silently
  // count as false instead of being reported.
  if (call.check_flags && (call.intercept > 1u || call.penalize_intercept > 1u)) {
    throw std::invalid_argument("intercept flags must be boolean");
  }
  // NaN is tested first because it fails every comparison and would otherwise be rejected along
  // with bad values. So NaN and 2.5 pass, while 0, -1 and infinity throw.
  if (call.check_dispersion && !std::isnan(call.dispersion) &&
      !(call.dispersion > 0.0 && tavrix::is_finite(call.dispersion))) {
    throw std::invalid_argument("dispersion must be positive and finite or NaN");
  }
  // Declared at function scope because stop may point to it until the fit call returns; moving it
  // into the if block would leave that pointer dangling.
  tvx_stop_options defaults;
  const tvx_stop_options* stop = call.stop;
  if (stop == nullptr && call.default_stop) {
    tvx_default_stop_options(&defaults);
    stop = &defaults;
  }
  // The two fits take similar arguments in different orders: fit has the plain trace ahead of the
  // capacity and trace_detail after the flags, while fit_observed has trace_detail ahead of the
  // capacity and no plain trace. A new argument has to be added to each call separately.
  if (call.observed) {
    tavrix::fit_observed(*call.matrix, call.y, call.beta0, *call.options, call.coef, *call.info,
                         call.krylov, stop, call.family_options, call.intercept == 1u,
                         call.penalize_intercept == 1u, call.trace_detail, call.trace_capacity,
                         call.trace_count, call.loglikelihood, call.dispersion, call.objective,
                         call.observations);
    // Without this return the ordinary fit would run as well and overwrite the results.
    return;
  }
  tavrix::fit(*call.matrix, call.y, call.beta0, *call.options, call.coef, *call.info, call.krylov,
              stop, call.trace, call.trace_capacity, call.trace_count, call.family_options,
              call.intercept == 1u, call.penalize_intercept == 1u, call.trace_detail,
              call.loglikelihood, call.dispersion, call.objective);
}

// Clearing precedes run, so a failure message written by the guard afterwards survives. The result
// is 0 on success, 1 for a standard exception, which includes every check in run, and 2 for
// anything else. Messages are cut to fit: with a size of 8, "null required argument" arrives as
// "null re".
int32_t enter(const CoreCall& call, char* message, size_t message_size) {
  return tavrix::guarded_call(message, message_size, kUnknownError, [&] {
    clear_outputs(call, message, message_size);
    run(call);
  });
}

// The logged variants differ only in the per-row arrays and the dispersion.
CoreCall logged_call(const tvx_matrix* matrix, const double* y, const double* beta0,
                     const tvx_options* options, const tvx_family_options* family_options,
                     const tvx_krylov_options* krylov, const tvx_stop_options* stop, double* coef,
                     tvx_info* info, tvx_trace_detail* trace_detail, int64_t trace_capacity,
                     int64_t* trace_count, uint32_t intercept, uint32_t penalize_intercept) {
  // Starts from the defaults, so the plain trace stays null and trace_capacity refers to
  // trace_detail alone. Per-row outputs and the dispersion are left for the caller to set on the
  // returned copy.
  CoreCall call;
  call.matrix = matrix;
  call.y = y;
  call.beta0 = beta0;
  call.options = options;
  call.family_options = family_options;
  call.krylov = krylov;
  call.stop = stop;
  call.default_stop = true;
  call.coef = coef;
  call.info = info;
  call.trace_detail = trace_detail;
  call.trace_capacity = trace_capacity;
  call.trace_count = trace_count;
  call.intercept = intercept;
  call.penalize_intercept = penalize_intercept;
  // Both flags come straight from the caller in these variants, so they need checking.
  call.check_flags = true;
  return call;
}

// tvx_fit_logged_metrics's arguments; the observed fit adds its record.
CoreCall metrics_call(const tvx_matrix* matrix, const double* y, const double* beta0,
                      const tvx_options* options, const tvx_family_options* family_options,
                      const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                      double* coef, tvx_info* info, tvx_trace_detail* trace_detail,
                      int64_t trace_capacity, int64_t* trace_count, uint32_t intercept,
                      uint32_t penalize_intercept, double* loglikelihood, double dispersion,
                      double* objective) {
  // Builds on logged_call, so a change to the shared arguments there reaches the metrics and
  // observed variants too.
  CoreCall call =
      logged_call(matrix, y, beta0, options, family_options, krylov, stop, coef, info,
                  trace_detail, trace_capacity, trace_count, intercept, penalize_intercept);
  call.loglikelihood = loglikelihood;
  call.dispersion = dispersion;
  call.objective = objective;
  // Must accompany any dispersion taken from a caller; otherwise a negative or infinite value
  // would reach the fit without this layer's check.
  call.check_dispersion = true;
  return call;
}

}  // namespace

extern "C" {

TVX_API int32_t tvx_fit(const tvx_matrix* matrix, const double* y, const double* beta0,
                        const tvx_options* options, double* coef, tvx_info* info, char* message,
                        size_t message_size) {
  // Nothing beyond the required arguments and beta0 is set, so krylov, stop and family_options all
  // reach the fit as null.
  CoreCall call;
  call.matrix = matrix;
  call.y = y;
  call.beta0 = beta0;
  call.options = options;
  call.coef = coef;
  call.info = info;
  return enter(call, message, message_size);
}

TVX_API int32_t tvx_fit_krylov(const tvx_matrix* matrix, const double* y, const double* beta0,
                               const tvx_options* options, const tvx_krylov_options* krylov,
                               double* coef, tvx_info* info, char* message,
                               size_t message_size) {
  CoreCall call;
  call.matrix = matrix;
  call.y = y;
  call.beta0 = beta0;
  call.options = options;
  call.krylov = krylov;
  // Turns a null krylov into status 1 with "null required argument" instead of a fit without the
  // record.
  call.needs_krylov = true;
  call.coef = coef;
  call.info = info;
  return enter(call, message, message_size);
}

TVX_API int32_t tvx_fit_extended(const tvx_matrix* matrix, const double* y, const double* beta0,
                                 const tvx_options* options, const tvx_krylov_options* krylov,
                                 const tvx_stop_options* stop, double* coef, tvx_info* info,
                                 tvx_trace_entry* trace, int64_t trace_capacity,
                                 int64_t* trace_count, char* message, size_t message_size) {
  CoreCall call;
  call.matrix = matrix;
  call.y = y;
  call.beta0 = beta0;
  call.options = options;
  call.krylov = krylov;
  call.stop = stop;
  // Unlike tvx_fit, a null stop here means the default stopping rules, so the two can stop
  // differently on otherwise equal arguments.
  call.default_stop = true;
  call.coef = coef;
  call.info = info;
  call.trace = trace;
  call.trace_capacity = trace_capacity;
  call.trace_count = trace_count;
  return enter(call, message, message_size);
}

TVX_API int32_t tvx_fit_family(const tvx_matrix* matrix, const double* y, const double* beta0,
                               const tvx_options* options,
                               const tvx_family_options* family_options,
                               const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                               double* coef, tvx_info* info, tvx_trace_entry* trace,
                               int64_t trace_capacity, int64_t* trace_count, char* message,
                               size_t message_size) {
  CoreCall call;
  call.matrix = matrix;
  call.y = y;
  call.beta0 = beta0;
  call.options = options;
  // Null is allowed and passed on unchanged; no default family record is filled in at this level,
  // unlike for stop.
  call.family_options = family_options;
  call.krylov = krylov;
  call.stop = stop;
  call.default_stop = true;
  call.coef = coef;
  call.info = info;
  call.trace = trace;
  call.trace_capacity = trace_capacity;
  call.trace_count = trace_count;
  return enter(call, message, message_size);
}

TVX_API int32_t tvx_fit_intercept(const tvx_matrix* matrix, const double* y, const double* beta0,
                                  const tvx_options* options,
                                  const tvx_family_options* family_options,
                                  const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                                  double* coef, tvx_info* info, tvx_trace_entry* trace,
                                  int64_t trace_capacity, int64_t* trace_count, char* message,
                                  size_t message_size, uint32_t intercept,
                                  uint32_t penalize_intercept) {
  CoreCall call;
  call.matrix = matrix;
  call.y = y;
  call.beta0 = beta0;
  call.options = options;
  call.family_options = family_options;
  call.krylov = krylov;
  call.stop = stop;
  call.default_stop = true;
  call.coef = coef;
  call.info = info;
  call.trace = trace;
  call.trace_capacity = trace_capacity;
  call.trace_count = trace_count;
  call.intercept = intercept;
  call.penalize_intercept = penalize_intercept;
  // Needed as soon as a variant exposes the flags; this one does not go through logged_call, which
  // would set it.
  call.check_flags = true;
  return enter(call, message, message_size);
}


TVX_API int32_t tvx_fit_logged(const tvx_matrix* matrix, const double* y, const double* beta0,
                               const tvx_options* options,
                               const tvx_family_options* family_options,
                               const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                               double* coef, tvx_info* info, tvx_trace_detail* trace_detail,
                               int64_t trace_capacity, int64_t* trace_count, char* message,
                               size_t message_size, uint32_t intercept,
                               uint32_t penalize_intercept) {
  // Takes tvx_trace_detail entries where tvx_fit_intercept takes tvx_trace_entry ones; the flags,
  // the null stop rule and the status codes are the same for both.
  const CoreCall call =
      logged_call(matrix, y, beta0, options, family_options, krylov, stop, coef, info,
                  trace_detail, trace_capacity, trace_count, intercept, penalize_intercept);
  return enter(call, message, message_size);
}

TVX_API int32_t tvx_fit_logged_stats(const tvx_matrix* matrix, const double* y,
                                     const double* beta0, const tvx_options* options,
                                     const tvx_family_options* family_options,
                                     const tvx_krylov_options* krylov,
                                     const tvx_stop_options* stop, double* coef, tvx_info* info,
                                     tvx_trace_detail* trace_detail, int64_t trace_capacity,
                                     int64_t* trace_count, char* message, size_t message_size,
                                     uint32_t intercept, uint32_t penalize_intercept,
                                     double* loglikelihood, double dispersion) {
  // Sets its extra fields by hand rather than through metrics_call because it has no objective
  // argument; objective stays null.
  CoreCall call =
      logged_call(matrix, y, beta0, options, family_options, krylov, stop, coef, info,
                  trace_detail, trace_capacity, trace_count, intercept, penalize_intercept);
  call.loglikelihood = loglikelihood;
  call.dispersion = dispersion;
  call.check_dispersion = true;
  return enter(call, message, message_size);
}

TVX_API int32_t tvx_fit_logged_metrics(const tvx_matrix* matrix, const double* y,
                                       const double* beta0, const tvx_options* options,
                                       const tvx_family_options* family_options,
                                       const tvx_krylov_options* krylov,
                                       const tvx_stop_options* stop, double* coef,
                                       tvx_info* info, tvx_trace_detail* trace_detail,
                                       int64_t trace_capacity, int64_t* trace_count,
                                       char* message, size_t message_size, uint32_t intercept,
                                       uint32_t penalize_intercept, double* loglikelihood,
                                       double dispersion, double* objective) {
  // Adds the objective to what tvx_fit_logged_stats exposes; a caller without a dispersion passes
  // NaN, not 0, which is rejected.
  const CoreCall call = metrics_call(matrix, y, beta0, options, family_options, krylov, stop,
                                     coef, info, trace_detail, trace_capacity, trace_count,
                                     intercept, penalize_intercept, loglikelihood, dispersion,
                                     objective);
  return enter(call, message, message_size);
}

TVX_API int32_t tvx_fit_observed(const tvx_matrix* matrix, const double* y, const double* beta0,
                                 const tvx_options* options,
                                 const tvx_family_options* family_options,
                                 const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                                 const tvx_observation_options* observations, double* coef,
                                 tvx_info* info, tvx_trace_detail* trace_detail,
                                 int64_t trace_capacity, int64_t* trace_count, char* message,
                                 size_t message_size, uint32_t intercept,
                                 uint32_t penalize_intercept, double* loglikelihood,
                                 double dispersion, double* objective) {
  // Copied non-const so that the observation record and the switch to fit_observed can be added
  // before the call.
  CoreCall call = metrics_call(matrix, y, beta0, options, family_options, krylov, stop, coef,
                               info, trace_detail, trace_capacity, trace_count, intercept,
                               penalize_intercept, loglikelihood, dispersion, objective);
  // May be null: run does not require it and forwards the pointer as given.
  call.observations = observations;
  call.observed = true;
  // The outputs stay as cleared when the hook interrupts.
  return tavrix::guarded_interruptible_call(message, message_size, kUnknownError, [&] {
    // Repeats the body of enter under the other guard, because enter would report an interrupt as
    // an ordinary failure. Keep the two bodies in step, with clearing first.
    clear_outputs(call, message, message_size);
    run(call);
  });
}

// Builds no CoreCall and has no guard of its own: every argument goes unchecked to
// tvx_fit_path_options, whose status is returned as it is. The nullptr after nridge takes the
// place of the per-value settings.
TVX_API int32_t tvx_fit_path(const tvx_matrix* matrix, const double* y, const double* beta0,
                             const tvx_options* options, const tvx_family_options* family_options,
                             const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                             const tvx_observation_options* observations, const double* ridges,
                             int64_t nridge, double* coef, tvx_info* info, char* message,
                             size_t message_size, uint32_t intercept,
                             uint32_t penalize_intercept) {
  // The path without per-value settings: the same checks, the same bits.
  return tvx_fit_path_options(matrix, y, beta0, options, family_options, krylov, stop,
                              observations, ridges, nridge, nullptr, coef, info, message,
                              message_size, intercept, penalize_intercept);
}

}  // extern "C"
