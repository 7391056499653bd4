// Direct solve of H d = -g by Cholesky factorisation of the dense Newton matrix,
// retried with a growing diagonal jitter when H is singular or indefinite.
#include "solver/direct.h"

#include <Eigen/Cholesky>

namespace tavrix {
namespace {

// Added to the whole diagonal (the intercept included) on attempts 1..7.
constexpr double kJitter[] = {1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4};
constexpr int kAttempts = 1 + static_cast<int>(sizeof kJitter / sizeof kJitter[0]);

}  // namespace

bool solve_direct(const DesignMatrix& X, ConstVectorRef w, ConstVectorRef g, double ridge,
                  tvx_info& info, VectorRef d, VectorRef Xd) {
  const Index P = X.num_parameters;
  Matrix G = X.weighted_gram(w);
  for (Index j = X.unpenalized(); j < P; ++j) G(j, j) += ridge;

  Matrix K(P, P);
  Eigen::LLT<Matrix> llt(P);
  bool factorised = false;
  for (int a = 0; a < kAttempts && !factorised; ++a) {
    K = G;
    if (a >= 1) K.diagonal().array() += kJitter[a - 1];
    llt.compute(K);
    factorised = llt.info() == Eigen::Success;
  }
  if (!factorised) return false;

  d = -g;
  llt.matrixL().solveInPlace(d);
  llt.matrixU().solveInPlace(d);
  if (!all_finite(d)) return false;
  ++info.inner_iterations;
  X.multiply(d, Xd);
  return true;
}

}  // namespace tavrix
