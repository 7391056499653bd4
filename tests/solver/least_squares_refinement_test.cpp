// The least-squares solvers' estimate of cond(A), the refinement gate it drives
// (CG and CR now as CGLS, LSQR and LSMR), and CG's and CR's refined step on a
// certified design: its digits, storage sized once, Xd rounded once.
#include <gtest/gtest.h>

#include <Eigen/QR>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "certified/certified_data.h"
#include "least_squares_fixture.h"
#include "solver/least_squares.h"

namespace {

using lsq_test::Index;
using lsq_test::Layout;
using lsq_test::Matrix;
using lsq_test::Problem;
using lsq_test::Vector;

bool bitwise_equal(const Vector& a, const Vector& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), sizeof(double) * static_cast<std::size_t>(a.size())) == 0;
}

// X = U diag(sigma) V' (U: n x p and V: p x p orthonormal, from QR of Gaussian
// matrices) with unit weights, no intercept, no ridge and no scaling, so that
// A = X; beta = 0 and y = U sigma^-1 make b = -g = V 1, as much along every
// singular vector as along any other.
struct Balanced {
  Matrix U, V;
  std::unique_ptr<Problem> pr;
  Balanced(Index n, const Vector& sigma, std::uint64_t seed) {
    const Index p = sigma.size();
    U = Eigen::HouseholderQR<Matrix>(lsq_test::random_matrix(n, p, 1.0, seed)).householderQ() *
        Matrix::Identity(n, p);
    V = Eigen::HouseholderQR<Matrix>(lsq_test::random_matrix(p, p, 1.0, seed + 1))
            .householderQ() *
        Matrix::Identity(p, p);
    pr = std::make_unique<Problem>(U * sigma.asDiagonal() * V.transpose(), Layout{}, seed + 2);
    pr->w.setOnes();
    pr->beta.setZero();
    pr->y = U * sigma.cwiseInverse();
    pr->refresh_gradient();
  }
};

struct Solved {
  Vector d, Xd;
  bool breakdown = false;
  double condition = 0.0;
  Index refinement_storage = 0;
  std::int64_t iterations = 0;
};

Solved solve(Problem& pr, std::int32_t solver, tavrix::LeastSquaresWorkspace& ws) {
  Solved out;
  out.d = Vector::Zero(pr.P());
  out.Xd = Vector::Zero(pr.n());
  tvx_info info{};
  out.breakdown = tavrix::solve_least_squares(*pr.X, *pr.family, pr.w, pr.eta, pr.y.data(),
                                              pr.beta, pr.g, pr.options,
                                              lsq_test::krylov(solver, false, 1e-15, 0.0), info,
                                              ws, out.d, out.Xd);
  out.condition = ws.condition;
  out.iterations = info.inner_iterations;
  out.refinement_storage = ws.acc.size() + ws.seed.size() + ws.y_previous.size();
  return out;
}

// After P iterations the Krylov space is everything: T has H's trace and T^-1
// H^-1's, so CG's and CR's estimates from their own scalars are exactly
// ||A||_F ||A^+||_F, the quantity LSQR's and LSMR's estimate aims at (a spread
// of 8 and a balanced b keep rounding out of it).
TEST(LeastSquaresCondition, FullKrylovSpaceGivesFrobeniusCondition) {
  Vector sigma(5);
  sigma << 4.0, 2.0, 1.5, 1.0, 0.5;
  Balanced problem(40, sigma, 11);
  problem.pr->options.inner_maxiter = 5;
  const double exact = std::sqrt(sigma.squaredNorm() * sigma.cwiseInverse().squaredNorm());
  for (std::int32_t solver : {TVX_SOLVER_CG, TVX_SOLVER_CR}) {
    SCOPED_TRACE(lsq_test::solver_name(solver));
    tavrix::LeastSquaresWorkspace ws(*problem.pr->X, 0.0, solver);
    const Solved s = solve(*problem.pr, solver, ws);
    EXPECT_FALSE(s.breakdown);
    EXPECT_EQ(s.iterations, 5);
    EXPECT_NEAR(s.condition, exact, 1e-10 * exact);
  }
}

// The gate at cond(A) 1e7: a design at 1e3 (estimated 3e3) never sizes the
// refinement and keeps the plain product Xd = X~d; one at 1e9 (estimated 3e9)
// is refined. Both far from the gate, whatever the kernel's rounding.
TEST(LeastSquaresCondition, GateOnCgAndCr) {
  struct Case {
    double spread;
    bool refined;
  };
  for (const Case& c : {Case{1e3, false}, Case{1e9, true}}) {
    Vector sigma(6);
    sigma << c.spread, 0.3 * c.spread, 1e-2 * c.spread, 30.0, 4.0, 1.0;
    Balanced problem(50, sigma, 21);
    for (std::int32_t solver : {TVX_SOLVER_CG, TVX_SOLVER_CR}) {
      SCOPED_TRACE(std::string(lsq_test::solver_name(solver)) + " spread " +
                   std::to_string(c.spread));
      tavrix::LeastSquaresWorkspace ws(*problem.pr->X, 0.0, solver);
      const Solved s = solve(*problem.pr, solver, ws);
      EXPECT_EQ(s.refinement_storage > 0, c.refined);
      if (!c.refined) {
        Vector image(problem.pr->n());
        problem.pr->X->multiply(s.d, image);
        EXPECT_TRUE(bitwise_equal(s.Xd, image));
      }
    }
  }
}

// The first Newton step of a Gaussian fit from beta = 0 is the least-squares
// solution itself: on Wampler's degree-5 designs (cond(A) 6e6, the estimate
// past 1e7 by its extra iterations) plain CG kept 6.4 digits under one OpenBLAS
// kernel set and 10.6 under another; refined, both solvers keep about 11.
TEST(LeastSquaresRefinement, WamplerStepByCgAndCrReachesTheCertifiedDigits) {
  for (const char* name : {"Wampler1", "Wampler3", "Wampler4"}) {
    const certified_test::Problem* wampler = nullptr;
    for (const auto& pb : certified_test::problems()) {
      if (std::strcmp(pb.name, name) == 0) wampler = &pb;
    }
    ASSERT_NE(wampler, nullptr);
    Matrix x(wampler->n, wampler->degree);
    for (Index i = 0; i < wampler->n; ++i) {
      double power = 1.0;
      for (Index k = 0; k < wampler->degree; ++k) x(i, k) = power *= wampler->columns[0][i];
    }
    Problem pr(x, Layout{false, true, false, 0.0}, 31);
    pr.w.setOnes();
    pr.beta.setZero();
    pr.y = Eigen::Map<const Vector>(wampler->y.data(), wampler->n);
    pr.refresh_gradient();
    for (std::int32_t solver : {TVX_SOLVER_CG, TVX_SOLVER_CR}) {
      SCOPED_TRACE(std::string(name) + " " + lsq_test::solver_name(solver));
      tavrix::LeastSquaresWorkspace ws(*pr.X, 0.0, solver);
      const Solved s = solve(pr, solver, ws);
      EXPECT_FALSE(s.breakdown);
      EXPECT_GT(s.condition, 1e7);
      double digits = 15.0;
      for (Index j = 0; j < pr.P(); ++j) {
        const double cert = wampler->coef[static_cast<std::size_t>(j)];
        digits = std::min(digits, -std::log10(std::fabs(s.d[j] - cert) / std::fabs(cert)));
      }
      EXPECT_GE(digits, 10.0);  // measured 10.8 and more under both kernel sets
      // Xd is X~d, each entry rounded once from long double.
      const Vector image = pr.Xt * s.d;
      EXPECT_LE((s.Xd - image).lpNorm<Eigen::Infinity>(),
                1e-14 * image.lpNorm<Eigen::Infinity>());

      // The storage is sized by this first refined solve; the next allocates
      // nothing and repeats it bit for bit.
      Solved again;
      again.d = Vector::Zero(pr.P());
      again.Xd = Vector::Zero(pr.n());
      tvx_info info{};
      const tavrix_test::AllocationCounter counter;
      tavrix::solve_least_squares(*pr.X, *pr.family, pr.w, pr.eta, pr.y.data(), pr.beta, pr.g,
                                  pr.options, lsq_test::krylov(solver, false, 1e-15, 0.0), info,
                                  ws, again.d, again.Xd);
      EXPECT_EQ(counter.count(), 0);
      EXPECT_TRUE(bitwise_equal(again.d, s.d));
      EXPECT_TRUE(bitwise_equal(again.Xd, s.Xd));
    }
  }
}

}  // namespace
