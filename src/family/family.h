// The response family context: catalogue, validation, per-observation kernel,
// starting predictor, penalised objective and log-likelihood.
#pragma once

#include <utility>

#include "common/numerics.h"
#include "common/row_reduction.h"
#include "tavrix.h"

namespace tavrix {

// Per-observation result of the kernel.
struct FamilyTerms {
  double mean;
  double gradient;  // d loss / d eta
  double weight;    // curvature weight used in place of d2 loss / d eta2
  double loss;
};

// The sums of log_likelihood that do not depend on eta, taken once per fit so
// that a known loss sum gives the log-likelihood without its own pass.
struct LikelihoodConstants {
  bool available = false;  // the family's log-likelihood is these sums and the loss sum
  bool defined = true;     // false: a count or trials value is not whole (NaN)
  double constant = 0.0;     // normalising constant of the count families
  double weight_sum = 0.0;   // sum of prior weights (n without them)
  double log_weights = 0.0;  // sum of their logarithms
  Index kept = 0;            // observations with a positive weight
};

// The kernel of one family, specialised at compile time so that the hot
// loops pay for the family choice once per pass (see kernel.h).
template <int Id>
struct Kernel;

class Family {
 public:
  // Copies the options (all 96 bytes) and the family options, or their defaults.
  Family(const tvx_options& options, const tvx_family_options* family_options,
         bool intercept_unpenalized);

  tvx_options options;
  tvx_family_options params;
  bool intercept_unpenalized = false;
  // Prior weights of the observations (validated, owned by the caller of the
  // fit); null means every weight is 1 and takes the unweighted passes.
  const double* prior = nullptr;
  // Completes the sums over observations when the rows are split over processes.
  const RowReduction* reduction = nullptr;

  std::int32_t id() const { return options.family; }
  double ridge() const { return options.ridge; }
  // Trials value of observation i (1 without trials).
  double trials(Index i) const {
    if (params.trials == nullptr) return 1.0;
    return params.trials_length == 1 ? params.trials[0] : params.trials[i];
  }

  // Checks id, parameters and responses; throws std::invalid_argument.
  void validate_response(const double* y, Index n) const;

  // One observation; dispatches on the id (not for hot loops).
  FamilyTerms terms(double eta, double y, Index i) const;

  double initial_predictor(const double* y, Index n) const;
  // Sum of losses plus 0.5 * ridge * sum_{j >= u} beta_j^2; +inf outside the domain.
  // A non-null `losses` receives, from the same pass, the bits the same call with
  // ridge 0 returns.
  double penalized_objective(ConstVectorRef eta, const double* y, ConstVectorRef beta,
                             double* losses = nullptr) const;
  // Full log-likelihood at eta; NaN where none is defined (never throws).
  double log_likelihood(ConstVectorRef eta, const double* y, double dispersion, Index k) const;
  // The eta-independent sums of log_likelihood over n responses; `available` only for
  // the families whose log-likelihood needs nothing else of eta than the loss sum
  // (not the Gaussian identity family, whose objective sums squares, nor the Gamma
  // families), with all rows here.
  LikelihoodConstants likelihood_constants(const double* y, Index n) const;
  // log_likelihood from a finite loss sum (the ridge-0 objective at eta) and the
  // constants: the same bits as log_likelihood at that eta.
  double log_likelihood_from_losses(double losses, const LikelihoodConstants& constants,
                                    double dispersion, Index k) const;

  // Prior weight of observation i (1 without weights).
  double prior_weight(Index i) const { return prior == nullptr ? 1.0 : prior[i]; }
  // Prior-weighted mean of v (plain mean without weights).
  double weighted_mean(const double* v, Index n) const;

  // Hot passes over n observations, dispatched once per call; each term is
  // multiplied by its prior weight, and a zero weight gives exactly 0.
  void gradient_terms(ConstVectorRef eta, const double* y, VectorRef g) const;
  void weight_terms(ConstVectorRef eta, const double* y, VectorRef w) const;

  // Calls f(kernel) with the compile-time kernel of this family; kernel(eta, y, i)
  // returns FamilyTerms and inlines into f's loop. Throws "unsupported family" above 13.
  template <class F>
  decltype(auto) visit(F&& f) const;
};

// log Phi(x), accurate far into the lower tail.
double log_normal_cdf(double x);

}  // namespace tavrix

#include "family/kernel.h"
