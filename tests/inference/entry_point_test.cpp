// The C entry point tvx_infer: output clearing, required pointers, the
// intercept flag, status codes and message truncation.
#include <gtest/gtest.h>

#include "inference/inference_fixture.h"
#include "inference/reference_family.h"

namespace inference_test {
namespace {

// A valid call whose pointers the cases below knock out one at a time.
struct EntryCall {
  Problem pb;
  std::vector<double> coef;
  std::vector<double> covariance;
  tvx_inference_info info;
  char message[128];

  EntryCall() {
    // The problem and its coefficients are produced together, with the vector returned through the
    // last argument, so their sizes agree.
    pb = family_problem(TVX_POISSON, true, 11, &coef);
    // A k by k block filled with a marker value: a test that still finds -7 in every cell knows
    // the call wrote no covariance.
    covariance.assign((pb.k() * pb.k()), -7.0);
    // Nonzero filler, so a zeroed info after a failure can only come from the call itself and not
    // from initialisation.
    std::memset(&info, 0xEE, sizeof info);
    // The buffer starts without a terminator, so the string comparisons below depend on the call
    // writing one, even for an empty message.
    std::memset(message, 'x', sizeof message);
  }
};

// The name becomes the test suffix, and the number selects the one argument that is passed as
// null.
struct NullCase {
  const char* name;
  int which;  // 0 matrix, 1 y, 2 coef, 3 options, 4 covariance, 5 info
};

class NullPointer : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullPointer, ReportsStatusOneAndTheMessage) {
  EntryCall call;
  const Design design(call.pb, TVX_DENSE);
  const tvx_options options = call.pb.options();
  const int w = GetParam().which;
  // intercept 3 as well: the pointer check comes first
  const std::int32_t status =
      tvx_infer(w == 0 ? nullptr : &design.matrix(), w == 1 ? nullptr : call.pb.y.data(),
                w == 2 ? nullptr : call.coef.data(), w == 3 ? nullptr : &options, nullptr, 3u, 0,
                kNaN, w == 4 ? nullptr : call.covariance.data(), w == 5 ? nullptr : &call.info,
                call.message, sizeof call.message);
  EXPECT_EQ(status, 1);
  EXPECT_STREQ(call.message, "null required inference argument");
  // Covariance keeps its markers on failure, unlike info, which is cleared. In case 4 the vector
  // was never passed, so this holds trivially.
  EXPECT_EQ(call.covariance, std::vector<double>(call.covariance.size(), -7.0));
  // In case 5 the call never received this struct, so it still holds the 0xEE filler and cannot be
  // expected to be zero.
  if (w != 5) {
    const tvx_inference_info zero{};
    EXPECT_EQ(std::memcmp(&call.info, &zero, sizeof zero), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Pointers, NullPointer,
                         ::testing::Values(NullCase{"matrix", 0}, NullCase{"y", 1},
                                           NullCase{"coef", 2}, NullCase{"options", 3},
                                           NullCase{"covariance", 4}, NullCase{"info", 5}),
                         [](const ::testing::TestParamInfo<NullCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(EntryPoint, InterceptFlagMustBeBoolean) {
  // 2 and 3 are the first values past the valid pair; the other two have the top bit set and would
  // be negative as signed integers. Testing only the lowest bit would accept all four.
  for (std::uint32_t flag : {2u, 3u, 0x80000000u, 0xFFFFFFFFu}) {
    EntryCall call;
    const Design design(call.pb, TVX_DENSE);
    const tvx_options options = call.pb.options();
    EXPECT_EQ(
        tvx_infer(&design.matrix(), call.pb.y.data(), call.coef.data(), &options, nullptr, flag, 0,
                  kNaN, call.covariance.data(), &call.info, call.message, sizeof call.message),
        1);
    EXPECT_STREQ(call.message, "invalid intercept flag") << flag;
    // Both fields held filler before the call, so the zeros show that info is cleared for a bad
    // flag too, not just for a null pointer.
    EXPECT_EQ(call.info.cov_type, 0);
    EXPECT_EQ(call.info.rcond, 0.0);
  }
}

// Success: status 0, an empty message, and the same outputs as the core routine.
TEST(EntryPoint, SuccessMatchesCoreRoutine) {
  EntryCall call;
  const Design design(call.pb, TVX_CSC);
  const tvx_options options = call.pb.options();
  const tvx_family_options fam = call.pb.family_options();
  // NaN stands for no dispersion given. A real number here would be refused together with sandwich
  // covariance, as the next test shows.
  ASSERT_EQ(tvx_infer(&design.matrix(), call.pb.y.data(), call.coef.data(), &options, &fam, 1u,
                      TVX_COV_SANDWICH, kNaN, call.covariance.data(), &call.info, call.message,
                      sizeof call.message),
            0);
  EXPECT_STREQ(call.message, "");
  // The second run uses the same problem, storage and covariance type, so the results are compared
  // exactly, without a tolerance.
  const Outcome core = run_infer(call.pb, call.coef, TVX_CSC, TVX_COV_SANDWICH, kNaN);
  EXPECT_EQ(call.covariance, core.covariance);
  EXPECT_EQ(std::memcmp(&call.info, &core.info, sizeof core.info), 0);
  EXPECT_EQ(call.info.cov_type, TVX_COV_SANDWICH);
}

// A core failure: status 1 with its text, info zeroed, covariance left alone.
TEST(EntryPoint, CoreFailureZeroesInfoAndKeepsCovariance) {
  EntryCall call;
  const Design design(call.pb, TVX_DENSE);
  const tvx_options options = call.pb.options();
  // Pointers and flag are valid here, so the refusal has to come from the later check that rejects
  // a dispersion of 2.0 with sandwich covariance.
  EXPECT_EQ(tvx_infer(&design.matrix(), call.pb.y.data(), call.coef.data(), &options, nullptr, 1u,
                      TVX_COV_SANDWICH, 2.0, call.covariance.data(), &call.info, call.message,
                      sizeof call.message),
            1);
  EXPECT_STREQ(call.message, "dispersion is not used by sandwich covariance");
  const tvx_inference_info zero{};
  EXPECT_EQ(std::memcmp(&call.info, &zero, sizeof zero), 0);
  EXPECT_EQ(call.covariance, std::vector<double>(call.covariance.size(), -7.0));
}

TEST(EntryPoint, MessageBufferHandling) {
  EntryCall call;
  const tvx_options options = call.pb.options();

  char small[8];
  std::memset(small, 'x', sizeof small);
  // A null matrix is the simplest way to get a known, long message; the calls below vary only the
  // buffer and its length.
  EXPECT_EQ(tvx_infer(nullptr, call.pb.y.data(), call.coef.data(), &options, nullptr, 0u, 0, kNaN,
                      call.covariance.data(), &call.info, small, sizeof small),
            1);
  EXPECT_EQ(std::string(small), "null re");  // 7 characters and the terminator

  char untouched[4] = {'a', 'b', 'c', 'd'};
  // With length 0 not even a terminator may be written, although the pointer is valid.
  EXPECT_EQ(tvx_infer(nullptr, call.pb.y.data(), call.coef.data(), &options, nullptr, 0u, 0, kNaN,
                      call.covariance.data(), &call.info, untouched, 0),
            1);
  // The explicit length is required because these four characters have no terminator.
  EXPECT_EQ(std::string(untouched, 4), "abcd");

  char one[1] = {'z'};
  // A single byte has room for the terminator alone, so the text is cut to an empty string.
  EXPECT_EQ(tvx_infer(nullptr, call.pb.y.data(), call.coef.data(), &options, nullptr, 0u, 0, kNaN,
                      call.covariance.data(), &call.info, one, sizeof one),
            1);
  EXPECT_EQ(one[0], '\0');

  // No buffer at all: the status alone reports the failure.
  EXPECT_EQ(tvx_infer(nullptr, call.pb.y.data(), call.coef.data(), &options, nullptr, 0u, 0, kNaN,
                      call.covariance.data(), &call.info, nullptr, 64),
            1);
}

}  // namespace
}  // namespace inference_test
