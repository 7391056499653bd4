// Shared fixture of the inference tests: small deterministic problems, their
// dense and CSC descriptors, a plain dense reference (Gram matrices and a
// Gauss-Jordan inverse written here, independent of the library's Cholesky
// path) and a wrapper that runs tavrix::infer.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tavrix.h"

namespace inference_test {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline const double kInf = std::numeric_limits<double>::infinity();

// splitmix64: a fixed, platform-independent stream for the fixtures.
class Stream {
 public:
  explicit Stream(std::uint64_t seed) : state_(seed) {}
  double uniform() {  // in [0, 1)
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }

 private:
  std::uint64_t state_;
};

// Column-major square or rectangular matrix for the reference computations.
struct Dense {
  std::int64_t rows = 0, cols = 0;
  std::vector<double> a;
  Dense(std::int64_t r, std::int64_t c) : rows(r), cols(c), a((r * c), 0.0) {}
  double& operator()(std::int64_t i, std::int64_t j) { return a[(i + j * rows)]; }
  double operator()(std::int64_t i, std::int64_t j) const { return a[(i + j * rows)]; }
};

inline Dense product(const Dense& l, const Dense& r) {
  Dense out(l.rows, r.cols);
  for (std::int64_t j = 0; j < r.cols; ++j)
    for (std::int64_t m = 0; m < l.cols; ++m)
      for (std::int64_t i = 0; i < l.rows; ++i) out(i, j) += l(i, m) * r(m, j);
  return out;
}

inline Dense scaled(const Dense& m, double c) {
  Dense out = m;
  for (double& v : out.a) v *= c;
  return out;
}

// Gauss-Jordan elimination with partial pivoting.
inline Dense inverse(const Dense& m) {
  const std::int64_t k = m.rows;
  Dense a = m, inv(k, k);
  for (std::int64_t i = 0; i < k; ++i) inv(i, i) = 1.0;
  for (std::int64_t c = 0; c < k; ++c) {
    std::int64_t pivot = c;
    for (std::int64_t r = c + 1; r < k; ++r)
      if (std::fabs(a(r, c)) > std::fabs(a(pivot, c))) pivot = r;
    for (std::int64_t j = 0; j < k; ++j) {
      std::swap(a(c, j), a(pivot, j));
      std::swap(inv(c, j), inv(pivot, j));
    }
    const double d = a(c, c);
    for (std::int64_t j = 0; j < k; ++j) {
      a(c, j) /= d;
      inv(c, j) /= d;
    }
    for (std::int64_t r = 0; r < k; ++r) {
      if (r == c) continue;
      const double f = a(r, c);
      for (std::int64_t j = 0; j < k; ++j) {
        a(r, j) -= f * a(c, j);
        inv(r, j) -= f * inv(c, j);
      }
    }
  }
  return inv;
}

// A regression problem: X (dense column-major, n x p), y, the family and its parameters.
struct Problem {
  std::int64_t n = 0, p = 0;
  bool intercept = true;
  std::int32_t family = TVX_GAUSSIAN;
  std::vector<double> x, y, trials;
  tvx_family_options params{};
  double ridge = 0.0;

  Problem() { tvx_default_family_options(&params); }
  std::int64_t k() const { return p + (intercept ? 1 : 0); }
  // Entry j of row i of X~ (the ones column first when there is an intercept).
  double xt(std::int64_t i, std::int64_t j) const {
    if (intercept) {
      if (j == 0) return 1.0;
      --j;
    }
    return x[(i + j * n)];
  }
  tvx_options options() const {
    tvx_options o;
    tvx_default_options(&o);
    o.family = family;
    o.ridge = ridge;
    return o;
  }
  // Re-pointed on every call, so copies of a Problem stay valid.
  tvx_family_options family_options() const {
    tvx_family_options f = params;
    if (!trials.empty()) {
      f.trials = trials.data();
      f.trials_length = static_cast<std::int64_t>(trials.size());
    }
    return f;
  }
  std::vector<double> predictor(const std::vector<double>& coef) const {
    std::vector<double> eta(n, 0.0);
    for (std::int64_t i = 0; i < n; ++i)
      for (std::int64_t j = 0; j < k(); ++j) eta[i] += xt(i, j) * coef[j];
    return eta;
  }
  // X~' diag(w) X~ by plain loops.
  Dense gram(const std::vector<double>& w) const {
    Dense g(k(), k());
    for (std::int64_t i = 0; i < n; ++i)
      for (std::int64_t a = 0; a < k(); ++a)
        for (std::int64_t b = 0; b < k(); ++b) g(a, b) += xt(i, a) * w[i] * xt(i, b);
    return g;
  }
};

// n x p design with entries in [-1, 1], about a quarter of them exact zeros so
// that the CSC form is genuinely sparse.
inline Problem random_problem(std::int64_t n, std::int64_t p, bool intercept, std::uint64_t seed) {
  Problem pb;
  pb.n = n;
  pb.p = p;
  pb.intercept = intercept;
  Stream s(seed);
  pb.x.resize((n * p));
  for (double& v : pb.x) v = s.uniform() < 0.25 ? 0.0 : s.uniform(-1.0, 1.0);
  pb.y.assign(n, 0.0);
  return pb;
}

// The descriptor of a problem's X in either storage; owns the CSC arrays.
class Design {
 public:
  Design(const Problem& pb, std::int32_t storage) {
    std::memset(&m_, 0, sizeof m_);
    m_.n = pb.n;
    m_.p = pb.p;
    m_.storage = storage;
    if (storage == TVX_DENSE) {
      m_.values = pb.x.empty() ? nullptr : pb.x.data();
      return;
    }
    indptr_.push_back(0);
    for (std::int64_t j = 0; j < pb.p; ++j) {
      for (std::int64_t i = 0; i < pb.n; ++i) {
        const double v = pb.x[(i + j * pb.n)];
        if (v != 0.0) {
          values_.push_back(v);
          indices_.push_back(i);
        }
      }
      indptr_.push_back(static_cast<std::int64_t>(values_.size()));
    }
    m_.nnz = static_cast<std::int64_t>(values_.size());
    m_.values = values_.empty() ? nullptr : values_.data();
    m_.indptr = indptr_.data();
    m_.indices = indices_.empty() ? nullptr : indices_.data();
  }
  Design(const Design&) = delete;
  Design& operator=(const Design&) = delete;
  const tvx_matrix& matrix() const { return m_; }

 private:
  tvx_matrix m_;
  std::vector<double> values_;
  std::vector<std::int64_t> indptr_, indices_;
};

inline const char* storage_name(std::int32_t storage) {
  return storage == TVX_DENSE ? "dense" : "csc";
}

struct Outcome {
  std::vector<double> covariance;
  tvx_inference_info info;
};

// Runs tavrix::infer and returns its outputs; a failure surfaces as the exception.
inline Outcome run_infer(const Problem& pb, const std::vector<double>& coef, std::int32_t storage,
                         std::int32_t cov_type, double dispersion) {
  const Design design(pb, storage);
  const tvx_options options = pb.options();
  const tvx_family_options fam = pb.family_options();
  Outcome out;
  out.covariance.assign((pb.k() * pb.k()), kNaN);
  std::memset(&out.info, 0, sizeof out.info);
  tavrix::infer(design.matrix(), pb.y.data(), coef.data(), options, &fam, pb.intercept, cov_type,
                dispersion, out.covariance.data(), out.info);
  return out;
}

// Every entry within rel * (largest |expected| on the diagonal).
inline void expect_matrix_near(const std::vector<double>& actual, const Dense& expected, double rel,
                               const std::string& label) {
  ASSERT_EQ(actual.size(), expected.a.size()) << label;
  double scale = 0.0;
  for (std::int64_t j = 0; j < expected.cols; ++j)
    scale = std::fmax(scale, std::fabs(expected(j, j)));
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected.a[i], rel * scale) << label << " entry " << i;
  }
}

// Sandwich n/(n-k) A M A from information weights w and squared scores s.
inline Dense reference_sandwich(const Problem& pb, const std::vector<double>& w,
                                const std::vector<double>& s) {
  const Dense A = inverse(pb.gram(w));
  const Dense M = pb.gram(s);
  const double c = static_cast<double>(pb.n) / static_cast<double>(pb.n - pb.k());
  return scaled(product(product(A, M), A), c);
}

}  // namespace inference_test
