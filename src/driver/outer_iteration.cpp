// Outer Newton iteration: extrapolation, direction, checks, line search,
// stop rules, preconditioner maintenance and adoption of the step.
#include "driver/outer_iteration.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "solver/maintenance.h"
#include "tavrix_path.h"

namespace tavrix {
namespace {

constexpr int kLineSearchTrials = 34;
// A step at most this fraction of the previous one is progress, not a stall: an
// inexact inner solve contracts linearly, and small coefficients (or a few
// ill-conditioned directions) still hold digits the normwise step test cannot see.
constexpr double kContraction = 0.5;

class OuterIteration {
 public:
  explicit OuterIteration(FitContext& c)
      : c_(c),
        X_(c.X),
        family_(c.family),
        o_(c.family.options),
        s_(c.state),
        info_(c.info),
        refresh_requested_(!c.estimate_carried),
        losses_wanted_(c.recorder.wants_losses()) {}

  void run();

 private:
  enum class Next { Continue, Retry, Exit };

  Next iterate();
  const Vector* extrapolate(const Vector*& eta_y);
  double newton_residual();
  bool predictor_stalled(double alpha) const;
  bool line_search(const Vector& beta_y, const Vector& eta_y, double& alpha, double& f_new);
  void adopt(double f_new);
  void gradient_at_beta();
  Next retry();
  Next stop(std::int32_t termination, bool converged) {
    info_.termination = termination;
    if (converged) info_.converged = 1;
    return Next::Exit;
  }
  double objective(const Vector& eta, const Vector& beta) const {
    return family_.penalized_objective(eta, s_.y.data(), beta);
  }

  FitContext& c_;
  const DesignMatrix& X_;
  const Family& family_;
  const tvx_options& o_;
  FitState& s_;
  tvx_info& info_;
  Index i_ = 0;                   // outer index, retried passes included
  double t_ = 1.0;                // Nesterov sequence
  double previous_step_ = 0.0;    // alpha ||d|| of the last accepted step; 0 before the first
  bool refresh_requested_ = true;  // rebuild the spectral estimate before the next solve
  bool losses_wanted_ = false;     // the trace's columns take the line search's loss sums
  double losses_new_ = kNaN;       // loss sum at the last trial point, when wanted
};

void OuterIteration::run() {
  // The starting point's loss sum, once for all the rows written there; with a
  // ridge of +0 the objective is that sum already, the same computation.
  if (losses_wanted_ && !is_finite(c_.report.losses)) {
    const bool unpenalized = o_.ridge == 0.0 && !std::signbit(o_.ridge);
    c_.report.losses = unpenalized ? s_.f : c_.recorder.losses(s_.eta, s_.beta);
  }
  while (i_ < o_.maxiter) {
    if (iterate() == Next::Exit) return;
  }
}

OuterIteration::Next OuterIteration::iterate() {
  if (X_.interrupt != nullptr) X_.interrupt->poll();
  if (!all_finite(s_.g)) throw std::runtime_error("non-finite gradient");
  c_.recorder.record(info_, s_.eta, s_.beta, s_.g, s_.f, s_.g0n1, c_.report);

  const double gn = norm2(s_.g);
  const double rel = gn / s_.g0n1;
  if (gn <= o_.gtol || rel <= o_.relgtol) return stop(TVX_TERM_GRADIENT, true);

  const Vector* eta_y = &s_.eta;
  const Vector* beta_y = extrapolate(eta_y);
  family_.weight_terms(*eta_y, s_.y.data(), s_.w);

  const Index inner_before = info_.inner_iterations;
  const bool restarted = refresh_requested_ && i_ != 0;
  const InnerSolver::Outcome outcome =
      c_.solver.solve_direction(X_, family_, s_.w, s_.g, *beta_y, *eta_y, s_.y.data(), info_, i_,
                                refresh_requested_, s_.d, s_.Xd);
  if (outcome.rebuilt && i_ == 0) {
    // The first row predates the initial build; it, and any rewrite of it, carry the build.
    c_.report.eigresidual = c_.solver.estimate().eigresidual;
    c_.recorder.patch_first_detail(info_.restarts, c_.report.eigresidual);
  }
  if (outcome.direct_failed) return stop(TVX_TERM_INNER_BREAKDOWN, false);

  const double inner_residual = c_.detail_requested ? newton_residual() : kNaN;
  const double dn = norm2(s_.d);
  const bool spectral = c_.solver.spectral();
  const bool no_progress =
      outcome.breakdown && (info_.inner_iterations == inner_before || !(dn > 0.0 && is_finite(dn)));
  // A breakdown that leaves d = 0 solved nothing either, whatever it counted.
  if (no_progress) {
    if (c_.stop != nullptr && spectral) return retry();
    // Nothing was solved: never let the zero direction pass as negligible.
    return stop(TVX_TERM_INNER_BREAKDOWN, false);
  }
  if (!all_finite(s_.d)) return stop(TVX_TERM_INNER_BREAKDOWN, false);

  const double beta_norm = norm2(s_.beta);
  if (c_.stop != nullptr && c_.stop->accept_negligible == 1 &&
      dn <= c_.stop->negligible_step_tol * (1.0 + beta_norm)) {
    return stop(TVX_TERM_NEGLIGIBLE_STEP, true);
  }
  if (!(s_.g.dot(s_.d) < 0.0)) return stop(TVX_TERM_INNER_BREAKDOWN, false);

  double alpha = 1.0;
  double f_new = kNaN;
  if (!line_search(*beta_y, *eta_y, alpha, f_new)) {
    if (c_.stop != nullptr && spectral) return retry();
    return stop(TVX_TERM_LINE_SEARCH_FAILED, false);
  }

  StepReport& report = c_.report;
  report.step = alpha;
  report.inner = info_.inner_iterations - inner_before;
  report.inner_residual = inner_residual;
  if (spectral) {
    const SpectralReport base = base_spectral_action(restarted, c_.solver.estimate());
    report.action = base.action;
    report.eigresidual = base.eigresidual;
  } else {
    report.action = TVX_SPECTRUM_NONE;
    report.eigresidual = kNaN;
  }

  // -g'd/2 is the Newton model's decrease: near the optimum, the gap before the step.
  if (c_.decrement_tol > 0.0 && alpha == 1.0 &&
      -0.5 * s_.g.dot(s_.d) <= c_.decrement_tol * std::fabs(s_.f)) {
    adopt(f_new);
    return stop(TVX_TERM_NEWTON_DECREMENT, true);
  }
  if (c_.stop != nullptr && c_.stop->accept_stalled == 1 && rel <= c_.stop->stalled_relgtol &&
      alpha * dn <= c_.stop->step_reltol * (1.0 + beta_norm) && !outcome.short_of_tolerance &&
      !(alpha * dn <= kContraction * previous_step_) && predictor_stalled(alpha)) {
    adopt(f_new);
    return stop(TVX_TERM_STALLED_STEP, true);
  }

  bool correction_failed = false;
  if (spectral) {
    // The drift test needs the weights at the accepted point; w is free again.
    family_.weight_terms(s_.eta_new, s_.y.data(), s_.w);
    const SpectralReport maintained = maintain_preconditioner(
        X_, s_.w, o_, c_.solver.estimate(), c_.solver.lanczos(), info_, restarted,
        outcome.breakdown, refresh_requested_, correction_failed);
    report.action = maintained.action;
    report.eigresidual = maintained.eigresidual;
  }

  adopt(f_new);
  previous_step_ = alpha * dn;
  if (o_.nesterov == 1) t_ = correction_failed ? 1.0 : 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * t_ * t_));

  ++i_;
  if (i_ >= o_.maxiter) return Next::Exit;
  gradient_at_beta();
  return Next::Continue;
}

// Returns the expansion point; the current point unless the extrapolated one
// does not raise the objective.
const Vector* OuterIteration::extrapolate(const Vector*& eta_y) {
  eta_y = &s_.eta;
  if (o_.nesterov != 1 || i_ < 1) return &s_.beta;
  const double mu = (t_ - 1.0) / (t_ + 1.0);
  s_.beta_y.noalias() = s_.beta + mu * (s_.beta - s_.beta_prev);
  compute_predictor(X_, s_.beta_y, s_.offset, s_.eta_y);
  const double f_y = objective(s_.eta_y, s_.beta_y);
  if (f_y > s_.f) {
    t_ = 1.0;
    return &s_.beta;
  }
  // Also taken when the comparison is unordered (NaN).
  compute_gradient(X_, family_, s_.y.data(), s_.eta_y, s_.beta_y, s_.observations, s_.g);
  s_.g_at_beta = false;
  eta_y = &s_.eta_y;
  return &s_.beta_y;
}

// ||H d + g|| / ||g|| for the report; one product with X~'.
double OuterIteration::newton_residual() {
  if (!all_finite(s_.d)) return kNaN;
  s_.observations = s_.w.cwiseProduct(s_.Xd);
  X_.multiply_transposed(s_.observations, s_.h);
  const double ridge = o_.ridge;
  const Index P = s_.h.size();
  for (Index j = X_.unpenalized(); j < P; ++j) s_.h[j] += ridge * s_.d[j];
  s_.h += s_.g;
  return norm2(s_.h) / std::max(norm2(s_.g), kSmallestNormal);
}

// The step's move of the linear predictor is as small as the step: a
// coefficient of size 1e-15 on a column of size 1e12 still moves the fit by
// O(1) while alpha ||d|| is far below step_reltol (1 + ||beta||).
bool OuterIteration::predictor_stalled(double alpha) const {
  double squares[2] = {s_.Xd.squaredNorm(), s_.eta.squaredNorm()};
  reduce_rows(X_.reduction, squares, 2);
  return alpha * std::sqrt(squares[0]) <= c_.stop->step_reltol * (1.0 + std::sqrt(squares[1]));
}

// Halving from alpha = 1; the predictor moves along Xd without a product.
// Acceptance is measured against the objective at beta, not at the expansion point.
bool OuterIteration::line_search(const Vector& beta_y, const Vector& eta_y, double& alpha,
                                 double& f_new) {
  const double bound = s_.f + kLineSearchTol * std::max(std::fabs(s_.f), 1.0);
  alpha = 1.0;
  for (int trial = 0; trial < kLineSearchTrials; ++trial) {
    s_.beta_new.noalias() = beta_y + alpha * s_.d;
    s_.eta_new.noalias() = eta_y + alpha * s_.Xd;
    f_new = family_.penalized_objective(s_.eta_new, s_.y.data(), s_.beta_new,
                                        losses_wanted_ ? &losses_new_ : nullptr);
    if (is_finite(f_new) && f_new <= bound) return true;
    alpha *= 0.5;
  }
  return false;
}

// The trial point becomes the iterate by exchanging buffers.
void OuterIteration::adopt(double f_new) {
  s_.beta_prev.swap(s_.beta);
  s_.beta.swap(s_.beta_new);
  s_.eta.swap(s_.eta_new);
  s_.f = f_new;
  c_.report.losses = losses_new_;
  s_.g_at_beta = false;
  ++info_.iterations;
}

void OuterIteration::gradient_at_beta() {
  compute_gradient(X_, family_, s_.y.data(), s_.eta, s_.beta, s_.observations, s_.g);
  s_.g_at_beta = true;
}

// Nothing is adopted; the next pass rebuilds the estimate from the same point.
OuterIteration::Next OuterIteration::retry() {
  ++i_;
  if (i_ >= o_.maxiter) return Next::Exit;
  refresh_requested_ = true;
  t_ = 1.0;
  if (!s_.g_at_beta) gradient_at_beta();
  return Next::Continue;
}

}  // namespace

void run_outer_iterations(FitContext& context) { OuterIteration(context).run(); }

void finish_fit(FitContext& c, double* coef) {
  FitState& s = c.state;
  tvx_info& info = c.info;
  const tvx_options& o = c.family.options;
  if (!s.g_at_beta) {
    compute_gradient(c.X, c.family, s.y.data(), s.eta, s.beta, s.observations, s.g);
    s.g_at_beta = true;
  }
  c.recorder.record(info, s.eta, s.beta, s.g, s.f, s.g0n1, c.report);

  // The objective at (eta, beta), from the evaluation that made them the iterate.
  info.loss = s.f;
  info.eigresidual = info.restarts > 0 ? c.solver.estimate().eigresidual : kNaN;
  finish_gradient_entries(o, s.g, s.g0n1, info);
  std::copy(s.beta.data(), s.beta.data() + s.beta.size(), coef);
}

void finish_gradient_entries(const tvx_options& o, ConstVectorRef g, double g0n1, tvx_info& info) {
  info.gradnorm = norm2(g);
  info.relgradnorm = info.gradnorm / g0n1;
  if (!is_finite(info.loss) || !is_finite(info.gradnorm)) {
    throw std::runtime_error("non-finite final objective or gradient");
  }
  if (info.gradnorm <= o.gtol || info.relgradnorm <= o.relgtol) {
    info.converged = 1;
    info.termination = TVX_TERM_GRADIENT;
  }
}

}  // namespace tavrix
