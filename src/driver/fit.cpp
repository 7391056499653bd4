// tavrix::fit (placeholder until the driver lands).
#include <stdexcept>

#include "tavrix.h"

namespace tavrix {

void fit(const tvx_matrix&, const double*, const double*, const tvx_options&, double*, tvx_info&,
         const tvx_krylov_options*, const tvx_stop_options*, tvx_trace_entry*, int64_t, int64_t*,
         const tvx_family_options*, bool, bool, tvx_trace_detail*, double*, double, double*) {
  throw std::logic_error("fit is not built yet");
}

}  // namespace tavrix
