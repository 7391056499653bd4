// Dispatch of the inner solve (the table of solver ids lives here only).
#include "solver/direction.h"

#include "solver/direct.h"

namespace tavrix {

// Selects the mode once and allocates only that mode's storage, so later steps reuse it. options
// is held by reference and krylov by pointer: both must outlive this object. A null krylov always
// lands in the spectral branch, which is why the other modes may dereference krylov_ freely.
InnerSolver::InnerSolver(const DesignMatrix& X, const tvx_options& options,
                         const tvx_krylov_options* krylov, Index rank)
    : rank_(rank), krylov_(krylov), options_(options) {
  if (krylov == nullptr || krylov->solver == TVX_SOLVER_ACCELERATED) {
    mode_ = InnerMode::Spectral;
    accelerated_ = krylov != nullptr;
    // One pair more than rank, because a rebuild swaps this estimate with the Lanczos candidate,
    // which has rank + 1 columns: rank 10 gives 11 in both.
    estimate_.allocate(X.n, X.num_parameters, rank + 1);
    lanczos_.allocate(X.n, X.num_parameters, rank, options.krylovdim, !X.sparse());
    inner_.allocate(X.n, X.num_parameters, rank, accelerated_);
  } else if (krylov->solver == TVX_SOLVER_CHOLESKY) {
    mode_ = InnerMode::Direct;
    direct_ = std::make_unique<DirectWorkspace>(X.n, X.num_parameters, X.gram_block_rows());
  } else if (krylov->solver == TVX_SOLVER_NYSTROM) {
    mode_ = InnerMode::Nystrom;
    nystrom_ = std::make_unique<NystromWorkspace>(X, rank);
  } else {
    // Takes every id not matched above, so a solver with its own mode needs its branch before this
    // one.
    mode_ = InnerMode::LeastSquares;
    least_squares_ = std::make_unique<LeastSquaresWorkspace>(X, options.ridge, krylov->solver);
  }
}

InnerSolver::Outcome InnerSolver::solve_direction(const DesignMatrix& X, const Family& family,
                                                  ConstVectorRef w, ConstVectorRef g,
                                                  ConstVectorRef beta_y, ConstVectorRef eta_y,
                                                  const double* y, tvx_info& info,
                                                  Index outer_index, bool refresh_requested,
                                                  VectorRef d, VectorRef Xd) {
  Outcome out;
  switch (mode_) {
    case InnerMode::Spectral:
      // The rebuild must come first, since solve_spectral reads estimate_. It throws, and no
      // Outcome is returned, when no attempt gives a finite residual.
      if (refresh_requested) {
        build_spectral_estimate(X, w, options_, rank_, outer_index, estimate_, lanczos_, info);
        out.rebuilt = true;
      }
      {
        const NewtonPoint point{family, eta_y, y, beta_y};
        out.breakdown = solve_spectral(X, w, g, estimate_, options_, rank_, info, accelerated_,
                                       inner_, d, Xd, &point);
      }
      out.short_of_tolerance = inner_.short_of_tolerance;
      break;
    case InnerMode::Direct:
      // solve_direct returns true on success, hence the negation. After a failure Xd has not been
      // written and d may hold non-finite values, so neither is usable as a step.
      out.direct_failed =
          !solve_direct(X, family, w, g, beta_y, eta_y, y, options_.ridge, info, *direct_, d, Xd);
      break;
    case InnerMode::LeastSquares:
      out.breakdown = solve_least_squares(X, family, w, eta_y, y, beta_y, g, options_, *krylov_,
                                          info, *least_squares_, d, Xd);
      break;
    case InnerMode::Nystrom:
      out.breakdown =
          solve_nystrom(X, w, g, options_, *krylov_, outer_index, info, *nystrom_, d, Xd);
      break;
  }
  return out;
}

}  // namespace tavrix
