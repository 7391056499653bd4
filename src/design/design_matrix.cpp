// Validation of the design-matrix descriptor.
#include "design/design_matrix.h"

#include <limits>
#include <stdexcept>

#include "common/parallel.h"

namespace tavrix {

// Checks the caller's arrays before any product reads them, and borrows them instead of copying,
// so they must outlive the view. Shape and overflow checks come first because the storage checks
// multiply n by p and index by both; the CSC row-block index is built only once its arrays have
// passed. That index is skipped when the thread keeps its products to itself and n fits in one
// pass.
DesignMatrix::DesignMatrix(const tvx_matrix& d, bool add_intercept, bool penalize_intercept)
    : n(d.n),
      nnz(d.nnz),
      storage(d.storage),
      values(d.values),
      indptr(d.indptr),
      indices(d.indices),
      descriptor(d),
      intercept(add_intercept),
      intercept_unpenalized(add_intercept && !penalize_intercept) {
  const Index p = d.p;
  if (n <= 0 || (intercept ? p < 0 : p < 1)) {
    throw std::invalid_argument("require n > 0 and at least one parameter");
  }
  // The unsigned cast turns a negative value into a huge one, so one comparison rejects both
  // sides.
  if (static_cast<std::uint32_t>(storage) > 1u) throw std::invalid_argument("unknown matrix storage");
  const Index q = p > 1 ? p : 1;
  // Keeps n * p * 8 bytes within Index; q replaces p = 0, an intercept-only design, which would
  // divide by zero.
  if (n > (std::numeric_limits<Index>::max() / q) / 8) {
    throw std::invalid_argument("matrix dimensions overflow address space");
  }
  if (storage == TVX_DENSE) {
    validate_dense();
  } else {
    validate_csc();
    const Index rows = default_block_rows(n, p, nnz);
    // Blocks of one pass only split X v over threads, which a fit whose products stay
    // on its own thread never does: no index for it.
    if (!(products_on_this_thread && n <= default_pass_rows())) set_block_rows(rows);
  }
  num_parameters = p + (intercept ? 1 : 0);
}

void DesignMatrix::set_block_rows(Index rows, Index pass_rows) {
  if (storage != TVX_CSC) return;
  blocks_ = build_row_blocks(n, descriptor.p, indptr, indices, rows, pass_rows);
}

void DesignMatrix::validate_dense() const {
  const Index p = descriptor.p;
  if (p != 0 && values == nullptr) throw std::invalid_argument("missing dense values");
  if (!all_finite(values, n * p)) throw std::invalid_argument("X must be finite");
}

void DesignMatrix::validate_csc() const {
  const Index p = descriptor.p;
  if (nnz < 0 || indptr == nullptr) throw std::invalid_argument("invalid CSC metadata");
  if (nnz != 0 && (values == nullptr || indices == nullptr)) {
    throw std::invalid_argument("missing CSC arrays");
  }
  // With p = 0 both tests read indptr[0], so nnz must be 0.
  if (indptr[0] != 0 || indptr[p] != nnz) throw std::invalid_argument("CSC indptr must span [0, nnz]");
  for (Index j = 0; j < p; ++j) {
    const Index s = indptr[j];
    if (s < 0) throw std::invalid_argument("invalid CSC indptr");
    const Index e = indptr[j + 1];
    if (e < s || e > nnz) throw std::invalid_argument("invalid CSC indptr");
    // Starting at -1 admits row 0 and rejects negative rows; rows 0, 2, 2 fail at the third entry,
    // since 2 < 2 is false.
    Index previous = -1;
    for (Index k = s; k < e; ++k) {
      const Index r = indices[k];
      if (!(previous < r && r < n)) {
        throw std::invalid_argument("CSC rows must be sorted, unique, zero-based and in range");
      }
      if (!is_finite(values[k])) throw std::invalid_argument("X must be finite");
      previous = r;
    }
  }
}

}  // namespace tavrix
