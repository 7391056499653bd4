/*
 * Tavrix: ridge-penalised generalised linear models by truncated Newton with a
 * Lanczos spectral preconditioner, and Wald inference.
 *
 * The native interface: plain records passed by pointer and exported C
 * functions. Usable from C11 and C++. Every record layout below is part of the
 * binary contract and is checked at compile time.
 */
#ifndef TAVRIX_H
#define TAVRIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TVX_API __declspec(dllexport)
#else
#define TVX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Main solver options (96 bytes). */
typedef struct tvx_options {
  int32_t family;        /* response family id, 0..13 */
  int32_t nesterov;      /* 1 = Nesterov extrapolation of outer iterates */
  int64_t rank;          /* preconditioner rank; 0 = automatic */
  int64_t maxiter;       /* limit on outer iterations */
  int64_t inner_maxiter; /* limit on inner iterations per outer iteration */
  int64_t krylovdim;     /* first Lanczos dimension; 0 = automatic */
  double ridge;          /* weight of 0.5 * ridge * ||beta_pen||^2 */
  double floor;          /* eigenvalue shift inside the preconditioner */
  double gtol;           /* absolute gradient-norm tolerance */
  double relgtol;        /* gradient-norm tolerance relative to 1 + ||g0|| */
  double eta_max;        /* forcing term of the spectral inner solve */
  double correction_tol; /* drift above which the estimate is corrected */
  double resid_tol;      /* eigen-residual accepted for an estimate */
} tvx_options;

/* Optional extra stop rules (32 bytes). */
typedef struct tvx_stop_options {
  int32_t accept_negligible;  /* negligible direction ends the fit as converged */
  int32_t accept_stalled;     /* stalled accepted step ends the fit as converged */
  double negligible_step_tol; /* ||d|| <= tol * (1 + ||beta||) is negligible */
  double step_reltol;         /* alpha * ||d|| <= tol * (1 + ||beta||) is stalled */
  double stalled_relgtol;     /* stalled rule only while relgradnorm <= this */
} tvx_stop_options;
/* A stalled step also needs alpha ||X~d|| <= step_reltol (1 + ||eta||), a step
 * not below half the previous accepted one, and an inner solve that reached
 * its tolerance: small coefficients on large columns and a still contracting
 * iteration are not a stall. */

/* Optional choice of inner solver (24 bytes); no default function. */
typedef struct tvx_krylov_options {
  int32_t solver;     /* 0 CG, 1 CGLS, 2 CR, 3 LSQR, 4 LSMR, 5 Cholesky, 6 accelerated,
                         7 Jacobi-scaled CG with a rank-`rank` Nystrom deflation */
  int32_t jacobi;     /* diagonal scaling of solvers 0..4 and 7 */
  double krylov_rtol; /* relative tolerance of solvers 0..4 and 7, in (0, 1) */
  double krylov_atol; /* absolute tolerance of solvers 0..4 and 7, >= 0 */
} tvx_krylov_options;

/* Family parameters (72 bytes). */
typedef struct tvx_family_options {
  double theta;          /* negative binomial size */
  double tau;            /* quantile / expectile level */
  double smoothing;      /* smoothing width of the check loss */
  double delta;          /* pseudo-Huber transition */
  double nu;             /* Student t degrees of freedom */
  double sigma;          /* Student t scale */
  double power;          /* Tweedie variance power, in [1, 2] */
  const double* trials;  /* binomial trials: null, one value, or n values */
  int64_t trials_length; /* number of doubles behind trials */
} tvx_family_options;

/* Design matrix descriptor (56 bytes); the arrays stay in caller memory. */
typedef struct tvx_matrix {
  int64_t n;              /* rows */
  int64_t p;              /* columns, not counting an added intercept */
  int64_t nnz;            /* stored entries (CSC only) */
  int32_t storage;        /* 0 dense column-major, 1 CSC */
  int32_t padding_;       /* unused */
  const double* values;   /* dense n*p values, or the nnz CSC values */
  const int64_t* indptr;  /* CSC: p + 1 column offsets */
  const int64_t* indices; /* CSC: zero-based row index of each value */
} tvx_matrix;

/* Fit summary (72 bytes). */
typedef struct tvx_info {
  int64_t iterations;       /* accepted outer steps */
  int64_t inner_iterations; /* inner iterations over the whole fit */
  int64_t restarts;         /* Lanczos builds of the spectral estimate */
  int64_t corrections;      /* successful corrections of the estimate */
  int32_t converged;        /* 1 when a success rule ended the fit */
  int32_t termination;      /* termination code 0..5 */
  double loss;              /* objective at the returned coefficients */
  double gradnorm;          /* gradient norm there */
  double relgradnorm;       /* gradnorm / (1 + initial gradient norm) */
  double eigresidual;       /* eigen-residual of the final estimate, or NaN */
} tvx_info;

/* Compact trace row (56 bytes). */
typedef struct tvx_trace_entry {
  int64_t iteration;
  int64_t inner_iterations;
  int64_t restarts;
  int64_t corrections;
  double loss;
  double gradnorm;
  double relgradnorm;
} tvx_trace_entry;

/* Detailed trace row (96 bytes). */
typedef struct tvx_trace_detail {
  int64_t iteration;
  int64_t inner_iterations;
  int64_t restarts;
  int64_t corrections;
  int64_t inner;         /* inner iterations of the step to this row; -1 first */
  double loss;
  double gradnorm;
  double relgradnorm;
  double inner_residual; /* relative residual of that step's Newton system */
  double eigresidual;    /* eigen-residual of that step's spectral action */
  double step;           /* accepted step length */
  int32_t spectrum;      /* spectral action code 0..7 */
  int32_t padding_;      /* left untouched by the library */
} tvx_trace_detail;

/* Result of tvx_infer (32 bytes). */
typedef struct tvx_inference_info {
  int32_t cov_type;             /* 1 model, 2 sandwich */
  int32_t estimated_dispersion; /* 1 when estimated from Pearson residuals */
  double df_resid;
  double dispersion;
  double rcond;
} tvx_inference_info;

/*
 * Polled by tvx_fit_observed between outer iterations and every few inner
 * iterations; a nonzero return stops the fit with status TVX_STATUS_INTERRUPTED.
 */
typedef int32_t (*tvx_interrupt_callback)(void* user_data);

/* Per-observation inputs and the interrupt hook of tvx_fit_observed (32 bytes). */
typedef struct tvx_observation_options {
  const double* weights;            /* n prior weights, finite and >= 0; null = all 1 */
  const double* offset;             /* n offsets added to the linear predictor; null = 0 */
  tvx_interrupt_callback interrupt; /* null = never interrupted */
  void* interrupt_data;             /* passed to interrupt unchanged */
} tvx_observation_options;

/* Status of a fit stopped by its interrupt callback (tvx_fit_observed only). */
#define TVX_STATUS_INTERRUPTED 3

/* Family ids. */
enum {
  TVX_GAUSSIAN = 0,
  TVX_LOGISTIC = 1,
  TVX_PROBIT = 2,
  TVX_POISSON = 3,
  TVX_GAMMA_LOG = 4,
  TVX_NEGATIVE_BINOMIAL = 5,
  TVX_QUANTILE = 6,
  TVX_EXPECTILE = 7,
  TVX_HUBER = 8,
  TVX_STUDENT = 9,
  TVX_GAUSSIAN_LOG = 10,
  TVX_GAMMA_INVERSE = 11,
  TVX_TWEEDIE = 12,
  TVX_BINOMIAL = 13
};

/* Storage kinds, inner solvers and covariance types. */
enum { TVX_DENSE = 0, TVX_CSC = 1 };
enum {
  TVX_SOLVER_CG = 0,
  TVX_SOLVER_CGLS = 1,
  TVX_SOLVER_CR = 2,
  TVX_SOLVER_LSQR = 3,
  TVX_SOLVER_LSMR = 4,
  TVX_SOLVER_CHOLESKY = 5,
  TVX_SOLVER_ACCELERATED = 6,
  TVX_SOLVER_NYSTROM = 7
};
enum { TVX_COV_AUTO = 0, TVX_COV_MODEL = 1, TVX_COV_SANDWICH = 2 };

/* Termination codes (tvx_info.termination). */
enum {
  TVX_TERM_GRADIENT = 0,
  TVX_TERM_MAXITER = 1,
  TVX_TERM_LINE_SEARCH_FAILED = 2,
  TVX_TERM_INNER_BREAKDOWN = 3,
  TVX_TERM_NEGLIGIBLE_STEP = 4,
  TVX_TERM_STALLED_STEP = 5
};

/* Spectral action codes (tvx_trace_detail.spectrum). */
enum {
  TVX_SPECTRUM_NONE = 0,
  TVX_SPECTRUM_INITIAL = 1,
  TVX_SPECTRUM_REUSE = 2,
  TVX_SPECTRUM_CORRECT = 3,
  TVX_SPECTRUM_RESTART = 4,
  TVX_SPECTRUM_CORRECT_FAIL = 5,
  TVX_SPECTRUM_RESTART_CORRECT = 6,
  TVX_SPECTRUM_RESTART_FAIL = 7
};

/* Version of this binary interface; 1. */
TVX_API int32_t tvx_abi_version(void);

/* Fill a record with its defaults; a null pointer is ignored. */
TVX_API void tvx_default_options(tvx_options* options);
TVX_API void tvx_default_stop_options(tvx_stop_options* stop);
TVX_API void tvx_default_family_options(tvx_family_options* family_options);

/*
 * Fit entry points. Each returns 0 on success, 1 on an error whose text is
 * copied (truncated) into message, 2 on an unknown error. coef (P doubles,
 * P = p + intercept) is written only on success.
 */
TVX_API int32_t tvx_fit(const tvx_matrix* matrix, const double* y, const double* beta0,
                        const tvx_options* options, double* coef, tvx_info* info,
                        char* message, size_t message_size);

TVX_API int32_t tvx_fit_krylov(const tvx_matrix* matrix, const double* y, const double* beta0,
                               const tvx_options* options, const tvx_krylov_options* krylov,
                               double* coef, tvx_info* info, char* message,
                               size_t message_size);

TVX_API int32_t tvx_fit_extended(const tvx_matrix* matrix, const double* y, const double* beta0,
                                 const tvx_options* options, const tvx_krylov_options* krylov,
                                 const tvx_stop_options* stop, double* coef, tvx_info* info,
                                 tvx_trace_entry* trace, int64_t trace_capacity,
                                 int64_t* trace_count, char* message, size_t message_size);

TVX_API int32_t tvx_fit_family(const tvx_matrix* matrix, const double* y, const double* beta0,
                               const tvx_options* options,
                               const tvx_family_options* family_options,
                               const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                               double* coef, tvx_info* info, tvx_trace_entry* trace,
                               int64_t trace_capacity, int64_t* trace_count, char* message,
                               size_t message_size);

TVX_API int32_t tvx_fit_intercept(const tvx_matrix* matrix, const double* y, const double* beta0,
                                  const tvx_options* options,
                                  const tvx_family_options* family_options,
                                  const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                                  double* coef, tvx_info* info, tvx_trace_entry* trace,
                                  int64_t trace_capacity, int64_t* trace_count, char* message,
                                  size_t message_size, uint32_t intercept,
                                  uint32_t penalize_intercept);

TVX_API int32_t tvx_fit_logged(const tvx_matrix* matrix, const double* y, const double* beta0,
                               const tvx_options* options,
                               const tvx_family_options* family_options,
                               const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                               double* coef, tvx_info* info, tvx_trace_detail* trace_detail,
                               int64_t trace_capacity, int64_t* trace_count, char* message,
                               size_t message_size, uint32_t intercept,
                               uint32_t penalize_intercept);

TVX_API int32_t tvx_fit_logged_stats(const tvx_matrix* matrix, const double* y,
                                     const double* beta0, const tvx_options* options,
                                     const tvx_family_options* family_options,
                                     const tvx_krylov_options* krylov,
                                     const tvx_stop_options* stop, double* coef, tvx_info* info,
                                     tvx_trace_detail* trace_detail, int64_t trace_capacity,
                                     int64_t* trace_count, char* message, size_t message_size,
                                     uint32_t intercept, uint32_t penalize_intercept,
                                     double* loglikelihood, double dispersion);

TVX_API int32_t tvx_fit_logged_metrics(const tvx_matrix* matrix, const double* y,
                                       const double* beta0, const tvx_options* options,
                                       const tvx_family_options* family_options,
                                       const tvx_krylov_options* krylov,
                                       const tvx_stop_options* stop, double* coef,
                                       tvx_info* info, tvx_trace_detail* trace_detail,
                                       int64_t trace_capacity, int64_t* trace_count,
                                       char* message, size_t message_size, uint32_t intercept,
                                       uint32_t penalize_intercept, double* loglikelihood,
                                       double dispersion, double* objective);

/* Wald inference after an unpenalised fit; covariance receives P*P doubles. */
TVX_API int32_t tvx_infer(const tvx_matrix* matrix, const double* y, const double* coef,
                          const tvx_options* options, const tvx_family_options* family_options,
                          uint32_t intercept, int32_t cov_type, double dispersion,
                          double* covariance, tvx_inference_info* info, char* message,
                          size_t message_size);

/*
 * Automatic inner solver. Reads the storage code, n, p and nnz of matrix (never
 * its arrays), the intercept flag (0 or 1) and *options, and picks the inner
 * solver measured fastest for that shape: returns 1 after filling all of
 * *krylov (pass it to the fit), or 0 when no Krylov record is needed (the
 * spectral solver; *krylov untouched; the present rule always returns 1).
 * The only option it may ever write is options->nesterov, for a solver that
 * runs better with or without extrapolation; the present rule leaves it as
 * the caller set it. Returns -1 and writes nothing on a null pointer, an intercept
 * flag other than 0 or 1, or a matrix record a fit would reject by its storage
 * code, dimensions or missing arrays.
 */
TVX_API int32_t tvx_auto_solver(const tvx_matrix* matrix, uint32_t intercept,
                                tvx_options* options, tvx_krylov_options* krylov);

/*
 * The fit of tvx_fit_logged_metrics with prior weights, offsets and an
 * interrupt hook (observations may be null: none of them). Returns 0, 1 or 2
 * as the other entry points, or TVX_STATUS_INTERRUPTED with the message
 * "interrupted"; coef is written only on success.
 */
TVX_API int32_t tvx_fit_observed(const tvx_matrix* matrix, const double* y, const double* beta0,
                                 const tvx_options* options,
                                 const tvx_family_options* family_options,
                                 const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                                 const tvx_observation_options* observations, double* coef,
                                 tvx_info* info, tvx_trace_detail* trace_detail,
                                 int64_t trace_capacity, int64_t* trace_count, char* message,
                                 size_t message_size, uint32_t intercept,
                                 uint32_t penalize_intercept, double* loglikelihood,
                                 double dispersion, double* objective);

/*
 * A regularisation path: fits ridges[0] >= ridges[1] >= ... (nridge >= 1,
 * finite and >= 0; options->ridge is not read) one after another, each
 * started from the previous value's coefficients with the inner solver's
 * state carried along. coef receives P x nridge doubles, column l for
 * ridges[l]; info receives nridge summaries. Both are written only when
 * every value was fitted (a value that stops unconverged says so in its
 * summary). The relative gradient test of every value is relative to the
 * gradient at the path's start. Status as tvx_fit_observed; a null stop
 * record means the default stop rules.
 */
TVX_API int32_t tvx_fit_path(const tvx_matrix* matrix, const double* y, const double* beta0,
                             const tvx_options* options, const tvx_family_options* family_options,
                             const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                             const tvx_observation_options* observations, const double* ridges,
                             int64_t nridge, double* coef, tvx_info* info, char* message,
                             size_t message_size, uint32_t intercept,
                             uint32_t penalize_intercept);

/* tvx_infer with the prior weights and offsets of the fit (the callback is not used). */
TVX_API int32_t tvx_infer_observed(const tvx_matrix* matrix, const double* y, const double* coef,
                                   const tvx_options* options,
                                   const tvx_family_options* family_options,
                                   const tvx_observation_options* observations,
                                   uint32_t intercept, int32_t cov_type, double dispersion,
                                   double* covariance, tvx_inference_info* info, char* message,
                                   size_t message_size);

#ifdef __cplusplus
} /* extern "C" */

namespace tavrix {

/* The fitting driver; reports failures by exception. */
TVX_API void fit(const tvx_matrix& matrix, const double* y, const double* beta0,
                 const tvx_options& options, double* coef, tvx_info& info,
                 const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                 tvx_trace_entry* trace, int64_t trace_capacity, int64_t* trace_count,
                 const tvx_family_options* family_options, bool intercept,
                 bool penalize_intercept, tvx_trace_detail* trace_detail,
                 double* loglikelihood, double dispersion, double* objective);

/* Wald inference; reports failures by exception, writes outputs only on success. */
TVX_API void infer(const tvx_matrix& matrix, const double* y, const double* coef,
                   const tvx_options& options, const tvx_family_options* family_options,
                   bool intercept, int32_t cov_type, double dispersion, double* covariance,
                   tvx_inference_info& info);

}  // namespace tavrix
#endif /* __cplusplus */

/* The binary layout, checked wherever the header is compiled. */
#ifdef __cplusplus
#define TVX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TVX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

TVX_STATIC_ASSERT(sizeof(double) == 8 && sizeof(void*) == 8, "64-bit target required");
TVX_STATIC_ASSERT(sizeof(tvx_options) == 96, "tvx_options size");
TVX_STATIC_ASSERT(offsetof(tvx_options, nesterov) == 4, "tvx_options.nesterov");
TVX_STATIC_ASSERT(offsetof(tvx_options, rank) == 8, "tvx_options.rank");
TVX_STATIC_ASSERT(offsetof(tvx_options, maxiter) == 16, "tvx_options.maxiter");
TVX_STATIC_ASSERT(offsetof(tvx_options, inner_maxiter) == 24, "tvx_options.inner_maxiter");
TVX_STATIC_ASSERT(offsetof(tvx_options, krylovdim) == 32, "tvx_options.krylovdim");
TVX_STATIC_ASSERT(offsetof(tvx_options, ridge) == 40, "tvx_options.ridge");
TVX_STATIC_ASSERT(offsetof(tvx_options, floor) == 48, "tvx_options.floor");
TVX_STATIC_ASSERT(offsetof(tvx_options, gtol) == 56, "tvx_options.gtol");
TVX_STATIC_ASSERT(offsetof(tvx_options, relgtol) == 64, "tvx_options.relgtol");
TVX_STATIC_ASSERT(offsetof(tvx_options, eta_max) == 72, "tvx_options.eta_max");
TVX_STATIC_ASSERT(offsetof(tvx_options, correction_tol) == 80, "tvx_options.correction_tol");
TVX_STATIC_ASSERT(offsetof(tvx_options, resid_tol) == 88, "tvx_options.resid_tol");

TVX_STATIC_ASSERT(sizeof(tvx_stop_options) == 32, "tvx_stop_options size");
TVX_STATIC_ASSERT(offsetof(tvx_stop_options, accept_stalled) == 4, "stop.accept_stalled");
TVX_STATIC_ASSERT(offsetof(tvx_stop_options, negligible_step_tol) == 8, "stop.negligible");
TVX_STATIC_ASSERT(offsetof(tvx_stop_options, step_reltol) == 16, "stop.step_reltol");
TVX_STATIC_ASSERT(offsetof(tvx_stop_options, stalled_relgtol) == 24, "stop.stalled_relgtol");

TVX_STATIC_ASSERT(sizeof(tvx_krylov_options) == 24, "tvx_krylov_options size");
TVX_STATIC_ASSERT(offsetof(tvx_krylov_options, jacobi) == 4, "krylov.jacobi");
TVX_STATIC_ASSERT(offsetof(tvx_krylov_options, krylov_rtol) == 8, "krylov.krylov_rtol");
TVX_STATIC_ASSERT(offsetof(tvx_krylov_options, krylov_atol) == 16, "krylov.krylov_atol");

TVX_STATIC_ASSERT(sizeof(tvx_family_options) == 72, "tvx_family_options size");
TVX_STATIC_ASSERT(offsetof(tvx_family_options, tau) == 8, "family.tau");
TVX_STATIC_ASSERT(offsetof(tvx_family_options, smoothing) == 16, "family.smoothing");
TVX_STATIC_ASSERT(offsetof(tvx_family_options, delta) == 24, "family.delta");
TVX_STATIC_ASSERT(offsetof(tvx_family_options, nu) == 32, "family.nu");
TVX_STATIC_ASSERT(offsetof(tvx_family_options, sigma) == 40, "family.sigma");
TVX_STATIC_ASSERT(offsetof(tvx_family_options, power) == 48, "family.power");
TVX_STATIC_ASSERT(offsetof(tvx_family_options, trials) == 56, "family.trials");
TVX_STATIC_ASSERT(offsetof(tvx_family_options, trials_length) == 64, "family.trials_length");

TVX_STATIC_ASSERT(sizeof(tvx_matrix) == 56, "tvx_matrix size");
TVX_STATIC_ASSERT(offsetof(tvx_matrix, p) == 8, "matrix.p");
TVX_STATIC_ASSERT(offsetof(tvx_matrix, nnz) == 16, "matrix.nnz");
TVX_STATIC_ASSERT(offsetof(tvx_matrix, storage) == 24, "matrix.storage");
TVX_STATIC_ASSERT(offsetof(tvx_matrix, values) == 32, "matrix.values");
TVX_STATIC_ASSERT(offsetof(tvx_matrix, indptr) == 40, "matrix.indptr");
TVX_STATIC_ASSERT(offsetof(tvx_matrix, indices) == 48, "matrix.indices");

TVX_STATIC_ASSERT(sizeof(tvx_info) == 72, "tvx_info size");
TVX_STATIC_ASSERT(offsetof(tvx_info, inner_iterations) == 8, "info.inner_iterations");
TVX_STATIC_ASSERT(offsetof(tvx_info, restarts) == 16, "info.restarts");
TVX_STATIC_ASSERT(offsetof(tvx_info, corrections) == 24, "info.corrections");
TVX_STATIC_ASSERT(offsetof(tvx_info, converged) == 32, "info.converged");
TVX_STATIC_ASSERT(offsetof(tvx_info, termination) == 36, "info.termination");
TVX_STATIC_ASSERT(offsetof(tvx_info, loss) == 40, "info.loss");
TVX_STATIC_ASSERT(offsetof(tvx_info, gradnorm) == 48, "info.gradnorm");
TVX_STATIC_ASSERT(offsetof(tvx_info, relgradnorm) == 56, "info.relgradnorm");
TVX_STATIC_ASSERT(offsetof(tvx_info, eigresidual) == 64, "info.eigresidual");

TVX_STATIC_ASSERT(sizeof(tvx_trace_entry) == 56, "tvx_trace_entry size");
TVX_STATIC_ASSERT(offsetof(tvx_trace_entry, inner_iterations) == 8, "entry.inner_iterations");
TVX_STATIC_ASSERT(offsetof(tvx_trace_entry, restarts) == 16, "entry.restarts");
TVX_STATIC_ASSERT(offsetof(tvx_trace_entry, corrections) == 24, "entry.corrections");
TVX_STATIC_ASSERT(offsetof(tvx_trace_entry, loss) == 32, "entry.loss");
TVX_STATIC_ASSERT(offsetof(tvx_trace_entry, gradnorm) == 40, "entry.gradnorm");
TVX_STATIC_ASSERT(offsetof(tvx_trace_entry, relgradnorm) == 48, "entry.relgradnorm");

TVX_STATIC_ASSERT(sizeof(tvx_trace_detail) == 96, "tvx_trace_detail size");
TVX_STATIC_ASSERT(offsetof(tvx_trace_detail, inner_iterations) == 8, "detail.inner_iterations");
TVX_STATIC_ASSERT(offsetof(tvx_trace_detail, restarts) == 16, "detail.restarts");
TVX_STATIC_ASSERT(offsetof(tvx_trace_detail, corrections) == 24, "detail.corrections");
TVX_STATIC_ASSERT(offsetof(tvx_trace_detail, inner) == 32, "detail.inner");
TVX_STATIC_ASSERT(offsetof(tvx_trace_detail, loss) == 40, "detail.loss");
TVX_STATIC_ASSERT(offsetof(tvx_trace_detail, gradnorm) == 48, "detail.gradnorm");
TVX_STATIC_ASSERT(offsetof(tvx_trace_detail, relgradnorm) == 56, "detail.relgradnorm");
TVX_STATIC_ASSERT(offsetof(tvx_trace_detail, inner_residual) == 64, "detail.inner_residual");
TVX_STATIC_ASSERT(offsetof(tvx_trace_detail, eigresidual) == 72, "detail.eigresidual");
TVX_STATIC_ASSERT(offsetof(tvx_trace_detail, step) == 80, "detail.step");
TVX_STATIC_ASSERT(offsetof(tvx_trace_detail, spectrum) == 88, "detail.spectrum");

TVX_STATIC_ASSERT(sizeof(tvx_inference_info) == 32, "tvx_inference_info size");
TVX_STATIC_ASSERT(offsetof(tvx_inference_info, estimated_dispersion) == 4, "inference.estimated");
TVX_STATIC_ASSERT(offsetof(tvx_inference_info, df_resid) == 8, "inference.df_resid");
TVX_STATIC_ASSERT(offsetof(tvx_inference_info, dispersion) == 16, "inference.dispersion");
TVX_STATIC_ASSERT(offsetof(tvx_inference_info, rcond) == 24, "inference.rcond");

TVX_STATIC_ASSERT(sizeof(tvx_observation_options) == 32, "tvx_observation_options size");
TVX_STATIC_ASSERT(offsetof(tvx_observation_options, offset) == 8, "observations.offset");
TVX_STATIC_ASSERT(offsetof(tvx_observation_options, interrupt) == 16, "observations.interrupt");
TVX_STATIC_ASSERT(offsetof(tvx_observation_options, interrupt_data) == 24,
                  "observations.interrupt_data");

#undef TVX_STATIC_ASSERT

#endif /* TAVRIX_H */
