// H v = X~' (w o X~ v) + ridge * Pi v, always in this order so that every
// product with H in the solver rounds the same way.
#include "solver/newton_product.h"

namespace tavrix {

void newton_product(const DesignMatrix& X, ConstVectorRef w, double ridge, ConstVectorRef v,
                    VectorRef Xv, VectorRef wXv, VectorRef out) {
  X.multiply(v, Xv);
  newton_product_from_image(X, w, ridge, v, Xv, wXv, out);
}

void newton_product_from_image(const DesignMatrix& X, ConstVectorRef w, double ridge,
                               ConstVectorRef v, ConstVectorRef Xv, VectorRef wXv,
                               VectorRef out) {
  wXv = w.cwiseProduct(Xv);
  X.multiply_transposed(wXv, out);
  const Index u = X.unpenalized();
  const Index penalized = X.num_parameters - u;
  out.tail(penalized) += ridge * v.tail(penalized);
}

}  // namespace tavrix
