// The driver's single entry for a Newton direction: the inner solver chosen
// from the Krylov record, with its state for the whole fit.
#pragma once

#include <memory>

#include "design/design_matrix.h"
#include "family/family.h"
#include "solver/direct.h"
#include "solver/lanczos.h"
#include "solver/least_squares.h"
#include "solver/nystrom.h"
#include "solver/spectral_estimate.h"
#include "solver/spectral_solve.h"

namespace tavrix {

enum class InnerMode { Spectral, LeastSquares, Direct, Nystrom };

// Solver state selected at setup and owned by one fit.
class InnerSolver {
 public:
  // krylov null or solver 6: spectral path; 5: direct; 0..4: least squares;
  // 7: Jacobi-scaled CG with a Nystrom deflation of the given rank.
  InnerSolver(const DesignMatrix& X, const tvx_options& options,
              const tvx_krylov_options* krylov, Index rank);

  InnerMode mode() const { return mode_; }
  bool spectral() const { return mode_ == InnerMode::Spectral; }
  Index rank() const { return rank_; }

  struct Outcome {
    bool breakdown = false;      // inner solve reported numerical trouble
    bool direct_failed = false;  // the direct solve could not produce d
    bool rebuilt = false;        // the spectral estimate was rebuilt first
    bool short_of_tolerance = false;  // spectral: d misses the forcing tolerance
  };

  // d and Xd = X~d at the expansion point (beta_y, eta_y). On the spectral
  // path a set refresh_requested triggers a rebuild first (and is left set;
  // maintenance decides its next value).
  Outcome solve_direction(const DesignMatrix& X, const Family& family, ConstVectorRef w,
                          ConstVectorRef g, ConstVectorRef beta_y, ConstVectorRef eta_y,
                          const double* y, tvx_info& info, Index outer_index,
                          bool refresh_requested, VectorRef d, VectorRef Xd);

  // The least-squares solvers take their Jacobi squares from `carried` (a
  // path's, outliving this solver); the other modes ignore it.
  void carry_squares(CarriedSquares* carried) {
    if (least_squares_) least_squares_->carried = carried;
  }

  SpectralEstimate& estimate() { return estimate_; }
  LanczosWorkspace& lanczos() { return lanczos_; }

 private:
  InnerMode mode_;
  bool accelerated_ = false;
  Index rank_ = 0;
  const tvx_krylov_options* krylov_ = nullptr;
  const tvx_options& options_;
  SpectralEstimate estimate_;
  LanczosWorkspace lanczos_;
  InnerWorkspace inner_;
  std::unique_ptr<LeastSquaresWorkspace> least_squares_;
  std::unique_ptr<NystromWorkspace> nystrom_;
  std::unique_ptr<DirectWorkspace> direct_;
};

}  // namespace tavrix
