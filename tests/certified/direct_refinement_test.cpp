// The refined direct solve of one Newton system, against the plain Cholesky
// solve of the same system: the same bits where Cholesky keeps its digits,
// more digits (checked against the exact solution) where it does not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "certified/certified_data.h"
#include "design/design_matrix.h"
#include "family/family.h"
#include "solver/direct.h"

namespace {

using tavrix::Index;
using tavrix::Vector;

// A descriptor over dense or CSC copies of column-major values.
struct Storage {
  std::vector<double> values;
  std::vector<std::int64_t> indptr, indices;
  tvx_matrix m{};
  Storage(const std::vector<double>& dense, std::int64_t n, std::int64_t p, bool csc) {
    m.n = n;
    m.p = p;
    if (!csc) {
      values = dense;
      m.storage = TVX_DENSE;
    } else {
      indptr.push_back(0);
      for (std::int64_t j = 0; j < p; ++j) {
        for (std::int64_t i = 0; i < n; ++i) {
          const double v = dense[static_cast<std::size_t>(i + j * n)];
          if (v != 0.0) {
            values.push_back(v);
            indices.push_back(i);
          }
        }
        indptr.push_back(static_cast<std::int64_t>(values.size()));
      }
      m.storage = TVX_CSC;
      m.nnz = static_cast<std::int64_t>(values.size());
      m.indptr = indptr.data();
      m.indices = indices.data();
    }
    m.values = values.data();
  }
};

struct Solved {
  Vector plain_d, plain_Xd, refined_d, refined_Xd;
  bool plain_ok = false, refined_ok = false;
};

// The first Newton step of a Gaussian fit from beta = 0.
Solved first_step(const tvx_matrix& m, const std::vector<double>& y, bool intercept) {
  const tavrix::DesignMatrix X(m, intercept, false);
  tvx_options options;
  tvx_default_options(&options);
  const tavrix::Family family(options, nullptr, intercept);
  const Index n = X.n, P = X.num_parameters;
  const Vector w = Vector::Ones(n), beta = Vector::Zero(P), eta = Vector::Zero(n);
  Vector s(n), g(P);
  family.gradient_terms(eta, y.data(), s);
  X.multiply_transposed(s, g);
  Solved out{Vector(P), Vector(n), Vector(P), Vector(n)};
  tvx_info info{};
  out.plain_ok = tavrix::solve_direct(X, w, g, 0.0, info, out.plain_d, out.plain_Xd);
  out.refined_ok = tavrix::solve_direct(X, family, w, g, beta, eta, y.data(), 0.0, info,
                                        out.refined_d, out.refined_Xd);
  return out;
}

bool same_bits(const Vector& a, const Vector& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), static_cast<std::size_t>(a.size()) * sizeof(double)) ==
             0;
}

TEST(DirectRefinement, WellConditionedStepKeepsItsBits) {
  const std::int64_t n = 40, p = 3;
  std::vector<double> x(static_cast<std::size_t>(n * p)), y(static_cast<std::size_t>(n));
  std::uint64_t state = 12345;
  auto next = [&state] {  // a fixed LCG stream in [0, 1)
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  for (double& v : x) v = next() < 0.3 ? 0.0 : next() - 0.5;
  for (double& v : y) v = next();
  for (const bool csc : {false, true}) {
    for (const bool intercept : {false, true}) {
      SCOPED_TRACE(testing::Message() << "csc " << csc << " intercept " << intercept);
      const Storage storage(x, n, p, csc);
      const Solved s = first_step(storage.m, y, intercept);
      ASSERT_TRUE(s.plain_ok && s.refined_ok);
      EXPECT_TRUE(same_bits(s.plain_d, s.refined_d));
      EXPECT_TRUE(same_bits(s.plain_Xd, s.refined_Xd));
    }
  }
}

// Digits of d against the certified coefficients (the step from 0 is the fit).
double digits(const Vector& d, const std::vector<double>& cert) {
  double worst = 15.0;
  for (std::size_t j = 0; j < cert.size(); ++j) {
    const double err = std::fabs(d[static_cast<Index>(j)] - cert[j]) / std::fabs(cert[j]);
    if (err > 0.0) worst = std::min(worst, -std::log10(err));
  }
  return worst;
}

// Polynomial designs from the certified problems: x, x^2, ..., x^degree.
std::vector<double> powers(const certified_test::Problem& pb) {
  std::vector<double> x;
  std::vector<double> column = pb.columns[0];
  for (int k = 1; k <= pb.degree; ++k) {
    x.insert(x.end(), column.begin(), column.end());
    for (int i = 0; i < pb.n; ++i) column[i] *= pb.columns[0][i];
  }
  return x;
}

const certified_test::Problem& problem(const char* name) {
  for (const auto& pb : certified_test::problems()) {
    if (std::strcmp(pb.name, name) == 0) return pb;
  }
  ADD_FAILURE() << name;
  return certified_test::problems()[0];
}

TEST(DirectRefinement, IllConditionedStepGainsDigits) {
  struct Case {
    const char* name;
    bool csc;
    double refined_at_least;  // digits of the refined step
  };
  // Filip*: Cholesky needs a jitter; the dense design gets the QR step, the
  // CSC one (no QR) only the refined jittered step.
  const Case cases[] = {{"Wampler1", false, 10.0}, {"Wampler1", true, 10.0},
                        {"Wampler2", false, 12.5}, {"Filip*", false, 5.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " csc " << c.csc);
    const certified_test::Problem& pb = problem(c.name);
    const Storage storage(powers(pb), pb.n, pb.degree, c.csc);
    const Solved s = first_step(storage.m, pb.y, true);
    ASSERT_TRUE(s.refined_ok);
    EXPECT_GE(digits(s.refined_d, pb.coef), c.refined_at_least);
    if (s.plain_ok) {
      EXPECT_GT(digits(s.refined_d, pb.coef), digits(s.plain_d, pb.coef) + 1.0);
    }
  }
}

}  // namespace
