/*
 * Ridge paths with per-value settings: the path of tvx_fit_path, where each
 * value may start from a prediction of its solution and may end on the
 * objective gap the Newton model predicts instead of on the gradient tests
 * alone. tvx_fit_path itself is unchanged (it is this call with both off).
 * tvx_fit_path_batch fits several such paths of one design at once.
 */
#ifndef TAVRIX_PATH_H
#define TAVRIX_PATH_H

#include "tavrix.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Termination code of a value ended by the gap rule (converged). */
#define TVX_TERM_NEWTON_DECREMENT 6

/* Settings of a path (16 bytes). */
typedef struct tvx_path_options {
  /*
   * 1: from the third value on, start from the polynomial extrapolation of
   * the previous values' coefficients (through the last two, three or four
   * values: linear, then quadratic, then cubic; in log(ridge), in ridge when
   * a value is 0), kept only when its objective at the new ridge is no higher
   * than at the previous value's coefficients. 0: start from the previous
   * value's coefficients.
   */
  int32_t predictor;
  int32_t padding_; /* unused */
  /*
   * > 0: a value also ends, converged, after a full accepted Newton step whose
   * model decrease -g'd/2 was at most gap_reltol * |f| (f the penalised
   * objective before the step), i.e. when the objective is predicted within
   * that relative gap of the value's optimum. 0: gradient tests only.
   */
  double gap_reltol;
} tvx_path_options;

/* predictor 1, gap_reltol 1e-8; a null pointer is ignored. */
TVX_API void tvx_default_path_options(tvx_path_options* path);

/*
 * tvx_fit_path with the settings of *path (null: both off, the same results
 * as tvx_fit_path bit for bit). The gradient tests stay as tvx_fit_path
 * documents them (relative to the gradient at the path's start); a value
 * ends at whichever rule holds first. Returns 1 with a message when predictor
 * is not 0 or 1 or gap_reltol is not finite and in [0, 1).
 */
TVX_API int32_t tvx_fit_path_options(const tvx_matrix* matrix, const double* y,
                                     const double* beta0, const tvx_options* options,
                                     const tvx_family_options* family_options,
                                     const tvx_krylov_options* krylov,
                                     const tvx_stop_options* stop,
                                     const tvx_observation_options* observations,
                                     const double* ridges, int64_t nridge,
                                     const tvx_path_options* path, double* coef, tvx_info* info,
                                     char* message, size_t message_size, uint32_t intercept,
                                     uint32_t penalize_intercept);

/*
 * Several ridge paths of one design at once: nfit paths as tvx_fit_path_options
 * would fit them one by one, sharing y, beta0, the option, family, Krylov, stop
 * and path records and the offsets and interrupt hook of *observations, each
 * with its own prior weights and its own ridge sequence.
 *
 * weights: nfit pointers, weights[k] the n prior weights of fit k; a null
 * array or entry gives that fit observations->weights (or none). ridges:
 * nridge x nfit doubles, column k the non-increasing sequence of fit k. coef
 * receives P x nridge x nfit doubles (fit k's P x nridge block after fit
 * k - 1's) and info nridge x nfit summaries; both are written only when every
 * fit succeeded. Each fit gives exactly the coefficients and summaries its own
 * tvx_fit_path_options call gives, whatever the number of threads.
 *
 * threads: at most this many fits run at once; 0 is OpenMP's default count
 * (OMP_NUM_THREADS or the cores), or 1 for a dense matrix while OpenBLAS runs
 * threads of its own (BLAS then spreads each fit over the cores already, and
 * concurrent calls queue for its one pool). With 1 the fits run in order on
 * the calling thread and so do their sparse products; when only one fit runs
 * for another reason (nfit 1, or a default count of 1) its products split
 * over OpenMP as in tvx_fit_path_options. With more, each fit runs whole on
 * one worker thread and keeps its sparse products on it. Dense products go to
 * BLAS, whose threads remain the caller's setting: more than one thread for
 * dense fits pays with OPENBLAS_NUM_THREADS=1. The interrupt hook is called
 * only from the calling thread, about every 20 ms while the fits run; when it
 * asks to stop, every fit ends and the call returns TVX_STATUS_INTERRUPTED
 * with "interrupted".
 *
 * A failing fit makes the call return that fit's status and message (the
 * lowest-numbered failing fit when several fail, the same whatever the
 * threads); fits numbered above it are abandoned. Returns 1 with a message
 * for the arguments tvx_fit_path_options rejects, nfit < 1 or threads < 0.
 */
TVX_API int32_t tvx_fit_path_batch(const tvx_matrix* matrix, const double* y,
                                   const double* beta0, const tvx_options* options,
                                   const tvx_family_options* family_options,
                                   const tvx_krylov_options* krylov,
                                   const tvx_stop_options* stop,
                                   const tvx_observation_options* observations, int64_t nfit,
                                   const double* const* weights, const double* ridges,
                                   int64_t nridge, const tvx_path_options* path, int32_t threads,
                                   double* coef, tvx_info* info, char* message,
                                   size_t message_size, uint32_t intercept,
                                   uint32_t penalize_intercept);

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
static_assert(sizeof(tvx_path_options) == 16, "tvx_path_options size");
#else
_Static_assert(sizeof(tvx_path_options) == 16, "tvx_path_options size");
#endif

#endif
