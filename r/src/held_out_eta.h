// Held-out linear predictors of cross-validation (R-side code, free of R).
#pragma once

#include <cstdint>

#include "tavrix.h"

namespace tavrix_r {

// Fills eta (n x values, column-major) with row i of x at the coefficients
// coef[fold[i]] (P x values each, the intercept first when there is one),
// plus offset[i] when offset is not null: the sum over the columns of x in
// increasing order, then the intercept, then the offset, so the bits depend
// neither on threads (0: OpenMP's default count) nor on the storage of x
// (zeros, stored or not, are skipped). Throws std::bad_alloc only before
// any thread starts.
void held_out_eta(const tvx_matrix& x, const double* const* coef, std::int64_t folds,
                  std::int64_t values, const int* fold, bool intercept, const double* offset,
                  int threads, double* eta);

}  // namespace tavrix_r
