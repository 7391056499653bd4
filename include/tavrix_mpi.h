/*
 * Tavrix across processes: a fit whose observations (rows of X) are split
 * over the processes of an MPI communicator. A separate library,
 * libtavrix_mpi; libtavrix itself never links MPI.
 *
 * Every process passes its own contiguous block of rows, in rank order (the
 * rows of rank 0 first); p, the options, the starting point and the flags
 * must be the same on every process and are checked collectively. Every
 * process returns the same status, message, coefficients and summary.
 *
 * Failures: a bad argument or bad data on any process makes every process
 * return status 1 with the message of the lowest failing rank, prefixed by
 * "rank R: "; nothing is left waiting. The processes agree before the fit and
 * again after it. A process that dies or calls MPI_Abort ends the whole job
 * under Open MPI's default error handler (MPI_ERRORS_ARE_FATAL); the others
 * are not told through a status.
 *
 * Not available across processes: the least-squares inner solvers CGLS, LSQR
 * and LSMR (their vectors live in the space of observations), the interrupt
 * hook, and the trace outputs. Each process that passes prior weights needs at
 * least one positive weight among its rows.
 *
 * Repeated runs on the same number of processes give the same bits: every
 * partial sum is combined along a fixed binary tree in rank order.
 */
#ifndef TAVRIX_MPI_H
#define TAVRIX_MPI_H

#include <mpi.h>

#include "tavrix.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The fit of tvx_fit_observed (a null stop record means the default rules)
 * with local_rows, local_y and local_observations holding this process's rows.
 * coef (p + intercept doubles) and info are written on success only; info is
 * zeroed first. Status: 0 success, 1 bad argument, bad data or failed fit, 2
 * an unknown failure.
 */
TVX_API int32_t tvx_mpi_fit(MPI_Comm comm, const tvx_matrix* local_rows, const double* local_y,
                            const tvx_observation_options* local_observations,
                            const double* beta0, const tvx_options* options,
                            const tvx_family_options* family_options,
                            const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                            double* coef, tvx_info* info, char* message, size_t message_size,
                            uint32_t intercept, uint32_t penalize_intercept);

/*
 * Communication of the calling thread's last tvx_mpi_fit: the number of
 * reductions over rows and the bytes this process sent and received for
 * them (the agreement steps excluded).
 */
TVX_API void tvx_mpi_last_counts(int64_t* reductions, int64_t* bytes_sent,
                                 int64_t* bytes_received);

#ifdef __cplusplus
}
#endif

#endif /* TAVRIX_MPI_H */
