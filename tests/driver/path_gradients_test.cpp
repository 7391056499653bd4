// The paired transposed product of the path's gradients gives, for each of its
// two vectors, the bits of the single product, on every layout (whole CSC
// columns, with and without the column of ones and past the prefetch size;
// row blocks and dense storage, which make two products).
#include "driver/path_gradients.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "design/design_matrix.h"

namespace {

using tavrix::Index;
using tavrix::Vector;

struct Case {
  const char* name;
  Index n, p;
  bool csc, intercept;
  Index block_rows;  // 0: whole columns
};

TEST(PathGradientPair, EachProductHasTheBitsOfTheSingleOne) {
  const Case cases[] = {{"csc", 500, 40, true, false, 0},
                        {"csc with ones", 500, 40, true, true, 0},
                        {"csc past the prefetch size", 140000, 12, true, true, 0},
                        {"csc in row blocks", 3000, 30, true, true, 256},
                        {"dense", 300, 20, false, true, 0}};
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values, dense(static_cast<std::size_t>(c.n * c.p));
    std::vector<std::int64_t> indptr{0}, indices;
    for (Index j = 0; j < c.p; ++j) {
      for (Index i = 0; i < c.n; ++i) {
        const double x = unit(rng) < -0.6 ? unit(rng) * 1e3 : 0.0;
        dense[static_cast<std::size_t>(j * c.n + i)] = x;
        if (x != 0.0) {
          values.push_back(x);
          indices.push_back(i);
        }
      }
      indptr.push_back(static_cast<std::int64_t>(values.size()));
    }
    const tvx_matrix m{c.n,
                       c.p,
                       static_cast<std::int64_t>(c.csc ? values.size() : 0),
                       c.csc ? TVX_CSC : TVX_DENSE,
                       0,
                       c.csc ? values.data() : dense.data(),
                       c.csc ? indptr.data() : nullptr,
                       c.csc ? indices.data() : nullptr};
    tavrix::DesignMatrix X(m, c.intercept, false);
    if (c.block_rows > 0) X.set_block_rows(c.block_rows, 2 * c.block_rows);
    Vector v(c.n), s(c.n);
    for (Index i = 0; i < c.n; ++i) {
      v[i] = unit(rng);
      s[i] = unit(rng) * 1e-6;
    }
    const Index P = X.num_parameters;
    Vector u1(P), t1(P), u2 = Vector::Constant(P, 5.0), t2 = Vector::Constant(P, 5.0);
    X.multiply_transposed(v, u1);
    X.multiply_transposed(s, t1);
    Vector pair(2 * c.n);
    tavrix::multiply_transposed_pair(X, v, s, pair, u2, t2);
    for (Index j = 0; j < P; ++j) {
      ASSERT_EQ(u2[j], u1[j]) << j;
      ASSERT_EQ(t2[j], t1[j]) << j;
    }
  }
}

}  // namespace
