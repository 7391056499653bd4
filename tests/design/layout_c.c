/* The record layouts as a C compiler sees them. Including the header here also
 * runs its _Static_assert checks under C. Each function writes the offsets of
 * its record's fields, in declaration order, and returns the record's size. */
#include <stddef.h>

#include "tavrix.h"

/* Hands the C++ layout test the offsets and sizes that the C compiler computed, so that both
   languages can be held to one table of numbers. PUT appends to the caller's array through the
   local count, so it works only where variables named offsets and count are in scope, and the
   position of a PUT line decides which expected number it is compared with. The caller must supply
   at least as many slots as the longest list of PUT lines, which is 13. */
#define PUT(type, field) offsets[count++] = offsetof(type, field)

/* Two 4-byte fields share the first 8 bytes and eleven 8-byte fields follow, so 13 entries are
   written and the size is 2 * 4 + 11 * 8 = 96. */
size_t layout_c_options(size_t* offsets) {
  size_t count = 0;
  PUT(tvx_options, family);
  PUT(tvx_options, nesterov);
  PUT(tvx_options, rank);
  PUT(tvx_options, maxiter);
  PUT(tvx_options, inner_maxiter);
  PUT(tvx_options, krylovdim);
  PUT(tvx_options, ridge);
  PUT(tvx_options, floor);
  PUT(tvx_options, gtol);
  PUT(tvx_options, relgtol);
  PUT(tvx_options, eta_max);
  PUT(tvx_options, correction_tol);
  PUT(tvx_options, resid_tol);
  return sizeof(tvx_options);
}

size_t layout_c_stop_options(size_t* offsets) {
  size_t count = 0;
  PUT(tvx_stop_options, accept_negligible);
  PUT(tvx_stop_options, accept_stalled);
  PUT(tvx_stop_options, negligible_step_tol);
  PUT(tvx_stop_options, step_reltol);
  PUT(tvx_stop_options, stalled_relgtol);
  return sizeof(tvx_stop_options);
}

size_t layout_c_krylov_options(size_t* offsets) {
  size_t count = 0;
  PUT(tvx_krylov_options, solver);
  PUT(tvx_krylov_options, jacobi);
  PUT(tvx_krylov_options, krylov_rtol);
  PUT(tvx_krylov_options, krylov_atol);
  return sizeof(tvx_krylov_options);
}

size_t layout_c_family_options(size_t* offsets) {
  size_t count = 0;
  PUT(tvx_family_options, theta);
  PUT(tvx_family_options, tau);
  PUT(tvx_family_options, smoothing);
  PUT(tvx_family_options, delta);
  PUT(tvx_family_options, nu);
  PUT(tvx_family_options, sigma);
  PUT(tvx_family_options, power);
  PUT(tvx_family_options, trials);
  PUT(tvx_family_options, trials_length);
  return sizeof(tvx_family_options);
}

/* The padding word between storage and values is not listed; it shows only as the jump from 24 to
   32, and the C++ test checks its own offset. */
size_t layout_c_matrix(size_t* offsets) {
  size_t count = 0;
  PUT(tvx_matrix, n);
  PUT(tvx_matrix, p);
  PUT(tvx_matrix, nnz);
  PUT(tvx_matrix, storage);
  PUT(tvx_matrix, values);
  PUT(tvx_matrix, indptr);
  PUT(tvx_matrix, indices);
  return sizeof(tvx_matrix);
}

size_t layout_c_info(size_t* offsets) {
  size_t count = 0;
  PUT(tvx_info, iterations);
  PUT(tvx_info, inner_iterations);
  PUT(tvx_info, restarts);
  PUT(tvx_info, corrections);
  /* converged and termination are packed as a pair at 32 and 36, so loss still starts on an 8-byte
     boundary at 40. */
  PUT(tvx_info, converged);
  PUT(tvx_info, termination);
  PUT(tvx_info, loss);
  PUT(tvx_info, gradnorm);
  PUT(tvx_info, relgradnorm);
  PUT(tvx_info, eigresidual);
  return sizeof(tvx_info);
}

size_t layout_c_trace_entry(size_t* offsets) {
  size_t count = 0;
  PUT(tvx_trace_entry, iteration);
  PUT(tvx_trace_entry, inner_iterations);
  PUT(tvx_trace_entry, restarts);
  PUT(tvx_trace_entry, corrections);
  PUT(tvx_trace_entry, loss);
  PUT(tvx_trace_entry, gradnorm);
  PUT(tvx_trace_entry, relgradnorm);
  return sizeof(tvx_trace_entry);
}

size_t layout_c_trace_detail(size_t* offsets) {
  size_t count = 0;
  PUT(tvx_trace_detail, iteration);
  PUT(tvx_trace_detail, inner_iterations);
  PUT(tvx_trace_detail, restarts);
  PUT(tvx_trace_detail, corrections);
  PUT(tvx_trace_detail, inner);
  PUT(tvx_trace_detail, loss);
  PUT(tvx_trace_detail, gradnorm);
  PUT(tvx_trace_detail, relgradnorm);
  PUT(tvx_trace_detail, inner_residual);
  PUT(tvx_trace_detail, eigresidual);
  PUT(tvx_trace_detail, step);
  PUT(tvx_trace_detail, spectrum);
  /* The size includes the padding word after spectrum: 88 + 4 + 4 = 96. */
  return sizeof(tvx_trace_detail);
}

size_t layout_c_inference_info(size_t* offsets) {
  size_t count = 0;
  PUT(tvx_inference_info, cov_type);
  PUT(tvx_inference_info, estimated_dispersion);
  PUT(tvx_inference_info, df_resid);
  PUT(tvx_inference_info, dispersion);
  PUT(tvx_inference_info, rcond);
  return sizeof(tvx_inference_info);
}
