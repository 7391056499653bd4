// The dense weighted Gram of tall, narrow designs split over rows: the rows are
// cut into slots fixed by the shape alone, each slot's Gram is summed by one
// thread over cache-sized scaled copies with a register-tiled kernel, and the
// slots' Grams are added in slot order. The bits depend on n and P only, never
// on the number of threads. (BLAS's rank update reaches a fraction of a core's
// speed per thread on this shape, and its own threads do not scale over rows.)
#pragma once

#include "common/numerics.h"

namespace tavrix {

class DesignMatrix;

struct SplitGramPlan {
  Index slots = 0;       // row slots; 0: the shape is not split
  Index block_rows = 0;  // rows of one scaled copy
  Index width = 0;       // P + 2 rounded up to a multiple of 4 (the copies' extra columns are zero)

  bool active() const { return slots > 0; }
  // Doubles of scratch for `threads` copies and the slots' partial Grams.
  Index scratch_doubles(int threads) const {
    return slots * width * width + static_cast<Index>(threads) * block_rows * width;
  }
};

// The plan for n rows and P coefficients (inactive for wide or short designs).
SplitGramPlan split_gram_plan(Index n, Index P);

// Threads the split Gram of X would run on now (1 inside a parallel region).
int split_gram_threads(const DesignMatrix& X);

// Lower triangle of X~' diag(w) X~ into G (P x P, upper triangle left as is) for
// weights w >= 0; with `equal`, every weight is w[0] and the copies are not scaled
// (the sums are multiplied by w[0] at the end). scratch holds at least
// plan.scratch_doubles(threads) doubles; nothing is allocated.
void split_gram(const DesignMatrix& X, ConstVectorRef w, bool equal, const SplitGramPlan& plan,
                int threads, double* scratch, Matrix& G);

}  // namespace tavrix
