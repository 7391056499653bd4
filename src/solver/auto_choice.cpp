// The automatic inner-solver rule; the figures behind it are in the README.
#include "solver/auto_choice.h"

#include <limits>

namespace tavrix {

bool auto_choice_matrix_valid(const tvx_matrix& matrix, bool intercept) {
  const std::int64_t n = matrix.n;
  const std::int64_t p = matrix.p;
  if (n <= 0 || p < 0 || (!intercept && p < 1)) return false;
  const std::int64_t q = p > 1 ? p : 1;
  if (n > (std::numeric_limits<std::int64_t>::max() / q) / 8) return false;
  if (matrix.storage == TVX_DENSE) return p == 0 || matrix.values != nullptr;
  if (matrix.storage != TVX_CSC) return false;
  if (matrix.nnz < 0 || matrix.nnz > n * p || matrix.indptr == nullptr) return false;
  return matrix.nnz == 0 || (matrix.values != nullptr && matrix.indices != nullptr);
}

// Row count, density, family, ridge and intercept moved the timings of the
// candidates together in the measurements, so only storage and P decide.
AutoChoice choose_inner_solver(std::int32_t storage, std::int64_t /*n*/, std::int64_t P,
                               std::int64_t /*nnz*/, const tvx_options& /*options*/) {
  AutoChoice choice;
  choice.use_krylov = true;
  // Solver 5 ignores the tolerances; they are set so the record stays valid anyway.
  choice.krylov.jacobi = 1;
  choice.krylov.krylov_rtol = kAutoKrylovRtol;
  choice.krylov.krylov_atol = 0.0;
  if (storage == TVX_DENSE && P <= kAutoCholeskyMaxParameters) {
    choice.krylov.solver = TVX_SOLVER_CHOLESKY;
  } else {
    choice.krylov.solver = TVX_SOLVER_CG;
  }
  return choice;
}

}  // namespace tavrix
