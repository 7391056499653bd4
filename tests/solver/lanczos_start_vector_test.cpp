// The Lanczos start vectors: MT19937-64 with its standard seeding, uniforms
// rounded to nearest and scaled by 2^-64, Marsaglia polar pairs. Checked
// against a generator written out here from the published recurrence, not the
// standard library's engine.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "solver/lanczos.h"
#include "solver/random_normal.h"
#include "spectral_fixture.h"

namespace {

using namespace spectral_test;

// MT19937-64 written out: the recurrence on 312 words and the output tempering.
class PlainMt64 {
 public:
  explicit PlainMt64(std::uint64_t seed) {
    state_[0] = seed;
    for (int i = 1; i < kWords; ++i) {
      state_[i] = 6364136223846793005ULL * (state_[i - 1] ^ (state_[i - 1] >> 62)) +
                  static_cast<std::uint64_t>(i);
    }
    next_ = kWords;
  }
  std::uint64_t operator()() {
    if (next_ == kWords) twist();
    std::uint64_t x = state_[next_++];
    x ^= (x >> 29) & 0x5555555555555555ULL;
    x ^= (x << 17) & 0x71D67FFFEDA60000ULL;
    x ^= (x << 37) & 0xFFF7EEE000000000ULL;
    x ^= x >> 43;
    return x;
  }
 private:
  static constexpr int kWords = 312;
  static constexpr int kShift = 156;
  void twist() {
    for (int i = 0; i < kWords; ++i) {
      const std::uint64_t x = (state_[i] & 0xFFFFFFFF80000000ULL) |
                              (state_[(i + 1) % kWords] & 0x7FFFFFFFULL);
      std::uint64_t xa = x >> 1;
      if (x & 1ULL) xa ^= 0xB5026F5AA96619E9ULL;
      state_[i] = state_[(i + kShift) % kWords] ^ xa;
    }
    next_ = 0;
  }
  std::uint64_t state_[kWords];
  int next_;
};

// Round-to-nearest-even conversion of a 64-bit integer, done on the bits.
inline double nearest_double(std::uint64_t x) {
  int width = 0;
  for (std::uint64_t y = x; y != 0; y >>= 1) ++width;
  if (width <= 53) return static_cast<double>(static_cast<std::int64_t>(x));
  const int dropped = width - 53;
  std::uint64_t mantissa = x >> dropped;
  const std::uint64_t rest = x & ((1ULL << dropped) - 1);
  const std::uint64_t half = 1ULL << (dropped - 1);
  if (rest > half || (rest == half && (mantissa & 1ULL))) ++mantissa;
  return std::ldexp(static_cast<double>(static_cast<std::int64_t>(mantissa)), dropped);
}

inline double plain_uniform(PlainMt64& mt) {
  const double u = std::ldexp(nearest_double(mt()), -64);
  return u == 1.0 ? std::nextafter(1.0, 0.0) : u;
}

// Marsaglia's polar method: y*f first, x*f on the next request.
class PlainPolar {
 public:
  explicit PlainPolar(std::uint64_t seed) : mt_(seed) {}
  double operator()() {
    if (have_) { have_ = false; return kept_; }
    for (;;) {
      const double x = 2.0 * plain_uniform(mt_) - 1.0;
      const double y = 2.0 * plain_uniform(mt_) - 1.0;
      const double s = x * x + y * y;
      if (s > 1.0 || s == 0.0) continue;
      const double f = std::sqrt(-2.0 * std::log(s) / s);
      kept_ = x * f;
      have_ = true;
      return y * f;
    }
  }
 private:
  PlainMt64 mt_;
  double kept_ = 0.0;
  bool have_ = false;
};

TEST(LanczosStartVector, PlainReferenceMatchesThePublishedCheckValue) {
  // The 10000th output from the default seed 5489 is the standard's check value.
  PlainMt64 mt(5489);
  std::uint64_t x = 0;
  for (int i = 0; i < 10000; ++i) x = mt();
  EXPECT_EQ(x, 9981545732273789042ULL);
}

TEST(LanczosStartVector, PinnedDeviatesForTheFirstSeedsOfABuild) {
  // Computed once with the plain reference above; seeds 7920 (outer iteration
  // 0) and 7927 (the first attempt of a rebuild at iteration 7).
  struct Case {
    std::uint64_t seed;
    std::vector<double> normals;
  };
  const Case cases[] = {
      {7920,
       {-0.63814407093044334, -0.53830048812167985, 1.8482283801350752, 0.77273352661134709,
        1.373969598244541, 0.4467366598478148}},
      {7927,
       {1.284316284372675, 0.63461111215174515, 1.2299149299097583, 1.1087133107744429,
        0.27752813705591634, 0.5420549595303813}},
  };
  for (const Case& c : cases) {
    tavrix::NormalSource source(c.seed);
    for (std::size_t i = 0; i < c.normals.size(); ++i) {
      EXPECT_EQ(source.next(), c.normals[i]) << "seed " << c.seed << " deviate " << i;
    }
  }
}

TEST(LanczosStartVector, LongRunsAgreeWithThePlainReference) {
  // Long enough to pass several state refills and many polar rejections.
  for (std::uint64_t seed : {0ULL, 1ULL, 7920ULL, 15846ULL, 23765ULL, ~0ULL}) {
    tavrix::NormalSource source(seed);
    PlainPolar reference(seed);
    for (int i = 0; i < 2000; ++i) {
      const double a = source.next();
      const double b = reference();
      ASSERT_EQ(a, b) << "seed " << seed << " deviate " << i;
    }
  }
}

TEST(LanczosStartVector, UniformRoundsToNearestAndStaysBelowOne) {
  const double below_one = 0x1.fffffffffffffp-1;
  const std::uint64_t cases[] = {
      0ULL,
      1ULL,
      (1ULL << 53) + 1,        // tie: rounds to the even 2^53
      (1ULL << 54) + 2,        // tie, even mantissa stays
      (1ULL << 54) + 6,        // tie, odd mantissa rounds up
      (1ULL << 63) + 1025,     // just above a tie rounds up
      ~0ULL - 2047,            // largest value exactly below 2^64
      ~0ULL - 1024,            // just below the top tie rounds down
      ~0ULL - 1023,            // the top tie rounds up to 2^64
      ~0ULL,                   // rounds to 2^64
      4227350696526335718ULL,  // first output of seed 7920
  };
  for (std::uint64_t bits : cases) {
    const double expected = std::ldexp(nearest_double(bits), -64);
    const double got = tavrix::uniform_from_bits(bits);
    if (expected == 1.0) {
      EXPECT_EQ(got, below_one) << bits;
    } else {
      EXPECT_EQ(got, expected) << bits;
    }
    EXPECT_LT(got, 1.0) << bits;
  }
  EXPECT_EQ(tavrix::uniform_from_bits(~0ULL), below_one);
  EXPECT_EQ(tavrix::uniform_from_bits(0), 0.0);
}

TEST(LanczosStartVector, FirstBasisVectorIsTheNormalisedDeviates) {
  // The deviates fill v from its first entry; v is normalised before use.
  const Layout layout{false, true, false, 0.5};
  auto problem = make_problem(30, 12, layout, 11);
  const Index P = problem->P();
  tavrix::LanczosWorkspace ws;
  ws.allocate(problem->n(), P, 3, 0, !problem->X->sparse());
  for (std::uint64_t seed : {7920ULL, 123456789ULL}) {
    tavrix::lanczos_estimate(*problem->X, problem->w, 4, 8, layout.ridge, seed, ws);
    PlainPolar reference(seed);
    Vector v(P);
    for (Index i = 0; i < P; ++i) v[i] = reference();
    v /= v.norm();
    EXPECT_LT(max_relative_error(ws.Q.col(0), v), 4e-16) << seed;
  }
}

}  // namespace
