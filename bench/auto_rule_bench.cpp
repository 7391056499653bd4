// Measurements behind the automatic inner-solver rule (tvx_auto_solver).
//
// Fits a spread of generated problems - dense n x P for P from 10 to 2000,
// sparse designs of several densities, logistic / Poisson / Gaussian, ridge
// 1e-2..1e2, with and without intercept, plus the peer problems at reduced
// size - with each candidate inner solver at the default stop rules, and prints
// one markdown row per (problem, solver): median wall time of the repeats,
// outer / inner iterations, products with X~ and X~', the objective's gap to
// the best one found and the time relative to the fastest solver. The machine
// is shared, so the product counts are the noise-free part of the comparison.
//
//   auto_rule_bench [--repeats N] [--only SUBSTRING] [--scale S] [--skip SETTING]
//                   [--from K]
//
// --skip leaves one setting out (the spectral one takes most of the time),
// --from starts at the K-th problem (0-based) to resume an interrupted run.
//
// A plain program (not a Google Benchmark one): each fit is seconds long and the
// candidates must be compared on identical data within one run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/fit_counting.h"
#include "solver/auto_choice.h"
#include "tavrix.h"

namespace {

struct Problem {
  std::string name;
  std::int32_t family = TVX_LOGISTIC;
  double ridge = 1.0;
  bool intercept = true;
  tvx_matrix matrix{};
  std::vector<double> values;
  std::vector<std::int64_t> indptr, indices;
  std::vector<double> y;
};

struct Setting {
  const char* name;
  std::int32_t solver;  // -1: no Krylov record
  std::int32_t nesterov;
};

const Setting kSettings[] = {
    {"spectral", -1, 1}, {"cg", TVX_SOLVER_CG, 1}, {"cg-nonest", TVX_SOLVER_CG, 0},
    {"cholesky", TVX_SOLVER_CHOLESKY, 1}, {"cholesky-nonest", TVX_SOLVER_CHOLESKY, 0}};

// Response from the linear predictor, for the three families measured.
void draw_response(Problem& pr, const std::vector<double>& eta, std::mt19937_64& rng) {
  pr.y.resize(eta.size());
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (std::size_t i = 0; i < eta.size(); ++i) {
    if (pr.family == TVX_LOGISTIC) {
      pr.y[i] = unit(rng) < 1.0 / (1.0 + std::exp(-eta[i])) ? 1.0 : 0.0;
    } else if (pr.family == TVX_POISSON) {
      std::poisson_distribution<int> draw(std::exp(std::min(eta[i], 5.0)));
      pr.y[i] = draw(rng);
    } else {
      pr.y[i] = eta[i] + noise(rng);
    }
  }
}

// Dense AR(1) columns (correlation rho between neighbours), column scales
// spread over [1/spread, spread] and nonzero column means.
void make_dense(Problem& pr, std::int64_t n, std::int64_t p, double rho, double spread,
                std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  pr.values.assign(static_cast<std::size_t>(n * p), 0.0);
  std::vector<double> previous(static_cast<std::size_t>(n));
  const double innovation = std::sqrt(1.0 - rho * rho);
  std::vector<double> eta(static_cast<std::size_t>(n), 0.0);
  for (std::int64_t j = 0; j < p; ++j) {
    const double scale = p > 1 ? std::pow(spread, 2.0 * j / (p - 1) - 1.0) : 1.0;
    const double mean = 0.5 * normal(rng);
    const double beta = normal(rng) / std::sqrt(static_cast<double>(p)) / scale;
    for (std::int64_t i = 0; i < n; ++i) {
      const double z = j == 0 ? normal(rng) : rho * previous[i] + innovation * normal(rng);
      previous[i] = z;
      const double x = scale * (z + mean);
      pr.values[static_cast<std::size_t>(j * n + i)] = x;
      eta[i] += beta * x;
    }
  }
  for (double& e : eta) e = 0.5 * e - 0.2;
  draw_response(pr, eta, rng);
  pr.matrix.n = n;
  pr.matrix.p = p;
  pr.matrix.storage = TVX_DENSE;
  pr.matrix.values = pr.values.data();
}

// Text-like sparse rows: per_row distinct columns drawn with Zipf-like
// frequencies, positive values, rows scaled to unit norm.
void make_sparse(Problem& pr, std::int64_t n, std::int64_t p, std::int64_t per_row,
                 std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> cumulative(static_cast<std::size_t>(p));
  double total = 0.0;
  for (std::int64_t j = 0; j < p; ++j) cumulative[j] = total += 1.0 / std::pow(j + 1.0, 0.8);
  std::vector<double> beta(static_cast<std::size_t>(p));
  for (double& b : beta) b = 2.0 * normal(rng);
  std::vector<std::vector<std::pair<std::int64_t, double>>> columns(static_cast<std::size_t>(p));
  std::vector<double> eta(static_cast<std::size_t>(n), 0.0);
  std::vector<std::int64_t> row;
  for (std::int64_t i = 0; i < n; ++i) {
    row.clear();
    const std::int64_t k = std::min(per_row, p);
    while (static_cast<std::int64_t>(row.size()) < k) {
      const double u = unit(rng) * total;
      const auto j = static_cast<std::int64_t>(
          std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin());
      if (std::find(row.begin(), row.end(), std::min(j, p - 1)) == row.end()) {
        row.push_back(std::min(j, p - 1));
      }
    }
    std::vector<double> v(row.size());
    double norm = 0.0;
    for (double& x : v) {
      x = 1.0 + std::floor(3.0 * unit(rng));
      norm += x * x;
    }
    norm = std::sqrt(norm);
    for (std::size_t t = 0; t < row.size(); ++t) {
      columns[row[t]].push_back({i, v[t] / norm});
      eta[i] += beta[row[t]] * v[t] / norm;
    }
  }
  pr.indptr.assign(1, 0);
  for (auto& column : columns) {
    for (auto& entry : column) {
      pr.indices.push_back(entry.first);
      pr.values.push_back(entry.second);
    }
    pr.indptr.push_back(static_cast<std::int64_t>(pr.indices.size()));
  }
  if (pr.family == TVX_POISSON) {
    for (double& e : eta) e = 0.5 * e;
  }
  draw_response(pr, eta, rng);
  pr.matrix.n = n;
  pr.matrix.p = p;
  pr.matrix.nnz = static_cast<std::int64_t>(pr.values.size());
  pr.matrix.storage = TVX_CSC;
  pr.matrix.values = pr.values.data();
  pr.matrix.indptr = pr.indptr.data();
  pr.matrix.indices = pr.indices.data();
}

const char* family_name(std::int32_t family) {
  return family == TVX_LOGISTIC ? "logit" : family == TVX_POISSON ? "poisson" : "gauss";
}

struct Run {
  bool ok = false;
  double seconds = 0.0;
  tvx_info info{};
  tavrix::ProductCounts counts;
  std::string error;
};

Run run_setting(const Problem& pr, const Setting& s, int repeats) {
  tvx_options options;
  tvx_default_options(&options);
  options.family = pr.family;
  options.ridge = pr.ridge;
  options.nesterov = s.nesterov;
  tvx_stop_options stop;
  tvx_default_stop_options(&stop);
  tvx_krylov_options krylov{s.solver, 1, tavrix::kAutoKrylovRtol, 0.0};
  const std::int64_t P = pr.matrix.p + (pr.intercept ? 1 : 0);
  std::vector<double> coef(static_cast<std::size_t>(P));
  std::vector<double> times;
  Run run;
  for (int r = 0; r < repeats; ++r) {
    tavrix::ProductCounts counts;
    const auto t0 = std::chrono::steady_clock::now();
    try {
      tavrix::fit_counting_products(pr.matrix, pr.y.data(), nullptr, options, coef.data(),
                                    run.info, s.solver >= 0 ? &krylov : nullptr, &stop, nullptr,
                                    0, nullptr, nullptr, pr.intercept, false, nullptr, nullptr,
                                    std::nan(""), nullptr, counts);
    } catch (const std::exception& e) {
      run.error = e.what();
      return run;
    }
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    run.counts = counts;
  }
  std::sort(times.begin(), times.end());
  run.seconds = times[times.size() / 2];
  run.ok = true;
  return run;
}

const char* auto_pick(const Problem& pr) {
  tvx_options options;
  tvx_default_options(&options);
  options.family = pr.family;
  options.ridge = pr.ridge;
  tvx_krylov_options krylov{};
  const std::int32_t r = tvx_auto_solver(&pr.matrix, pr.intercept ? 1u : 0u, &options, &krylov);
  if (r == 0) return "spectral";
  if (r < 0) return "invalid";
  const bool nest = options.nesterov == 1;
  if (krylov.solver == TVX_SOLVER_CHOLESKY) return nest ? "cholesky" : "cholesky-nonest";
  if (krylov.solver == TVX_SOLVER_CG) return nest ? "cg" : "cg-nonest";
  return "other";
}

const char* g_skipped = "";

void measure(Problem& pr, int repeats) {
  const std::int64_t P = pr.matrix.p + (pr.intercept ? 1 : 0);
  std::vector<Run> runs;
  std::vector<const Setting*> used;
  for (const Setting& s : kSettings) {
    // A dense P x P Gram beyond a few thousand columns is not a candidate.
    if (s.solver == TVX_SOLVER_CHOLESKY && P > 3000) continue;
    if (std::strcmp(s.name, g_skipped) == 0) continue;
    used.push_back(&s);
    runs.push_back(run_setting(pr, s, repeats));
  }
  double best_time = INFINITY, best_loss = INFINITY;
  for (const Run& r : runs) {
    if (!r.ok) continue;
    best_time = std::min(best_time, r.seconds);
    best_loss = std::min(best_loss, r.info.loss);
  }
  const char* picked = auto_pick(pr);
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const Run& r = runs[k];
    const bool is_pick = std::strcmp(picked, used[k]->name) == 0;
    if (!r.ok) {
      std::printf("| %s | %s%s | failed: %s |\n", pr.name.c_str(), used[k]->name,
                  is_pick ? " (auto)" : "", r.error.c_str());
      continue;
    }
    std::printf("| %s | %s%s | %.3f | %.2f | %lld/%lld | %lld+%lld | %.1e | %.1e |\n",
                pr.name.c_str(), used[k]->name, is_pick ? " **auto**" : "", r.seconds,
                r.seconds / best_time, static_cast<long long>(r.info.iterations),
                static_cast<long long>(r.info.inner_iterations),
                static_cast<long long>(r.counts.multiply),
                static_cast<long long>(r.counts.transposed),
                (r.info.loss - best_loss) / std::max(1.0, std::fabs(best_loss)),
                r.info.relgradnorm);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int repeats = 3;
  double scale = 1.0;
  const char* only = "";
  int first = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--scale") == 0) scale = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--skip") == 0) g_skipped = argv[i + 1];
    if (std::strcmp(argv[i], "--from") == 0) first = std::atoi(argv[i + 1]);
  }
  int index = 0;
  auto rows = [scale](double n) { return static_cast<std::int64_t>(n * scale); };
  std::printf("| problem | solver | median s | / fastest | outer/inner | X~v+X~'v | "
              "objective gap | rel. grad |\n|---|---|---|---|---|---|---|---|\n");
  std::uint64_t seed = 1;

  struct DenseCase {
    std::int32_t family;
    std::int64_t n, p;
    double ridge, rho, spread;
    bool intercept;
  };
  const DenseCase dense_cases[] = {
      // The peer problems at reduced size.
      {TVX_LOGISTIC, 100000, 100, 1.0, 0.95, 10.0, true},
      {TVX_LOGISTIC, 100000, 100, 0.0, 0.95, 10.0, true},
      {TVX_GAUSSIAN, 20000, 1000, 1.0, 0.5, 2.0, true},
      // P from 10 to 2000, three families.
      {TVX_LOGISTIC, 20000, 10, 1.0, 0.5, 10.0, true},
      {TVX_LOGISTIC, 20000, 300, 1.0, 0.5, 10.0, true},
      {TVX_LOGISTIC, 20000, 1000, 1.0, 0.5, 10.0, true},
      {TVX_LOGISTIC, 20000, 2000, 1.0, 0.5, 10.0, true},
      {TVX_POISSON, 20000, 10, 1.0, 0.5, 10.0, true},
      {TVX_POISSON, 20000, 300, 1.0, 0.5, 10.0, true},
      {TVX_POISSON, 20000, 1000, 1.0, 0.5, 10.0, true},
      {TVX_GAUSSIAN, 20000, 10, 1.0, 0.5, 10.0, true},
      {TVX_GAUSSIAN, 20000, 300, 1.0, 0.5, 10.0, true},
      {TVX_GAUSSIAN, 20000, 2000, 1.0, 0.5, 10.0, true},
      // Ridge and intercept.
      {TVX_LOGISTIC, 20000, 300, 0.01, 0.9, 10.0, false},
      {TVX_LOGISTIC, 20000, 300, 100.0, 0.9, 10.0, false},
      {TVX_LOGISTIC, 20000, 1000, 0.01, 0.9, 10.0, false},
      {TVX_LOGISTIC, 20000, 1000, 100.0, 0.9, 10.0, true},
      {TVX_POISSON, 20000, 2000, 0.01, 0.5, 10.0, true},
  };
  for (const DenseCase& c : dense_cases) {
    Problem pr;
    pr.family = c.family;
    pr.ridge = c.ridge;
    pr.intercept = c.intercept;
    char name[160];
    std::snprintf(name, sizeof name, "dense %s %lldx%lld ridge %g%s rho %g", family_name(c.family),
                  static_cast<long long>(rows(c.n)), static_cast<long long>(c.p), c.ridge,
                  c.intercept ? " +int" : "", c.rho);
    pr.name = name;
    if (pr.name.find(only) == std::string::npos || index++ < first) continue;
    make_dense(pr, rows(c.n), c.p, c.rho, c.spread, seed++);
    measure(pr, repeats);
  }

  struct SparseCase {
    std::int32_t family;
    std::int64_t n, p, per_row;
    double ridge;
    bool intercept;
  };
  const SparseCase sparse_cases[] = {
      // The peer problems at reduced size.
      {TVX_LOGISTIC, 40000, 10000, 35, 1.0, false},
      {TVX_LOGISTIC, 40000, 10000, 35, 0.01, false},
      {TVX_POISSON, 40000, 4000, 30, 1.0, true},
      // Densities from 0.1 % to 20 %, few to many columns.
      {TVX_LOGISTIC, 40000, 100, 20, 1.0, true},
      {TVX_LOGISTIC, 40000, 500, 50, 1.0, true},
      {TVX_LOGISTIC, 40000, 2000, 20, 0.01, true},
      {TVX_POISSON, 40000, 200, 10, 100.0, false},
      {TVX_GAUSSIAN, 40000, 1000, 30, 1.0, true},
      {TVX_GAUSSIAN, 40000, 20000, 10, 0.01, false},
  };
  for (const SparseCase& c : sparse_cases) {
    Problem pr;
    pr.family = c.family;
    pr.ridge = c.ridge;
    pr.intercept = c.intercept;
    char name[160];
    std::snprintf(name, sizeof name, "sparse %s %lldx%lld %lld/row ridge %g%s",
                  family_name(c.family), static_cast<long long>(rows(c.n)),
                  static_cast<long long>(c.p), static_cast<long long>(c.per_row), c.ridge,
                  c.intercept ? " +int" : "");
    pr.name = name;
    if (pr.name.find(only) == std::string::npos || index++ < first) continue;
    make_sparse(pr, rows(c.n), c.p, c.per_row, seed++);
    measure(pr, repeats);
  }
  return 0;
}
