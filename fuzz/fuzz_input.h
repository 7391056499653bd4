// Reads a fuzz input front to back as a sequence of choices. An exhausted
// input reads as zero bytes, and a zero selector always means "the default",
// so short and zero-filled inputs describe sane, mostly valid calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tavrix_fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }

  std::uint64_t raw64() {
    std::uint64_t value = 0;
    for (int k = 0; k < 8; ++k) value |= static_cast<std::uint64_t>(byte()) << (8 * k);
    return value;
  }

  // A data value: mostly moderate numbers on a 1/16 grid, sometimes one of
  // the hostile values, sometimes any bit pattern at all.
  double real() {
    const std::uint8_t b = byte();
    if (b < 0xC0) return (static_cast<int>(b) - 0x40) / 16.0;  // -4 .. 7.94
    if (b == 0xFF) return from_bits(raw64());
    return special(b - 0xC0);
  }

  // An option value: 0 keeps the default, other selectors pick hostile values.
  double option(double default_value) {
    const std::uint8_t b = byte();
    if (b == 0) return default_value;
    if (b == 0xFF) return from_bits(raw64());
    if (b < 0x80) return special(b % kSpecialCount);
    return default_value * (static_cast<double>(b - 0x80) / 16.0);  // scaled default
  }

  std::int64_t option_int64(std::int64_t default_value) {
    const std::uint8_t b = byte();
    switch (b) {
      case 0: return default_value;
      case 1: return 0;
      case 2: return 1;
      case 3: return -1;
      case 4: return 2;
      case 5: return std::numeric_limits<std::int64_t>::max();
      case 6: return std::numeric_limits<std::int64_t>::min();
      case 7: return static_cast<std::int64_t>(raw64());
      default: return b - 8;  // 0 .. 247
    }
  }

  std::int32_t option_int32(std::int32_t default_value) {
    const std::uint8_t b = byte();
    switch (b) {
      case 0: return default_value;
      case 1: return -1;
      case 2: return std::numeric_limits<std::int32_t>::min();
      case 3: return std::numeric_limits<std::int32_t>::max();
      case 4: {
        std::uint32_t bits = static_cast<std::uint32_t>(raw64());
        std::int32_t value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
      }
      default: return b - 5;  // 0 .. 250
    }
  }

  static constexpr int kSpecialCount = 40;

  static double special(int index) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double table[kSpecialCount] = {
        std::numeric_limits<double>::quiet_NaN(),
        inf,
        -inf,
        0.0,
        -0.0,
        1.7976931348623157e308,
        -1.7976931348623157e308,
        2.2250738585072014e-308,
        4.9406564584124654e-324,
        -4.9406564584124654e-324,
        1e150,
        -1e150,
        1e-150,
        700.0,
        701.0,
        -700.0,
        -745.0,
        36.7,
        37.0,
        -37.0,
        1e-300,
        1.4901161193847656e-08,
        0.99999999999999989,
        1.0000000000000002,
        0.5,
        1.0,
        2.0,
        1e308,
        1e15,
        -1e15,
        1e-12,
        1e-16,
        3.0,
        10.0,
        100.0,
        -1.0,
        -2.0,
        1e6,
        -1e6,
        0.25,
    };
    return table[index % kSpecialCount];
  }

 private:
  static double from_bits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace tavrix_fuzz
