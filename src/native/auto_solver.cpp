// tvx_auto_solver: the inner solver the automatic rule picks for a problem.
#include "solver/auto_choice.h"
#include "tavrix.h"

extern "C" {

// Returns -1 for rejected arguments, before anything is written; 0 when no Krylov record applies,
// leaving krylov as it was; 1 when krylov has been filled.
TVX_API int32_t tvx_auto_solver(const tvx_matrix* matrix, uint32_t intercept,
                                tvx_options* options, tvx_krylov_options* krylov) {
  if (matrix == nullptr || options == nullptr || krylov == nullptr || intercept > 1u) return -1;
  if (!tavrix::auto_choice_matrix_valid(*matrix, intercept == 1u)) return -1;
  const tavrix::AutoChoice choice = tavrix::choose_inner_solver(
      matrix->storage, matrix->n, matrix->p + static_cast<int64_t>(intercept), matrix->nnz,
      *options);
  // Runs before the return of 0, so options can change whichever solver is picked.
  if (choice.set_nesterov) options->nesterov = choice.nesterov;
  if (!choice.use_krylov) return 0;
  *krylov = choice.krylov;
  return 1;
}

}  // extern "C"
