/*
 * Two fits through the C interface: a sparse logistic regression of
 * 100000 observations and 10000 features stored as CSC (about 30 entries per
 * row), with a per-iteration log, and a small dense Poisson regression.
 * The data are generated here from a fixed seed, so every run prints the same.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tavrix.h"

/* splitmix64: a small generator with a fixed seed. */
static uint64_t rng_state = 20240607u;

/* Each call advances the shared state, with unsigned arithmetic wrapping modulo 2^64. The data
   therefore depend on the order of all draws: one extra call changes everything generated after
   it. */
static uint64_t next_u64(void) {
  uint64_t z = (rng_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

/* Keeps the top 53 bits, as many as a double holds exactly, and scales them into [0, 1). The value
   1 cannot occur. */
static double uniform(void) { return (double)(next_u64() >> 11) * 0x1.0p-53; }

static double normal(void) {
  /* Box-Muller transform. 1 - uniform() lies in (0, 1], which keeps log away from zero. Each
     normal value uses two uniform draws. */
  const double u = 1.0 - uniform();
  return sqrt(-2.0 * log(u)) * cos(6.283185307179586 * uniform());
}

/* Multiplies uniforms until the product falls to exp(-mean) or below and counts the steps before
   that. For mean 1 the limit is about 0.368; draws 0.8, 0.6, 0.5 give products 0.8, 0.48, 0.24 and
   the result 2. It takes about mean + 1 draws, which suits the small means used here. */
static int poisson(double mean) {
  const double limit = exp(-mean);
  int k = 0;
  for (double prod = uniform(); prod > limit; prod *= uniform()) ++k;
  return k;
}

static double seconds(void) {
  struct timespec ts;
  timespec_get(&ts, TIME_UTC);
  return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

/* Processor time of all threads: on a busy machine it tells more than wall time. */
static double cpu_seconds(void) { return (double)clock() / CLOCKS_PER_SEC; }

static const char* termination_name(int32_t code) {
  /* The position in the table is the code, so the order must follow the library's termination
     codes. Other codes print as "?". */
  static const char* names[] = {"gradient",        "maxiter",         "line_search_failed",
                                "inner_breakdown", "negligible_step", "stalled_step"};
  return code >= 0 && code <= 5 ? names[code] : "?";
}

/* What tvx_auto_solver picked: 0 = no Krylov record (the spectral solver). */
static void print_solver(int32_t chosen, const tvx_krylov_options* krylov) {
  /* Indexed by solver id, so the order matters here as well. Cholesky is handled in a branch of
     its own, which prints no Jacobi setting or tolerance. */
  static const char* names[] = {"CG", "CGLS", "CR", "LSQR", "LSMR", "Cholesky", "accelerated"};
  if (chosen == 0) {
    printf("  inner solver: spectral (chosen automatically)\n");
  } else if (krylov->solver == TVX_SOLVER_CHOLESKY) {
    printf("  inner solver: Cholesky (chosen automatically)\n");
  } else {
    printf("  inner solver: %s, Jacobi %d, relative tolerance %g (chosen automatically)\n",
           krylov->solver >= 0 && krylov->solver <= 6 ? names[krylov->solver] : "?",
           (int)krylov->jacobi, krylov->krylov_rtol);
  }
}

/* Ends the program when memory runs out, so callers use the result without a check. */
static void* checked_malloc(size_t bytes) {
  void* p = malloc(bytes);
  if (p == NULL) {
    fprintf(stderr, "out of memory\n");
    exit(1);
  }
  return p;
}

/* Summary of the fitted coefficients next to the ones that generated the data. */
static void coefficient_summary(const double* coef, const double* truth, int64_t count) {
  /* Index 0 is the intercept, so it counts in the maximum, the norm and the cosine along with the
     slopes. */
  double max_abs = 0, sum_sq = 0, dot = 0, truth_sq = 0;
  for (int64_t j = 0; j < count; ++j) {
    if (fabs(coef[j]) > max_abs) max_abs = fabs(coef[j]);
    sum_sq += coef[j] * coef[j];
    dot += coef[j] * truth[j];
    truth_sq += truth[j] * truth[j];
  }
  /* The cosine compares directions only: it is 1 when the fit is a positive multiple of the
     generating coefficients, even if the ridge has shrunk every one of them. */
  printf("  coefficients: intercept %.4f, max |beta| %.4f, ||beta|| %.4f, "
         "cosine with the generating coefficients %.4f\n",
         coef[0], max_abs, sqrt(sum_sq), dot / sqrt(sum_sq * truth_sq));
  printf("  first five slopes:");
  for (int64_t j = 1; j < 6 && j < count; ++j) printf(" %+.4f (%+.4f)", coef[j], truth[j]);
  printf("   (fitted (generating))\n");
}

static void print_info(const tvx_info* info, double elapsed, double cpu) {
  printf("  %lld iterations, %lld inner iterations, %lld Lanczos builds, %lld corrections\n",
         (long long)info->iterations, (long long)info->inner_iterations,
         (long long)info->restarts, (long long)info->corrections);
  printf("  termination: %s (converged %d), objective %.6f, gradient norm %.3g, "
         "wall time %.3f s (cpu %.3f s)\n",
         termination_name(info->termination), info->converged, info->loss, info->gradnorm,
         elapsed, cpu);
}

static int sparse_logistic(void) {
  const int64_t n = 100000, p = 10000, per_row = 30;
  printf("Sparse logistic regression: %lld x %lld, CSC, %lld entries per row\n", (long long)n,
         (long long)p, (long long)per_row);

  /* Rows choose their columns; a counting pass then lays the entries out by column. */
  int64_t* row_columns = checked_malloc(sizeof(int64_t) * n * per_row);
  int64_t* indptr = checked_malloc(sizeof(int64_t) * (p + 1));
  /* Counts are stored one place to the right, in indptr[j + 1], so that the running sum below
     turns them into column starts. Three draws from columns 0, 0 and 2 with p = 3 give {0, 2, 0,
     1} and then {0, 2, 2, 3}. */
  memset(indptr, 0, sizeof(int64_t) * (p + 1));
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t k = 0; k < per_row; ++k) {
      /* Squaring a uniform makes low-numbered columns common, as words are in text. */
      const double u = uniform();
      /* u = 0.5 gives column 2500, so half of the draws fall in the first quarter of the columns.
         Since u stays below 1, j stays below p. */
      const int64_t j = (int64_t)(u * u * (double)p);
      row_columns[i * per_row + k] = j;
      ++indptr[j + 1];
    }
  }
  for (int64_t j = 0; j < p; ++j) indptr[j + 1] += indptr[j];
  /* Counts every draw, repeated ones included, so it is an upper bound on the entries that remain:
     100000 * 30 = 3000000. */
  const int64_t nnz = indptr[p];
  int64_t* indices = checked_malloc(sizeof(int64_t) * nnz);
  double* values = checked_malloc(sizeof(double) * nnz);
  int64_t* fill = checked_malloc(sizeof(int64_t) * p);
  /* fill[j] is the next free place in column j, while indptr[j] keeps its start for the test
     below. */
  memcpy(fill, indptr, sizeof(int64_t) * p);
  /* Repeated draws of a column within a row become one entry of weight 2, 3, ... */
  int64_t stored = 0;
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t k = 0; k < per_row; ++k) {
      const int64_t j = row_columns[i * per_row + k];
      const int64_t at = fill[j];
      /* Rows are visited in increasing order, so an earlier entry of row i can only be the last
         one in its column. The first condition keeps an empty column from looking at its
         neighbour's entry. A column drawn three times in a row ends as one entry of weight 3. */
      if (at > indptr[j] && indices[at - 1] == i) {
        values[at - 1] += 1.0;
      } else {
        indices[at] = i;
        values[at] = 1.0;
        ++fill[j];
        ++stored;
      }
    }
  }
  /* Close the gaps left by merged entries so that the columns are contiguous. */
  int64_t out = 0;
  for (int64_t j = 0; j < p; ++j) {
    /* Both bounds are read before indptr[j] is overwritten. out never runs ahead of start, so
       copying forward in the same arrays loses nothing. Columns with room for 3 and 2 entries but
       2 filled in each move from starts 0 and 3 to 0 and 2, with final offset 4. */
    const int64_t start = indptr[j], end = fill[j];
    indptr[j] = out;
    for (int64_t k = start; k < end; ++k, ++out) {
      indices[out] = indices[k];
      /* A row without repeated columns gets 30 entries of 1 / sqrt(30), about 0.183, and so has
         length 1. */
      values[out] = values[k] / sqrt((double)per_row);
    }
  }
  indptr[p] = out;

  double* truth = checked_malloc(sizeof(double) * (p + 1));
  truth[0] = -0.5;
  for (int64_t j = 1; j <= p; ++j) truth[j] = 1.5 * normal();
  double* eta = checked_malloc(sizeof(double) * n);
  for (int64_t i = 0; i < n; ++i) eta[i] = truth[0];
  /* Adds up the linear predictor column by column, as the CSC layout allows. truth is shifted by
     one because its index 0 holds the intercept. */
  for (int64_t j = 0; j < p; ++j) {
    for (int64_t k = indptr[j]; k < indptr[j + 1]; ++k) eta[indices[k]] += values[k] * truth[j + 1];
  }
  double* y = checked_malloc(sizeof(double) * n);
  /* Draws 1 with the logistic probability of eta; at the intercept alone, eta = -0.5, that is
     about 0.378. */
  for (int64_t i = 0; i < n; ++i) y[i] = uniform() < 1.0 / (1.0 + exp(-eta[i])) ? 1.0 : 0.0;

  tvx_matrix matrix = {0};
  matrix.n = n;
  matrix.p = p;
  matrix.nnz = stored;
  matrix.storage = TVX_CSC;
  matrix.values = values;
  matrix.indptr = indptr;
  matrix.indices = indices;
  tvx_options options;
  tvx_default_options(&options);
  options.family = TVX_LOGISTIC;
  options.ridge = 1.0;
  options.maxiter = 50;

  /* Computed after maxiter is set: 50 iterations give 51 rows. The log-likelihood and objective
     arrays are read by the same row index, so they have the same length. */
  const int64_t capacity = options.maxiter + 1;
  tvx_trace_detail* rows = checked_malloc(sizeof(tvx_trace_detail) * capacity);
  double* loglik = checked_malloc(sizeof(double) * capacity);
  double* objective = checked_malloc(sizeof(double) * capacity);
  double* coef = checked_malloc(sizeof(double) * (p + 1));
  tvx_info info;
  int64_t count = 0;
  char message[256];

  /* The inner solver the library measured fastest for this shape. */
  tvx_krylov_options krylov;
  /* Needs the finished matrix and options records and comes before the fit, which receives krylov
     only when the result is 1. */
  const int32_t chosen = tvx_auto_solver(&matrix, 1, &options, &krylov);
  if (chosen < 0) {
    fprintf(stderr, "invalid matrix record\n");
    return 1;
  }
  print_solver(chosen, &krylov);

  const double start = seconds(), cpu_start = cpu_seconds();
  const int32_t status = tvx_fit_logged_metrics(
      &matrix, y, NULL, &options, NULL, chosen == 1 ? &krylov : NULL, NULL, coef, &info, rows,
      capacity, &count, message, sizeof message, 1, 0, loglik, NAN, objective);
  const double elapsed = seconds() - start, cpu = cpu_seconds() - cpu_start;
  if (status != 0) {
    fprintf(stderr, "fit failed (%d): %s\n", status, message);
    return 1;
  }
  printf("  %lld stored entries\n", (long long)stored);
  printf("  iter  inner  action  step      loss            log-likelihood   gradient\n");
  /* count holds the number of rows the fit filled, which may be fewer than capacity, so the loop
     stops there. */
  for (int64_t r = 0; r < count; ++r) {
    printf("  %4lld  %5lld  %6d  %-8.3g  %-14.8g  %-15.8g  %.3g\n", (long long)rows[r].iteration,
           (long long)rows[r].inner, rows[r].spectrum, rows[r].step, rows[r].loss, loglik[r],
           rows[r].gradnorm);
  }
  print_info(&info, elapsed, cpu);
  coefficient_summary(coef, truth, p + 1);

  free(row_columns), free(indptr), free(indices), free(values), free(fill), free(truth);
  free(eta), free(y), free(rows), free(loglik), free(objective), free(coef);
  return 0;
}

static int dense_poisson(void) {
  const int64_t n = 2000, p = 20;
  printf("\nDense Poisson regression: %lld x %lld with an unpenalised intercept\n", (long long)n,
         (long long)p);
  double* X = checked_malloc(sizeof(double) * n * p);
  double* y = checked_malloc(sizeof(double) * n);
  /* Room for the intercept and 20 slopes. This size and that of coef below are fixed and must
     follow p when it changes. */
  double truth[21];
  truth[0] = 0.8;
  for (int64_t j = 1; j <= p; ++j) truth[j] = 0.3 * normal();
  /* The matrix is stored by columns, entry (i, j) at X[j * n + i]. Dividing by sqrt(p) gives each
     row a length near 1, so the linear predictor stays moderate. */
  for (int64_t k = 0; k < n * p; ++k) X[k] = normal() / sqrt((double)p);
  for (int64_t i = 0; i < n; ++i) {
    double eta = truth[0];
    for (int64_t j = 0; j < p; ++j) eta += X[j * n + i] * truth[j + 1];
    /* The mean is exp(eta), the log link of the model; with eta at the intercept 0.8 it is about
       2.2. */
    y[i] = poisson(exp(eta));
  }
  /* The sparse members stay zero, as dense storage needs only the dimensions and the values. */
  tvx_matrix matrix = {0};
  matrix.n = n;
  matrix.p = p;
  matrix.storage = TVX_DENSE;
  matrix.values = X;
  tvx_options options;
  tvx_default_options(&options);
  options.family = TVX_POISSON;
  options.ridge = 1e-3;
  double coef[21];
  tvx_info info;
  char message[256];

  tvx_krylov_options krylov;
  const int32_t chosen = tvx_auto_solver(&matrix, 1, &options, &krylov);
  if (chosen < 0) {
    fprintf(stderr, "invalid matrix record\n");
    return 1;
  }
  print_solver(chosen, &krylov);

  const double start = seconds(), cpu_start = cpu_seconds();
  const int32_t status =
      tvx_fit_intercept(&matrix, y, NULL, &options, NULL, chosen == 1 ? &krylov : NULL, NULL,
                        coef, &info, NULL, 0, NULL, message, sizeof message, 1, 0);
  const double elapsed = seconds() - start, cpu = cpu_seconds() - cpu_start;
  if (status != 0) {
    fprintf(stderr, "fit failed (%d): %s\n", status, message);
    return 1;
  }
  print_info(&info, elapsed, cpu);
  coefficient_summary(coef, truth, p + 1);
  free(X), free(y);
  return 0;
}

int main(void) {
  /* Checked before any record is handed to the library, because the layouts of the records
     compiled in here have to match the ones it uses. */
  if (tvx_abi_version() != 1) {
    fprintf(stderr, "unexpected interface version %d\n", tvx_abi_version());
    return 1;
  }
  /* The second example runs only if the first succeeded. It continues the same random stream, so
     its data also depend on the number of draws made in the first. */
  if (sparse_logistic() != 0) return 1;
  return dense_poisson();
}
