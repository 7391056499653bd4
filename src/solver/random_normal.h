// Deterministic standard normal deviates for the Lanczos start vectors:
// MT19937-64 with its standard seeding, uniforms in [0, 1), Marsaglia polar pairs.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace tavrix {

// One tempered 64-bit output as a uniform in [0, 1): rounded to the nearest
// double, scaled by 2^-64; the rounding can reach 1, which maps to the largest double below 1.
inline double uniform_from_bits(std::uint64_t bits) {
  const double u = static_cast<double>(bits) * 0x1p-64;
  return u < 1.0 ? u : 0x1.fffffffffffffp-1;
}

// A fresh generator per Lanczos run; holds no heap storage.
class NormalSource {
 public:
  explicit NormalSource(std::uint64_t seed) : engine_(seed) {}

  double uniform() { return uniform_from_bits(engine_()); }

  // Deviates come in pairs: y * f first, then the kept x * f.
  double next() {
    if (has_kept_) {
      has_kept_ = false;
      return kept_;
    }
    double x, y, s;
    do {
      x = 2.0 * uniform() - 1.0;
      y = 2.0 * uniform() - 1.0;
      s = x * x + y * y;
    } while (s > 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    kept_ = x * f;
    has_kept_ = true;
    return y * f;
  }

 private:
  std::mt19937_64 engine_;
  double kept_ = 0.0;
  bool has_kept_ = false;
};

}  // namespace tavrix
