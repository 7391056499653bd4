// tavrix::infer (placeholder until inference lands).
#include <stdexcept>

#include "tavrix.h"

namespace tavrix {

void infer(const tvx_matrix&, const double*, const double*, const tvx_options&,
           const tvx_family_options*, bool, int32_t, double, double*, tvx_inference_info&) {
  throw std::logic_error("infer is not built yet");
}

}  // namespace tavrix
