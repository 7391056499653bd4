// Jacobi-scaled least-squares Krylov solvers 0..4 (CG, CGLS, CR, LSQR, LSMR).
//
// With D the diagonal scaling, A = [ sqrt(w) o X~ D ; sqrt(ridge) Pi D ] (the
// ridge block only when ridge > 0), so that A'A = D H D and the Newton system
// H d = -g becomes A'A y = b with b = -D g and d = D y.
#pragma once

#include <cstdint>

#include "design/design_matrix.h"
#include "family/family.h"
#include "solver/jacobi_diagonal.h"

namespace tavrix {

// Allocated once per fit when solver 0..4 is selected; holds only the vectors
// the chosen solver touches (the others stay empty).
struct LeastSquaresWorkspace {
  LeastSquaresWorkspace(const DesignMatrix& X, double ridge, std::int32_t solver);

  double sqrt_ridge = 0.0;
  Vector sqrt_w, D, Dv, sqrt_w_t, Av;
  Vector b, y, r, q, Hq, Hr;
  // CG and CR: X~ D q (and X~ D r for CR) before the sqrt(w) scaling, and
  // X~ D y summed from them, so that Xd comes without a product of its own
  // (rows of weight 0 included).
  Vector Xq, Xr, Xy;
  Vector s, Aq;
  Vector v, w_or_h, h_bar, At_u;
  // Refinement only (sized on the first ill-conditioned solve, s too for CG
  // and CR): A y in long double per observation, and the iterate before a
  // correction.
  Eigen::Matrix<long double, Eigen::Dynamic, 1> acc;
  Vector y_previous;
  // A's formed in long double for a refinement's first product (LSQR, LSMR
  // take it when seeded is set); CGLS's correction iterates from it.
  Vector seed;
  bool seeded = false;
  // Estimate of cond(A) from the last run's recurrences: ||A||_F ||A^+||_F (CG,
  // CR, LSQR, LSMR), the spread of A'A's Rayleigh quotients (CGLS).
  double condition = 1.0;
  // A path's squares for the Jacobi diagonal, kept across its values; null: summed every solve.
  CarriedSquares* carried = nullptr;

  std::int32_t solver = 0;
  Index n = 0;            // observations
  Index P = 0;            // coefficients
  Index rows = 0;         // rows of A: n, or n + P with a ridge block
  Index unpenalized = 0;  // 1 when row n of the ridge block is held at zero
};

// D_j = 1 (jacobi 0) or 1 / sqrt(max(1e-12, H_jj)) (jacobi 1), into ws.D.
void jacobi_scaling(const DesignMatrix& X, ConstVectorRef w, double ridge, bool jacobi,
                    LeastSquaresWorkspace& ws);

// out (ws.rows) = A v, using ws.sqrt_w, ws.D and the scratch ws.Dv.
void scaled_operator(const DesignMatrix& X, LeastSquaresWorkspace& ws, ConstVectorRef v,
                     VectorRef out);
// The same bits of A v, and image (n) = X~ D v unscaled.
void scaled_operator(const DesignMatrix& X, LeastSquaresWorkspace& ws, ConstVectorRef v,
                     VectorRef image, VectorRef out);

// out (P) = A' t, using ws.sqrt_w, ws.D and the scratch ws.sqrt_w_t.
void scaled_operator_transposed(const DesignMatrix& X, LeastSquaresWorkspace& ws,
                                ConstVectorRef t, VectorRef out);

// ws.s = [ -gamma_i / sqrt(w_i) ; -sqrt(ridge) Pi beta ], so that A's = -D g.
// Needs ws.sqrt_w current.
void least_squares_rhs(const Family& family, ConstVectorRef eta, const double* y,
                       ConstVectorRef beta, LeastSquaresWorkspace& ws);

// Direction d = D y for H d = -g and Xd = X~d; returns the breakdown flag. eta
// and y give the per-observation gradients of the least-squares right-hand side.
// Every method refines d against residuals formed in long double when its
// condition estimate exceeds 1e7.
bool solve_least_squares(const DesignMatrix& X, const Family& family, ConstVectorRef w,
                         ConstVectorRef eta, const double* y, ConstVectorRef beta,
                         ConstVectorRef g, const tvx_options& options,
                         const tvx_krylov_options& krylov, tvx_info& info,
                         LeastSquaresWorkspace& ws, VectorRef d, VectorRef Xd);
// The direction alone (Xd not formed).
bool solve_least_squares(const DesignMatrix& X, const Family& family, ConstVectorRef w,
                         ConstVectorRef eta, const double* y, ConstVectorRef beta,
                         ConstVectorRef g, const tvx_options& options,
                         const tvx_krylov_options& krylov, tvx_info& info,
                         LeastSquaresWorkspace& ws, VectorRef d);

// The five iterations, each starting from y = 0 (they add to ws.y, so a
// refinement runs them again on a residual) with ws.b, ws.sqrt_w and ws.D set
// (and ws.s formed for CGLS, LSQR and LSMR). They leave the iterate in ws.y,
// stop at tau or after maxiter iterations, count every completed iteration in
// info, set ws.condition and return the breakdown flag. CG and CR add to ws.Xy
// the image X~ D of what they add to ws.y.
bool run_cg(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau, Index maxiter,
            tvx_info& info);
bool run_cr(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau, Index maxiter,
            tvx_info& info);
bool run_cgls(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau, Index maxiter,
              tvx_info& info);
bool run_lsqr(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau, Index maxiter,
              tvx_info& info);
bool run_lsmr(const DesignMatrix& X, LeastSquaresWorkspace& ws, double tau, Index maxiter,
              tvx_info& info);

}  // namespace tavrix
