// The row-split dense Gram and the dense X u, X' v of large designs: against
// long-double sums written here, bit for bit across thread counts (and inside a
// caller's parallel region), with the caller's scratch reused as it is sized.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "design/dense_products.h"
#include "design/design_matrix.h"
#include "design/split_gram.h"

namespace {

using tavrix::DesignMatrix;
using tavrix::Index;
using tavrix::Matrix;
using tavrix::Vector;

bool same_bits(const double* a, const double* b, Index count) {
  return std::memcmp(a, b, static_cast<std::size_t>(count) * sizeof(double)) == 0;
}

struct Dense {
  std::vector<double> values;
  tvx_matrix descriptor{};
  Dense(Index n, Index p, unsigned seed) : values(static_cast<std::size_t>(n * p)) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    for (double& x : values) x = value(rng);
    descriptor.n = n;
    descriptor.p = p;
    descriptor.storage = TVX_DENSE;
    descriptor.values = values.data();
  }
  double x(const DesignMatrix& X, Index i, Index j) const {
    if (X.intercept) {
      if (j == 0) return 1.0;
      --j;
    }
    return values[static_cast<std::size_t>(i + j * descriptor.n)];
  }
};

enum class Weights { Random, WithZeros, EqualOne, EqualOther, SomeNegative };

Vector make_weights(Index n, Weights kind, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.01, 0.25);
  Vector w(n);
  for (Index i = 0; i < n; ++i) w[i] = u(rng);
  if (kind == Weights::WithZeros) {
    for (Index i = 0; i < n; i += 7) w[i] = 0.0;
  }
  if (kind == Weights::SomeNegative) {
    for (Index i = 0; i < n; i += 5) w[i] = -w[i];
  }
  if (kind == Weights::EqualOne) w.setOnes();
  if (kind == Weights::EqualOther) w.setConstant(2.5);
  return w;
}

// |G - reference| within 1e-14 of the sum of absolute terms, entry by entry.
void expect_gram_close(const Dense& d, const DesignMatrix& X, const Vector& w, const Matrix& G) {
  const Index P = X.num_parameters;
  for (Index a = 0; a < P; ++a) {
    for (Index b = 0; b <= a; ++b) {
      long double ref = 0, abs_sum = 0;
      for (Index i = 0; i < X.n; ++i) {
        const long double t = static_cast<long double>(d.x(X, i, a)) * w[i] * d.x(X, i, b);
        ref += t;
        abs_sum += std::fabs(t);
      }
      ASSERT_LE(std::fabs(G(a, b) - ref), 1e-14L * abs_sum + 1e-300L) << "G(" << a << "," << b << ")";
      ASSERT_TRUE(same_bits(&G(a, b), &G(b, a), 1)) << "G(" << a << "," << b << ")";
    }
  }
}

#if defined(_OPENMP)
// Runs f with the OpenMP pool at each thread count, restoring the default.
template <class F>
void at_threads(int threads, const F& f) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
  f();
  omp_set_num_threads(before);
}
#else
template <class F>
void at_threads(int, const F& f) {
  f();
}
#endif

struct GramCase {
  const char* name;
  Index n;
  Index p;
  bool intercept;
  Weights weights;
};

// Two slots at the smallest split n; a tail of rows off the groups of four and
// slot boundaries inside copies; widths at and across the tiles' multiples.
const GramCase kGramCases[] = {
    {"two slots, intercept", 4096, 11, true, Weights::Random},
    {"ragged rows, no intercept", 3 * 4096 + 3, 12, false, Weights::Random},
    {"zero weights", 3 * 4096 + 3, 13, true, Weights::WithZeros},
    {"equal weights 1", 5001 * 2, 23, true, Weights::EqualOne},
    {"equal weights 2.5, no intercept", 5001 * 2, 1, false, Weights::EqualOther},
    {"a hundred columns", 40000 + 1, 100, true, Weights::Random},
    // Not split: the general product over the same (larger) scratch.
    {"negative weights", 3 * 4096 + 3, 13, true, Weights::SomeNegative},
    {"negative weights, one column", 10002, 1, false, Weights::SomeNegative},
};

TEST(SplitGram, MatchesLongDoubleSumsWithTheSameBitsAtAnyThreadCount) {
  for (const GramCase& c : kGramCases) {
    SCOPED_TRACE(c.name);
    const Dense d(c.n, c.p, 11);
    const DesignMatrix X(d.descriptor, c.intercept, false);
    if (!tavrix::split_gram_plan(X.n, X.num_parameters).active()) {
      GTEST_SKIP() << "no split Gram on this processor";
    }
    const Vector w = make_weights(X.n, c.weights, 12);
    const Vector w0 = w;
    Matrix G;
    at_threads(1, [&] { G = X.weighted_gram(w); });
    expect_gram_close(d, X, w, G);
    for (int threads : {2, 3, 7}) {
      Matrix H;
      at_threads(threads, [&] { H = X.weighted_gram(w); });
      EXPECT_TRUE(same_bits(G.data(), H.data(), G.size())) << threads << " threads";
    }
    // Inside a caller's parallel region every Gram runs on its own thread.
    Matrix nested[2];
#if defined(_OPENMP)
#pragma omp parallel for num_threads(2)
#endif
    for (int k = 0; k < 2; ++k) nested[k] = X.weighted_gram(w);
    for (const Matrix& H : nested) EXPECT_TRUE(same_bits(G.data(), H.data(), G.size()));
    EXPECT_TRUE(same_bits(w.data(), w0.data(), X.n));
  }
}

// The caller's G and scratch, sized once by gram_block_rows(), are reused as they are.
TEST(SplitGram, ReusesTheCallersScratch) {
  const Dense d(20000, 40, 21);
  const DesignMatrix X(d.descriptor, true, false);
  if (!tavrix::split_gram_plan(X.n, X.num_parameters).active()) {
    GTEST_SKIP() << "no split Gram on this processor";
  }
  Matrix G(X.num_parameters, X.num_parameters);
  Matrix scratch(X.gram_block_rows(), X.num_parameters);
  const double* g_data = G.data();
  const double* s_data = scratch.data();
  for (Weights kind : {Weights::Random, Weights::EqualOne}) {
    const Vector w = make_weights(X.n, kind, 22);
    X.weighted_gram(w, G, scratch);
    EXPECT_EQ(G.data(), g_data);
    EXPECT_EQ(scratch.data(), s_data);
    const Matrix fresh = X.weighted_gram(w);
    EXPECT_TRUE(same_bits(G.data(), fresh.data(), G.size()));
  }
}

// With the rows split over processes the partial Gram goes through the
// reduction once, whole, after both triangles are filled.
TEST(SplitGram, CompletesItsSumThroughTheRowReduction) {
  const Dense d(10000, 30, 31);
  DesignMatrix X(d.descriptor, true, false);
  if (!tavrix::split_gram_plan(X.n, X.num_parameters).active()) {
    GTEST_SKIP() << "no split Gram on this processor";
  }
  const Vector w = make_weights(X.n, Weights::Random, 32);
  const Matrix local = X.weighted_gram(w);
  struct Hook {
    int calls = 0;
    std::int64_t count = 0;
    Matrix other;
  } hook;
  hook.other = Matrix::Constant(X.num_parameters, X.num_parameters, 0.25);
  tavrix::RowReduction reduction;
  reduction.context = &hook;
  reduction.sum = [](double* data, std::int64_t count, void* context) {
    auto* h = static_cast<Hook*>(context);
    ++h->calls;
    h->count = count;
    for (std::int64_t k = 0; k < count; ++k) data[k] += h->other.data()[k];
  };
  X.reduction = &reduction;
  const Matrix G = X.weighted_gram(w);
  EXPECT_EQ(hook.calls, 1);
  EXPECT_EQ(hook.count, X.num_parameters * X.num_parameters);
  const Matrix expected = local + hook.other;
  EXPECT_TRUE(same_bits(G.data(), expected.data(), G.size()));
}

// X u and X' v of designs large enough for the library's own loops: within
// rounding of long-double sums, the same bits at any thread count.
TEST(DenseProducts, MatchLongDoubleSumsWithTheSameBitsAtAnyThreadCount) {
  struct Shape {
    Index n, p;
  };
  for (const Shape s : {Shape{20000 + 3, 53}, Shape{5001, 255}}) {
    SCOPED_TRACE(std::to_string(s.n) + " x " + std::to_string(s.p));
    const Dense d(s.n, s.p, 41);
    const DesignMatrix X(d.descriptor, true, false);
    ASSERT_TRUE(tavrix::own_dense_products(X.n, X.num_parameters));
    const Index P = X.num_parameters;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Vector beta(P), v(X.n);
    for (Index j = 0; j < P; ++j) beta[j] = u(rng);
    for (Index i = 0; i < X.n; ++i) v[i] = u(rng);
    Vector eta(X.n), g(P);
    at_threads(1, [&] {
      X.multiply(beta, eta);
      X.multiply_transposed(v, g);
    });
    for (Index i = 0; i < X.n; ++i) {
      long double ref = 0, abs_sum = 0;
      for (Index j = 0; j < P; ++j) {
        const long double t = static_cast<long double>(d.x(X, i, j)) * beta[j];
        ref += t;
        abs_sum += std::fabs(t);
      }
      ASSERT_LE(std::fabs(eta[i] - ref), 1e-14L * abs_sum) << "row " << i;
    }
    for (Index j = 0; j < P; ++j) {
      long double ref = 0, abs_sum = 0;
      for (Index i = 0; i < X.n; ++i) {
        const long double t = static_cast<long double>(d.x(X, i, j)) * v[i];
        ref += t;
        abs_sum += std::fabs(t);
      }
      ASSERT_LE(std::fabs(g[j] - ref), 1e-14L * abs_sum) << "column " << j;
    }
    for (int threads : {2, 3, 7}) {
      Vector eta2(X.n), g2(P);
      at_threads(threads, [&] {
        X.multiply(beta, eta2);
        X.multiply_transposed(v, g2);
      });
      EXPECT_TRUE(same_bits(eta.data(), eta2.data(), X.n)) << threads << " threads";
      EXPECT_TRUE(same_bits(g.data(), g2.data(), P)) << threads << " threads";
    }
  }
}

}  // namespace
