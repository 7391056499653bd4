// Defaults, the interface version, and the null-pointer behaviour of the
// default functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "tavrix.h"

namespace {

// The record starts as 0xAB bytes, so a field the function forgot to set would fail its comparison
// instead of passing on a lucky zero. The comparisons are exact because a default and its literal
// are the same double.
TEST(Defaults, OptionsOverwriteEveryByte) {
  tvx_options options;
  std::memset(&options, 0xAB, sizeof options);
  tvx_default_options(&options);
  EXPECT_EQ(options.family, 0);
  EXPECT_EQ(options.nesterov, 1);
  EXPECT_EQ(options.rank, 0);
  EXPECT_EQ(options.maxiter, 200);
  EXPECT_EQ(options.inner_maxiter, 100);
  EXPECT_EQ(options.krylovdim, 0);
  EXPECT_EQ(options.ridge, 0.0);
  EXPECT_EQ(options.floor, 1e-6);
  EXPECT_EQ(options.gtol, 1e-7);
  EXPECT_EQ(options.relgtol, 1e-8);
  EXPECT_EQ(options.eta_max, 0.5);
  EXPECT_EQ(options.correction_tol, 0.01);
  EXPECT_EQ(options.resid_tol, 0.5);
}

TEST(Defaults, StopOptionsAndExactStepTolerance) {
  tvx_stop_options stop;
  std::memset(&stop, 0xCD, sizeof stop);
  tvx_default_stop_options(&stop);
  EXPECT_EQ(stop.accept_negligible, 1);
  EXPECT_EQ(stop.accept_stalled, 1);
  EXPECT_EQ(stop.negligible_step_tol, 1e-14);
  EXPECT_EQ(stop.stalled_relgtol, 1e-4);
  // The step tolerance is compared by its bits. The exponent field 0x3E5 is 997, and 997 - 1023 =
  // -26 with a zero fraction, so the value is exactly 2^-26, the square root of the double machine
  // epsilon 2^-52. A rounded decimal such as 1.49e-8 would fail.
  std::uint64_t bits;
  std::memcpy(&bits, &stop.step_reltol, sizeof bits);
  EXPECT_EQ(bits, 0x3E50000000000000ull);
}

TEST(Defaults, FamilyOptions) {
  tvx_family_options fo;
  std::memset(&fo, 0xEF, sizeof fo);
  tvx_default_family_options(&fo);
  EXPECT_EQ(fo.theta, 1.0);
  EXPECT_EQ(fo.tau, 0.5);
  EXPECT_EQ(fo.smoothing, 0.1);
  EXPECT_EQ(fo.delta, 1.0);
  EXPECT_EQ(fo.nu, 4.0);
  EXPECT_EQ(fo.sigma, 1.0);
  EXPECT_EQ(fo.power, 1.5);
  EXPECT_EQ(fo.trials, nullptr);
  EXPECT_EQ(fo.trials_length, 0);
}

// The three null calls have no result to compare; they pass by returning without a crash.
TEST(Defaults, NullPointersAreIgnoredAndVersionIsOne) {
  tvx_default_options(nullptr);
  tvx_default_stop_options(nullptr);
  tvx_default_family_options(nullptr);
  EXPECT_EQ(tvx_abi_version(), 1);
}

}  // namespace
