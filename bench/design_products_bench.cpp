// Throughput of the matrix-vector products with X, as bytes the product must
// read or write per second, next to a plain streaming sum over an array of
// the same size measured in the same run: the products are memory bound, so
// the streaming rate is the ceiling to compare them with. Rates are per
// second of wall time, as a caller sees them: the transposed CSC product
// splits its columns over threads and BLAS has its own, so CPU time would
// count them twice. Run it on a quiet machine.
//
// Matrices: CSC with 10^6 rows, 10^5 columns and 2*10^7 stored entries (200
// distinct random rows per column, fixed seed); dense 10^6 x 50.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "design/design_matrix.h"

namespace {

using tavrix::DesignMatrix;
using tavrix::Index;
using tavrix::Vector;

constexpr Index kCscRows = 1000000;
constexpr Index kCscCols = 100000;
constexpr Index kPerColumn = 200;
constexpr Index kDenseRows = 1000000;
constexpr Index kDenseCols = 50;

struct CscData {
  std::vector<double> values;
  std::vector<std::int64_t> indptr;
  std::vector<std::int64_t> indices;
  tvx_matrix descriptor{};

  CscData() {
    const Index nnz = kCscCols * kPerColumn;
    values.resize(static_cast<std::size_t>(nnz));
    indices.resize(static_cast<std::size_t>(nnz));
    indptr.resize(static_cast<std::size_t>(kCscCols + 1));
    std::mt19937_64 rng(20240611);
    std::uniform_int_distribution<std::int64_t> row(0, kCscRows - 1);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<std::int64_t> rows;
    Index k = 0;
    for (Index j = 0; j < kCscCols; ++j) {
      indptr[static_cast<std::size_t>(j)] = k;
      rows.clear();
      while (static_cast<Index>(rows.size()) < kPerColumn) {
        while (static_cast<Index>(rows.size()) < kPerColumn) rows.push_back(row(rng));
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
      }
      for (std::int64_t r : rows) {
        indices[static_cast<std::size_t>(k)] = r;
        values[static_cast<std::size_t>(k)] = value(rng);
        ++k;
      }
    }
    indptr[static_cast<std::size_t>(kCscCols)] = k;
    descriptor.n = kCscRows;
    descriptor.p = kCscCols;
    descriptor.nnz = nnz;
    descriptor.storage = TVX_CSC;
    descriptor.values = values.data();
    descriptor.indptr = indptr.data();
    descriptor.indices = indices.data();
  }

  // Bytes one product touches: the stored values and row indices, the column
  // pointers, the vector it reads and the vector it writes.
  static std::int64_t bytes() {
    return 8 * (2 * kCscCols * kPerColumn + (kCscCols + 1) + kCscRows + kCscCols);
  }
};

struct DenseData {
  std::vector<double> values;
  tvx_matrix descriptor{};

  DenseData() : values(static_cast<std::size_t>(kDenseRows * kDenseCols)) {
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (double& x : values) x = value(rng);
    descriptor.n = kDenseRows;
    descriptor.p = kDenseCols;
    descriptor.storage = TVX_DENSE;
    descriptor.values = values.data();
  }

  static std::int64_t bytes() { return 8 * (kDenseRows * kDenseCols + kDenseRows + kDenseCols); }
};

const CscData& csc() {
  static const CscData data;
  return data;
}

const DenseData& dense() {
  static const DenseData data;
  return data;
}

Vector filled(Index size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vector v(size);
  for (Index i = 0; i < size; ++i) v[i] = u(rng);
  return v;
}

void BM_CscMultiply(benchmark::State& state) {
  const DesignMatrix X(csc().descriptor, false, false);
  const Vector beta = filled(X.num_parameters, 1);
  Vector eta(X.n);
  for (auto _ : state) {
    X.multiply(beta, eta);
    benchmark::DoNotOptimize(eta.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * CscData::bytes());
}

void BM_CscMultiplyTransposed(benchmark::State& state) {
  const DesignMatrix X(csc().descriptor, false, false);
  const Vector v = filled(X.n, 2);
  Vector u(X.num_parameters);
  for (auto _ : state) {
    X.multiply_transposed(v, u);
    benchmark::DoNotOptimize(u.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * CscData::bytes());
}

void BM_DenseMultiply(benchmark::State& state) {
  const DesignMatrix X(dense().descriptor, false, false);
  const Vector beta = filled(X.num_parameters, 3);
  Vector eta(X.n);
  for (auto _ : state) {
    X.multiply(beta, eta);
    benchmark::DoNotOptimize(eta.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * DenseData::bytes());
}

void BM_DenseMultiplyTransposed(benchmark::State& state) {
  const DesignMatrix X(dense().descriptor, false, false);
  const Vector v = filled(X.n, 4);
  Vector u(X.num_parameters);
  for (auto _ : state) {
    X.multiply_transposed(v, u);
    benchmark::DoNotOptimize(u.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * DenseData::bytes());
}

// The ceiling: one sequential read of an array as large as a product's traffic.
void BM_StreamingSum(benchmark::State& state) {
  const std::int64_t bytes = state.range(0);
  const Vector a = filled(bytes / 8, 5);
  for (auto _ : state) {
    double s = a.sum();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(BM_StreamingSum)
    ->Arg(CscData::bytes())
    ->Arg(DenseData::bytes())
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CscMultiply)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CscMultiplyTransposed)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseMultiply)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseMultiplyTransposed)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
