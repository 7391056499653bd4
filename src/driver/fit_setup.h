// Checks of the option records, in the order that decides which message a
// caller sees when several are wrong, and the automatic preconditioner rank.
#pragma once

#include "common/numerics.h"
#include "tavrix.h"

namespace tavrix {

// Row arrays need a counter and room for maxiter + 1 rows.
void check_trace_arguments(const tvx_options& options, bool rows_requested, Index trace_capacity,
                           const Index* trace_count);

void check_stop_options(const tvx_stop_options& stop);

// Validated whenever the record is given, whichever solver it selects.
void check_krylov_options(const tvx_krylov_options& krylov);

// 0 means automatic: 10 from 20 parameters on, P - 1 below, 0 for one parameter.
Index resolve_rank(Index rank, Index num_parameters);

// Family id through the spectral tolerances; returns the rank used by the fit.
Index check_solver_options(const tvx_options& options, Index num_parameters);

}  // namespace tavrix
