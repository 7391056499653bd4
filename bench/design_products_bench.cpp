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
//
// BM_TextMultiply and BM_TextMultiplyTransposed time the CSC products on a
// text-like shape (5*10^4 columns, about 35 stored entries per row, column
// popularity falling as 1/rank^1.1 as word counts do) at 2*10^5, 10^6 and 4*10^6
// rows, reported as ns per stored entry, with the row blocks the library picks
// (block -1), none (0) or a given number of rows per block.
//
// With TAVRIX_BENCH_CSC=path/X.bin (a CSC file of bench/peers, e.g. the text
// problem at 2e5, 1e6 or 4e6 rows), BM_FileMultiply and BM_FileMultiplyTransposed
// time the same products on that matrix, with the library's blocks (1) or none (0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

constexpr Index kTextCols = 50000;
constexpr double kTextPerRow = 35.0;

// The text-like matrix: column j holds about n * 35 * w_j rows, w_j proportional to
// (j + 1)^-1.1 and capped at every row; rows drawn uniformly, fixed seed.
struct TextData {
  Index n = 0;
  std::vector<double> values;
  std::vector<std::int64_t> indptr;
  std::vector<std::int64_t> indices;
  tvx_matrix descriptor{};

  explicit TextData(Index count) : n(count) {
    std::vector<double> weight(static_cast<std::size_t>(kTextCols));
    double total = 0.0;
    for (Index j = 0; j < kTextCols; ++j) total += weight[j] = std::pow(j + 1.0, -1.1);
    std::mt19937_64 rng(20270101);
    std::uniform_int_distribution<std::int64_t> row(0, n - 1);
    std::uniform_real_distribution<double> coin(0.0, 1.0);
    std::vector<std::int64_t> rows;
    indptr.push_back(0);
    for (Index j = 0; j < kTextCols; ++j) {
      const double expected = std::min<double>(n, kTextPerRow * n * weight[j] / total);
      rows.clear();
      if (expected > n / 16.0) {
        // Popular words: each row with the column's probability.
        for (Index i = 0; i < n; ++i) {
          if (coin(rng) * n < expected) rows.push_back(i);
        }
      } else {
        const Index want = std::max<Index>(1, static_cast<Index>(std::llround(expected)));
        while (static_cast<Index>(rows.size()) < want) {
          while (static_cast<Index>(rows.size()) < want) rows.push_back(row(rng));
          std::sort(rows.begin(), rows.end());
          rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        }
      }
      for (std::int64_t r : rows) {
        indices.push_back(r);
        values.push_back(coin(rng) + 0.1);
      }
      indptr.push_back(static_cast<std::int64_t>(indices.size()));
    }
    descriptor.n = n;
    descriptor.p = kTextCols;
    descriptor.nnz = static_cast<Index>(indices.size());
    descriptor.storage = TVX_CSC;
    descriptor.values = values.data();
    descriptor.indptr = indptr.data();
    descriptor.indices = indices.data();
  }
};

// One text-like matrix at a time: the 4*10^6-row one alone holds 1.7 GB.
const TextData& text(Index n) {
  static std::unique_ptr<TextData> data;
  if (!data || data->n != n) {
    data.reset();
    data = std::make_unique<TextData>(n);
  }
  return *data;
}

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

// A CSC matrix read from a bench/peers file: the tag GLMX0001, storage, n, p, nnz,
// then indptr, indices and values.
struct FileData {
  std::vector<double> values;
  std::vector<std::int64_t> indptr;
  std::vector<std::int64_t> indices;
  tvx_matrix descriptor{};
  bool ok = false;

  explicit FileData(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return;
    char tag[8];
    std::int64_t head[4];
    if (std::fread(tag, 1, 8, f) == 8 && std::memcmp(tag, "GLMX0001", 8) == 0 &&
        std::fread(head, sizeof head[0], 4, f) == 4 && head[0] == TVX_CSC) {
      indptr.resize(static_cast<std::size_t>(head[2] + 1));
      indices.resize(static_cast<std::size_t>(head[3]));
      values.resize(static_cast<std::size_t>(head[3]));
      ok = std::fread(indptr.data(), 8, indptr.size(), f) == indptr.size() &&
           std::fread(indices.data(), 8, indices.size(), f) == indices.size() &&
           std::fread(values.data(), 8, values.size(), f) == values.size();
      descriptor.n = head[1];
      descriptor.p = head[2];
      descriptor.nnz = head[3];
      descriptor.storage = TVX_CSC;
      descriptor.values = values.data();
      descriptor.indptr = indptr.data();
      descriptor.indices = indices.data();
    }
    std::fclose(f);
  }
};

const FileData* file_data() {
  static const std::unique_ptr<FileData> data = [] {
    const char* path = std::getenv("TAVRIX_BENCH_CSC");
    return path != nullptr ? std::make_unique<FileData>(path) : nullptr;
  }();
  return data && data->ok ? data.get() : nullptr;
}

// state.range(0) rows, state.range(1) rows per block (-1: the library's choice, 0:
// none) and state.range(2) rows per pass (-1: the library's choice).
DesignMatrix text_design(const benchmark::State& state) {
  const TextData& d = text(state.range(0));
  DesignMatrix X(d.descriptor, false, false);
  const Index pass = state.range(2) >= 0 ? state.range(2) : tavrix::default_pass_rows();
  if (state.range(1) >= 0) {
    X.set_block_rows(state.range(1), pass);
  } else if (X.block_rows() > 0) {
    X.set_block_rows(X.block_rows(), pass);
  }
  return X;
}

void report_per_entry(benchmark::State& state, const DesignMatrix& X) {
  state.counters["block_rows"] = static_cast<double>(X.block_rows());
  state.counters["pass_rows"] = static_cast<double>(X.row_blocks().pass * X.block_rows());
  state.counters["ns_per_entry"] = benchmark::Counter(
      static_cast<double>(X.nnz) * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                             benchmark::Counter::kInvert);
}

// Times X v (or X' v when transposed) with a fixed vector, per stored entry.
void time_product(benchmark::State& state, const DesignMatrix& X, bool transposed, int seed) {
  const Vector in = filled(transposed ? X.n : X.num_parameters, seed);
  Vector out(transposed ? X.num_parameters : X.n);
  for (auto _ : state) {
    if (transposed) {
      X.multiply_transposed(in, out);
    } else {
      X.multiply(in, out);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report_per_entry(state, X);
}

void BM_TextMultiply(benchmark::State& state) { time_product(state, text_design(state), false, 6); }

void BM_TextMultiplyTransposed(benchmark::State& state) {
  time_product(state, text_design(state), true, 7);
}

// A peer CSC file (TAVRIX_BENCH_CSC); range(0) = 0 runs it over whole columns.
void time_file_product(benchmark::State& state, bool transposed, int seed) {
  const FileData* d = file_data();
  if (d == nullptr) {
    state.SkipWithError("set TAVRIX_BENCH_CSC to a CSC file of bench/peers");
    return;
  }
  DesignMatrix X(d->descriptor, false, false);
  if (state.range(0) == 0) X.set_block_rows(0);
  time_product(state, X, transposed, seed);
}

void BM_FileMultiply(benchmark::State& state) { time_file_product(state, false, 8); }

void BM_FileMultiplyTransposed(benchmark::State& state) { time_file_product(state, true, 9); }

BENCHMARK(BM_FileMultiply)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileMultiplyTransposed)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

void text_args(benchmark::internal::Benchmark* b) {
  for (Index n : {200000, 1000000, 4000000}) {
    b->Args({n, 0, -1});
    for (Index pass : {-1, 262144, 524288, 2097152}) b->Args({n, -1, pass});
    b->Args({n, 32768, 32768});
  }
}

BENCHMARK(BM_TextMultiply)->Apply(text_args)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextMultiplyTransposed)
    ->Apply(text_args)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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
