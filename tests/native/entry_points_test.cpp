// The protocol of the eight fit entry points: outputs cleared first, pointer,
// flag and dispersion checks in order, messages truncated into the caller's
// buffer, coefficients untouched on failure, and each variant's arguments
// reaching the core routine as its table says.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tavrix.h"

namespace {

// As a dispersion, NaN is a legal argument that the entry points accept, unlike the infinities,
// zero and negative values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Every argument any entry point takes.
struct Args {
  const tvx_matrix* matrix = nullptr;
  const double* y = nullptr;
  const double* beta0 = nullptr;
  const tvx_options* options = nullptr;
  const tvx_family_options* family = nullptr;
  const tvx_krylov_options* krylov = nullptr;
  const tvx_stop_options* stop = nullptr;
  double* coef = nullptr;
  tvx_info* info = nullptr;
  // The plain variants fill trace and the logged ones fill detail. Both share capacity and count,
  // so one Args can serve any entry point.
  tvx_trace_entry* trace = nullptr;
  tvx_trace_detail* detail = nullptr;
  std::int64_t capacity = 0;
  std::int64_t* count = nullptr;
  char* message = nullptr;
  size_t message_size = 0;
  std::uint32_t intercept = 0, penalize = 1;
  double* loglik = nullptr;
  double dispersion = kNaN;
  double* objective = nullptr;
};

// Pairs an adapter with the facts the tests need to choose their expectations. The name is more
// than a label: the pass-through test derives further traits from it.
struct EntryPoint {
  const char* name;
  // A plain function pointer, so the adapters must be lambdas without captures and take everything
  // from Args.
  int (*call)(const Args&);
  // needs_krylov means that a null Krylov record is an error, not merely that the function has
  // such a parameter: most variants accept the record but allow null.
  bool needs_krylov, takes_count, takes_flags, takes_dispersion;
};

// The booleans follow the order needs_krylov, takes_count, takes_flags, takes_dispersion. A new
// entry point also needs a look at the name comparisons in EachVariantPassesItsArgumentsThrough.
const EntryPoint kEntryPoints[] = {
    {"tvx_fit",
     [](const Args& a) {
       return tvx_fit(a.matrix, a.y, a.beta0, a.options, a.coef, a.info, a.message,
                      a.message_size);
     },
     false, false, false, false},
    {"tvx_fit_krylov",
     [](const Args& a) {
       return tvx_fit_krylov(a.matrix, a.y, a.beta0, a.options, a.krylov, a.coef, a.info,
                             a.message, a.message_size);
     },
     true, false, false, false},
    {"tvx_fit_extended",
     [](const Args& a) {
       return tvx_fit_extended(a.matrix, a.y, a.beta0, a.options, a.krylov, a.stop, a.coef,
                               a.info, a.trace, a.capacity, a.count, a.message, a.message_size);
     },
     false, true, false, false},
    {"tvx_fit_family",
     [](const Args& a) {
       return tvx_fit_family(a.matrix, a.y, a.beta0, a.options, a.family, a.krylov, a.stop,
                             a.coef, a.info, a.trace, a.capacity, a.count, a.message,
                             a.message_size);
     },
     false, true, false, false},
    {"tvx_fit_intercept",
     [](const Args& a) {
       return tvx_fit_intercept(a.matrix, a.y, a.beta0, a.options, a.family, a.krylov, a.stop,
                                a.coef, a.info, a.trace, a.capacity, a.count, a.message,
                                a.message_size, a.intercept, a.penalize);
     },
     false, true, true, false},
    {"tvx_fit_logged",
     [](const Args& a) {
       // From here on the adapters pass a.detail where the earlier ones pass a.trace.
       return tvx_fit_logged(a.matrix, a.y, a.beta0, a.options, a.family, a.krylov, a.stop,
                             a.coef, a.info, a.detail, a.capacity, a.count, a.message,
                             a.message_size, a.intercept, a.penalize);
     },
     false, true, true, false},
    {"tvx_fit_logged_stats",
     [](const Args& a) {
       return tvx_fit_logged_stats(a.matrix, a.y, a.beta0, a.options, a.family, a.krylov,
                                   a.stop, a.coef, a.info, a.detail, a.capacity, a.count,
                                   a.message, a.message_size, a.intercept, a.penalize, a.loglik,
                                   a.dispersion);
     },
     false, true, true, true},
    {"tvx_fit_logged_metrics",
     [](const Args& a) {
       return tvx_fit_logged_metrics(a.matrix, a.y, a.beta0, a.options, a.family, a.krylov,
                                     a.stop, a.coef, a.info, a.detail, a.capacity, a.count,
                                     a.message, a.message_size, a.intercept, a.penalize,
                                     a.loglik, a.dispersion, a.objective);
     },
     false, true, true, true},
};

// Negative binomial with ridge, so that family parameters, the intercept
// flags and the solver choice all change the result.
struct Problem {
  std::int64_t n = 40, p = 3;
  std::vector<double> X, y;
  tvx_matrix matrix{};
  tvx_options options{};
  tvx_family_options family{};
  // Solver, Jacobi flag, then relative and absolute tolerance.
  tvx_krylov_options krylov{TVX_SOLVER_LSMR, 1, 1e-3, 0.0};
  tvx_stop_options stop{};

  Problem() {
    // The quadratic phase keeps the columns from being shifted copies of one another, and the
    // formula makes each run use the same data.
    for (std::int64_t k = 0; k < n * p; ++k) X.push_back(std::sin(0.37 * k * k + 1.0));
    // Responses cycle through 0, 2, 4, 1, 3: nonnegative counts, as the negative binomial family
    // needs.
    for (std::int64_t i = 0; i < n; ++i) y.push_back(static_cast<double>((i * 7) % 5));
    matrix.n = n;
    matrix.p = p;
    matrix.storage = TVX_DENSE;
    // The matrix points into this object's own X, so a copied Problem would still refer to the
    // original's data. The tests therefore build it in place and pass it by reference.
    matrix.values = X.data();
    tvx_default_options(&options);
    options.family = TVX_NEGATIVE_BINOMIAL;
    options.ridge = 0.7;
    // 30 iterations go with the 31 trace rows in Outputs; raising this alone would make the
    // capacity check reject the calls.
    options.maxiter = 30;
    tvx_default_family_options(&family);
    // Differs from the default of 1, so a variant that dropped the family record would give
    // another result.
    family.theta = 3.0;
    tvx_default_stop_options(&stop);
    // Much looser than the default of 2^-26, which lets the pass-through test tell a given stop
    // record from a null one.
    stop.step_reltol = 1e-3;
  }
};

// Outputs of one call, pre-filled with recognisable garbage.
struct Outputs {
  // At most four coefficients are in use (three columns and an intercept), so the other entries
  // must keep -5 even after a successful fit.
  std::vector<double> coef = std::vector<double>(8, -5.0);
  tvx_info info{};
  std::vector<tvx_trace_entry> trace = std::vector<tvx_trace_entry>(31);
  std::vector<tvx_trace_detail> detail = std::vector<tvx_trace_detail>(31);
  // objective is initialised from loglik, which works because loglik is declared before it.
  std::vector<double> loglik = std::vector<double>(31, -5.0), objective = loglik;
  // An arbitrary nonzero start: 0 afterwards proves the counter was cleared, and 77 proves that a
  // variant without a counter left it alone.
  std::int64_t count = 77;
  char message[64];

  Outputs() {
    std::memset(&info, 0xA5, sizeof info);
    std::memset(message, '#', sizeof message);
  }
};

// Fills in all arguments except beta0, which stays null for an automatic start. The result only
// borrows from pr and out, so both must outlive it. Tests then spoil single fields of an otherwise
// valid call.
Args full_args(Problem& pr, Outputs& out) {
  Args a;
  a.matrix = &pr.matrix;
  a.y = pr.y.data();
  a.options = &pr.options;
  a.family = &pr.family;
  a.krylov = &pr.krylov;
  a.stop = &pr.stop;
  a.coef = out.coef.data();
  a.info = &out.info;
  a.trace = out.trace.data();
  a.detail = out.detail.data();
  a.capacity = 31;
  a.count = &out.count;
  a.message = out.message;
  a.message_size = sizeof out.message;
  // Intercept on and unpenalised, the reverse of what the variants without flags use, so a lost
  // flag would show.
  a.intercept = 1;
  a.penalize = 0;
  a.loglik = out.loglik.data();
  a.dispersion = 0.5;
  a.objective = out.objective.data();
  return a;
}

// Makes the call itself, so callers must not call beforehand. The message is read from out, which
// means a.message must still point there.
void expect_failure(const EntryPoint& ep, const Args& a, const Outputs& out, const char* text) {
  EXPECT_EQ(ep.call(a), 1);
  EXPECT_STREQ(out.message, text);
  for (double v : out.coef) EXPECT_EQ(v, -5.0);
  const tvx_info zero{};
  // The summary is checked through a.info, as one case passes it as null and then there is nothing
  // to clear.
  if (a.info != nullptr) {
    EXPECT_EQ(0, std::memcmp(a.info, &zero, sizeof zero));
  }
  // Variants without a counter argument never see out.count, which still holds 77.
  if (ep.takes_count) {
    EXPECT_EQ(out.count, 0);
  }
}

TEST(EntryPoints, NullRequiredPointerFailsAfterClearingOutputs) {
  for (const EntryPoint& ep : kEntryPoints) {
    for (int which = 0; which < 6; ++which) {
      // Pointer 5 is the Krylov record, which only tvx_fit_krylov insists on.
      if (which == 5 && !ep.needs_krylov) continue;
      SCOPED_TRACE(std::string(ep.name) + " pointer " + std::to_string(which));
      // Problem and outputs are rebuilt for each case, because the checks depend on the garbage
      // values being fresh.
      Problem pr;
      Outputs out;
      Args a = full_args(pr, out);
      switch (which) {
        case 0: a.matrix = nullptr; break;
        case 1: a.y = nullptr; break;
        case 2: a.options = nullptr; break;
        case 3: a.coef = nullptr; break;
        case 4: a.info = nullptr; break;
        case 5: a.krylov = nullptr; break;
      }
      expect_failure(ep, a, out, "null required argument");
      if (which == 4) {
        // The garbage summary was not ours to clear.
        tvx_info garbage;
        std::memset(&garbage, 0xA5, sizeof garbage);
        EXPECT_EQ(0, std::memcmp(&out.info, &garbage, sizeof garbage));
      }
    }
  }
}

TEST(EntryPoints, OptionalPointersMayBeNull) {
  for (const EntryPoint& ep : kEntryPoints) {
    SCOPED_TRACE(ep.name);
    Problem pr;
    Outputs out;
    Args a = full_args(pr, out);
    a.beta0 = nullptr;
    a.family = nullptr;
    a.stop = nullptr;
    a.trace = nullptr;
    // Capacity stays at 31 although the rows and the counter are null; without a trace that
    // combination is accepted.
    a.detail = nullptr;
    a.count = nullptr;
    a.loglik = nullptr;
    a.objective = nullptr;
    if (!ep.needs_krylov) a.krylov = nullptr;
    EXPECT_EQ(ep.call(a), 0) << out.message;
    EXPECT_STREQ(out.message, "");
    // At least one iteration shows that the fit really ran and did not just return success.
    EXPECT_GE(out.info.iterations, 1);
  }
}

TEST(EntryPoints, FlagsAndDispersionAreCheckedAfterThePointers) {
  struct Case {
    std::uint32_t intercept, penalize;
    double dispersion;
    bool null_matrix;
    const char* message;  // for entry points that take the argument; "" = accepted
  };
  // Some rows break two rules at once to fix the order: flag 2 with a null matrix reports the
  // pointer, and flag 2 with dispersion -1 reports the flag. 0xFFFFFFFF checks that a flag must be
  // exactly 0 or 1, not merely nonzero.
  const Case cases[] = {
      {2, 0, 0.5, false, "intercept flags must be boolean"},
      {1, 2, 0.5, false, "intercept flags must be boolean"},
      {0xFFFFFFFFu, 0, 0.5, false, "intercept flags must be boolean"},
      {2, 0, 0.5, true, "null required argument"},
      {1, 0, kNaN, false, ""},
      {1, 0, 0.5, false, ""},
      {1, 0, 0.0, false, "dispersion must be positive and finite or NaN"},
      {1, 0, -1.0, false, "dispersion must be positive and finite or NaN"},
      {1, 0, kInf, false, "dispersion must be positive and finite or NaN"},
      {1, 0, -kInf, false, "dispersion must be positive and finite or NaN"},
      {2, 0, -1.0, false, "intercept flags must be boolean"},
  };
  for (const EntryPoint& ep : kEntryPoints) {
    if (!ep.takes_flags) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ep.name) + " " + c.message);
      Problem pr;
      Outputs out;
      Args a = full_args(pr, out);
      a.intercept = c.intercept;
      a.penalize = c.penalize;
      a.dispersion = c.dispersion;
      if (c.null_matrix) a.matrix = nullptr;
      // Whether a row tests the dispersion is read from its message, so rewording that message
      // means changing this search too.
      const bool dispersion_case = std::string(c.message).find("dispersion") != std::string::npos;
      // Variants that take flags but no dispersion never receive the bad value, so for them these
      // rows must succeed. With dispersion -1, tvx_fit_logged returns 0 while tvx_fit_logged_stats
      // returns 1.
      if (*c.message == '\0' || (dispersion_case && !ep.takes_dispersion)) {
        EXPECT_EQ(ep.call(a), 0) << out.message;
      } else {
        expect_failure(ep, a, out, c.message);
      }
    }
  }
}

TEST(EntryPoints, MessagesAreTruncatedToTheBuffer) {
  for (const EntryPoint& ep : kEntryPoints) {
    SCOPED_TRACE(ep.name);
    Problem pr;
    Outputs out;
    Args a = full_args(pr, out);
    a.y = nullptr;
    a.message_size = 8;
    EXPECT_EQ(ep.call(a), 1);
    // Eight bytes hold seven characters of "null required argument" and the terminator.
    EXPECT_STREQ(out.message, "null re");
    // The buffer really has 64 bytes, so anything written past the stated size of 8 would replace
    // a '#'.
    for (size_t k = 8; k < sizeof out.message; ++k) EXPECT_EQ(out.message[k], '#');

    Outputs untouched;
    a = full_args(pr, untouched);
    a.y = nullptr;
    // With size 0 there is no room even for a terminator, so not one byte may change.
    a.message_size = 0;
    EXPECT_EQ(ep.call(a), 1);
    for (char ch : untouched.message) EXPECT_EQ(ch, '#');

    // A null message with a nonzero size must not be written through; the status is then the only
    // report of the failure.
    a.message = nullptr;
    a.message_size = 64;
    EXPECT_EQ(ep.call(a), 1);
  }
}

TEST(EntryPoints, NumericalFailureIsStatusOneWithItsMessage) {
  Problem pr;
  // Four values serve the variants with an intercept as well. The first is finite, so it passes
  // the check on beta0, but squaring it overflows and the failure appears only when the objective
  // is evaluated.
  const std::vector<double> beta0 = {1e200, 0.0, 0.0, 0.0};
  for (const EntryPoint& ep : kEntryPoints) {
    SCOPED_TRACE(ep.name);
    pr.options.family = TVX_GAUSSIAN;
    Outputs out;
    Args a = full_args(pr, out);
    a.beta0 = beta0.data();  // the intercept-free variants read the first three
    expect_failure(ep, a, out, "non-finite initial objective or gradient");
  }
}

// Each variant calls the core routine with its own arguments and the table's
// fixed values for the rest: the results are bit-identical to that core call.
TEST(EntryPoints, EachVariantPassesItsArgumentsThrough) {
  for (const EntryPoint& ep : kEntryPoints) {
    // tvx_fit and tvx_fit_krylov have no stop parameter, so both rounds must give the same result
    // for them.
    for (const bool null_stop : {false, true}) {
      SCOPED_TRACE(std::string(ep.name) + (null_stop ? " null stop" : " stop"));
      Problem pr;
      Outputs via_entry;
      Args a = full_args(pr, via_entry);
      if (null_stop) a.stop = nullptr;
      // Stops the test at once, because comparing outputs of a failed call with a successful core
      // call would only add noise.
      ASSERT_EQ(ep.call(a), 0) << via_entry.message;

      const std::string name = ep.name;
      // These traits have no field in EntryPoint, so they are worked out from the names.
      const bool family = name != "tvx_fit" && name != "tvx_fit_krylov" && name != "tvx_fit_extended";
      const bool flags = ep.takes_flags;
      const bool logged = name.find("logged") != std::string::npos;
      const bool stop_record = name != "tvx_fit" && name != "tvx_fit_krylov";
      tvx_stop_options defaults;
      tvx_default_stop_options(&defaults);

      Outputs direct;
      // The entry points clear the summary and the counter before fitting. A direct core call has
      // to start from the same state for the byte comparison to be fair.
      std::memset(&direct.info, 0, sizeof direct.info);
      direct.count = 0;
      // Null stands for an argument the variant does not have. A null stop record in a variant
      // that has one must act like the default record, hence &defaults. Variants without flags fit
      // no intercept, and those without a dispersion pass NaN.
      tavrix::fit(pr.matrix, pr.y.data(), nullptr, pr.options, direct.coef.data(), direct.info,
                  name == "tvx_fit" ? nullptr : &pr.krylov,
                  !stop_record ? nullptr : (null_stop ? &defaults : &pr.stop),
                  stop_record && !logged ? direct.trace.data() : nullptr, 31,
                  stop_record ? &direct.count : nullptr, family ? &pr.family : nullptr,
                  flags ? true : false, flags ? false : true,
                  logged ? direct.detail.data() : nullptr,
                  ep.takes_dispersion ? direct.loglik.data() : nullptr,
                  ep.takes_dispersion ? 0.5 : kNaN,
                  name == "tvx_fit_logged_metrics" ? direct.objective.data() : nullptr);

      // All eight entries are compared, so the unused tail must also still hold -5 on both sides.
      EXPECT_EQ(0, std::memcmp(via_entry.coef.data(), direct.coef.data(), 8 * sizeof(double)));
      EXPECT_EQ(0, std::memcmp(&via_entry.info, &direct.info, sizeof(tvx_info)));
      // Variants without a counter must leave the 77 from Outputs in place.
      EXPECT_EQ(via_entry.count, stop_record ? direct.count : 77);
      // Both trace arrays are compared for every variant. One that a variant does not fill stays
      // as initialised on both sides, so a write to the wrong array would also show.
      EXPECT_EQ(0, std::memcmp(via_entry.trace.data(), direct.trace.data(),
                               31 * sizeof(tvx_trace_entry)));
      EXPECT_EQ(0, std::memcmp(via_entry.detail.data(), direct.detail.data(),
                               31 * sizeof(tvx_trace_detail)));
      EXPECT_EQ(0, std::memcmp(via_entry.loglik.data(), direct.loglik.data(), 31 * sizeof(double)));
      EXPECT_EQ(0, std::memcmp(via_entry.objective.data(), direct.objective.data(),
                               31 * sizeof(double)));
    }
  }
}

}  // namespace
