// The truncated Newton iteration and the final pass that writes the summary
// and the coefficients.
#pragma once

#include "design/design_matrix.h"
#include "driver/fit_state.h"
#include "driver/trace_recorder.h"
#include "family/family.h"
#include "solver/direction.h"

namespace tavrix {

// Everything one fit iterates on; owned by tavrix::fit.
struct FitContext {
  const DesignMatrix& X;
  const Family& family;
  InnerSolver& solver;
  const TraceRecorder& recorder;
  FitState& state;
  tvx_info& info;
  const tvx_stop_options* stop;  // null: no negligible/stalled rules and no retries
  bool detail_requested;         // the Newton-system residual is computed only for detail rows
  StepReport report;
  bool estimate_carried = false;  // a path's spectral estimate is good at the start point
  double decrement_tol = 0.0;     // > 0: a full step whose model decrease is <= this * |f| ends the fit
};

// Runs outer iterations until a stop rule, maxiter or a terminating failure.
void run_outer_iterations(FitContext& context);

// Last trace row, summary, convergence re-test; coef is written last.
void finish_fit(FitContext& context, double* coef);

// The summary entries that read the gradient g at the solution (info.loss set
// before): its norms, the non-finite check and the gradient test.
void finish_gradient_entries(const tvx_options& o, ConstVectorRef g, double g0n1, tvx_info& info);

}  // namespace tavrix
