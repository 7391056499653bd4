// Two gradients of a ridge path from one pass over X: the end of one value and
// the start of the next are formed together.
#pragma once

#include "design/design_matrix.h"

namespace tavrix {

// u = X~' v and t = X~' s, each with the bits multiply_transposed gives. CSC
// storage walked by whole columns (rows not split) reads X once for both, from
// v and s interleaved into `pair` (2n entries, so that one cache line serves
// both gathers of a row); other layouts make the two products.
void multiply_transposed_pair(const DesignMatrix& X, ConstVectorRef v, ConstVectorRef s,
                              VectorRef pair, VectorRef u, VectorRef t);

}  // namespace tavrix
