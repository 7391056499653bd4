// Inverse of the information matrix through a Jacobi-scaled Cholesky factor.
#pragma once

#include "common/numerics.h"

namespace tavrix {

struct InverseInformation {
  Matrix inverse;  // A = I^-1
  double rcond;    // reciprocal 1-norm condition estimate of the scaled matrix
};

// Throws std::invalid_argument when I has a non-positive diagonal entry, when
// the Cholesky factorisation of the scaled matrix fails, or when its condition
// estimate is not finite or at most 1e-12.
InverseInformation invert_information(const Matrix& information);

}  // namespace tavrix
