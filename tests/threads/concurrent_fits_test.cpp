// Fits run from several of the caller's threads at once, on different data
// and on the same data, give the bits of the same fits run one after another;
// so do fits made from inside the caller's own OpenMP parallel region. The
// program also runs under ThreadSanitizer in the test command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include "driver/reference_glm.h"
#include "tavrix.h"

namespace {

using reference::Problem;

constexpr int kThreads = 8;

struct Job {
  Problem problem;
  bool csc = false;
  int solver = -1;  // -1: no Krylov record
  std::vector<double> weights;
};

struct Result {
  int status = -1;
  std::vector<double> coef;
  tvx_info info{};
  std::vector<double> ridge_path;  // coefficients of a three-value path
};

// Families, storages and solvers spread over the jobs; every third job has
// prior weights. Sizes are large enough that products split into parts.
std::vector<Job> make_jobs() {
  const int families[] = {1, 3, 0, 5, 1, 13, 4, 3};
  const int solvers[] = {-1, 0, 5, 3, -1, 0, 5, -1};
  std::vector<Job> jobs;
  for (int k = 0; k < kThreads; ++k) {
    Job job;
    job.problem = reference::make_problem(families[k], 3300 + 40 * k, 20, true, false, 0.5,
                                          static_cast<std::uint64_t>(60 + k));
    job.csc = k % 2 == 1;
    job.solver = solvers[k];
    if (k % 3 == 0) {
      job.weights.resize(static_cast<std::size_t>(job.problem.n));
      for (std::size_t i = 0; i < job.weights.size(); ++i) job.weights[i] = 0.5 * (i % 4);
    }
    jobs.push_back(std::move(job));
  }
  // Point the family records at the trials once; the fits only read them.
  for (Job& job : jobs) job.problem.family_options();
  return jobs;
}

Result run(const Job& job) {
  const Problem& pr = job.problem;
  tvx_options o;
  tvx_default_options(&o);
  o.family = pr.family;
  o.ridge = pr.ridge;
  o.relgtol = 1e-10;
  const tvx_krylov_options krylov{job.solver, 1, 1e-6, 0.0};
  const tvx_krylov_options* k = job.solver < 0 ? nullptr : &krylov;
  const tvx_observation_options obs{job.weights.empty() ? nullptr : job.weights.data(), nullptr,
                                    nullptr, nullptr};
  const tvx_matrix m = pr.matrix(job.csc);
  Result r;
  r.coef.assign(static_cast<std::size_t>(pr.P()), 0.0);
  char message[128] = "";
  r.status = tvx_fit_observed(&m, pr.y.data(), nullptr, &o, &pr.params, k, nullptr, &obs,
                              r.coef.data(), &r.info, nullptr, 0, nullptr, message, sizeof message,
                              1u, 0u, nullptr, std::nan(""), nullptr);
  const double ridges[] = {4.0, 1.0, 0.25};
  tvx_info infos[3];
  r.ridge_path.assign(static_cast<std::size_t>(pr.P()) * 3, 0.0);
  if (r.status == 0) {
    r.status = tvx_fit_path(&m, pr.y.data(), nullptr, &o, &pr.params, k, nullptr, &obs,
                            ridges, 3, r.ridge_path.data(), infos, message, sizeof message, 1u, 0u);
  }
  return r;
}

void expect_same_bits(const Result& a, const Result& b) {
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(std::memcmp(a.coef.data(), b.coef.data(), a.coef.size() * sizeof(double)), 0);
  EXPECT_EQ(std::memcmp(&a.info, &b.info, sizeof a.info), 0);
  EXPECT_EQ(a.ridge_path, b.ridge_path);
}

TEST(ConcurrentFits, DifferentDataMatchSerialBits) {
  std::vector<Job> jobs = make_jobs();
  std::vector<Result> serial;
  for (Job& job : jobs) serial.push_back(run(job));

  std::vector<Result> parallel(jobs.size());
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    threads.emplace_back([&, k] { parallel[k] = run(jobs[k]); });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    SCOPED_TRACE("job " + std::to_string(k));
    expect_same_bits(parallel[k], serial[k]);
  }
}

TEST(ConcurrentFits, SameDataMatchSerialBits) {
  std::vector<Job> jobs = make_jobs();
  for (const int pick : {0, 5}) {
    SCOPED_TRACE("job " + std::to_string(pick));
    Job& job = jobs[static_cast<std::size_t>(pick)];
    const Result serial = run(job);
    // Every thread reads the same caller arrays; none may write them.
    const std::vector<double> y_before = job.problem.y;
    std::vector<Result> parallel(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] { parallel[static_cast<std::size_t>(t)] = run(job); });
    }
    for (std::thread& t : threads) t.join();
    for (const Result& r : parallel) expect_same_bits(r, serial);
    EXPECT_EQ(job.problem.y, y_before);
  }
}

#if defined(_OPENMP) && !defined(__SANITIZE_THREAD__)
// A fit called from inside the caller's parallel region keeps its products on
// the calling thread and returns the serial bits. (Not under ThreadSanitizer:
// the OpenMP runtime is not instrumented and its barriers would be reported.)
TEST(ConcurrentFits, InsideCallersParallelRegion) {
  std::vector<Job> jobs = make_jobs();
  std::vector<Result> serial;
  for (Job& job : jobs) serial.push_back(run(job));
  std::vector<Result> nested(jobs.size());
  const int count = static_cast<int>(jobs.size());
#pragma omp parallel for num_threads(2) schedule(static, 1)
  for (int k = 0; k < count; ++k) nested[static_cast<std::size_t>(k)] = run(jobs[static_cast<std::size_t>(k)]);
  for (std::size_t k = 0; k < jobs.size(); ++k) {
    SCOPED_TRACE("job " + std::to_string(k));
    expect_same_bits(nested[k], serial[k]);
  }
}
#endif

}  // namespace
