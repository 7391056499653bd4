// Direct Cholesky solve of the Newton system with a jittered diagonal.
#pragma once

#include "design/design_matrix.h"

namespace tavrix {

// Writes d and Xd = X~d and returns true; false when no factorisation
// succeeded or the solution is not finite. inner_iterations += 1 on success.
bool solve_direct(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef g, double ridge,
                  tvx_info& info, VectorRef d, VectorRef Xd);

}  // namespace tavrix
