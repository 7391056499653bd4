// Products with the Newton matrix H = X~' diag(w) X~ + ridge * Pi.
#pragma once

#include "design/design_matrix.h"

namespace tavrix {

// out = H v. Xv and wXv are caller scratch of length n (left holding X~v and w o X~v).
void newton_product(const DesignMatrix& X, ConstVectorRef w, double ridge, ConstVectorRef v,
                    VectorRef Xv, VectorRef wXv, VectorRef out);

// out = H v when X~v is already known (starts at the weighting step).
void newton_product_from_image(const DesignMatrix& X, ConstVectorRef w, double ridge,
                               ConstVectorRef v, ConstVectorRef Xv, VectorRef wXv,
                               VectorRef out);

}  // namespace tavrix
