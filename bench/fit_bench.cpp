// Whole fits through the core routine on three problems of realistic size:
//   sparse_logistic  100000 x 10000 CSC, 30 draws per row from a skewed column
//                    distribution (text-like), rows scaled, ridge 1;
//   dense_logistic   500000 x 100 dense, columns sharing one common factor
//                    (pairwise correlation about 0.9), ridge 1e-3;
//   sparse_poisson   200000 x 20000 CSC, 20 entries per row, ridge 0.1.
// Each fit has an unpenalised intercept and default options. Counters: outer
// and inner iterations, Lanczos builds and corrections, and the products with
// X~ (a block product with U counts one per column) and with X~'.
// Timings include OpenBLAS threads: the process CPU time is measured.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "driver/fit_counting.h"
#include "tavrix.h"

namespace {

struct Problem {
  std::int64_t n = 0, p = 0;
  int family = TVX_LOGISTIC;
  double ridge = 1.0;
  std::vector<double> values, y;
  std::vector<std::int64_t> indptr, indices;
  bool csc = true;

  tvx_matrix matrix() const {
    tvx_matrix m{};
    m.n = n;
    m.p = p;
    m.storage = csc ? TVX_CSC : TVX_DENSE;
    m.nnz = csc ? static_cast<std::int64_t>(values.size()) : 0;
    m.values = values.data();
    m.indptr = csc ? indptr.data() : nullptr;
    m.indices = csc ? indices.data() : nullptr;
    return m;
  }
};

// Rows draw their columns (a square of a uniform favours low column numbers);
// entries of each row are scaled to unit norm; laid out by column.
void sparse_design(Problem& pr, std::int64_t per_row, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<std::vector<std::int64_t>> rows_of(pr.p);
  std::vector<std::int64_t> chosen;
  for (std::int64_t i = 0; i < pr.n; ++i) {
    chosen.clear();
    for (std::int64_t k = 0; k < per_row; ++k) {
      const double u = uniform(rng);
      const auto j = static_cast<std::int64_t>(u * u * static_cast<double>(pr.p));
      bool seen = false;
      for (std::int64_t c : chosen) seen = seen || c == j;
      if (!seen) chosen.push_back(j);
    }
    for (std::int64_t j : chosen) rows_of[j].push_back(i);
  }
  std::vector<double> row_norm(pr.n, 0.0);
  for (std::int64_t j = 0; j < pr.p; ++j) {
    for (std::int64_t i : rows_of[j]) row_norm[i] += 1.0;
  }
  pr.indptr.assign(1, 0);
  for (std::int64_t j = 0; j < pr.p; ++j) {
    for (std::int64_t i : rows_of[j]) {
      pr.indices.push_back(i);
      pr.values.push_back(1.0 / std::sqrt(row_norm[i]));
    }
    pr.indptr.push_back(static_cast<std::int64_t>(pr.values.size()));
  }
}

// eta = intercept + X beta for a problem in either layout.
std::vector<double> predictor(const Problem& pr, const std::vector<double>& beta) {
  std::vector<double> eta(pr.n, beta[0]);
  for (std::int64_t j = 0; j < pr.p; ++j) {
    if (pr.csc) {
      for (std::int64_t k = pr.indptr[j]; k < pr.indptr[j + 1]; ++k) {
        eta[pr.indices[k]] += pr.values[k] * beta[j + 1];
      }
    } else {
      for (std::int64_t i = 0; i < pr.n; ++i) eta[i] += pr.values[j * pr.n + i] * beta[j + 1];
    }
  }
  return eta;
}

void responses(Problem& pr, std::mt19937_64& rng, double scale) {
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> beta(pr.p + 1);
  beta[0] = pr.family == TVX_POISSON ? 0.5 : -0.3;
  for (std::int64_t j = 1; j <= pr.p; ++j) beta[j] = scale * normal(rng);
  const std::vector<double> eta = predictor(pr, beta);
  pr.y.resize(pr.n);
  for (std::int64_t i = 0; i < pr.n; ++i) {
    if (pr.family == TVX_POISSON) {
      pr.y[i] = std::poisson_distribution<int>(std::exp(std::min(eta[i], 5.0)))(rng);
    } else {
      pr.y[i] = uniform(rng) < 1.0 / (1.0 + std::exp(-eta[i])) ? 1.0 : 0.0;
    }
  }
}

const Problem& sparse_logistic() {
  static const Problem pr = [] {
    Problem p;
    p.n = 100000;
    p.p = 10000;
    std::mt19937_64 rng(101);
    sparse_design(p, 30, rng);
    responses(p, rng, 1.5);
    return p;
  }();
  return pr;
}

const Problem& dense_logistic() {
  static const Problem pr = [] {
    Problem p;
    p.n = 500000;
    p.p = 100;
    p.csc = false;
    p.ridge = 1e-3;
    std::mt19937_64 rng(202);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> factor(p.n);
    for (double& f : factor) f = normal(rng);
    p.values.resize(p.n * p.p);
    for (std::int64_t j = 0; j < p.p; ++j) {
      for (std::int64_t i = 0; i < p.n; ++i) p.values[j * p.n + i] = factor[i] + 0.33 * normal(rng);
    }
    responses(p, rng, 0.05);
    return p;
  }();
  return pr;
}

const Problem& sparse_poisson() {
  static const Problem pr = [] {
    Problem p;
    p.n = 200000;
    p.p = 20000;
    p.family = TVX_POISSON;
    p.ridge = 0.1;
    std::mt19937_64 rng(303);
    sparse_design(p, 20, rng);
    responses(p, rng, 0.5);
    return p;
  }();
  return pr;
}

void run_fit(benchmark::State& state, const Problem& pr) {
  const tvx_matrix m = pr.matrix();
  tvx_options o;
  tvx_default_options(&o);
  o.family = pr.family;
  o.ridge = pr.ridge;
  tvx_stop_options stop;
  tvx_default_stop_options(&stop);
  std::vector<double> coef(pr.p + 1);
  tvx_info info{};
  tavrix::ProductCounts counts;
  for (auto _ : state) {
    tavrix::fit_counting_products(m, pr.y.data(), nullptr, o, coef.data(), info, nullptr, &stop,
                                  nullptr, 0, nullptr, nullptr, true, false, nullptr, nullptr,
                                  NAN, nullptr, counts);
    benchmark::DoNotOptimize(coef.data());
  }
  state.counters["outer"] = static_cast<double>(info.iterations);
  state.counters["inner"] = static_cast<double>(info.inner_iterations);
  state.counters["builds"] = static_cast<double>(info.restarts);
  state.counters["corrections"] = static_cast<double>(info.corrections);
  state.counters["X_products"] = static_cast<double>(counts.multiply);
  state.counters["Xt_products"] = static_cast<double>(counts.transposed);
  state.counters["termination"] = info.termination;
  state.counters["relgradnorm"] = info.relgradnorm;
}

void BM_sparse_logistic(benchmark::State& state) { run_fit(state, sparse_logistic()); }
void BM_dense_logistic(benchmark::State& state) { run_fit(state, dense_logistic()); }
void BM_sparse_poisson(benchmark::State& state) { run_fit(state, sparse_poisson()); }

BENCHMARK(BM_sparse_logistic)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_dense_logistic)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_sparse_poisson)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
