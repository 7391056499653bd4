// Construction of the family context, the single-observation kernel and the
// hot gradient and weight passes.
#include "family/family.h"

namespace tavrix {

Family::Family(const tvx_options& opts, const tvx_family_options* family_options,
               bool unpenalized)
    : options(opts), intercept_unpenalized(unpenalized) {
  tvx_default_family_options(&params);
  if (family_options != nullptr) params = *family_options;
}

FamilyTerms Family::terms(double eta, double y, Index i) const {
  return visit([&](const auto& kernel) { return kernel(eta, y, i); });
}

void Family::gradient_terms(ConstVectorRef eta, const double* y, VectorRef g) const {
  const Index n = eta.size();
  const double* e = eta.data();
  double* out = g.data();
  visit([&](const auto kernel) {
    for (Index i = 0; i < n; ++i) out[i] = kernel(e[i], y[i], i).gradient;
  });
}

void Family::weight_terms(ConstVectorRef eta, const double* y, VectorRef w) const {
  const Index n = eta.size();
  const double* e = eta.data();
  double* out = w.data();
  visit([&](const auto kernel) {
    for (Index i = 0; i < n; ++i) out[i] = kernel(e[i], y[i], i).weight;
  });
}

}  // namespace tavrix
