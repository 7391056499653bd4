// The family groups that Wald inference treats specially.
#pragma once

#include <cstdint>

namespace tavrix {

// Losses without a likelihood: only the sandwich covariance is meaningful.
inline bool is_residual_model(std::int32_t id) { return id >= 6 && id <= 9; }

// Families with a free dispersion, estimated from Pearson residuals.
inline bool is_dispersion_family(std::int32_t id) {
  return id == 0 || id == 4 || id == 10 || id == 11 || id == 12;
}

// Bounded responses, where a perfectly separating predictor makes the MLE infinite.
inline bool is_binomial_type(std::int32_t id) { return id == 1 || id == 2 || id == 13; }

}  // namespace tavrix
