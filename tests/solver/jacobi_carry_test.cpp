// The Jacobi diagonal from squares carried between solves: summed again exactly
// when a weight leaves the drift factor (or a zero weight changes), and
// otherwise the carried squares with the new ridge, within the factor's root of
// the diagonal the new weights give.
#include <gtest/gtest.h>

#include <cmath>

#include "least_squares_fixture.h"
#include "solver/jacobi_diagonal.h"

namespace {

using lsq_test::Index;
using lsq_test::Layout;
using lsq_test::Problem;
using lsq_test::Vector;

Vector fresh_diagonal(const Problem &pr, const Vector &w, double ridge) {
  Vector D(pr.P());
  tavrix::jacobi_diagonal(*pr.X, w, ridge, true, D);
  return D;
}

struct Move {
  const char *name;
  double scale;  // every weight times this
  Index row;     // and this row's weight (-1: none) set to
  double to;
  bool sums_again;
};

TEST(JacobiCarry, SumsAgainExactlyWhenWeightsLeaveTheDriftFactor) {
  const Move moves[] = {
      {"unchanged", 1.0, -1, 0.0, false},
      {"all up inside the factor", 1.45, -1, 0.0, false},
      {"all down inside the factor", 1.0 / 1.45, -1, 0.0, false},
      {"all up past the factor", 1.55, -1, 0.0, true},
      {"one weight past the factor", 1.0, 3, 100.0, true},
      {"one weight removed", 1.0, 5, 0.0, true},
  };
  const Layout layouts[] = {
      {false, true, false, 0.5}, {true, true, true, 2.0}, {true, false, false, 0.0}};
  std::uint64_t seed = 900;
  for (const Layout &layout : layouts) {
    seed += 7;
    Problem pr(lsq_test::random_matrix(30, 6, layout.sparse ? 0.4 : 1.0, seed), layout, seed + 1);
    for (const Move &move : moves) {
      SCOPED_TRACE(layout.name() + ", " + move.name);
      tavrix::CarriedSquares carried;
      Vector D(pr.P());
      tavrix::jacobi_diagonal(*pr.X, pr.w, pr.ridge(), true, carried, D);
      ASSERT_EQ(carried.sums, 1);
      const Vector first = fresh_diagonal(pr, pr.w, pr.ridge());
      for (Index j = 0; j < pr.P(); ++j) ASSERT_EQ(D[j], first[j]);

      Vector w = move.scale * pr.w;
      if (move.row >= 0) w[move.row] = move.to;
      const double ridge = 0.5 * pr.ridge();  // the next value of a path
      tavrix::jacobi_diagonal(*pr.X, w, ridge, true, carried, D);
      const Vector exact = fresh_diagonal(pr, w, ridge);
      EXPECT_EQ(carried.sums, move.sums_again ? 2 : 1);
      if (move.sums_again || move.scale == 1.0) {
        for (Index j = 0; j < pr.P(); ++j) EXPECT_EQ(D[j], exact[j]) << j;
      } else {
        // The old weights' squares under the new ridge, within sqrt(1.5) of the
        // exact D.
        const Vector old_squares = fresh_diagonal(pr, pr.w, 0.0).array().square().inverse();
        for (Index j = 0; j < pr.P(); ++j) {
          const double h = old_squares[j] + (j >= pr.unpenalized() ? ridge : 0.0);
          EXPECT_NEAR(D[j], 1.0 / std::sqrt(h), 1e-14 * D[j]) << j;
          EXPECT_LE(D[j] / exact[j], std::sqrt(tavrix::kSquaresDrift) * (1.0 + 1e-15)) << j;
          EXPECT_GE(D[j] / exact[j], (1.0 - 1e-15) / std::sqrt(tavrix::kSquaresDrift)) << j;
        }
      }
    }
  }
}

// Without reuse every solve sums, with the bits of the plain diagonal.
TEST(JacobiCarry, WithoutReuseEverySolveSums) {
  Problem pr(lsq_test::random_matrix(20, 4, 0.5, 60), Layout{true, true, false, 1.0}, 61);
  tavrix::CarriedSquares carried;
  carried.reuse = false;
  Vector D(pr.P());
  for (int k = 0; k < 3; ++k) tavrix::jacobi_diagonal(*pr.X, pr.w, pr.ridge(), true, carried, D);
  EXPECT_EQ(carried.sums, 3);
  EXPECT_EQ(D, fresh_diagonal(pr, pr.w, pr.ridge()));
}

TEST(JacobiCarry, UnscaledSystemSumsNothing) {
  Problem pr(lsq_test::random_matrix(12, 3, 1.0, 40), Layout{false, true, false, 1.0}, 41);
  tavrix::CarriedSquares carried;
  Vector D = Vector::Constant(pr.P(), 7.0);
  tavrix::jacobi_diagonal(*pr.X, pr.w, pr.ridge(), false, carried, D);
  EXPECT_EQ(carried.sums, 0);
  EXPECT_EQ(D, Vector::Ones(pr.P()));
}

}  // namespace
