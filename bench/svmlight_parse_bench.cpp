// Reading speed of tavrix-train's svmlight reader: a text-like file of about
// 512 MB (TAVRIX_SVMLIGHT_BENCH_MB to change it) is written once to /tmp, then
// mapped and parsed into rows, and parsed and laid out by columns as the fit
// takes it. Google Benchmark reports bytes_per_second of file text per second
// of processor time: the reader is one thread, so that is the speed per core.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "readers.hpp"

namespace {

struct Generator {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// Rows of 10-70 entries over 10^6 features, tf-idf-like values with 6-8
// significant digits, 0/1 labels: the look of LIBSVM's text data sets.
void generate(const std::string& path, std::size_t target_bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  Generator g{2024};
  std::string chunk;
  std::vector<int64_t> columns;
  std::size_t written = 0;
  char number[32];
  while (written < target_bytes) {
    chunk.clear();
    for (int row = 0; row < 4096; ++row) {
      chunk += g.uniform() < 0.5 ? "1" : "0";
      const int count = 10 + static_cast<int>(g.next() % 61);
      columns.clear();
      for (int k = 0; k < count; ++k) {
        const double u = g.uniform();
        columns.push_back(1 + static_cast<int64_t>(u * u * 1e6));
      }
      std::sort(columns.begin(), columns.end());
      columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
      for (const int64_t column : columns) {
        chunk += ' ';
        chunk.append(number, std::to_chars(number, number + sizeof number, column).ptr);
        chunk += ':';
        const double value = 0.001 + 0.4 * g.uniform();
        chunk.append(number, std::to_chars(number, number + sizeof number, value,
                                           std::chars_format::general, 7)
                                 .ptr);
      }
      chunk += '\n';
    }
    std::fwrite(chunk.data(), 1, chunk.size(), out);
    written += chunk.size();
  }
  std::fclose(out);
}

const std::string& bench_file() {
  static const std::string path = [] {
    const char* mb = std::getenv("TAVRIX_SVMLIGHT_BENCH_MB");
    const std::size_t bytes = static_cast<std::size_t>(mb ? std::atol(mb) : 512) << 20;
    const std::string file = "/tmp/tavrix_svmlight_bench_" + std::to_string(bytes >> 20) + ".svm";
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || static_cast<std::size_t>(st.st_size) < bytes) {
      generate(file, bytes);
    }
    return file;
  }();
  return path;
}

void BM_ParseRows(benchmark::State& state) {
  const std::string& path = bench_file();
  std::size_t bytes = 0;
  int64_t entries = 0;
  for (auto _ : state) {
    const tavrix_cli::InputFile input(path);
    const tavrix_cli::SparseRows rows =
        tavrix_cli::read_svmlight(input.begin(), input.end(), path, tavrix_cli::LabelRule::binary);
    bytes = input.size();
    entries = static_cast<int64_t>(rows.values.size());
    benchmark::DoNotOptimize(rows.values.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_ParseRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParseToColumns(benchmark::State& state) {
  const std::string& path = bench_file();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const tavrix_cli::InputFile input(path);
    const tavrix_cli::SparseColumns columns = tavrix_cli::to_columns(
        tavrix_cli::read_svmlight(input.begin(), input.end(), path, tavrix_cli::LabelRule::binary));
    bytes = input.size();
    benchmark::DoNotOptimize(columns.values.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ParseToColumns)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
