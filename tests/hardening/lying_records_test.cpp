// Descriptors whose counts and offsets claim more than the caller's arrays
// hold. Every array here is allocated exactly as long as the descriptor
// honestly declares (nnz values and indices, p + 1 pointers, n responses), so
// under AddressSanitizer any read past what was handed over is reported; the
// calls themselves must be refused with the validation message, by fit and
// inference alike, and leave the outputs untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tavrix.h"

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A heap block of exactly `count` elements (a separate block even when empty).
template <class T>
std::unique_ptr<T[]> exact(const std::vector<T>& content) {
  std::unique_ptr<T[]> block(new T[content.size()]);
  for (std::size_t k = 0; k < content.size(); ++k) block[k] = content[k];
  return block;
}

struct Lie {
  const char* name;
  std::int64_t n;
  std::int64_t p;
  std::int64_t nnz;                   // declared; the value and index arrays hold this many
  std::vector<std::int64_t> indptr;   // p + 1 entries
  std::vector<std::int64_t> indices;  // nnz entries
  const char* message;
};

// The honest matrix is 4 x 3 with rows {0, 2} in column 0, none in column 1
// and {1, 3} in column 2; each lie below changes one thing about it.
const Lie kLies[] = {
    {"nnz one more than the pointers cover", 4, 3, 5, {0, 2, 2, 4}, {0, 2, 1, 3, 0},
     "CSC indptr must span [0, nnz]"},
    {"nnz one fewer than the pointers cover", 4, 3, 3, {0, 2, 2, 4}, {0, 2, 1},
     "CSC indptr must span [0, nnz]"},
    {"first pointer past zero", 4, 3, 4, {1, 2, 2, 4}, {0, 2, 1, 3},
     "CSC indptr must span [0, nnz]"},
    {"middle pointer past nnz", 4, 3, 4, {0, 2, 9, 4}, {0, 2, 1, 3}, "invalid CSC indptr"},
    {"middle pointer at the largest value", 4, 3, 4, {0, kMax, 2, 4}, {0, 2, 1, 3},
     "invalid CSC indptr"},
    {"decreasing pointers", 4, 3, 4, {0, 3, 2, 4}, {0, 1, 2, 3}, "invalid CSC indptr"},
    {"negative middle pointer", 4, 3, 4, {0, -1, 2, 4}, {0, 2, 1, 3}, "invalid CSC indptr"},
    {"most negative middle pointer", 4, 3, 4, {0, 2, kMin, 4}, {0, 2, 1, 3},
     "invalid CSC indptr"},
    {"row index equal to n", 4, 3, 4, {0, 2, 2, 4}, {0, 4, 1, 3},
     "CSC rows must be sorted, unique, zero-based and in range"},
    {"row index at the largest value", 4, 3, 4, {0, 2, 2, 4}, {0, 2, 1, kMax},
     "CSC rows must be sorted, unique, zero-based and in range"},
    {"negative row index", 4, 3, 4, {0, 2, 2, 4}, {-1, 2, 1, 3},
     "CSC rows must be sorted, unique, zero-based and in range"},
    {"repeated row index", 4, 3, 4, {0, 2, 2, 4}, {0, 2, 3, 3},
     "CSC rows must be sorted, unique, zero-based and in range"},
    {"unsorted rows", 4, 3, 4, {0, 2, 2, 4}, {2, 0, 1, 3},
     "CSC rows must be sorted, unique, zero-based and in range"},
    {"no entries but pointers claim four", 4, 3, 0, {0, 2, 2, 4}, {},
     "CSC indptr must span [0, nnz]"},
    {"negative nnz", 4, 3, -4, {0, 2, 2, 4}, {}, "invalid CSC metadata"},
    {"more rows than the responses", kMax, 3, 4, {0, 2, 2, 4}, {0, 2, 1, 3},
     "matrix dimensions overflow address space"},
    {"more columns than the pointers", 4, kMax, 4, {0, 2, 2, 4}, {0, 2, 1, 3},
     "matrix dimensions overflow address space"},
};

TEST(LyingRecords, CscCountsBeyondTheArraysAreRefusedByFitAndInference) {
  for (const Lie& lie : kLies) {
    SCOPED_TRACE(lie.name);
    const std::size_t stored = lie.nnz > 0 ? static_cast<std::size_t>(lie.nnz) : 0;
    ASSERT_EQ(lie.indices.size(), stored);
    const auto indptr = exact(lie.indptr);
    const auto indices = exact(lie.indices);
    const auto values = exact(std::vector<double>(stored, 0.5));
    const auto y = exact(std::vector<double>{0.5, 1.0, 1.5, 2.0});
    tvx_matrix m{};
    m.n = lie.n;
    m.p = lie.p;
    m.nnz = lie.nnz;
    m.storage = TVX_CSC;
    m.values = values.get();
    m.indptr = indptr.get();
    m.indices = indices.get();
    tvx_options o;
    tvx_default_options(&o);

    for (const std::uint32_t intercept : {0u, 1u}) {
      const auto coef = exact(std::vector<double>(4, 7.0));
      tvx_info info;
      char message[96];
      EXPECT_EQ(tvx_fit_intercept(&m, y.get(), nullptr, &o, nullptr, nullptr, nullptr,
                                  coef.get(), &info, nullptr, 0, nullptr, message,
                                  sizeof message, intercept, 0),
                1);
      EXPECT_STREQ(message, lie.message);
      for (int j = 0; j < 4; ++j) EXPECT_EQ(coef[j], 7.0);

      const auto covariance = exact(std::vector<double>(16, 7.0));
      tvx_inference_info inference;
      EXPECT_EQ(tvx_infer(&m, y.get(), coef.get(), &o, nullptr, intercept, TVX_COV_AUTO, NAN,
                          covariance.get(), &inference, message, sizeof message),
                1);
      EXPECT_STREQ(message, lie.message);
      for (int k = 0; k < 16; ++k) EXPECT_EQ(covariance[k], 7.0);
    }
  }
}

// Lies about the length of the trials array that the library can see.
TEST(LyingRecords, TrialsShapesOtherThanOneOrNAreRefused) {
  const auto X = exact(std::vector<double>{1, 2, 3, 4});
  const auto y = exact(std::vector<double>{0, 1, 1, 0});
  tvx_matrix m{};
  m.n = 4;
  m.p = 1;
  m.storage = TVX_DENSE;
  m.values = X.get();
  tvx_options o;
  tvx_default_options(&o);
  o.family = TVX_BINOMIAL;
  struct Shape {
    std::int64_t length;
    std::size_t allocated;  // 0 with length != 0 means a null pointer
  };
  for (const Shape shape : {Shape{5, 5}, Shape{2, 2}, Shape{1, 0}, Shape{-1, 0}, Shape{kMax, 0},
                            Shape{0, 1}}) {
    SCOPED_TRACE(shape.length);
    const auto trials = exact(std::vector<double>(shape.allocated, 3.0));
    tvx_family_options f;
    tvx_default_family_options(&f);
    f.trials = shape.allocated != 0 ? trials.get() : nullptr;
    f.trials_length = shape.length;
    double coef[2] = {7.0, 7.0};
    tvx_info info;
    char message[96];
    EXPECT_EQ(tvx_fit_intercept(&m, y.get(), nullptr, &o, &f, nullptr, nullptr, coef, &info,
                                nullptr, 0, nullptr, message, sizeof message, 1, 0),
              1);
    EXPECT_STREQ(message, "trials must be scalar or length n");
    EXPECT_EQ(coef[0], 7.0);
  }
}

}  // namespace
