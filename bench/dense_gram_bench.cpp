// The dense weighted Gram matrix X~'WX~ of the direct solver against the
// machine's ceiling for it: one dsyrk over the whole of X. Rates are
// multiply-adds per second of processor time of the whole process (OpenBLAS's
// threads included), counting the n P (P + 1) / 2 a symmetric product needs.
// The unequal-weight cases sweep the row block of the scaled copy (its scratch
// is the argument in rows; 0 is the library's default size, which on the tall
// shape is the row-split Gram and ignores smaller ones). The one-pass floors
// X' v and X u report bytes of X per second of wall time.
//
// Shapes: the peer problems' at a quarter of their rows or fewer — 50000 x
// 1000 (`dense_gauss` has 2e5 x 1000) and 500000 x 100 (`dense_logit`), each
// with an intercept (P = p + 1). Run it on a quiet machine.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdint>
#include <random>
#include <vector>

#include "design/design_matrix.h"

namespace {

using tavrix::DesignMatrix;
using tavrix::Index;
using tavrix::Matrix;
using tavrix::Vector;

struct Dense {
  std::vector<double> values;
  tvx_matrix descriptor{};
  Dense(Index n, Index p) : values(static_cast<std::size_t>(n * p)) {
    std::mt19937_64 rng(20251216);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (double& x : values) x = value(rng);
    descriptor.n = n;
    descriptor.p = p;
    descriptor.storage = TVX_DENSE;
    descriptor.values = values.data();
  }
};

const Dense& shape(int which) {
  static const Dense wide(50000, 1000);
  static const Dense tall(500000, 100);
  return which == 0 ? wide : tall;
}

void set_rate(benchmark::State& state, Index n, Index P) {
  const double fma = static_cast<double>(n) * static_cast<double>(P) * (P + 1) / 2.0;
  state.counters["GFMA/s"] = benchmark::Counter(fma * 1e-9 * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

// The ceiling: X'X (lower triangle) by one dsyrk of depth n, X read in place.
void BM_PlainSyrk(benchmark::State& state) {
  const Dense& d = shape(static_cast<int>(state.range(0)));
  const Index n = d.descriptor.n, p = d.descriptor.p;
  Matrix G = Matrix::Zero(p, p);
  for (auto _ : state) {
    cblas_dsyrk(CblasColMajor, CblasLower, CblasTrans, static_cast<int>(p), static_cast<int>(n),
                1.0, d.values.data(), static_cast<int>(n), 0.0, G.data(), static_cast<int>(p));
    benchmark::DoNotOptimize(G.data());
  }
  set_rate(state, n, p);
}

// The memory floor: one pass over X, X' v and X u (one BLAS dgemv each, or the
// library's own loops on narrow shapes).
template <class Pass>
void time_pass(benchmark::State& state, const Pass& pass) {
  const Dense& d = shape(static_cast<int>(state.range(0)));
  const DesignMatrix X(d.descriptor, true, true);
  Vector in = Vector::Constant(X.n, 0.5), out(X.n);
  for (auto _ : state) {
    pass(X, in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["GB/s"] = benchmark::Counter(
      8e-9 * static_cast<double>(d.values.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_PassTransposed(benchmark::State& state) {
  time_pass(state, [](const DesignMatrix& X, const Vector& v, Vector& u) {
    X.multiply_transposed(v, u.head(X.num_parameters));
  });
}

void BM_PassMultiply(benchmark::State& state) {
  time_pass(state, [](const DesignMatrix& X, const Vector& beta, Vector& eta) {
    X.multiply(beta.head(X.num_parameters), eta);
  });
}

// Equal weights: the Gaussian fit's Gram (intercept included).
void BM_GramEqualWeights(benchmark::State& state) {
  const Dense& d = shape(static_cast<int>(state.range(0)));
  const DesignMatrix X(d.descriptor, true, true);
  const Vector w = Vector::Ones(X.n);
  Matrix G, scratch;
  for (auto _ : state) {
    X.weighted_gram(w, G, scratch);
    benchmark::DoNotOptimize(G.data());
  }
  set_rate(state, X.n, X.num_parameters);
}

// Positive unequal weights as a logistic Newton step has them, the same every call.
Vector newton_weights(Index n) {
  Vector w(n);
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.01, 0.25);
  for (Index i = 0; i < n; ++i) w[i] = u(rng);
  return w;
}

// Positive unequal weights (a logistic Newton step), blocks of range(1) rows.
void BM_GramScaledRows(benchmark::State& state) {
  const Dense& d = shape(static_cast<int>(state.range(0)));
  const DesignMatrix X(d.descriptor, true, true);
  const Vector w = newton_weights(X.n);
  const Index rows = state.range(1) > 0 ? state.range(1) : X.gram_block_rows();
  Matrix G, scratch(rows, X.num_parameters);
  for (auto _ : state) {
    X.weighted_gram(w, G, scratch);
    benchmark::DoNotOptimize(G.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
  set_rate(state, X.n, X.num_parameters);
}

// The one-off form (inference, the R package's statistics after a fit): its G and
// scratch are allocated and first touched by every call.
void BM_GramOneOff(benchmark::State& state) {
  const Dense& d = shape(static_cast<int>(state.range(0)));
  const DesignMatrix X(d.descriptor, true, true);
  const Vector w = newton_weights(X.n);
  for (auto _ : state) {
    const Matrix G = X.weighted_gram(w);
    benchmark::DoNotOptimize(G.data());
  }
  set_rate(state, X.n, X.num_parameters);
}

BENCHMARK(BM_PassTransposed)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassMultiply)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSyrk)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GramEqualWeights)
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GramOneOff)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GramScaledRows)
    ->ArgsProduct({{0, 1}, {256, 1024, 4096, 16384, 0}})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
