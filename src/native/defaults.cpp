// Interface version and the three default functions.
#include "tavrix.h"

extern "C" {

TVX_API int32_t tvx_abi_version(void) { return 1; }

// Overwrites the fields below whatever they held, so call it before setting individual values; a
// null pointer is ignored.
TVX_API void tvx_default_options(tvx_options* options) {
  if (options == nullptr) return;
  options->family = TVX_GAUSSIAN;
  options->nesterov = 1;
  options->rank = 0;
  options->maxiter = 200;
  options->inner_maxiter = 100;
  options->krylovdim = 0;
  options->ridge = 0.0;
  options->floor = 1e-6;
  options->gtol = 1e-7;
  options->relgtol = 1e-8;
  options->eta_max = 0.5;
  options->correction_tol = 0.01;
  options->resid_tol = 0.5;
}

TVX_API void tvx_default_stop_options(tvx_stop_options* stop) {
  if (stop == nullptr) return;
  stop->accept_negligible = 1;
  stop->accept_stalled = 1;
  stop->negligible_step_tol = 1e-14;
  // 2^-26 is about 1.49e-8, the square root of the double epsilon 2^-52; the hexadecimal literal
  // states it exactly.
  stop->step_reltol = 0x1p-26;
  stop->stalled_relgtol = 1e-4;
}

TVX_API void tvx_default_family_options(tvx_family_options* family_options) {
  if (family_options == nullptr) return;
  family_options->theta = 1.0;
  family_options->tau = 0.5;
  family_options->smoothing = 0.1;
  family_options->delta = 1.0;
  family_options->nu = 4.0;
  family_options->sigma = 1.0;
  family_options->power = 1.5;
  // A null pointer with length 0 means no trials are supplied; set the two together when supplying
  // some.
  family_options->trials = nullptr;
  family_options->trials_length = 0;
}

}  // extern "C"
