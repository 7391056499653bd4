// Jacobi-scaled least-squares Krylov solvers 0..4 (CG, CGLS, CR, LSQR, LSMR).
#pragma once

#include "design/design_matrix.h"
#include "family/family.h"

namespace tavrix {

// Allocated once per fit when solver 0..4 is selected.
struct LeastSquaresWorkspace {
  LeastSquaresWorkspace(const DesignMatrix& X, double ridge, std::int32_t solver);

  double sqrt_ridge = 0.0;
  Vector sqrt_w, D, Dv, sqrt_w_t, Av;
  Vector b, y, r, q, Hq, Hr;
  Vector s, Aq;
  Vector v, w_or_h, h_bar, At_u;
};

// D_j = 1 (jacobi 0) or 1 / sqrt(max(1e-12, H_jj)) (jacobi 1), into ws.D.
void jacobi_scaling(const DesignMatrix& X, ConstVectorRef w, double ridge, bool jacobi,
                    LeastSquaresWorkspace& ws);

// Direction d = D y for H d = -g; returns the breakdown flag. eta and y give the
// per-observation gradients of the least-squares right-hand side.
bool solve_least_squares(const DesignMatrix& X, const Family& family, ConstVectorRef w,
                         ConstVectorRef eta, const double* y, ConstVectorRef beta,
                         ConstVectorRef g, const tvx_options& options,
                         const tvx_krylov_options& krylov, tvx_info& info,
                         LeastSquaresWorkspace& ws, VectorRef d);

}  // namespace tavrix
