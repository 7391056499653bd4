// SpectralEstimate: the leading Ritz pairs of the Newton matrix that the
// spectral preconditioner uses; one per fit, owned by the driver.
#pragma once

#include "common/numerics.h"
#include "common/working_memory.h"

namespace tavrix {

struct SpectralEstimate {
  Matrix U;        // P x b Ritz vectors, column i for the i-th largest Ritz value
  Matrix Z;        // n x b, X~ U
  Vector lambda;   // b Ritz values, non-increasing
  Vector weights;  // n curvature weights the pairs were computed at
  double eigresidual = kInf;

  void allocate(Index n, Index P, Index b) {
    allocate_zeroed(U, P, b);
    allocate_zeroed(Z, n, b);
    allocate_zeroed(lambda, b);
    allocate_zeroed(weights, n);
    eigresidual = kInf;
  }

  // Estimates change places by exchanging storage, never by copying.
  void swap(SpectralEstimate& other) noexcept {
    U.swap(other.U);
    Z.swap(other.Z);
    lambda.swap(other.lambda);
    weights.swap(other.weights);
    std::swap(eigresidual, other.eigresidual);
  }
};

}  // namespace tavrix
