// The scaled operator A, its transpose, the right-hand side s and the Jacobi
// diagonal against dense constructions written out here.
#include <gtest/gtest.h>

#include <cmath>

#include "least_squares_fixture.h"
#include "solver/least_squares.h"

namespace {

using lsq_test::Index;
using lsq_test::Layout;
using lsq_test::Matrix;
using lsq_test::Problem;
using lsq_test::Vector;

// [ diag(sqrt w) X~ D ; sqrt(ridge) Pi D ], the ridge block only when ridge > 0.
Matrix dense_operator(const Problem& pr, const Vector& D) {
  const Index rows = pr.ridge() > 0.0 ? pr.n() + pr.P() : pr.n();
  Matrix A = Matrix::Zero(rows, pr.P());
  A.topRows(pr.n()) = pr.w.cwiseSqrt().asDiagonal() * pr.Xt * D.asDiagonal();
  if (pr.ridge() > 0.0) {
    const Vector diagonal = std::sqrt(pr.ridge()) * pr.penalty_mask().cwiseProduct(D);
    A.bottomRows(pr.P()) = diagonal.asDiagonal();
  }
  return A;
}

TEST(LeastSquaresOperator, MatchesDenseOperatorOnEveryLayout) {
  const Layout layouts[] = {{false, false, false, 0.0}, {false, true, false, 0.5},
                            {false, true, true, 0.5},   {true, true, false, 0.0},
                            {true, true, false, 2.0},   {true, false, false, 2.0}};
  std::uint64_t seed = 500;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name());
    seed += 4;
    Problem pr(lsq_test::random_matrix(15, 4, layout.sparse ? 0.5 : 1.0, seed), layout,
               seed + 1);
    tavrix::LeastSquaresWorkspace ws(*pr.X, pr.ridge(), TVX_SOLVER_LSQR);
    ASSERT_EQ(ws.rows, layout.ridge > 0.0 ? pr.n() + pr.P() : pr.n());
    ws.sqrt_w = pr.w.cwiseSqrt();
    tavrix::jacobi_scaling(*pr.X, pr.w, pr.ridge(), true, ws);
    const Matrix A = dense_operator(pr, ws.D);

    // A'A = D H D and A's = -D g: the least-squares form is the scaled Newton system.
    const Matrix DHD = ws.D.asDiagonal() * pr.hessian() * ws.D.asDiagonal();
    EXPECT_LT((A.transpose() * A - DHD).norm(), 1e-12 * DHD.norm());
    tavrix::least_squares_rhs(*pr.family, pr.eta, pr.y.data(), pr.beta, ws);
    const Vector Ats = A.transpose() * ws.s;
    EXPECT_LT((Ats + ws.D.cwiseProduct(pr.g)).norm(), 1e-12 * pr.g.norm());
    if (pr.unpenalized() == 1 && ws.rows > pr.n()) {
      EXPECT_EQ(ws.s[pr.n()], 0.0);
    }

    const Vector v = lsq_test::random_vector(pr.P(), -1.0, 1.0, seed + 2);
    Vector Av = Vector::Constant(ws.rows, 9.0);
    tavrix::scaled_operator(*pr.X, ws, v, Av);
    EXPECT_LT((Av - A * v).norm(), 1e-13 * (A * v).norm());

    // t has a non-zero entry in the intercept's ridge row, which A' must ignore.
    const Vector t = lsq_test::random_vector(ws.rows, -1.0, 1.0, seed + 3);
    Vector Att = Vector::Constant(pr.P(), 9.0);
    tavrix::scaled_operator_transposed(*pr.X, ws, t, Att);
    EXPECT_LT((Att - A.transpose() * t).norm(), 1e-13 * (A.transpose() * t).norm());
  }
}

// Column 1 of X is all zero: its H_jj is below 1e-12 without a ridge, so its
// scale is 1e6; with a ridge it is 1/sqrt(ridge).
TEST(LeastSquaresOperator, JacobiScalingTable) {
  Matrix x = lsq_test::random_matrix(10, 3, 1.0, 21);
  x.col(1).setZero();
  struct Case {
    Layout layout;
    bool jacobi;
  };
  const Case cases[] = {
      {{false, false, false, 0.0}, true}, {{true, false, false, 0.0}, true},
      {{false, true, false, 0.0}, true},  {{true, true, true, 3.0}, true},
      {{false, true, false, 3.0}, true},  {{true, true, false, 3.0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout.name() + (c.jacobi ? " jacobi" : " identity"));
    Problem pr(x, c.layout, 22);
    tavrix::LeastSquaresWorkspace ws(*pr.X, pr.ridge(), TVX_SOLVER_CG);
    ws.D.setConstant(-1.0);
    tavrix::jacobi_scaling(*pr.X, pr.w, pr.ridge(), c.jacobi, ws);
    const Index offset = c.layout.intercept ? 1 : 0;
    for (Index j = 0; j < pr.P(); ++j) {
      double h = 0.0;
      for (Index i = 0; i < pr.n(); ++i) h += pr.w[i] * pr.Xt(i, j) * pr.Xt(i, j);
      h += j >= pr.unpenalized() ? pr.ridge() : 0.0;
      const double expected = c.jacobi ? 1.0 / std::sqrt(std::max(1e-12, h)) : 1.0;
      EXPECT_NEAR(ws.D[j], expected, 1e-14 * expected) << "coefficient " << j;
    }
    const double zero_column = ws.D[1 + offset];
    if (!c.jacobi) {
      EXPECT_EQ(zero_column, 1.0);
    } else if (pr.ridge() == 0.0) {
      EXPECT_DOUBLE_EQ(zero_column, 1e6);
    } else {
      EXPECT_DOUBLE_EQ(zero_column, 1.0 / std::sqrt(pr.ridge()));
    }
  }
}

}  // namespace
