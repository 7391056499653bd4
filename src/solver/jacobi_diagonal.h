// The Jacobi diagonal of the Newton matrix, by which the least-squares solvers
// and solver 7 scale their systems.
#pragma once

#include "design/design_matrix.h"

namespace tavrix {

// D_j = sum_i w_i x~_ij^2 over every process's rows (num_parameters entries).
void weighted_column_squares(const DesignMatrix& X, ConstVectorRef w, VectorRef D);

// D_j = 1 / sqrt(max(1e-12, H_jj)) with H_jj = sum_i w_i x~_ij^2, plus the ridge
// on penalised coefficients; the sums cover every process's rows when X's are
// split. D (num_parameters entries) is all ones when jacobi is off.
void jacobi_diagonal(const DesignMatrix& X, ConstVectorRef w, double ridge, bool jacobi,
                     VectorRef D);

}  // namespace tavrix
