// tvx_infer and tvx_infer_observed: the C entry points of Wald inference.
#include <cstring>
#include <stdexcept>

#include "driver/fit_observed.h"
#include "native/failure.h"
#include "tavrix.h"

namespace {

// Runs Wald inference for C callers: both exported functions funnel into enter_infer, which resets
// the caller's message and info, then checks the arguments and calls infer_observed inside
// guarded_call. A rejected argument is thrown as an exception within the lambda, and the int32_t
// the caller sees is whatever guarded_call returns. The two entry points differ only in whether an
// observation record is handed on.
int32_t enter_infer(const tvx_matrix* matrix, const double* y, const double* coef,
                    const tvx_options* options, const tvx_family_options* family_options,
                    const tvx_observation_options* observations, uint32_t intercept,
                    int32_t cov_type, double dispersion, double* covariance,
                    tvx_inference_info* info, char* message, size_t message_size) {
  // A null or zero-length buffer is accepted, so the terminator is written only where there is
  // room for it.
  if (message != nullptr && message_size != 0) message[0] = '\0';
  // Done ahead of the null check, hence its own guard: a call rejected below leaves zeros in info,
  // not the results of an earlier call.
  if (info != nullptr) std::memset(info, 0, sizeof *info);
  return tavrix::guarded_call(message, message_size, "inference failed", [&] {
    // family_options and observations are absent from this test because null is passed through for
    // them. The call below dereferences matrix, options and info, so the test must come first.
    if (matrix == nullptr || y == nullptr || coef == nullptr || options == nullptr ||
        covariance == nullptr || info == nullptr) {
      throw std::invalid_argument("null required inference argument");
    }
    // With 2 and above rejected, the comparison with 1u below loses nothing; without this, a 2
    // would be read as "no intercept".
    if (intercept > 1u) throw std::invalid_argument("invalid intercept flag");
    tavrix::infer_observed(*matrix, y, coef, *options, family_options, intercept == 1u, cov_type,
                           dispersion, covariance, *info, observations);
  });
}

}  // namespace

extern "C" TVX_API int32_t tvx_infer(const tvx_matrix* matrix, const double* y, const double* coef,
                                     const tvx_options* options,
                                     const tvx_family_options* family_options, uint32_t intercept,
                                     int32_t cov_type, double dispersion, double* covariance,
                                     tvx_inference_info* info, char* message, size_t message_size) {
  // The nullptr fills the observations slot, which comes before intercept in enter_infer.
  return enter_infer(matrix, y, coef, options, family_options, nullptr, intercept, cov_type,
                     dispersion, covariance, info, message, message_size);
}

extern "C" TVX_API int32_t tvx_infer_observed(const tvx_matrix* matrix, const double* y,
                                              const double* coef, const tvx_options* options,
                                              const tvx_family_options* family_options,
                                              const tvx_observation_options* observations,
                                              uint32_t intercept, int32_t cov_type,
                                              double dispersion, double* covariance,
                                              tvx_inference_info* info, char* message,
                                              size_t message_size) {
  return enter_infer(matrix, y, coef, options, family_options, observations, intercept, cov_type,
                     dispersion, covariance, info, message, message_size);
}
