// Working storage of a fit and the gradient of the penalised objective.
#include "driver/fit_state.h"

#include "common/working_memory.h"

namespace tavrix {

// Allocates the vectors of a fit and turns coefficients into a linear predictor, then the
// predictor into a gradient. compute_gradient does not check that eta belongs to beta, so the
// caller must bring eta up to date first. prior and offset start empty here.
FitState::FitState(Index n, Index P)
    : y(n),
      beta(P),
      beta_prev(P),
      eta(n),
      g(P),
      observations(n),
      beta_y(P),
      eta_y(n),
      w(n),
      d(P),
      Xd(n),
      beta_new(P),
      eta_new(n),
      h(P) {
  for (Vector* v : {&y, &eta, &observations, &eta_y, &w, &Xd, &eta_new}) {
    advise_huge_pages(v->data(), static_cast<std::size_t>(n) * sizeof(double));
  }
}

void compute_predictor(const DesignMatrix& X, ConstVectorRef beta, const Vector& offset,
                       VectorRef eta) {
  X.multiply(beta, eta);
  if (offset.size() != 0) eta += offset;
}

void compute_gradient(const DesignMatrix& X, const Family& family, const double* y,
                      ConstVectorRef eta, ConstVectorRef beta, VectorRef observations,
                      VectorRef g) {
  // Overwrites observations with one loss derivative per row, which the transposed product then
  // sums into g.
  family.gradient_terms(eta, y, observations);
  X.multiply_transposed(observations, g);
  const double ridge = family.ridge();
  const Index P = g.size();
  // With unpenalized() at 1 and P at 3, only g[1] and g[2] gain a ridge term.
  for (Index j = X.unpenalized(); j < P; ++j) g[j] += ridge * beta[j];
}

}  // namespace tavrix
