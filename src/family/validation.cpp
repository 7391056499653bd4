// Checks of the family id, its parameters and the responses, in a fixed order.
#include <cstdint>
#include <stdexcept>

#include "family/family.h"

namespace tavrix {

namespace {

// Rejects a family id, parameter set or response outside the accepted ranges, throwing
// std::invalid_argument at the first failure. Parameters are tested whether or not the chosen
// family uses them. The length of trials is settled before the responses, because the binomial
// loop reads trials(i) for each row.
bool positive_scale(double x) { return is_finite(x) && x > 0.0; }

[[noreturn]] void reject(const char* message) { throw std::invalid_argument(message); }

}  // namespace

void Family::validate_response(const double* y, Index n) const {
  // The unsigned cast turns a negative id into a huge value, so one comparison covers both ends.
  if (static_cast<std::uint32_t>(options.family) > 13u) reject("unsupported family");

  const tvx_family_options& f = params;
  for (double scale : {f.theta, f.smoothing, f.delta, f.nu, f.sigma}) {
    if (!positive_scale(scale)) reject("model scales must be finite and positive");
  }
  if (!(is_finite(f.tau) && f.tau > 0.0 && f.tau < 1.0)) reject("tau must be in (0,1)");
  if (!(is_finite(f.power) && f.power >= 1.0 && f.power <= 2.0)) {
    reject("power must be in [1,2]");
  }
  const bool shape_ok = f.trials != nullptr ? (f.trials_length == 1 || f.trials_length == n)
                                            : f.trials_length == 0;
  if (!shape_ok) reject("trials must be scalar or length n");

  if (n <= 0) return;
  switch (options.family) {
    case 1:
    case 2:
      for (Index i = 0; i < n; ++i) {
        // The negated form also rejects NaN, for which both comparisons are false.
        if (!(y[i] == 0.0 || y[i] == 1.0)) reject("Bernoulli response must be 0 or 1");
      }
      break;
    case 3:
    case 5:
    case 12:
      for (Index i = 0; i < n; ++i) {
        // Catches NaN but lets +inf through; run_infer tests finiteness before it calls this.
        if (!(y[i] >= 0.0)) reject("response must be nonnegative");
      }
      break;
    case 4:
    case 10:
    case 11:
      for (Index i = 0; i < n; ++i) {
        if (!(y[i] > 0.0)) reject("response must be positive");
      }
      break;
    case 13:
      for (Index i = 0; i < n; ++i) {
        const double t = trials(i);
        // A fractional y such as 2.5 of 4 passes here, though log_likelihood returns NaN for it.
        if (!(is_finite(t) && t > 0.0 && y[i] >= 0.0 && y[i] <= t)) {
          reject("binomial requires positive trials and 0 <= y <= trials");
        }
      }
      break;
    default:  // 0, 6, 7, 8, 9 accept any finite response
      break;
  }
}

}  // namespace tavrix
