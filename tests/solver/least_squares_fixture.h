// Small Newton systems for the least-squares and direct solver tests: a design
// stored dense or CSC, Gaussian gradients, and the dense references (X~, H) that
// the tests compare against.
#pragma once

#include <Eigen/Cholesky>
#include <Eigen/LU>
#include <Eigen/QR>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "design/design_matrix.h"
#include "family/family.h"

namespace lsq_test {

using tavrix::Index;
using tavrix::Matrix;
using tavrix::Vector;

struct Layout {
  bool sparse = false;
  bool intercept = false;
  bool penalize_intercept = false;
  double ridge = 0.0;

  std::string name() const {
    std::string s = sparse ? "csc" : "dense";
    s += intercept ? (penalize_intercept ? " +penalised intercept" : " +free intercept") : "";
    s += ridge > 0.0 ? " ridge" : " no ridge";
    return s;
  }
};

// Standard normal entries, each kept with probability density (else exactly 0).
inline Matrix random_matrix(Index n, Index p, double density, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unit;
  Matrix M(n, p);
  for (Index j = 0; j < p; ++j) {
    for (Index i = 0; i < n; ++i) {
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

// One Newton system H d = -g with H = X~'diag(w)X~ + ridge Pi and the Gaussian
// gradient g = X~'(eta - y) + ridge Pi beta at eta = X~ beta. Not movable: the
// DesignMatrix keeps a reference to the descriptor.
class Problem {
 public:
  Problem(const Matrix& x, const Layout& layout, std::uint64_t seed) : layout_(layout) {
    const Index n = x.rows();
    const Index p = x.cols();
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
    } else {
      values.assign(x.data(), x.data() + n * p);
    }
    descriptor = tvx_matrix{n, p, static_cast<std::int64_t>(layout.sparse ? values.size() : 0),
                            layout.sparse ? TVX_CSC : TVX_DENSE, 0,
                            values.empty() ? nullptr : values.data(),
                            layout.sparse ? indptr.data() : nullptr,
                            layout.sparse ? indices.data() : nullptr};
    X = std::make_unique<tavrix::DesignMatrix>(descriptor, layout.intercept,
                                               layout.penalize_intercept);
    const Index P = X->num_parameters;
    Xt.resize(n, P);
    if (layout.intercept) Xt.col(0).setOnes();
    Xt.rightCols(p) = x;

    tvx_default_options(&options);
    options.family = TVX_GAUSSIAN;
    options.ridge = layout.ridge;
    family = std::make_unique<tavrix::Family>(options, nullptr, X->intercept_unpenalized);

    w = random_vector(n, 0.5, 2.0, seed + 1);
    y = random_vector(n, -1.0, 1.0, seed + 2);
    beta = random_vector(P, -0.5, 0.5, seed + 3);
    refresh_gradient();
  }
  Problem(const Problem&) = delete;
  Problem& operator=(const Problem&) = delete;

  Index n() const { return X->n; }
  Index P() const { return X->num_parameters; }
  Index unpenalized() const { return X->unpenalized(); }
  double ridge() const { return layout_.ridge; }

  // eta = X~ beta and the Gaussian gradient, formed densely.
  void refresh_gradient() {
    eta = Xt * beta;
    g = Xt.transpose() * (eta - y) + ridge() * penalty_mask().asDiagonal() * beta;
  }

  Vector penalty_mask() const {
    Vector m = Vector::Ones(P());
    if (unpenalized() == 1) m[0] = 0.0;
    return m;
  }

  Matrix hessian() const {
    Matrix H = Xt.transpose() * w.asDiagonal() * Xt;
    H.diagonal() += ridge() * penalty_mask();
    return H;
  }

  // The exact Newton direction, by a pivoted dense factorisation.
  Vector newton_direction() const { return hessian().fullPivLu().solve(-g); }

  std::vector<double> values;
  std::vector<std::int64_t> indptr, indices;
  tvx_matrix descriptor{};
  std::unique_ptr<tavrix::DesignMatrix> X;
  Matrix Xt;  // X~, with the column of ones in front when there is an intercept
  tvx_options options{};
  std::unique_ptr<tavrix::Family> family;
  Vector w, y, beta, eta, g;

 private:
  Layout layout_;
};

inline tvx_krylov_options krylov(std::int32_t solver, bool jacobi, double rtol, double atol) {
  return tvx_krylov_options{solver, jacobi ? 1 : 0, rtol, atol};
}

inline const char* solver_name(std::int32_t solver) {
  static const char* const names[] = {"CG", "CGLS", "CR", "LSQR", "LSMR", "Cholesky"};
  return names[solver];
}

inline double relative_error(const Vector& a, const Vector& b) {
  return (a - b).norm() / b.norm();
}

}  // namespace lsq_test
