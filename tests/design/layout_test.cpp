// The record layouts seen by a C compiler (layout_c.c) and by this C++
// translation unit must both be the published byte layouts.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "tavrix.h"

extern "C" {
// Holds the record layouts to literal numbers twice, once with the values the C functions return
// and once with this compiler's own offsetof and sizeof. Each table row joins a C function with
// the expected size and offsets, and one loop runs them all. These declarations must match the C
// definitions by hand, because C linkage carries no parameter types and the linker would not
// notice a difference.
std::size_t layout_c_options(std::size_t* offsets);
std::size_t layout_c_stop_options(std::size_t* offsets);
std::size_t layout_c_krylov_options(std::size_t* offsets);
std::size_t layout_c_family_options(std::size_t* offsets);
std::size_t layout_c_matrix(std::size_t* offsets);
std::size_t layout_c_info(std::size_t* offsets);
std::size_t layout_c_trace_entry(std::size_t* offsets);
std::size_t layout_c_trace_detail(std::size_t* offsets);
std::size_t layout_c_inference_info(std::size_t* offsets);
}

namespace {

// One table row. Keeping literal numbers beside the C and C++ ones matters, since a field that
// moved in both languages alike would pass a mere comparison of C against C++.
struct Record {
  const char* name;
  std::size_t (*from_c)(std::size_t*);
  std::size_t size;
  std::vector<std::size_t> offsets;  // fields in declaration order
  std::size_t cxx_size;
  std::vector<std::size_t> cxx_offsets;
};

// Unlike PUT in the C file this yields a value, so it can stand inside a braced list.
#define OFF(type, field) offsetof(type, field)

TEST(RecordLayout, SameBytesInCAndCxx) {
  // The literals follow from the field widths: tvx_options starts with two 4-byte fields at 0 and
  // 4, so the first 8-byte field is at 8, and the last of thirteen fields, at 88, ends at 96. The
  // literal list, the OFF list and the PUT lines in C must keep the same field order, because they
  // are compared by position.
  const std::vector<Record> records = {
      {"tvx_options", layout_c_options, 96,
       {0, 4, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88}, sizeof(tvx_options),
       {OFF(tvx_options, family), OFF(tvx_options, nesterov), OFF(tvx_options, rank),
        OFF(tvx_options, maxiter), OFF(tvx_options, inner_maxiter), OFF(tvx_options, krylovdim),
        OFF(tvx_options, ridge), OFF(tvx_options, floor), OFF(tvx_options, gtol),
        OFF(tvx_options, relgtol), OFF(tvx_options, eta_max), OFF(tvx_options, correction_tol),
        OFF(tvx_options, resid_tol)}},
      {"tvx_stop_options", layout_c_stop_options, 32, {0, 4, 8, 16, 24},
       sizeof(tvx_stop_options),
       {OFF(tvx_stop_options, accept_negligible), OFF(tvx_stop_options, accept_stalled),
        OFF(tvx_stop_options, negligible_step_tol), OFF(tvx_stop_options, step_reltol),
        OFF(tvx_stop_options, stalled_relgtol)}},
      {"tvx_krylov_options", layout_c_krylov_options, 24, {0, 4, 8, 16},
       sizeof(tvx_krylov_options),
       {OFF(tvx_krylov_options, solver), OFF(tvx_krylov_options, jacobi),
        OFF(tvx_krylov_options, krylov_rtol), OFF(tvx_krylov_options, krylov_atol)}},
      {"tvx_family_options", layout_c_family_options, 72, {0, 8, 16, 24, 32, 40, 48, 56, 64},
       sizeof(tvx_family_options),
       {OFF(tvx_family_options, theta), OFF(tvx_family_options, tau),
        OFF(tvx_family_options, smoothing), OFF(tvx_family_options, delta),
        OFF(tvx_family_options, nu), OFF(tvx_family_options, sigma),
        OFF(tvx_family_options, power), OFF(tvx_family_options, trials),
        OFF(tvx_family_options, trials_length)}},
      {"tvx_matrix", layout_c_matrix, 56, {0, 8, 16, 24, 32, 40, 48}, sizeof(tvx_matrix),
       {OFF(tvx_matrix, n), OFF(tvx_matrix, p), OFF(tvx_matrix, nnz), OFF(tvx_matrix, storage),
        OFF(tvx_matrix, values), OFF(tvx_matrix, indptr), OFF(tvx_matrix, indices)}},
      {"tvx_info", layout_c_info, 72, {0, 8, 16, 24, 32, 36, 40, 48, 56, 64}, sizeof(tvx_info),
       {OFF(tvx_info, iterations), OFF(tvx_info, inner_iterations), OFF(tvx_info, restarts),
        OFF(tvx_info, corrections), OFF(tvx_info, converged), OFF(tvx_info, termination),
        OFF(tvx_info, loss), OFF(tvx_info, gradnorm), OFF(tvx_info, relgradnorm),
        OFF(tvx_info, eigresidual)}},
      {"tvx_trace_entry", layout_c_trace_entry, 56, {0, 8, 16, 24, 32, 40, 48},
       sizeof(tvx_trace_entry),
       {OFF(tvx_trace_entry, iteration), OFF(tvx_trace_entry, inner_iterations),
        OFF(tvx_trace_entry, restarts), OFF(tvx_trace_entry, corrections),
        OFF(tvx_trace_entry, loss), OFF(tvx_trace_entry, gradnorm),
        OFF(tvx_trace_entry, relgradnorm)}},
      {"tvx_trace_detail", layout_c_trace_detail, 96,
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88}, sizeof(tvx_trace_detail),
       {OFF(tvx_trace_detail, iteration), OFF(tvx_trace_detail, inner_iterations),
        OFF(tvx_trace_detail, restarts), OFF(tvx_trace_detail, corrections),
        OFF(tvx_trace_detail, inner), OFF(tvx_trace_detail, loss),
        OFF(tvx_trace_detail, gradnorm), OFF(tvx_trace_detail, relgradnorm),
        OFF(tvx_trace_detail, inner_residual), OFF(tvx_trace_detail, eigresidual),
        OFF(tvx_trace_detail, step), OFF(tvx_trace_detail, spectrum)}},
      {"tvx_inference_info", layout_c_inference_info, 32, {0, 4, 8, 16, 24},
       sizeof(tvx_inference_info),
       {OFF(tvx_inference_info, cov_type), OFF(tvx_inference_info, estimated_dispersion),
        OFF(tvx_inference_info, df_resid), OFF(tvx_inference_info, dispersion),
        OFF(tvx_inference_info, rcond)}},
  };

  for (const Record& r : records) {
    SCOPED_TRACE(r.name);
    // Room for more fields than any record has, poisoned so a missed field shows.
    std::vector<std::size_t> c_offsets(16, ~std::size_t{0});
    EXPECT_EQ(r.from_c(c_offsets.data()), r.size);
    // Cut to the expected length so that vector equality compares only the record's fields. If a C
    // function wrote 12 offsets where 13 are expected, the last slot would still hold the poison
    // value and fail.
    c_offsets.resize(r.offsets.size());
    EXPECT_EQ(c_offsets, r.offsets);
    // Checked apart from the C results, so a failure tells which compiler disagrees with the
    // literals.
    EXPECT_EQ(r.cxx_size, r.size);
    EXPECT_EQ(r.cxx_offsets, r.offsets);
  }
}

// The two padding words sit where callers expect them: directly after the
// 32-bit field they follow, filling the record to its size.
TEST(RecordLayout, PaddingWords) {
  // storage is a 4-byte field at 24, so the word after it is at 28 and values can start at 32.
  EXPECT_EQ(offsetof(tvx_matrix, padding_), 28u);
  // spectrum ends at 88 + 4 = 92, and four more bytes complete the 96.
  EXPECT_EQ(offsetof(tvx_trace_detail, padding_), 92u);
}

}  // namespace
