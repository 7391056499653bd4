// Inverse of the information matrix through a Jacobi-scaled Cholesky factor.
#pragma once

#include "common/numerics.h"
#include "design/design_matrix.h"

namespace tavrix {

struct InverseInformation {
  Matrix inverse;  // A = I^-1
  double rcond;    // reciprocal 1-norm condition estimate of the scaled matrix
};

// Throws std::invalid_argument when I has a non-positive diagonal entry, when
// the Cholesky factorisation of the scaled matrix fails, or when its condition
// estimate is not finite or at most 1e-12. An ill-conditioned I (estimate below
// 1e-4) has its inverse refined with residuals accumulated in long double.
InverseInformation invert_information(const Matrix& information);

// The same for I = X~' diag(W) X~, with the refinement's residuals formed from
// products with X~ itself rather than from the Gram matrix rounded to double,
// whose rounding an ill-conditioned I would otherwise amplify (while n P^2 stays
// small enough for that and every row is here; otherwise, as above).
InverseInformation invert_information(const DesignMatrix& X, ConstVectorRef W);

}  // namespace tavrix
