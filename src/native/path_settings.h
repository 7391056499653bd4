// The checks of a tvx_path_options record, shared by the path entry points.
#pragma once

#include <cmath>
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

}  // namespace tavrix
