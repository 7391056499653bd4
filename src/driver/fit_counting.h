// tavrix::fit with the number of products it made with X~ and X~' reported,
// for benchmarks and solver comparisons; not part of the exported interface.
#pragma once

#include "common/numerics.h"
#include "tavrix.h"

namespace tavrix {

struct ProductCounts {
  Index multiply = 0;    // X~ v, a block product with U counting one per column
  Index transposed = 0;  // X~' v
};

// Same arguments and behaviour as tavrix::fit; counts is written on success.
void fit_counting_products(const tvx_matrix& matrix, const double* y, const double* beta0,
                           const tvx_options& options, double* coef, tvx_info& info,
                           const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                           tvx_trace_entry* trace, int64_t trace_capacity, int64_t* trace_count,
                           const tvx_family_options* family_options, bool intercept,
                           bool penalize_intercept, tvx_trace_detail* trace_detail,
                           double* loglikelihood, double dispersion, double* objective,
                           ProductCounts& counts);

}  // namespace tavrix
