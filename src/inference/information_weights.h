// Per-observation information and score weights of the Wald covariance.
#pragma once

#include "common/numerics.h"
#include "family/family.h"

namespace tavrix {

// Fills W with the information weights (expected information for the model
// covariance, observed information for the sandwich) and S with the squared
// scores, one observation at a time, and returns the Pearson sum (0 outside
// the dispersion families). W and S must hold eta.size() entries.
// Throws std::invalid_argument for a degenerate fitted variance, a separating
// predictor of a binomial-type family, or a non-finite weight.
// With the family's prior weights a_i, W_i is multiplied by a_i, S_i is the
// square of a_i times the score, and observations with a_i = 0 are left out
// (W_i = S_i = 0) of every sum and test.
double information_weights(const Family& family, ConstVectorRef eta, const double* y, bool sandwich,
                           VectorRef W, VectorRef S);

}  // namespace tavrix
