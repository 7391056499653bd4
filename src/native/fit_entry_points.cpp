// The eight fit entry points (bodies to come with the driver).
#include "native/failure.h"
#include "tavrix.h"

namespace {
std::int32_t not_ready(char* message, size_t size) {
  tavrix::write_message(message, size, "unknown native error");
  return 2;
}
}  // namespace

extern "C" {

TVX_API int32_t tvx_fit(const tvx_matrix*, const double*, const double*, const tvx_options*,
                        double*, tvx_info*, char* message, size_t message_size) {
  return not_ready(message, message_size);
}

TVX_API int32_t tvx_fit_krylov(const tvx_matrix*, const double*, const double*,
                               const tvx_options*, const tvx_krylov_options*, double*,
                               tvx_info*, char* message, size_t message_size) {
  return not_ready(message, message_size);
}

TVX_API int32_t tvx_fit_extended(const tvx_matrix*, const double*, const double*,
                                 const tvx_options*, const tvx_krylov_options*,
                                 const tvx_stop_options*, double*, tvx_info*, tvx_trace_entry*,
                                 int64_t, int64_t*, char* message, size_t message_size) {
  return not_ready(message, message_size);
}

TVX_API int32_t tvx_fit_family(const tvx_matrix*, const double*, const double*,
                               const tvx_options*, const tvx_family_options*,
                               const tvx_krylov_options*, const tvx_stop_options*, double*,
                               tvx_info*, tvx_trace_entry*, int64_t, int64_t*, char* message,
                               size_t message_size) {
  return not_ready(message, message_size);
}

TVX_API int32_t tvx_fit_intercept(const tvx_matrix*, const double*, const double*,
                                  const tvx_options*, const tvx_family_options*,
                                  const tvx_krylov_options*, const tvx_stop_options*, double*,
                                  tvx_info*, tvx_trace_entry*, int64_t, int64_t*, char* message,
                                  size_t message_size, uint32_t, uint32_t) {
  return not_ready(message, message_size);
}

TVX_API int32_t tvx_fit_logged(const tvx_matrix*, const double*, const double*,
                               const tvx_options*, const tvx_family_options*,
                               const tvx_krylov_options*, const tvx_stop_options*, double*,
                               tvx_info*, tvx_trace_detail*, int64_t, int64_t*, char* message,
                               size_t message_size, uint32_t, uint32_t) {
  return not_ready(message, message_size);
}

TVX_API int32_t tvx_fit_logged_stats(const tvx_matrix*, const double*, const double*,
                                     const tvx_options*, const tvx_family_options*,
                                     const tvx_krylov_options*, const tvx_stop_options*,
                                     double*, tvx_info*, tvx_trace_detail*, int64_t, int64_t*,
                                     char* message, size_t message_size, uint32_t, uint32_t,
                                     double*, double) {
  return not_ready(message, message_size);
}

TVX_API int32_t tvx_fit_logged_metrics(const tvx_matrix*, const double*, const double*,
                                       const tvx_options*, const tvx_family_options*,
                                       const tvx_krylov_options*, const tvx_stop_options*,
                                       double*, tvx_info*, tvx_trace_detail*, int64_t,
                                       int64_t*, char* message, size_t message_size, uint32_t,
                                       uint32_t, double*, double, double*) {
  return not_ready(message, message_size);
}

}  // extern "C"
