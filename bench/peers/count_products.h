/* The fit of tvx_fit_intercept (default stop rules, default family settings)
 * with the number of products it made with X~ and X~' reported. Built into
 * count_tavrix, the untimed twin of run_tavrix; not part of the library's
 * interface. Returns 0, or 1 with the reason in message. */
#ifndef COUNT_PRODUCTS_H
#define COUNT_PRODUCTS_H

#include <stddef.h>
#include <stdint.h>
#include <tavrix.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t peer_count_products(const tvx_matrix* matrix, const double* y, const tvx_options* options,
                            const tvx_krylov_options* krylov, uint32_t intercept, double* coef,
                            tvx_info* info, int64_t* multiply, int64_t* transposed,
                            char* message, size_t message_size);

#ifdef __cplusplus
}
#endif

#endif
