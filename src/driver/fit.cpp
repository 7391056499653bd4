// tavrix::fit: validation and setup in their fixed order, then the outer
// iteration and the final pass.
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

#include "design/design_matrix.h"
#include "driver/fit_counting.h"
#include "driver/fit_observed.h"
#include "driver/fit_setup.h"
#include "driver/fit_state.h"
#include "driver/outer_iteration.h"
#include "driver/path_gradients.h"
#include "driver/trace_recorder.h"
#include "family/family.h"
#include "solver/direction.h"
#include "solver/jacobi_diagonal.h"
#include "tavrix.h"

namespace tavrix {
namespace {

// Fits a penalized model once or along a sequence of ridge values. Both routes hand the options to
// the family, build the design operator, check the records and let start_state fill a FitState
// before the inner solver is built; run_outer_iterations then iterates on a FitContext joining
// these pieces, and finish_fit delivers the coefficients. The single-fit entry points differ only
// in the arguments they pass to run_fit. The path route keeps one family and one state for the
// whole sequence and changes the ridge in place, so each solution is the starting point of the
// next.
void start_summary(tvx_info& info) {
  info = tvx_info{};
  // These two values stand until something later overwrites them: a run that records no other
  // reason reads as having reached the iteration limit, and NaN marks a residual that was not
  // computed.
  info.termination = TVX_TERM_MAXITER;
  info.eigresidual = kNaN;
}

// Copies and checks the prior weights: finite and nonnegative, and not all zero.
void copy_prior_weights(const double* weights, Index n, Vector& prior) {
  // The copy comes before the check so that the values tested are the very ones the fit uses.
  prior.resize(n);
  std::copy(weights, weights + n, prior.data());
  bool positive = false;
  for (Index i = 0; i < n; ++i) {
    if (!(is_finite(prior[i]) && prior[i] >= 0.0)) {
      throw std::invalid_argument("weights must be finite and nonnegative");
    }
    positive = positive || prior[i] > 0.0;
  }
  // Single zeros are fine: {0, 2, 0} passes, while {0, 0} ends here.
  if (!positive) throw std::invalid_argument("weights must not all be zero");
}

// Filling out also gives it a nonzero size, which start_state reads as the sign that offsets are
// present.
void copy_offset(const double* offset, Index n, Vector& out) {
  out.resize(n);
  std::copy(offset, offset + n, out.data());
  if (!all_finite(out)) throw std::invalid_argument("offset must be finite");
}

// The optional records, checked (stop rules first) and copied so that the
// iteration never reads caller memory again.
struct RecordCopies {
  std::optional<tvx_stop_options> stop;
  std::optional<tvx_krylov_options> krylov;
  // The pointers lead into this object, so it must outlive whatever receives them; both drivers
  // keep it as a local for the whole fit.
  const tvx_stop_options* stop_pointer() const { return stop ? &*stop : nullptr; }
  const tvx_krylov_options* krylov_pointer() const { return krylov ? &*krylov : nullptr; }
};

RecordCopies copy_records(const tvx_stop_options* stop, const tvx_krylov_options* krylov) {
  RecordCopies copies;
  if (stop != nullptr) {
    check_stop_options(*stop);
    copies.stop = *stop;
  }
  if (krylov != nullptr) {
    check_krylov_options(*krylov);
    copies.krylov = *krylov;
  }
  return copies;
}

// Responses, observations and the starting point, checked in this order; then
// the predictor, gradient and objective there.
void start_state(DesignMatrix& X, Family& family, const double* y, const double* beta0,
                 const tvx_observation_options* observations, FitState& state,
                 std::optional<InterruptHook>& hook) {
  const Index n = X.n;
  const Index P = X.num_parameters;
  std::copy(y, y + n, state.y.data());
  if (!all_finite(state.y)) throw std::invalid_argument("y must be finite");
  // Runs after the finiteness test, so the family only ever sees finite responses here.
  family.validate_response(state.y.data(), n);

  if (observations != nullptr) {
    if (observations->weights != nullptr) {
      copy_prior_weights(observations->weights, n, state.prior);
      // The family keeps a bare pointer into state.prior, so that vector must not be resized or
      // destroyed while the family is in use. It is set before the first family computation below,
      // so the starting values already see the weights.
      family.prior = state.prior.data();
    }
    if (observations->offset != nullptr) copy_offset(observations->offset, n, state.offset);
    if (observations->interrupt != nullptr) {
      // The hook is built in the caller's optional because X holds its address beyond this
      // function; a local object would leave X with a dangling pointer.
      hook.emplace(observations->interrupt, observations->interrupt_data);
      X.interrupt = &*hook;
    }
  }

  double c0 = family.initial_predictor(state.y.data(), n);
  // With offsets the start aims at the same mean predictor as without; the
  // inverse link keeps its start, which a shift could move out of its domain.
  if (state.offset.size() != 0 && family.id() != TVX_GAMMA_INVERSE) {
    // With c0 = 1.2 and a mean offset of 0.5 the start becomes 0.7, and adding the offsets brings
    // the mean predictor back to 1.2.
    c0 -= family.weighted_mean(state.offset.data(), n);
  }
  // A supplied start is taken exactly as given; c0 and its shift matter only for the automatic
  // one.
  if (beta0 != nullptr) {
    std::copy(beta0, beta0 + P, state.beta.data());
  } else {
    state.beta = X.start_coefficients(c0);
  }
  if (!all_finite(state.beta)) throw std::invalid_argument("beta0 must be finite");

  // Previous and current point coincide at first, so their difference is zero. The predictor must
  // come next, because the gradient and the objective both read state.eta.
  state.beta_prev = state.beta;
  compute_predictor(X, state.beta, state.offset, state.eta);
  compute_gradient(X, family, state.y.data(), state.eta, state.beta, state.observations,
                   state.g);
  // Scale of the relative gradient test, fixed at the start. The added 1 keeps it from vanishing
  // when the start is already stationary: a norm of 99 gives 100, a norm of 0 gives 1.
  state.g0n1 = 1.0 + norm2(state.g);
  state.f = family.penalized_objective(state.eta, state.y.data(), state.beta);
  // Inputs that are each finite can still overflow together, so the result is tested as well
  // before any solver is built.
  if (!is_finite(state.f) || !all_finite(state.g)) {
    throw std::runtime_error("non-finite initial objective or gradient");
  }
}

void run_fit(const tvx_matrix& matrix, const double* y, const double* beta0,
             const tvx_options& options, double* coef, tvx_info& info,
             const tvx_krylov_options* krylov, const tvx_stop_options* stop,
             tvx_trace_entry* trace, int64_t trace_capacity, int64_t* trace_count,
             const tvx_family_options* family_options, bool intercept, bool penalize_intercept,
             tvx_trace_detail* trace_detail, double* loglikelihood, double dispersion,
             double* objective, ProductCounts* counts,
             const tvx_observation_options* observations = nullptr,
             const RowReduction* reduction = nullptr) {
  // From here on options are read only from the family's copy.
  Family family(options, family_options, false);
  const tvx_options& o = family.options;

  DesignMatrix X(matrix, intercept, penalize_intercept);
  // The penalty must treat the intercept the same way in the objective and in the operator, so the
  // family takes the flag as X settled it.
  family.intercept_unpenalized = X.intercept_unpenalized;
  // Operator and family share one reduction, set before start_state because the starting mean and
  // gradient already involve sums over rows. It is null except in fit_split.
  X.reduction = reduction;
  family.reduction = reduction;
  const Index n = X.n;
  const Index P = X.num_parameters;

  // Checked before the counter is cleared, so a call rejected here leaves *trace_count as it was;
  // a failure further down leaves it at 0.
  check_trace_arguments(o, trace != nullptr || trace_detail != nullptr, trace_capacity,
                        trace_count);
  if (trace_count != nullptr) *trace_count = 0;

  const RecordCopies records = copy_records(stop, krylov);
  const Index rank = check_solver_options(o, P);

  FitState state(n, P);
  std::optional<InterruptHook> hook;
  start_state(X, family, y, beta0, observations, state, hook);

  InnerSolver solver(X, o, records.krylov_pointer(), rank);
  // The caller's summary is first touched here, after all checks and the solver's construction, so
  // a rejected call does not alter it.
  start_summary(info);

  TraceDestinations destinations;
  destinations.trace = trace;
  destinations.detail = trace_detail;
  destinations.loglikelihood = loglikelihood;
  destinations.objective = objective;
  destinations.count = trace_count;
  destinations.dispersion = dispersion;
  const TraceRecorder recorder(destinations, family, state.y.data(), P);

  FitContext context{X,     family, solver, recorder, state, info, records.stop_pointer(),
                     trace_detail != nullptr, StepReport{}};
  context.report.action = solver.spectral() ? TVX_SPECTRUM_INITIAL : TVX_SPECTRUM_NONE;

  run_outer_iterations(context);
  finish_fit(context, coef);
  // Read after finish_fit so that products made in the final pass are included; a fit that throws
  // leaves counts unwritten.
  if (counts != nullptr) {
    counts->multiply = X.multiply_count;
    counts->transposed = X.transposed_count;
  }
}

// The ridge values: at least one, finite, nonnegative and non-increasing.
void check_ridges(const double* ridges, Index count) {
  if (ridges == nullptr || count < 1) throw std::invalid_argument("ridge path must not be empty");
  for (Index l = 0; l < count; ++l) {
    if (!(is_finite(ridges[l]) && ridges[l] >= 0.0)) {
      throw std::invalid_argument("ridge values must be finite and nonnegative");
    }
    // Equal neighbours are allowed: {1, 0.1, 0.1, 0} passes, {0.1, 1} fails at l = 1.
    if (l > 0 && !(ridges[l] <= ridges[l - 1])) {
      throw std::invalid_argument("ridge values must be non-increasing");
    }
  }
}

// The last solutions of a path, kept for the predictor: a ring of four.
struct PathHistory {
  static constexpr int kDepth = 4;
  Vector beta[kDepth], eta[kDepth];
  double ridge[kDepth] = {};
  // Number of solutions ever kept, not the fill level: it grows past kDepth, and predict_start
  // takes the smaller of the two.
  Index count = 0;

  void keep(const FitState& state, double at) {
    // The fifth solution arrives with count = 4 and overwrites slot 0. Afterwards count is 5, so
    // slot(0) = 4 % 4 = 0 is the newest and slot(3) = 1 % 4 = 1 the oldest left. A k at or above
    // the fill level is not valid.
    const int slot = static_cast<int>(count % kDepth);
    beta[slot] = state.beta;
    eta[slot] = state.eta;
    ridge[slot] = at;
    ++count;
  }
  // Slot of the k-th latest solution (k = 0: the last one).
  int slot(Index k) const { return static_cast<int>((count - 1 - k) % kDepth); }
};

// Lagrange weights extrapolating the last `points` solutions to ridge `next`,
// in log(ridge) (in ridge when a value is 0, where the path is smooth in the
// ridge itself). False when two of the ridges coincide: nothing to fit.
bool extrapolation_weights(const PathHistory& history, int points, double next,
                           double* weights) {
  // All nodes and the target must share one scale, so a single zero switches every one of them to
  // the plain ridge; log(0) would make the weights meaningless.
  bool log_scale = next > 0.0;
  for (int k = 0; k < points; ++k) log_scale = log_scale && history.ridge[history.slot(k)] > 0.0;
  const auto position = [log_scale](double r) { return log_scale ? std::log(r) : r; };
  const double t = position(next);
  double nodes[PathHistory::kDepth];
  for (int k = 0; k < points; ++k) nodes[k] = position(history.ridge[history.slot(k)]);
  for (int a = 0; a < points; ++a) {
    // Example with two points: latest ridge 0.1, the one before 1, next 0.01. In powers of ten the
    // nodes are -1 and 0 and the target is -2, giving weights 2 and -1, that is, twice the last
    // solution minus the one before. The base of the logarithm cancels in the ratios.
    double weight = 1.0;
    for (int b = 0; b < points; ++b) {
      if (b == a) continue;
      // Equal nodes would divide by zero. Some weights may already be written by then, so the
      // caller must not use them after false.
      if (!(nodes[a] != nodes[b])) return false;
      weight *= (t - nodes[b]) / (nodes[a] - nodes[b]);
    }
    weights[a] = weight;
  }
  return true;
}

// Moves the state (the previous value's solution, objective at the new ridge
// in state.f) to the extrapolation of the last solutions when that does not
// raise the objective; true when it moved. Prediction is linear in beta, so eta
// follows without a product with X.
bool predict_start(const Family& family, const PathHistory& history, double next,
                   FitState& state) {
  // A repeated ridge among the last values drops the oldest until the nodes differ.
  int points = static_cast<int>(std::min<Index>(history.count, PathHistory::kDepth));
  double weights[PathHistory::kDepth];
  while (points >= 2 && !extrapolation_weights(history, points, next, weights)) --points;
  if (points < 2) return false;
  state.beta_y.noalias() = weights[0] * history.beta[history.slot(0)];
  state.eta_y.noalias() = weights[0] * history.eta[history.slot(0)];
  for (int k = 1; k < points; ++k) {
    state.beta_y.noalias() += weights[k] * history.beta[history.slot(k)];
    state.eta_y.noalias() += weights[k] * history.eta[history.slot(k)];
  }
  const double f = family.penalized_objective(state.eta_y, state.y.data(), state.beta_y);
  if (is_finite(f) && f <= state.f) {
    state.beta.swap(state.beta_y);
    state.eta.swap(state.eta_y);
    state.f = f;
    return true;
  }
  return false;
}

// A value that ended on a step (no gradient at its solution yet) leaves its
// gradient and the summary entries that need it to the next value's start:
// both gradients then come from one pass over X, and from one product when the
// next value starts where this one ended.
struct PendingEnd {
  bool waiting = false;
  double ridge = 0.0;
  tvx_info* info = nullptr;
  Vector terms, products, start_products, g;
  Vector pair;  // the two gradients' terms interleaved
};

// g = products + ridge beta on the penalised entries, as compute_gradient adds it.
void add_ridge(const DesignMatrix& X, ConstVectorRef products, double ridge, ConstVectorRef beta,
               VectorRef g) {
  g = products;
  const Index P = g.size();
  for (Index j = X.unpenalized(); j < P; ++j) g[j] += ridge * beta[j];
}

// The start gradient of the next value (state at its start, ridge already
// moved) and the pending gradient of the previous value's solution (end_beta,
// end_eta), which is the state itself when the start did not move.
void start_and_end_gradients(const DesignMatrix& X, const Family& family, FitState& state,
                             bool moved, ConstVectorRef end_beta, ConstVectorRef end_eta,
                             double g0n1, PendingEnd& end) {
  const double* y = state.y.data();
  if (moved) {
    family.gradient_terms(end_eta, y, end.terms);
    family.gradient_terms(state.eta, y, state.observations);
    multiply_transposed_pair(X, end.terms, state.observations, end.pair, end.products,
                             end.start_products);
    add_ridge(X, end.start_products, family.ridge(), state.beta, state.g);
  } else {
    family.gradient_terms(state.eta, y, state.observations);
    X.multiply_transposed(state.observations, end.products);
    add_ridge(X, end.products, family.ridge(), state.beta, state.g);
  }
  add_ridge(X, end.products, end.ridge, end_beta, end.g);
  end.waiting = false;
  finish_gradient_entries(family.options, end.g, g0n1, *end.info);
}

// The objective at the same point after the ridge moved by `shift`: only the
// penalty changes, so the loss terms are not evaluated again (state.f holds the
// objective at the previous ridge).
double objective_at_new_ridge(const Family& family, const FitState& state, double shift) {
  double squares = 0.0;
  for (Index j = family.intercept_unpenalized ? 1 : 0; j < state.beta.size(); ++j) {
    squares += state.beta[j] * state.beta[j];
  }
  const double f = state.f + 0.5 * shift * squares;
  if (is_finite(f)) return f;
  return family.penalized_objective(state.eta, state.y.data(), state.beta);
}

void run_path(const tvx_matrix& matrix, const double* y, const double* beta0,
              const tvx_options& options, const tvx_family_options* family_options,
              const tvx_krylov_options* krylov, const tvx_stop_options* stop,
              const tvx_observation_options* observations, const double* ridges, Index count,
              double* coef, tvx_info* infos, bool intercept, bool penalize_intercept,
              const PathSettings& settings) {
  check_ridges(ridges, count);
  tvx_options first = options;
  first.ridge = ridges[0];
  Family family(first, family_options, false);
  // The inner solvers read the ridge from here, so each value updates it in place.
  tvx_options& o = family.options;

  DesignMatrix X(matrix, intercept, penalize_intercept);
  family.intercept_unpenalized = X.intercept_unpenalized;
  const Index n = X.n;
  const Index P = X.num_parameters;

  const RecordCopies records = copy_records(stop, krylov);
  const Index rank = check_solver_options(o, P);

  FitState state(n, P);
  std::optional<InterruptHook> hook;
  start_state(X, family, y, beta0, observations, state, hook);

  // The relative gradient test keeps the scale of the path's start at every value.
  Matrix coefficients(P, count);
  std::vector<tvx_info> summaries(static_cast<std::size_t>(count));
  const TraceRecorder recorder(TraceDestinations{}, family, state.y.data(), P);
  std::optional<InnerSolver> solver;
  solver.emplace(X, o, records.krylov_pointer(), rank);
  // Weights move little from one value to the next: after the first value (a
  // path of one is the plain fit) the Jacobi squares are summed again only
  // when some weight moved by a factor (rows are never split here).
  CarriedSquares squares;
  squares.squares.resize(P);
  squares.weights.resize(n);
  squares.reuse = false;
  solver->carry_squares(&squares);
  PathHistory history;
  PendingEnd end;
  end.terms.resize(n);
  end.products.resize(P);
  end.start_products.resize(P);
  end.g.resize(P);
  end.pair.resize(2 * n);
  for (Index l = 0; l < count; ++l) {
    bool carried = false;
    if (l > 0) {
      squares.reuse = true;
      const double shift = ridges[l] - o.ridge;
      o.ridge = ridges[l];
      if (solver->spectral() && is_finite(solver->estimate().eigresidual)) {
        // Only the ridge changed: at the same point the Ritz values of
        // X~'WX~ + ridge Pi move with it and the vectors stay good.
        solver->estimate().lambda.array() += shift;
        carried = true;
      } else if (solver->mode() == InnerMode::LeastSquares) {
        // The least-squares operator holds sqrt(ridge) in its shape.
        solver.emplace(X, o, records.krylov_pointer(), rank);
        solver->carry_squares(&squares);
      }
      state.f = objective_at_new_ridge(family, state, shift);
      const bool moved = settings.predictor && predict_start(family, history, ridges[l], state);
      if (end.waiting) {
        // Moved: the previous solution is the history's latest entry.
        const Vector& end_beta = moved ? history.beta[history.slot(0)] : state.beta;
        const Vector& end_eta = moved ? history.eta[history.slot(0)] : state.eta;
        start_and_end_gradients(X, family, state, moved, end_beta, end_eta, state.g0n1, end);
      } else {
        compute_gradient(X, family, state.y.data(), state.eta, state.beta, state.observations,
                         state.g);
      }
      state.g_at_beta = true;
      state.beta_prev = state.beta;
    }
    tvx_info& info = summaries[static_cast<std::size_t>(l)];
    start_summary(info);
    FitContext context{X,     family, *solver, recorder, state, info, records.stop_pointer(),
                       false, StepReport{}};
    context.estimate_carried = carried;
    context.decrement_tol = settings.gap_reltol;
    context.report.action = solver->spectral() ? TVX_SPECTRUM_INITIAL : TVX_SPECTRUM_NONE;
    run_outer_iterations(context);
    if (state.g_at_beta || l + 1 == count) {
      finish_fit(context, coefficients.col(l).data());
    } else {
      // finish_fit without the gradient, which waits for the next start. After
      // a step state.f is the line search's objective at this very point.
      info.loss = info.iterations > 0
                      ? state.f
                      : family.penalized_objective(state.eta, state.y.data(), state.beta);
      info.eigresidual = info.restarts > 0 ? solver->estimate().eigresidual : kNaN;
      std::copy(state.beta.data(), state.beta.data() + P, coefficients.col(l).data());
      end.waiting = true;
      end.ridge = ridges[l];
      end.info = &info;
    }
    if (settings.predictor) history.keep(state, ridges[l]);
  }
  std::copy(coefficients.data(), coefficients.data() + P * count, coef);
  std::copy(summaries.begin(), summaries.end(), infos);
}

}  // namespace

void fit_path(const tvx_matrix& matrix, const double* y, const double* beta0,
              const tvx_options& options, const tvx_family_options* family_options,
              const tvx_krylov_options* krylov, const tvx_stop_options* stop,
              const tvx_observation_options* observations, const double* ridges,
              int64_t count, double* coef, tvx_info* info, bool intercept,
              bool penalize_intercept, const PathSettings& settings) {
  run_path(matrix, y, beta0, options, family_options, krylov, stop, observations, ridges, count,
           coef, info, intercept, penalize_intercept, settings);
}

void fit(const tvx_matrix& matrix, const double* y, const double* beta0,
         const tvx_options& options, double* coef, tvx_info& info,
         const tvx_krylov_options* krylov, const tvx_stop_options* stop, tvx_trace_entry* trace,
         int64_t trace_capacity, int64_t* trace_count, const tvx_family_options* family_options,
         bool intercept, bool penalize_intercept, tvx_trace_detail* trace_detail,
         double* loglikelihood, double dispersion, double* objective) {
  run_fit(matrix, y, beta0, options, coef, info, krylov, stop, trace, trace_capacity, trace_count,
          family_options, intercept, penalize_intercept, trace_detail, loglikelihood, dispersion,
          objective, nullptr);
}

void fit_observed(const tvx_matrix& matrix, const double* y, const double* beta0,
                  const tvx_options& options, double* coef, tvx_info& info,
                  const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                  const tvx_family_options* family_options, bool intercept,
                  bool penalize_intercept, tvx_trace_detail* trace_detail,
                  int64_t trace_capacity, int64_t* trace_count, double* loglikelihood,
                  double dispersion, double* objective,
                  const tvx_observation_options* observations) {
  // The entry array is null here, so the capacity check applies only when trace_detail is given.
  run_fit(matrix, y, beta0, options, coef, info, krylov, stop, nullptr, trace_capacity,
          trace_count, family_options, intercept, penalize_intercept, trace_detail, loglikelihood,
          dispersion, objective, nullptr, observations);
}

void fit_split(const tvx_matrix& matrix, const double* y, const double* beta0,
               const tvx_options& options, double* coef, tvx_info& info,
               const tvx_krylov_options* krylov, const tvx_stop_options* stop,
               const tvx_family_options* family_options, bool intercept,
               bool penalize_intercept, const tvx_observation_options* observations,
               const RowReduction& reduction) {
  // Capacity 0 and a null counter pass the trace check because no rows are requested. The address
  // of reduction is held during the call only by objects local to run_fit.
  run_fit(matrix, y, beta0, options, coef, info, krylov, stop, nullptr, 0, nullptr,
          family_options, intercept, penalize_intercept, nullptr, nullptr, kNaN, nullptr,
          nullptr, observations, &reduction);
}

void fit_counting_products(const tvx_matrix& matrix, const double* y, const double* beta0,
                           const tvx_options& options, double* coef, tvx_info& info,
                           const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                           tvx_trace_entry* trace, int64_t trace_capacity, int64_t* trace_count,
                           const tvx_family_options* family_options, bool intercept,
                           bool penalize_intercept, tvx_trace_detail* trace_detail,
                           double* loglikelihood, double dispersion, double* objective,
                           ProductCounts& counts) {
  // The only entry point that asks for the product counts.
  run_fit(matrix, y, beta0, options, coef, info, krylov, stop, trace, trace_capacity, trace_count,
          family_options, intercept, penalize_intercept, trace_detail, loglikelihood, dispersion,
          objective, &counts);
}

}  // namespace tavrix
