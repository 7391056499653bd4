// The inference entry point (body to come with the inference routine).
#include "native/failure.h"
#include "tavrix.h"

extern "C" TVX_API int32_t tvx_infer(const tvx_matrix*, const double*, const double*,
                                     const tvx_options*, const tvx_family_options*, uint32_t,
                                     int32_t, double, double*, tvx_inference_info*,
                                     char* message, size_t message_size) {
  tavrix::write_message(message, message_size, "inference failed");
  return 2;
}
