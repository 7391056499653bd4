// Direct Cholesky solve of the Newton system with a jittered diagonal.
#pragma once

#include "design/design_matrix.h"
#include "design/extended_products.h"
#include "family/family.h"

namespace tavrix {


// Storage of the direct solver for one fit, allocated once so that a Newton
// step allocates nothing. It also keeps X~'WX~ (without the ridge) for the
// weights it was last formed with: a step (or a value of a ridge path) whose
// weights are bit-identical, as in every Gaussian fit with the identity link,
// reuses it and only adds its ridge before factorising.
struct DirectWorkspace {
  DirectWorkspace() = default;
  DirectWorkspace(Index n, Index P, Index block_rows);

  Matrix gram;                    // X~'WX~ for `weights`, no ridge
  Vector weights;                 // the weights gram was formed with
  bool gram_current = false;      // whether gram holds X~'W X~ for `weights`
  Matrix factor;                  // gram + ridge (+ jitter), then its Cholesky factor L
  Matrix scratch;                 // row blocks of the Gram
  Vector s;                       // gradient terms per observation
  ExtendedVector acc;             // extended-precision products with X~
  Vector r;                       // residual and correction
};

// Writes d and Xd = X~d and returns true; false when no factorisation
// succeeded or the solution is not finite. inner_iterations += 1 on success.
bool solve_direct(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef g, double ridge,
                  tvx_info& info, VectorRef d, VectorRef Xd);

// As above, then, when the factor shows enough ill-conditioning for Cholesky to
// lose digits, refined against the Newton residual formed observation by
// observation from the gradient terms at the expansion point (beta_y, eta_y),
// so an ill-conditioned X~'WX~ costs digits of cond(X~), not of its square.
bool solve_direct(const DesignMatrix& X, const Family& family, ConstVectorRef w,
                  ConstVectorRef g, ConstVectorRef beta_y, ConstVectorRef eta_y, const double* y,
                  double ridge, tvx_info& info, DirectWorkspace& work, VectorRef d, VectorRef Xd);

// The same with storage of its own (one step; tests and one-off callers).
bool solve_direct(const DesignMatrix& X, const Family& family, ConstVectorRef w,
                  ConstVectorRef g, ConstVectorRef beta_y, ConstVectorRef eta_y, const double* y,
                  double ridge, tvx_info& info, VectorRef d, VectorRef Xd);

}  // namespace tavrix
