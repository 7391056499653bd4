// The argument checks the path entry points share, in the order they make them.
#pragma once

#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "driver/fit_observed.h"
#include "tavrix_path.h"

namespace tavrix {

// Null: the settings of tvx_fit_path (both off).
inline PathSettings checked_path_settings(const tvx_path_options* path) {
  PathSettings settings;
  if (path == nullptr) return settings;
  if (path->predictor != 0 && path->predictor != 1) {
    throw std::invalid_argument("path predictor must be 0 or 1");
  }
  if (!(std::isfinite(path->gap_reltol) && path->gap_reltol >= 0.0 && path->gap_reltol < 1.0)) {
    throw std::invalid_argument("path gap_reltol must be finite and in [0, 1)");
  }
  settings.predictor = path->predictor == 1;
  settings.gap_reltol = path->gap_reltol;
  return settings;
}

// The required pointers, the intercept flags, then the path record.
inline PathSettings checked_path_arguments(const tvx_matrix* matrix, const double* y,
                                           const tvx_options* options, const double* ridges,
                                           const double* coef, const tvx_info* info,
                                           uint32_t intercept, uint32_t penalize_intercept,
                                           const tvx_path_options* path) {
  if (matrix == nullptr || y == nullptr || options == nullptr || ridges == nullptr ||
      coef == nullptr || info == nullptr) {
    throw std::invalid_argument("null required argument");
  }
  if (intercept > 1u || penalize_intercept > 1u) {
    throw std::invalid_argument("intercept flags must be boolean");
  }
  return checked_path_settings(path);
}

}  // namespace tavrix
