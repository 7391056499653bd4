// The Jacobi diagonal of the Newton matrix, by which the least-squares solvers
// and solver 7 scale their systems.
#pragma once

#include "design/design_matrix.h"

namespace tavrix {

// D_j = sum_i w_i x~_ij^2 over every process's rows (num_parameters entries).
void weighted_column_squares(const DesignMatrix& X, ConstVectorRef w, VectorRef D);

// D_j = 1 / sqrt(max(1e-12, H_jj)) with H_jj = sum_i w_i x~_ij^2, plus the ridge
// on penalised coefficients; the sums cover every process's rows when X's are
// split. D (num_parameters entries) is all ones when jacobi is off.
void jacobi_diagonal(const DesignMatrix& X, ConstVectorRef w, double ridge, bool jacobi,
                     VectorRef D);

// Weighted column squares kept from one solve for the next ones of a path. They
// are summed again only when some weight leaves [w0 / kSquaresDrift, w0 kSquaresDrift]
// of the weight w0 they were summed at (or a zero weight changes): otherwise
// every H_jj is within that factor of its own and D within its square root, a
// preconditioner as good as the exact one for CG.
inline constexpr double kSquaresDrift = 1.5;
struct CarriedSquares {
  Vector squares;  // sum_i w0_i x~_ij^2
  Vector weights;  // w0
  bool held = false;
  bool reuse = true;  // false: summed at every solve (and kept), as without carrying
  Index sums = 0;     // passes over X made
};

// jacobi_diagonal from the squares of `carried` while the weights stay close to
// theirs. Rows split over processes are not handled: the caller does not carry then.
void jacobi_diagonal(const DesignMatrix& X, ConstVectorRef w, double ridge, bool jacobi,
                     CarriedSquares& carried, VectorRef D);

}  // namespace tavrix
