// The working vectors of one fit, allocated once at setup, and the gradient
// procedure every point of the iteration goes through.
#pragma once

#include "common/numerics.h"
#include "design/design_matrix.h"
#include "family/family.h"

namespace tavrix {

struct FitState {
  FitState(Index n, Index num_parameters);

  Vector y;                  // the caller's responses, copied
  Vector prior;              // prior weights, copied; empty when none were given
  Vector offset;             // offsets, copied; empty when none were given
  Vector beta, beta_prev;    // current and previous accepted coefficients
  Vector eta;                // X~ beta
  Vector g;                  // gradient at beta, or at the expansion point (see g_at_beta)
  Vector observations;       // per-observation scratch
  Vector beta_y, eta_y;      // extrapolated point
  Vector w;                  // curvature weights
  Vector d, Xd;              // direction and its image
  Vector beta_new, eta_new;  // trial point
  Vector h;                  // Newton-system residual scratch
  double f = 0.0;            // objective at beta
  double g0n1 = 1.0;         // 1 + initial gradient norm
  bool g_at_beta = true;     // false once g no longer belongs to (eta, beta)
};

// g = X~' r(eta) + ridge * beta on the penalised entries.
void compute_gradient(const DesignMatrix& X, const Family& family, const double* y,
                      ConstVectorRef eta, ConstVectorRef beta, VectorRef observations,
                      VectorRef g);

// eta = X~ beta + offset (no offset when it is empty).
void compute_predictor(const DesignMatrix& X, ConstVectorRef beta, const Vector& offset,
                       VectorRef eta);

// Euclidean norm that does not overflow for entries near the largest double.
inline double norm2(ConstVectorRef v) { return v.stableNorm(); }

}  // namespace tavrix
