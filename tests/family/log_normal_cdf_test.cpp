// log Phi against values computed independently in 50-digit arithmetic
// (and agreeing with R's pnorm(x, log.p = TRUE)).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "family/family.h"

namespace {

struct Reference {
  double x;
  double log_phi;
};

TEST(LogNormalCdf, MatchesHighPrecisionReferencesOnBothPaths) {
  const double below_ten = std::nextafter(-10.0, -std::numeric_limits<double>::infinity());
  const Reference references[] = {
      {2.0, -0.02301290932896348846533617},
      {0.0, -0.6931471805599453094172321},
      {-3.0, -6.607726221510349543276077},
      {-5.0, -15.0649983939887257360837},
      {-10.0, -53.23128515051247057834703},              // last point of the erfc path
      {below_ten, -53.23128515051248851616401},           // first point of the series
      {-20.0, -203.9171553710972639368045},
      {-37.5, -707.6689893175071910661132},
      {-40.0, -804.6084420137537881666068},
      {-100.0, -5005.524208694205088626302},
      {-1000.0, -500007.8266948121843098062},
  };
  for (const Reference& r : references) {
    EXPECT_NEAR(tavrix::log_normal_cdf(r.x), r.log_phi, 1e-14 * std::fabs(r.log_phi)) << r.x;
  }
}

TEST(LogNormalCdf, UpperTailRoundsToZero) { EXPECT_EQ(tavrix::log_normal_cdf(40.0), 0.0); }

}  // namespace
