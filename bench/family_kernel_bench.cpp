// Cost of the family passes the solver makes every outer iteration, per
// observation: the penalised objective, the gradient terms, the curvature
// weights, and all three in a row, for each of the fourteen families over
// 10^6 observations. The counter ns_per_obs is CPU nanoseconds per
// observation and pass set.
//
// Data: predictors uniform on [-3, 3] (on [0.05, 3] for the inverse link) and
// responses of each family's kind, from a fixed seed; binomial trials vary per
// observation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "family/family.h"

namespace {

using tavrix::Family;
using tavrix::Index;
using tavrix::Vector;

constexpr Index kObservations = 1000000;

enum Pass { kObjective = 0, kGradient = 1, kWeight = 2, kAll = 3 };

struct Problem {
  std::vector<double> y;
  std::vector<double> trials;
  Vector eta;
  Vector beta;
  Vector out;
};

Problem make_problem(int id) {
  std::mt19937_64 rng(20240611u + static_cast<unsigned>(id));
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Problem p;
  p.y.resize(kObservations);
  p.trials.resize(kObservations);
  p.eta.resize(kObservations);
  p.out.resize(kObservations);
  p.beta = Vector::Constant(20, 0.1);
  for (Index i = 0; i < kObservations; ++i) {
    const double u = uniform(rng);
    const double e = id == 11 ? 0.05 + 2.95 * uniform(rng) : -3.0 + 6.0 * uniform(rng);
    p.eta[i] = e;
    p.trials[i] = 1.0 + std::floor(10.0 * uniform(rng));
    switch (id) {
      case 1:
      case 2: p.y[i] = u < 0.4 ? 1.0 : 0.0; break;
      case 3:
      case 5:
      case 12: p.y[i] = std::floor(6.0 * u); break;
      case 4:
      case 10:
      case 11: p.y[i] = 0.05 + 4.0 * u; break;
      case 13: p.y[i] = std::floor(u * (p.trials[i] + 1.0)); break;
      default: p.y[i] = -2.0 + 4.0 * u; break;
    }
  }
  return p;
}

void family_pass(benchmark::State& state) {
  const int id = static_cast<int>(state.range(0));
  const auto pass = static_cast<Pass>(state.range(1));
  Problem p = make_problem(id);
  tvx_options options;
  tvx_default_options(&options);
  options.family = id;
  options.ridge = 0.5;
  tvx_family_options params;
  tvx_default_family_options(&params);
  params.trials = p.trials.data();
  params.trials_length = kObservations;
  const Family family(options, &params, true);

  for (auto _ : state) {
    if (pass == kObjective || pass == kAll) {
      benchmark::DoNotOptimize(family.penalized_objective(p.eta, p.y.data(), p.beta));
    }
    if (pass == kGradient || pass == kAll) {
      family.gradient_terms(p.eta, p.y.data(), p.out);
      benchmark::DoNotOptimize(p.out.data());
    }
    if (pass == kWeight || pass == kAll) {
      family.weight_terms(p.eta, p.y.data(), p.out);
      benchmark::DoNotOptimize(p.out.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kObservations);
  state.counters["ns_per_obs"] = benchmark::Counter(
      static_cast<double>(kObservations) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  static const char* const names[] = {"objective", "gradient", "weight", "all"};
  state.SetLabel(names[pass]);
}

BENCHMARK(family_pass)
    ->ArgNames({"family", "pass"})
    ->ArgsProduct({benchmark::CreateDenseRange(0, 13, 1), {kObjective, kGradient, kWeight, kAll}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
