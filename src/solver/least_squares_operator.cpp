// The scaled least-squares operator A, its transpose, the Jacobi diagonal and
// the right-hand side s, plus the workspace they share.
#include <algorithm>
#include <cmath>

#include "common/working_memory.h"
#include "solver/jacobi_diagonal.h"
#include "solver/least_squares.h"

namespace tavrix {

// Sizes each vector the chosen method's iteration writes to, so a run needs no resizing;
// refinement sizes its own extras, including s for CG and CR.
LeastSquaresWorkspace::LeastSquaresWorkspace(const DesignMatrix& X, double ridge,
                                             std::int32_t method) {
  solver = method;
  n = X.n;
  P = X.num_parameters;
  const bool penalty = ridge > 0.0;
  // With n = 100 and P = 5, a positive ridge gives 105 rows, one extra per coefficient; a zero
  // ridge gives 100, and the products then skip the ridge block.
  rows = penalty ? n + P : n;
  unpenalized = X.unpenalized();
  sqrt_ridge = penalty ? std::sqrt(ridge) : 0.0;

  allocate_zeroed(sqrt_w, n);
  D.setOnes(P);
  allocate_zeroed(Dv, P);
  allocate_zeroed(sqrt_w_t, n);
  allocate_zeroed(b, P);
  allocate_zeroed(y, P);
  switch (method) {
    case TVX_SOLVER_CG:
    case TVX_SOLVER_CR:
      // Holds A v between the two halves of A'(A v), hence rows entries and not n.
      allocate_zeroed(Av, rows);
      allocate_zeroed(r, P);
      allocate_zeroed(q, P);
      allocate_zeroed(Hq, P);
      allocate_zeroed(Xq, n);
      allocate_zeroed(Xy, n);
      if (method == TVX_SOLVER_CR) {
        allocate_zeroed(Hr, P);
        allocate_zeroed(Xr, n);
      }
      break;
    case TVX_SOLVER_CGLS:
      allocate_zeroed(r, P);
      allocate_zeroed(q, P);
      allocate_zeroed(s, rows);
      allocate_zeroed(Aq, rows);
      break;
    default:  // LSQR and LSMR: s holds the left Lanczos vector u, Aq the image A v
      allocate_zeroed(s, rows);
      allocate_zeroed(Aq, rows);
      allocate_zeroed(v, P);
      allocate_zeroed(w_or_h, P);
      allocate_zeroed(At_u, P);
      if (method == TVX_SOLVER_LSMR) allocate_zeroed(h_bar, P);
      break;
  }
}

void jacobi_scaling(const DesignMatrix& X, ConstVectorRef w, double ridge, bool jacobi,
                    LeastSquaresWorkspace& ws) {
  if (ws.carried != nullptr) {
    jacobi_diagonal(X, w, ridge, jacobi, *ws.carried, ws.D);
  } else {
    jacobi_diagonal(X, w, ridge, jacobi, ws.D);
  }
}

void scaled_operator(const DesignMatrix& X, LeastSquaresWorkspace& ws, ConstVectorRef v,
                     VectorRef out) {
  // The image is scaled where it lies: one rounded product per entry either way.
  scaled_operator(X, ws, v, out.head(ws.n), out);
}

// v must not be ws.Dv, which is overwritten first and then reused for the ridge rows. image may be
// the head of out, since the weighting works entry by entry.
void scaled_operator(const DesignMatrix& X, LeastSquaresWorkspace& ws, ConstVectorRef v,
                     VectorRef image, VectorRef out) {
  const Index n = ws.n;
  ws.Dv = ws.D.cwiseProduct(v);
  X.multiply(ws.Dv, image);
  out.head(n) = image.cwiseProduct(ws.sqrt_w);
  if (ws.rows > n) {
    out.tail(ws.P) = ws.sqrt_ridge * ws.Dv;
    if (ws.unpenalized == 1) out[n] = 0.0;
  }
}

// Applies the factors of A in reverse: weights, X~', ridge rows, then D. D comes last because it
// scales both the data and the ridge contributions.
void scaled_operator_transposed(const DesignMatrix& X, LeastSquaresWorkspace& ws,
                                ConstVectorRef t, VectorRef out) {
  const Index n = ws.n;
  ws.sqrt_w_t = ws.sqrt_w.cwiseProduct(t.head(n));
  X.multiply_transposed(ws.sqrt_w_t, out);
  if (ws.rows > n) {
    const Index u = ws.unpenalized;
    // With n = 100, P = 5 and u = 1, this adds t[101..104] to out[1..4]; t[100] is skipped,
    // matching the row that the forward product zeroes.
    out.tail(ws.P - u) += ws.sqrt_ridge * t.tail(ws.P - u);
  }
  out.array() *= ws.D.array();
}

void least_squares_rhs(const Family& family, ConstVectorRef eta, const double* y,
                       ConstVectorRef beta, LeastSquaresWorkspace& ws) {
  const Index n = ws.n;
  auto top = ws.s.head(n);
  family.gradient_terms(eta, y, top);
  if (family.prior == nullptr) {
    // A gradient term of 3 with weight 4 gives -3 / 2 = -1.5; the transpose multiplies by sqrt(w)
    // = 2 again and recovers -3. This branch needs every weight positive.
    top = -(top.cwiseQuotient(ws.sqrt_w));
  } else {
    // A removed observation (prior weight 0) has a zero row and a zero term.
    for (Index i = 0; i < n; ++i) top[i] = ws.sqrt_w[i] > 0.0 ? -(top[i] / ws.sqrt_w[i]) : 0.0;
  }
  if (ws.rows > n) {
    // Uses the unscaled beta: the transpose supplies the second sqrt(ridge) and D, giving -D ridge
    // beta.
    ws.s.tail(ws.P) = -ws.sqrt_ridge * beta;
    if (ws.unpenalized == 1) ws.s[n] = 0.0;
  }
}

}  // namespace tavrix
