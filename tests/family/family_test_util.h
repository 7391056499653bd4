// Helpers shared by the family tests: building a Family from a family id and
// parameters the way the driver does.
#pragma once

#include <cmath>

#include "family/family.h"
#include "tavrix.h"

namespace tavrix_test {

inline tvx_family_options default_params() {
  tvx_family_options params;
  tvx_default_family_options(&params);
  return params;
}

inline tavrix::Family make_family(int id, const tvx_family_options& params,
                                  bool intercept_unpenalized = false, double ridge = 0.0) {
  tvx_options options;
  tvx_default_options(&options);
  options.family = id;
  options.ridge = ridge;
  return tavrix::Family(options, &params, intercept_unpenalized);
}

inline tavrix::Family make_family(int id) { return make_family(id, default_params()); }

// Standard normal distribution function, written independently of the library.
inline double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

}  // namespace tavrix_test
