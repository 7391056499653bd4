// tvx_fit_path_options: the ridge path with its per-value settings (predicted
// starts, the gap rule), checked before anything is read. No exception leaves it.
#include <stdexcept>

#include "driver/fit_observed.h"
#include "native/failure.h"
#include "native/path_settings.h"
#include "tavrix.h"
#include "tavrix_path.h"

extern "C" {

// A record filled here is not the same as passing a null path: these defaults turn the predictor
// on with a gap_reltol of 1e-8, while checked_path_settings leaves both off for null.
TVX_API void tvx_default_path_options(tvx_path_options* path) {
  if (path == nullptr) return;
  path->predictor = 1;
  path->padding_ = 0;
  path->gap_reltol = 1e-8;
}

// The fit works directly on the caller's coef and info, without the staging copy
// tvx_fit_path_batch makes, so a nonzero status does not promise untouched arrays.
TVX_API int32_t tvx_fit_path_options(const tvx_matrix* matrix, const double* y,
                                     const double* beta0, const tvx_options* options,
                                     const tvx_family_options* family_options,
                                     const tvx_krylov_options* krylov,
                                     const tvx_stop_options* stop,
                                     const tvx_observation_options* observations,
                                     const double* ridges, int64_t nridge,
                                     const tvx_path_options* path, double* coef, tvx_info* info,
                                     char* message, size_t message_size, uint32_t intercept,
                                     uint32_t penalize_intercept) {
  return tavrix::guarded_interruptible_call(message, message_size, "unknown native error", [&] {
    // Cleared before the checks, so success leaves an empty string and a failure's text, written
    // after the body throws, survives.
    if (message != nullptr && message_size != 0) message[0] = '\0';
    // Must come before matrix and options are dereferenced below; it also rejects flags above 1,
    // so the == 1u tests lose nothing.
    const tavrix::PathSettings settings = tavrix::checked_path_arguments(
        matrix, y, options, ridges, coef, info, intercept, penalize_intercept, path);
    // Declared outside the if because stop may point to it until fit_path returns.
    tvx_stop_options defaults;
    if (stop == nullptr) {
      tvx_default_stop_options(&defaults);
      stop = &defaults;
    }
    tavrix::fit_path(*matrix, y, beta0, *options, family_options, krylov, stop, observations,
                     ridges, nridge, coef, info, intercept == 1u, penalize_intercept == 1u,
                     settings);
  });
}

}  // extern "C"
