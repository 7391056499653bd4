// Validation of the option records.
#include "driver/fit_setup.h"

#include <cstdint>
#include <stdexcept>

namespace tavrix {
namespace {

// Rejects unusable option values by throwing std::invalid_argument with the message of the first
// test that fails, so the order of the calls to require matters. Floating-point fields are tested
// with is_finite as well as for range, which turns away NaN and infinities. check_solver_options
// also resolves an automatic rank, because later limits depend on it.
void require(bool condition, const char* message) {
  if (!condition) throw std::invalid_argument(message);
}

// Flags and ids are compared as unsigned so that negative values fail too.
bool at_most(std::int32_t value, std::uint32_t limit) {
  // -1 converts to 4294967295 and so exceeds the limit.
  return static_cast<std::uint32_t>(value) <= limit;
}

}  // namespace

void check_trace_arguments(const tvx_options& options, bool rows_requested, Index trace_capacity,
                           const Index* trace_count) {
  if (!rows_requested) return;
  // Strict: maxiter = 100 needs a capacity of at least 101.
  require(trace_count != nullptr && options.maxiter < trace_capacity,
          "trace capacity must exceed maxiter");
}

void check_stop_options(const tvx_stop_options& stop) {
  require(at_most(stop.accept_negligible, 1) && at_most(stop.accept_stalled, 1),
          "invalid stop flag");
  require(is_finite(stop.negligible_step_tol) && stop.negligible_step_tol >= 0.0 &&
              is_finite(stop.step_reltol) && stop.step_reltol >= 0.0 &&
              is_finite(stop.stalled_relgtol) && stop.stalled_relgtol >= 0.0,
          "invalid step tolerance");
}

void check_krylov_options(const tvx_krylov_options& krylov) {
  // Ids above this constant are refused, so a solver added after it needs a new bound.
  require(at_most(krylov.solver, TVX_SOLVER_NYSTROM), "invalid solver");
  require(at_most(krylov.jacobi, 1), "jacobi must be 0 or 1");
  require(is_finite(krylov.krylov_rtol) && krylov.krylov_rtol > 0.0 && krylov.krylov_rtol < 1.0 &&
              is_finite(krylov.krylov_atol) && krylov.krylov_atol >= 0.0,
          "invalid Krylov tolerances");
}

Index resolve_rank(Index rank, Index num_parameters) {
  // A negative rank passes through here and is rejected in check_solver_options.
  if (rank != 0) return rank;
  if (num_parameters >= 20) return 10;
  // P = 20 gives 10, but P = 19 gives 18 and P = 2 gives 1.
  return num_parameters == 1 ? 0 : num_parameters - 1;
}

Index check_solver_options(const tvx_options& o, Index P) {
  require(at_most(o.family, 13), "unsupported family");
  require(at_most(o.nesterov, 1), "nesterov must be 0 or 1");
  const Index rank = resolve_rank(o.rank, P);
  // A single parameter leaves the automatic rank at 0, which is allowed.
  require(rank == 0 || (rank >= 1 && rank < P),
          "rank must satisfy 1 <= rank < p");
  require(o.maxiter >= 1 && o.inner_maxiter >= 1, "iteration limits must be positive");
  // With P = 30 and automatic rank 10, krylovdim may be 0 or 11 to 30.
  require(o.krylovdim == 0 || (o.krylovdim > rank && o.krylovdim <= P),
          "krylovdim must be zero (automatic) or in [rank+1,p]");
  require(is_finite(o.ridge) && o.ridge >= 0.0, "ridge must be finite and nonnegative");
  require(is_finite(o.floor) && o.floor > 0.0, "floor must be finite and positive");
  require(is_finite(o.gtol) && o.gtol > 0.0 && is_finite(o.relgtol) && o.relgtol > 0.0,
          "gradient tolerances must be finite and positive");
  require(is_finite(o.eta_max) && o.eta_max > 0.0 && o.eta_max < 1.0, "eta_max must be in (0,1)");
  require(is_finite(o.correction_tol) && o.correction_tol >= 0.0 && is_finite(o.resid_tol) &&
              o.resid_tol > 0.0,
          "invalid spectral tolerances");
  return rank;
}

}  // namespace tavrix
