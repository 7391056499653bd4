// validate_response: every message, the order in which the checks run, and the
// responses each family accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "family_test_util.h"

namespace {

using tavrix_test::default_params;
using tavrix_test::make_family;

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN makes every ordered comparison false, so a bound check written as v <= 0 would let it
// through; the rows using it pin that scales, tau, power and trials still refuse it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The test compares these texts whole with what(), so any change of wording in the library must be
// repeated here. The text is also what tells which check fired when a row breaks several.
const char* const kUnsupported = "unsupported family";
const char* const kScales = "model scales must be finite and positive";
const char* const kTau = "tau must be in (0,1)";
const char* const kPower = "power must be in [1,2]";
const char* const kTrialsShape = "trials must be scalar or length n";
const char* const kBernoulli = "Bernoulli response must be 0 or 1";
const char* const kNonnegative = "response must be nonnegative";
const char* const kPositive = "response must be positive";
const char* const kBinomial = "binomial requires positive trials and 0 <= y <= trials";

using Edit = std::function<void(tvx_family_options&)>;

// One call of validate_response: the edit is applied to default parameters, and the size of y is
// the row count n.
struct ValidationCase {
  const char* name;
  int id;
  Edit edit;
  std::vector<double> y;
  const char* message;  // nullptr: accepted
};

// These arrays sit at namespace scope because trials() keeps only their address, and the edits run
// after cases() has returned. An array local to cases() would be dangling by then.
const double kTen[] = {10.0};
const double kZero[] = {0.0};
const double kInfinite[] = {kInf};
const double kNotANumber[] = {kNaN};
const double kPair[] = {2.0, 3.0};
const double kFive[] = {1.0, 1.0, 1.0, 1.0, 1.0};

// A callable that does nothing, since calling an empty std::function would throw
// std::bad_function_call.
Edit none() {
  return [](tvx_family_options&) {};
}
// Captures the pointer, not the values, so the array must outlive the edit. Pointer and length are
// set independently, which lets a row pair a null pointer with length 1.
Edit trials(const double* values, std::int64_t length) {
  return [values, length](tvx_family_options& p) {
    p.trials = values;
    p.trials_length = length;
  };
}
// Copies the edits into the closure, so temporaries may be passed. The comma fold applies them
// from left to right; if two set the same field, the last one wins.
template <class... Edits>
Edit all(Edits... edits) {
  return [=](tvx_family_options& p) { (edits(p), ...); };
}
// Like the setters after it, this changes one field and leaves the others at their defaults, so a
// refusal can come only from what the row names.
Edit theta(double v) {
  return [v](tvx_family_options& p) { p.theta = v; };
}
Edit smoothing(double v) {
  return [v](tvx_family_options& p) { p.smoothing = v; };
}
Edit delta(double v) {
  return [v](tvx_family_options& p) { p.delta = v; };
}
Edit nu(double v) {
  return [v](tvx_family_options& p) { p.nu = v; };
}
Edit sigma(double v) {
  return [v](tvx_family_options& p) { p.sigma = v; };
}
Edit tau(double v) {
  return [v](tvx_family_options& p) { p.tau = v; };
}
Edit power(double v) {
  return [v](tvx_family_options& p) { p.power = v; };
}

std::vector<ValidationCase> cases() {
  // Five rows make a trials array of length 2 wrong, being neither 1 nor n, while kFive matches n
  // and kTen counts as a scalar.
  const std::vector<double> five = {1, 2, 3, 4, 5};
  // Adjacent doubles around the bounds: a check that allowed even the smallest tolerance would
  // accept these and fail the row.
  const double above_one = std::nextafter(1.0, 2.0);
  const double above_two = std::nextafter(2.0, 3.0);
  const double below_one = std::nextafter(1.0, 0.0);
  // A row with several faults expects the message of the earliest check. The first has a bad id,
  // theta, tau and trials shape together, and must report the id.
  return {
      // The id is checked first, before any parameter or response.
      {"id 14 before bad parameters", 14, all(theta(0), tau(2), trials(nullptr, 3)), {-1}, kUnsupported},
      {"negative id", -1, none(), {0}, kUnsupported},
      {"id 13 accepted", 13, none(), {1}, nullptr},
      // Scales are checked for every family, read or not, and before tau.
      {"gaussian with theta 0", 0, theta(0), {0}, kScales},
      {"negative theta", 3, theta(-1), {0}, kScales},
      {"infinite smoothing", 0, smoothing(kInf), {0}, kScales},
      {"NaN delta", 0, delta(kNaN), {0}, kScales},
      {"zero nu", 0, nu(0), {0}, kScales},
      {"minus infinite sigma", 0, sigma(-kInf), {0}, kScales},
      {"bad scale before bad tau", 6, all(sigma(0), tau(0)), {0}, kScales},
      {"tiny positive scales accepted", 0,
       all(theta(1e-300), smoothing(1e-300), delta(1e-300), nu(1e-300), sigma(1e-300)), {0},
       nullptr},
      {"tau 0", 7, tau(0), {0}, kTau},
      {"tau 1", 7, tau(1), {0}, kTau},
      {"tau NaN", 0, tau(kNaN), {0}, kTau},
      {"bad tau before bad power", 0, all(tau(-0.5), power(3)), {0}, kTau},
      {"power 1 accepted", 12, power(1), {0}, nullptr},
      {"power 2 accepted", 12, power(2), {0}, nullptr},
      {"power a hair above 2", 12, power(above_two), {0}, kPower},
      {"power a hair below 1", 0, power(std::nextafter(1.0, 0.0)), {0}, kPower},
      {"power NaN", 0, power(kNaN), {0}, kPower},
      {"bad power before trials shape", 3, all(power(0), trials(kPair, 2)), five, kPower},
      // The trials shape applies to every family.
      {"poisson with two trials for five rows", 3, trials(kPair, 2), five, kTrialsShape},
      {"null trials with length 1", 3, trials(nullptr, 1), five, kTrialsShape},
      {"trials length n accepted", 3, trials(kFive, 5), five, nullptr},
      {"scalar trials accepted", 0, trials(kTen, 1), five, nullptr},
      {"trials shape before responses", 3, trials(kPair, 2), {-1, -1, -1, -1, -1}, kTrialsShape},
      // Responses.
      {"bernoulli 0.5", 1, none(), {0, 1, 0.5}, kBernoulli},
      {"bernoulli a hair above 1", 1, none(), {above_one}, kBernoulli},
      {"bernoulli a hair below 1", 1, none(), {below_one}, kBernoulli},
      {"probit 2", 2, none(), {1, 2}, kBernoulli},
      {"probit 0 and 1 accepted", 2, none(), {0, 1, 1, 0}, nullptr},
      {"poisson negative", 3, none(), {0, 1, -1e-300}, kNonnegative},
      {"negative binomial zero accepted", 5, none(), {0, 0, 3}, nullptr},
      {"negative binomial negative", 5, none(), {-2}, kNonnegative},
      {"tweedie zero accepted", 12, none(), {0, 2.5}, nullptr},
      {"tweedie negative", 12, none(), {-0.5}, kNonnegative},
      {"gamma zero", 4, none(), {1, 0}, kPositive},
      {"gaussian log zero", 10, none(), {0}, kPositive},
      {"gamma inverse negative", 11, none(), {-3}, kPositive},
      {"gamma positive accepted", 4, none(), {1e-300, 2}, nullptr},
      {"residual families take any finite response", 9, none(), {-1e300, 0, 1e300}, nullptr},
      {"gaussian takes any finite response", 0, none(), {-1e300, 1e300}, nullptr},
      {"binomial y equal to scalar trials", 13, trials(kTen, 1), {10, 0, 3.5}, nullptr},
      {"binomial y above scalar trials", 13, trials(kTen, 1), {10.5}, kBinomial},
      {"binomial zero trials", 13, trials(kZero, 1), {0}, kBinomial},
      {"binomial infinite trials", 13, trials(kInfinite, 1), {0}, kBinomial},
      {"binomial NaN trials", 13, trials(kNotANumber, 1), {0}, kBinomial},
      {"binomial without trials y 1", 13, none(), {1, 0, 0.5}, nullptr},
      {"binomial without trials y 2", 13, none(), {2}, kBinomial},
      {"binomial negative y", 13, none(), {-0.25}, kBinomial},
      {"binomial per-row trials", 13, trials(kPair, 2), {2, 2.5}, nullptr},
      {"binomial per-row trials exceeded", 13, trials(kPair, 2), {2, 3.5}, kBinomial},
  };
}

TEST(FamilyValidation, MessagesAndPrecedence) {
  // The temporary vector returned by cases() lives until the loop ends, so the reference c stays
  // valid.
  for (const ValidationCase& c : cases()) {
    SCOPED_TRACE(c.name);
    tvx_family_options params = default_params();
    c.edit(params);
    // Constructed outside the try block, so construction has to succeed even for id 14 or a NaN
    // scale; the refusal is expected from validate_response alone.
    const tavrix::Family family = make_family(c.id, params);
    const auto n = static_cast<tavrix::Index>(c.y.size());
    if (c.message == nullptr) {
      EXPECT_NO_THROW(family.validate_response(c.y.data(), n));
      continue;
    }
    try {
      family.validate_response(c.y.data(), n);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << "accepted; expected \"" << c.message << "\"";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// With no observations only the id and the parameters are checked; a trials
// array then has to have length 1 or 0.
TEST(FamilyValidation, EmptyResponseSkipsTheResponseChecks) {
  // The response pointer is null here, so with n = 0 it must not be read.
  tvx_family_options params = default_params();
  EXPECT_NO_THROW(make_family(13, params).validate_response(nullptr, 0));
  // The stored value 0.0 would be refused as a trials count if it were read; length 0 equals n, so
  // the shape passes.
  params.trials = kZero;
  params.trials_length = 0;
  EXPECT_NO_THROW(make_family(13, params).validate_response(nullptr, 0));
  // Length 2 is neither 1 nor n = 0, so the shape check throws even without rows.
  params.trials_length = 2;
  EXPECT_THROW(make_family(13, params).validate_response(nullptr, 0), std::invalid_argument);
  // Resetting drops the bad trials length, leaving tau = 1.5 as the only fault for the next call.
  params = default_params();
  params.tau = 1.5;
  EXPECT_THROW(make_family(1, params).validate_response(nullptr, 0), std::invalid_argument);
}

// A null record means the defaults, which every family accepts.
TEST(FamilyValidation, NullParametersMeanDefaults) {
  // Calls the constructor directly, because make_family always passes a non-null record.
  tvx_options options;
  tvx_default_options(&options);
  for (int id = 0; id <= 13; ++id) {
    options.family = id;
    const tavrix::Family family(options, nullptr, false);
    const tvx_family_options defaults = default_params();
    EXPECT_EQ(family.params.theta, defaults.theta);
    EXPECT_EQ(family.params.power, defaults.power);
    EXPECT_EQ(family.params.trials, nullptr);
    // A response of 1 suits every family at once: it is a valid Bernoulli value, it is positive,
    // and it does not exceed the binomial trials used when none are given.
    const double y[] = {1.0, 1.0};
    EXPECT_NO_THROW(family.validate_response(y, 2)) << id;
  }
}

}  // namespace
