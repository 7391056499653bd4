// Direct Cholesky solve of the Newton system with a jittered diagonal.
#pragma once

#include "design/design_matrix.h"
#include "family/family.h"

namespace tavrix {

// Writes d and Xd = X~d and returns true; false when no factorisation
// succeeded or the solution is not finite. inner_iterations += 1 on success.
bool solve_direct(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef g, double ridge,
                  tvx_info& info, VectorRef d, VectorRef Xd);

// As above, then refined against the Newton residual formed observation by
// observation from the gradient terms at the expansion point (beta_y, eta_y),
// so an ill-conditioned X~'WX~ costs digits of cond(X~), not of its square.
bool solve_direct(const DesignMatrix& X, const Family& family, ConstVectorRef w,
                  ConstVectorRef g, ConstVectorRef beta_y, ConstVectorRef eta_y, const double* y,
                  double ridge, tvx_info& info, VectorRef d, VectorRef Xd);

}  // namespace tavrix
