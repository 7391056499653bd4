// Small Newton systems for the spectral solver tests: a design stored dense or
// CSC (kept alive with its descriptor), curvature weights, and the dense
// references (X~, H) built by plain loops.
#pragma once

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "design/design_matrix.h"
#include "solver/spectral_estimate.h"
#include "tavrix.h"

namespace spectral_test {

using tavrix::Index;
using tavrix::Matrix;
using tavrix::Vector;

// The tests fill this as an aggregate, so the field order matters: {true, true, false, 0.3} is CSC
// with a free intercept and ridge 0.3. Without intercept, penalize_intercept changes neither
// name() nor unpenalized().
struct Layout {
  bool sparse = false;
  bool intercept = false;
  bool penalize_intercept = false;
  double ridge = 0.0;

  // Only the presence of a ridge shows in the name, not its value, so two layouts that differ just
  // in a positive ridge get the same string. {true, true, false, 0.0} gives "csc+free-intercept".
  std::string name() const {
    std::string s = sparse ? "csc" : "dense";
    if (intercept) s += penalize_intercept ? "+penalised-intercept" : "+free-intercept";
    s += ridge > 0.0 ? "+ridge" : "";
    return s;
  }
};

inline Matrix random_matrix(Index n, Index p, double density, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unit;
  Matrix M(n, p);
  for (Index j = 0; j < p; ++j) {
    for (Index i = 0; i < n; ++i) {
      // Drawn even when the entry is then zeroed, so for a given seed and shape the density
      // decides which entries survive but not their values. unit lies in [0, 1), hence density 1
      // keeps them all.
      const double x = normal(rng);
      M(i, j) = unit(rng) < density ? x : 0.0;
    }
  }
  return M;
}

inline Vector random_vector(Index n, double lo, double hi, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(lo, hi);
  Vector v(n);
  for (Index i = 0; i < n; ++i) v[i] = unit(rng);
  return v;
}

// The design X (n x p) behind a DesignMatrix, with weights w. Not movable:
// the DesignMatrix keeps a reference to the descriptor.
class Problem {
 public:
  Problem(const Matrix& x, const Layout& layout, Vector weights)
      : layout(layout), dense(x), w(std::move(weights)) {
    const Index n = x.rows();
    const Index p = x.cols();
    descriptor = tvx_matrix{};
    descriptor.n = n;
    descriptor.p = p;
    // Column by column with ascending rows; indptr gets p + 1 offsets. Columns (3, 0) and (0, 5)
    // give values 3, 5, indices 0, 1 and indptr 0, 1, 2; an all-zero column repeats the previous
    // offset.
    if (layout.sparse) {
      indptr.push_back(0);
      for (Index j = 0; j < p; ++j) {
        for (Index i = 0; i < n; ++i) {
          if (x(i, j) != 0.0) {
            values.push_back(x(i, j));
            indices.push_back(i);
          }
        }
        indptr.push_back(static_cast<std::int64_t>(values.size()));
      }
      descriptor.storage = TVX_CSC;
      descriptor.nnz = static_cast<std::int64_t>(values.size());
      // Taken only after the loops are done, because push_back may reallocate and leave an earlier
      // pointer dangling.
      descriptor.indptr = indptr.data();
      descriptor.indices = indices.data();
    } else {
      values.assign(x.data(), x.data() + n * p);
      descriptor.storage = TVX_DENSE;
    }
    descriptor.values = values.data();
    // Built last, once the descriptor is complete and its arrays have reached their final size.
    X = std::make_unique<tavrix::DesignMatrix>(descriptor, layout.intercept,
                                               layout.penalize_intercept);
  }
  Problem(const Problem&) = delete;
  Problem& operator=(const Problem&) = delete;

  Index n() const { return dense.rows(); }
  Index P() const { return X->num_parameters; }
  // Doubles as the index of the first penalised parameter: H() adds the ridge from this position
  // on.
  Index unpenalized() const { return layout.intercept && !layout.penalize_intercept ? 1 : 0; }

  // X~ with its column of ones, written out.
  Matrix Xtilde() const {
    // The intercept takes column 0 and moves design column j to j + 1, the parameter order that H
    // and the eigenvectors in exact_estimate follow.
    const Index off = layout.intercept ? 1 : 0;
    Matrix Xt(n(), P());
    for (Index i = 0; i < n(); ++i) {
      if (off) Xt(i, 0) = 1.0;
      for (Index j = 0; j < dense.cols(); ++j) Xt(i, j + off) = dense(i, j);
    }
    return Xt;
  }

  // H = X~' diag(weights) X~ + ridge Pi by plain loops.
  Matrix H(const Vector& weights) const {
    const Matrix Xt = Xtilde();
    Matrix out = Matrix::Zero(P(), P());
    for (Index a = 0; a < P(); ++a) {
      for (Index b = 0; b < P(); ++b) {
        double s = 0.0;
        for (Index i = 0; i < n(); ++i) s += Xt(i, a) * weights[i] * Xt(i, b);
        out(a, b) = s;
      }
      // Pi is the identity except for a zero at a free intercept. With a free intercept and ridge
      // 0.5, out(0, 0) stays as summed and the other diagonal entries gain 0.5.
      if (a >= unpenalized()) out(a, a) += layout.ridge;
    }
    return out;
  }
  Matrix H() const { return H(w); }

  Layout layout;
  Matrix dense;
  // Read at call time by H() and passed separately to the solver, so a test may change a weight
  // after construction and both see it.
  Vector w;
  std::vector<double> values;
  std::vector<std::int64_t> indptr, indices;
  tvx_matrix descriptor{};
  // Declared after the descriptor and arrays it depends on, so it is destroyed before them.
  std::unique_ptr<tavrix::DesignMatrix> X;
};

inline std::unique_ptr<Problem> make_problem(Index n, Index p, const Layout& layout,
                                             std::uint64_t seed, double density = 1.0) {
  // A sparse layout ignores the density argument and uses 0.5. The weights lie in [0.5, 1.5), so
  // they are positive, and come from seed + 1 to keep their stream apart from the design's.
  return std::make_unique<Problem>(random_matrix(n, p, layout.sparse ? 0.5 : density, seed),
                                   layout, random_vector(n, 0.5, 1.5, seed + 1));
}

// The ridge must be the one in the problem's Layout; otherwise the solver and Problem::H()
// describe different systems.
inline tvx_options default_options(double ridge) {
  tvx_options options;
  tvx_default_options(&options);
  options.ridge = ridge;
  return options;
}

// The b = k + 1 leading eigenpairs of the problem's H from Eigen's dense solver.
inline tavrix::SpectralEstimate exact_estimate(const Problem& problem, Index k) {
  // Eigen returns eigenvalues in ascending order, so the loop below reads from the back: with P =
  // 9 and k = 3 it takes columns 8, 7, 6, 5. This needs k + 1 <= P.
  Eigen::SelfAdjointEigenSolver<Matrix> eigen(problem.H());
  const Index P = problem.P();
  tavrix::SpectralEstimate estimate;
  estimate.allocate(problem.n(), P, k + 1);
  for (Index i = 0; i <= k; ++i) {
    estimate.U.col(i) = eigen.eigenvectors().col(P - 1 - i);
    estimate.lambda[i] = eigen.eigenvalues()[P - 1 - i];
  }
  estimate.Z = problem.Xtilde() * estimate.U;
  estimate.weights = problem.w;
  estimate.eigresidual = 0.0;
  return estimate;
}

// sigma I + U_k diag(c) U_k' written out from the Ritz values.
inline Matrix dense_preconditioner(const tavrix::SpectralEstimate& estimate, Index k,
                                   double floor) {
  // The comparison is false for NaN, so NaN and negative Ritz values both count as 0 and give 1 /
  // floor.
  auto scale = [&](double lambda) { return 1.0 / (floor + (lambda > 0.0 ? lambda : 0.0)); };
  const double sigma = scale(estimate.lambda[k]);
  const Index P = estimate.U.rows();
  Matrix M = sigma * Matrix::Identity(P, P);
  for (Index i = 0; i < k; ++i) {
    // For orthonormal columns the sigma terms cancel along u_i and leave scale(lambda_i);
    // directions outside the first k keep sigma.
    M += (scale(estimate.lambda[i]) - sigma) * estimate.U.col(i) * estimate.U.col(i).transpose();
  }
  return M;
}

// Largest |a - b| relative to max(1, |b|) over all entries; NaN if any is NaN.
template <class A, class B>
double max_relative_error(const A& a, const B& b) {
  double worst = 0.0;
  for (Index j = 0; j < b.cols(); ++j) {
    for (Index i = 0; i < b.rows(); ++i) {
      // Entries below 1 in size are judged by absolute error, larger ones by relative error: an
      // error of 2 at b = 200 counts as 0.01.
      const double scale = std::max(1.0, std::fabs(b(i, j)));
      const double error = std::fabs(a(i, j) - b(i, j)) / scale;
      // std::max(worst, NaN) would return worst and lose the NaN.
      if (std::isnan(error)) return error;  // a NaN must fail every comparison
      worst = std::max(worst, error);
    }
  }
  return worst;
}

template <class A, class B>
bool bitwise_equal(const A& a, const B& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (Index j = 0; j < a.cols(); ++j) {
    for (Index i = 0; i < a.rows(); ++i) {
      const double x = a(i, j);
      const double y = b(i, j);
      // Stricter than ==: 0.0 and -0.0 differ, while NaNs with the same bits are equal. The local
      // copies give memcmp an address even when a or b is an expression.
      if (std::memcmp(&x, &y, sizeof(double)) != 0) return false;
    }
  }
  return true;
}

}  // namespace spectral_test
