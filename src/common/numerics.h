// Constants and small numeric helpers shared by every subsystem.
#pragma once

#include <Eigen/Core>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavrix {

using Index = std::int64_t;
using Vector = Eigen::VectorXd;
using Matrix = Eigen::MatrixXd;
using VectorRef = Eigen::Ref<Vector>;
using ConstVectorRef = Eigen::Ref<const Vector>;

// The bound is_finite compares against: infinity exceeds it and NaN fails every comparison, so a
// single test rejects both.
inline constexpr double kLargestFinite = 1.7976931348623157e308;
inline constexpr double kEpsilon = 2.220446049250313e-16;         // 2^-52, variance floor
inline constexpr double kWeightFloor = 1e-12;
inline constexpr double kExponentCap = 700.0;
// Serves as the tolerance when start_coefficients looks for a constant column: entries may differ
// by this much relative to the larger of 1 and their magnitudes, and a first entry no larger than
// this is passed over, as it would be a divisor.
inline constexpr double kDelta26 = 1.4901161193847656e-08;        // 2^-26
inline constexpr double kLineSearchTol = 1.7763568394002505e-15;  // 2^-49
inline constexpr double kSmallestNormal = 2.2250738585072014e-308;
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

// Finite in the library's sense: |x| <= largest double, so NaN and +-inf fail.
inline bool is_finite(double x) { return std::fabs(x) <= kLargestFinite; }

// With n = 0 this returns true without reading x, so a null pointer is fine then.
inline bool all_finite(const double* x, Index n) {
  for (Index i = 0; i < n; ++i) {
    if (!is_finite(x[i])) return false;
  }
  return true;
}

template <class Derived>
bool all_finite(const Eigen::DenseBase<Derived>& x) {
  const auto& d = x.derived();
  for (Index j = 0; j < d.cols(); ++j) {
    for (Index i = 0; i < d.rows(); ++i) {
      if (!is_finite(d(i, j))) return false;
    }
  }
  return true;
}

}  // namespace tavrix
