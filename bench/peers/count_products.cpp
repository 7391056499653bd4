/*
 * Runs one fit through the library's C++ counting entry and hands its tallies back over a C
 * interface, turning a std::exception into return code 1 and a message so that it cannot unwind
 * into the C caller.
 */
#include "count_products.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include "driver/fit_counting.h"

int32_t peer_count_products(const tvx_matrix* matrix, const double* y, const tvx_options* options,
                            const tvx_krylov_options* krylov, uint32_t intercept, double* coef,
                            tvx_info* info, int64_t* multiply, int64_t* transposed,
                            char* message, size_t message_size) {
  try {
    tvx_stop_options stop;
    tvx_default_stop_options(&stop);
    // Copied out only after the fit returns, so a throw leaves *multiply and *transposed
    // untouched.
    tavrix::ProductCounts counts;
    tavrix::fit_counting_products(*matrix, y, nullptr, *options, coef, *info, krylov, &stop,
                                  nullptr, 0, nullptr, nullptr, intercept == 1u, false, nullptr,
                                  nullptr, std::nan(""), nullptr, counts);
    *multiply = counts.multiply;
    *transposed = counts.transposed;
    return 0;
  } catch (const std::exception& e) {
    std::snprintf(message, message_size, "%s", e.what());
    return 1;
  }
}
