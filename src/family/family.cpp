// Construction of the family context, the single-observation kernel and the
// hot gradient and weight passes.
#include "family/family.h"

namespace tavrix {

// Holds the settings of a response family and runs its kernel over the observations, applying
// prior weights outside the kernel. visit picks the kernel once per pass, and the loops then write
// one value per row.
Family::Family(const tvx_options& opts, const tvx_family_options* family_options,
               bool unpenalized)
    : options(opts), intercept_unpenalized(unpenalized) {
  tvx_default_family_options(&params);
  // Copies the struct but not the array behind its trials pointer, which must outlive this object.
  if (family_options != nullptr) params = *family_options;
}

FamilyTerms Family::terms(double eta, double y, Index i) const {
  return visit([&](const auto& kernel) { return kernel(eta, y, i); });
}

double Family::weighted_mean(const double* v, Index n) const {
  double sum = 0.0;
  if (prior == nullptr) {
    for (Index i = 0; i < n; ++i) sum += v[i];
    double totals[2] = {sum, static_cast<double>(n)};
    reduce_rows(reduction, totals, 2);
    return totals[0] / totals[1];
  }
  double total = 0.0;
  for (Index i = 0; i < n; ++i) {
    // Skipping the row keeps a non-finite v[i] out of the sum, because zero times infinity is NaN.
    if (prior[i] == 0.0) continue;
    sum += prior[i] * v[i];
    total += prior[i];
  }
  // Both totals are reduced before dividing. Sums 2 and 10 with weights 1 and 4 give 12 / 5 = 2.4,
  // whereas averaging the separate means would give 2.25.
  double totals[2] = {sum, total};
  reduce_rows(reduction, totals, 2);
  return totals[0] / totals[1];
}

void Family::gradient_terms(ConstVectorRef eta, const double* y, VectorRef g) const {
  const Index n = eta.size();
  const double* e = eta.data();
  double* out = g.data();
  const double* a = prior;
  visit([&](const auto kernel) {
    if (a == nullptr) {
      for (Index i = 0; i < n; ++i) out[i] = kernel(e[i], y[i], i).gradient;
    } else {
      // A removed observation contributes 0 even where its term is not finite.
      for (Index i = 0; i < n; ++i) {
        out[i] = a[i] == 0.0 ? 0.0 : a[i] * kernel(e[i], y[i], i).gradient;
      }
    }
  });
}

void Family::weight_terms(ConstVectorRef eta, const double* y, VectorRef w) const {
  const Index n = eta.size();
  const double* e = eta.data();
  double* out = w.data();
  const double* a = prior;
  visit([&](const auto kernel) {
    if (a == nullptr) {
      for (Index i = 0; i < n; ++i) out[i] = kernel(e[i], y[i], i).weight;
    } else {
      for (Index i = 0; i < n; ++i) {
        // The prior multiplies a weight the kernel has already floored, so a prior of 0.5 can
        // leave half the floor.
        out[i] = a[i] == 0.0 ? 0.0 : a[i] * kernel(e[i], y[i], i).weight;
      }
    }
  });
}

}  // namespace tavrix
