// The automatic choice of the inner solver from the shape of the problem.
//
// The rule reads only the matrix record's storage and dimensions and the
// options; it never touches the arrays, so it costs nothing next to a fit.
// Measured by bench/auto_rule_bench.cpp (README: "Choosing the inner solver").
#pragma once

#include <cstdint>

#include "tavrix.h"

namespace tavrix {

// Largest coefficient count (intercept included) for which dense designs get
// the Cholesky Newton solver; above it, Jacobi CG.
constexpr std::int64_t kAutoCholeskyMaxParameters = 2000;

// Relative tolerance of the truncated Jacobi-CG inner solve.
constexpr double kAutoKrylovRtol = 0.1;

struct AutoChoice {
  bool use_krylov = false;         // false: no Krylov record (the spectral solver)
  tvx_krylov_options krylov{};     // the record to pass when use_krylov
  bool set_nesterov = false;       // whether options.nesterov is to be overwritten
  std::int32_t nesterov = 1;       // its value then
};

// True when the record describes a matrix a fit could accept as far as its
// storage code, dimensions and array pointers go (the values are not read).
bool auto_choice_matrix_valid(const tvx_matrix& matrix, bool intercept);

// The rule. storage TVX_DENSE or TVX_CSC; P counts the intercept.
AutoChoice choose_inner_solver(std::int32_t storage, std::int64_t n, std::int64_t P,
                               std::int64_t nnz, const tvx_options& options);

}  // namespace tavrix
