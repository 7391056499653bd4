// Products with X~ whose sums run in long double: the refinements of the
// inner solvers form residuals this way, so the cancellation between the
// columns of an ill-conditioned X~ leaves its rounding at that precision.
#pragma once

#include <Eigen/Core>

#include "design/design_matrix.h"

namespace tavrix {

using ExtendedVector = Eigen::Matrix<long double, Eigen::Dynamic, 1>;

// acc = X~d, column after column in storage order (acc must hold n entries).
void multiply_extended(const DesignMatrix& X, ConstVectorRef d, ExtendedVector& acc);

// Sum over the rows of column j of X~ (j = 0 is the intercept's) times v.
long double column_sum_extended(const DesignMatrix& X, Index j, const ExtendedVector& v);

}  // namespace tavrix
