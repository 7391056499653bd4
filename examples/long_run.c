/*
 * Many consecutive small fits and inference calls in one process, with the
 * resident memory read from /proc/self/statm before the first call, after a
 * warm-up, and at the end. Every round fits one model (the family, inner
 * solver - or the automatic choice of one - storage and intercept rotate), runs inference on it, and makes one
 * call that must fail with a known message. The memory must stay flat: the
 * program fails when the resident size grows by more than the limit after the
 * warm-up, or when any call ends other than expected.
 *
 *   long_run [rounds [growth-limit-KiB]]    (defaults 10000 and 8192; a limit
 *   of 0 turns the check off, for runs under a sanitizer or valgrind, whose
 *   quarantined and shadow memory grow by design)
 */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tavrix.h"

/* The problem arrays are sized from these at compile time and live in static storage or on the
   stack, so the rounds need no heap for their own data. */
#define N 40
#define P 4
/* Within 100 rounds each family has met both storages and each solver value has come up, though
   not each combination of them. */
#define WARMUP 100
#define DEFAULT_GROWTH_LIMIT_KIB 8192L

/* Fixed seed, advanced only by next_u64(). The data of a round depends on how many draws came
   before it, so an extra draw anywhere changes all later problems. */
static uint64_t rng_state = 77u;

/* One SplitMix64 step. The state moves by a constant and the mixing works on a copy; the sums and
   products wrap modulo 2^64, which unsigned arithmetic defines. */
static uint64_t next_u64(void) {
  uint64_t z = (rng_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

/* Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The result
   is in [0, 1): 0 can occur, 1 cannot. */
static double uniform(void) { return (double)(next_u64() >> 11) * 0x1.0p-53; }

/* The second field of statm counts resident pages, so it is scaled by the page size: 500 pages of
   4096 bytes give 2000 KiB. Returns -1 when the file cannot be opened or parsed. */
static long resident_kib(void) {
  long size = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f == NULL) return -1;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = -1;
  fclose(f);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

/* A response of the family around the linear predictor eta. */
static double response(int family, double eta, double trials) {
  /* Drawn before the switch, so a response uses up exactly one draw whatever the family. */
  const double u = uniform();
  switch (family) {
    case TVX_LOGISTIC:
    /* Gives 1 with the logistic probability of eta, about 0.574 at eta = 0.3. Probit shares the
       curve, since its response only has to be 0 or 1. */
    case TVX_PROBIT: return u < 1.0 / (1.0 + exp(-eta)) ? 1.0 : 0.0;
    case TVX_POISSON:
    case TVX_NEGATIVE_BINOMIAL:
    /* A nonnegative whole number: eta = 0.3 and u = 0.9 give floor(1.35 * 1.8) = 2. */
    case TVX_TWEEDIE: return floor(exp(eta) * 2.0 * u);
    case TVX_GAMMA_LOG:
    case TVX_GAUSSIAN_LOG: return exp(eta) * (0.5 + u);
    /* The denominator is at least 1 for either sign of eta, so the response stays positive: eta =
       -2 and u = 0.5 give 0.5 * 1.0 = 0.5. */
    case TVX_GAMMA_INVERSE: return 1.0 / (1.0 + 0.5 * fabs(eta)) * (0.5 + u);
    case TVX_BINOMIAL: return floor(trials * u);
    default: return eta + (u - 0.5);
  }
}

/* One matrix held twice, dense by columns and as CSC arrays. The matrix and family_options records
   point into the same struct, so a copied struct would still refer to the arrays of the first one. */
struct problem {
  double dense[N * P];
  double values[N * P];
  int64_t indptr[P + 1];
  int64_t indices[N * P];
  double y[N];
  double trials[N];
  tvx_matrix matrix;
  tvx_family_options family_options;
};

static void make_problem(struct problem* pr, int family, int sparse) {
  int64_t nnz = 0;
  pr->indptr[0] = 0;
  for (int j = 0; j < P; ++j) {
    for (int i = 0; i < N; ++i) {
      /* About 40 % of the entries are exact zeros; the others lie in [-0.5, 0.5) and cost a second
         draw. */
      const double x = uniform() < 0.4 ? 0.0 : uniform() - 0.5;
      pr->dense[i + j * N] = x;
      if (x != 0.0) {
        pr->values[nnz] = x;
        /* The inner loop climbs through the rows, so the indices of a column come out sorted and
           unique, as CSC needs. */
        pr->indices[nnz] = i;
        ++nnz;
      }
    }
    pr->indptr[j + 1] = nnz;
  }
  for (int i = 0; i < N; ++i) {
    double eta = 0.3;
    /* Coefficients alternate 0.8 and -0.8. With |x| <= 0.5 the four terms add at most 1.6 in size,
       so eta stays within [-1.3, 1.9] and exp(eta) stays small. */
    for (int j = 0; j < P; ++j) eta += (j % 2 ? -0.8 : 0.8) * pr->dense[i + j * N];
    pr->trials[i] = 1.0 + (double)(i % 5);
    pr->y[i] = response(family, eta, pr->trials[i]);
  }
  if (family == TVX_GAMMA_LOG || family == TVX_GAUSSIAN_LOG || family == TVX_GAMMA_INVERSE) {
    for (int i = 0; i < N; ++i) pr->y[i] = pr->y[i] > 0.0 ? pr->y[i] : 0.5;
  }
  /* The struct is reused from round to round; clearing the record keeps a dense problem from
     carrying the CSC pointers and nnz of an earlier sparse one. */
  memset(&pr->matrix, 0, sizeof pr->matrix);
  pr->matrix.n = N;
  pr->matrix.p = P;
  if (sparse) {
    pr->matrix.storage = TVX_CSC;
    pr->matrix.nnz = nnz;
    pr->matrix.values = pr->values;
    pr->matrix.indptr = pr->indptr;
    pr->matrix.indices = pr->indices;
  } else {
    pr->matrix.storage = TVX_DENSE;
    pr->matrix.values = pr->dense;
  }
  tvx_default_family_options(&pr->family_options);
  if (family == TVX_BINOMIAL) {
    pr->family_options.trials = pr->trials;
    pr->family_options.trials_length = N;
  }
}

static int failures = 0;

static void expect_message(const char* what, int32_t status, const char* message,
                           const char* expected) {
  if (status != 1 || strcmp(message, expected) != 0) {
    fprintf(stderr, "%s: status %d, message '%s', expected '%s'\n", what, (int)status, message,
            expected);
    ++failures;
  }
}

/* One call that must fail; the kind rotates with the round. */
static void failing_call(long round, struct problem* pr, const tvx_options* good) {
  tvx_options options = *good;
  tvx_matrix matrix = pr->matrix;
  tvx_info info;
  tvx_inference_info inference;
  double coef[P + 1], covariance[(P + 1) * (P + 1)], beta0[P + 1];
  double bad_values[N * P];
  int64_t bad_indptr[P + 1];
  tvx_trace_detail rows[4];
  int64_t count = 0;
  char message[128];
  int32_t status = 0;
  /* The two inference cases read coef without a fit having filled it. */
  memset(coef, 0, sizeof coef);
  switch (round % 8) {
    case 0:
      options.ridge = NAN;
      status = tvx_fit(&matrix, pr->y, NULL, &options, coef, &info, message, sizeof message);
      expect_message("invalid ridge", status, message, "ridge must be finite and nonnegative");
      break;
    case 1:
      memcpy(bad_values, pr->dense, sizeof bad_values);
      /* Spoils only the last of the 160 values, so a scan that stops early would miss it. */
      bad_values[N * P - 1] = INFINITY;
      matrix.storage = TVX_DENSE;
      matrix.values = bad_values;
      status = tvx_fit(&matrix, pr->y, NULL, &options, coef, &info, message, sizeof message);
      expect_message("infinite X", status, message, "X must be finite");
      break;
    case 2:
      status = tvx_fit(&matrix, NULL, NULL, &options, coef, &info, message, sizeof message);
      expect_message("null y", status, message, "null required argument");
      break;
    case 3:
      memcpy(bad_indptr, pr->indptr, sizeof bad_indptr);
      /* The first and last pointers stay right and only an inner one exceeds nnz. With nnz = 96
         column 0 claims to end at 97, so the span check passes and the order check must object. */
      bad_indptr[1] = bad_indptr[P] + 1;
      matrix.storage = TVX_CSC;
      matrix.nnz = pr->indptr[P];
      matrix.values = pr->values;
      matrix.indices = pr->indices;
      matrix.indptr = bad_indptr;
      status = tvx_fit(&matrix, pr->y, NULL, &options, coef, &info, message, sizeof message);
      expect_message("lying indptr", status, message, "invalid CSC indptr");
      break;
    case 4:
      options.ridge = 0.5;
      status = tvx_infer(&matrix, pr->y, coef, &options, &pr->family_options, 1, TVX_COV_AUTO,
                         NAN, covariance, &inference, message, sizeof message);
      expect_message("ridge inference", status, message,
                     "ordinary Wald inference is unavailable for ridge-penalized fits");
      break;
    case 5:
      /* The start is finite, so it passes the check on beta0; its squared residuals, near 1e400,
         exceed the largest double of about 1.8e308. */
      for (int j = 0; j <= P; ++j) beta0[j] = 1e200;
      options.family = TVX_GAUSSIAN;
      status = tvx_fit_intercept(&matrix, pr->y, beta0, &options, NULL, NULL, NULL, coef, &info,
                                 NULL, 0, NULL, message, sizeof message, 1, 0);
      expect_message("overflowing start", status, message,
                     "non-finite initial objective or gradient");
      break;
    case 6:
      /* Ten iterations need at least 11 trace rows, and only 4 are offered. */
      options.maxiter = 10;
      status = tvx_fit_logged(&matrix, pr->y, NULL, &options, &pr->family_options, NULL, NULL,
                              coef, &info, rows, 4, &count, message, sizeof message, 1, 0);
      expect_message("short trace", status, message, "trace capacity must exceed maxiter");
      break;
    default:
      status = tvx_infer(&matrix, pr->y, coef, &options, &pr->family_options, 1, 7, NAN,
                         covariance, &inference, message, sizeof message);
      expect_message("covariance type", status, message, "invalid covariance type");
      break;
  }
}

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? atol(argv[1]) : 10000;
  const long growth_limit_kib = argc > 2 ? atol(argv[2]) : DEFAULT_GROWTH_LIMIT_KIB;
  const long start_kib = resident_kib();
  long warm_kib = start_kib;
  long fits_ok = 0, inference_ok = 0, inference_refused = 0;
  static struct problem pr;

  for (long round = 0; round < rounds; ++round) {
    /* Taken after rounds 0 to 99 are complete. Shorter runs keep the start value as their
       baseline. */
    if (round == WARMUP) warm_kib = resident_kib();
    /* The periods 28 (family with storage) and 9 (solver) share no factor, so 252 rounds meet each
       trio. Round 100 has family 2, sparse storage, solver 1 and an intercept. */
    const int family = (int)(round % 14);
    const int sparse = (int)((round / 14) % 2);
    /* 7: the default spectral solver; 8: whatever tvx_auto_solver picks. */
    const int solver = (int)(round % 9);
    /* The inverse link needs eta > 0, which a zero start without intercept breaks. */
    const uint32_t intercept =
        family == TVX_GAMMA_INVERSE ? 1u : (uint32_t)((round / 3) % 2);
    make_problem(&pr, family, sparse);

    tvx_options options;
    tvx_default_options(&options);
    options.family = family;
    tvx_krylov_options krylov = {solver, 1, 1e-8, 0.0};
    int use_krylov = solver < 7;
    if (solver == 8) {
      use_krylov = tvx_auto_solver(&pr.matrix, intercept, &options, &krylov);
      if (use_krylov < 0) {
        fprintf(stderr, "round %ld: automatic solver choice refused the matrix\n", round);
        ++failures;
        continue;
      }
    }
    /* The trace capacity must exceed maxiter, so 201 rows serve a default maxiter of up to 200. */
    tvx_trace_detail rows[201];
    double loglikelihood[201], objective[201];
    int64_t count = 0;
    double coef[P + 1];
    tvx_info info;
    char message[128];
    const int32_t status = tvx_fit_logged_metrics(
        &pr.matrix, pr.y, NULL, &options, &pr.family_options, use_krylov ? &krylov : NULL, NULL,
        coef, &info, rows, 201, &count, message, sizeof message, intercept, 0, loglikelihood, NAN,
        objective);
    if (status != 0) {
      fprintf(stderr, "round %ld: fit failed with '%s'\n", round, message);
      ++failures;
      continue;
    }
    ++fits_ok;

    double covariance[(P + 1) * (P + 1)];
    tvx_inference_info inference;
    /* Takes the same options and intercept flag as the fit, because they decide how many entries
       of coef count and what they mean. */
    const int32_t inferred =
        tvx_infer(&pr.matrix, pr.y, coef, &options, &pr.family_options, intercept, TVX_COV_AUTO,
                  NAN, covariance, &inference, message, sizeof message);
    if (inferred == 0) {
      ++inference_ok;
    } else if (inferred == 1) {
      ++inference_refused; /* a data-dependent refusal, e.g. separation */
    } else {
      fprintf(stderr, "round %ld: inference status %d\n", round, (int)inferred);
      ++failures;
    }

    failing_call(round, &pr, &options);
  }

  const long end_kib = resident_kib();
  printf("rounds %ld: fits %ld, inference %ld done and %ld refused, unexpected %d\n", rounds,
         fits_ok, inference_ok, inference_refused, failures);
  printf("resident KiB: start %ld, after %d rounds %ld, end %ld (growth after warm-up %ld)\n",
         start_kib, WARMUP, warm_kib, end_kib, end_kib - warm_kib);
  /* Without a completed warm-up the baseline is the start value, and the growth would include
     first-use memory, so short runs are not judged. */
  if (growth_limit_kib > 0 && rounds > WARMUP && end_kib - warm_kib > growth_limit_kib) {
    fprintf(stderr, "resident memory grew by more than %ld KiB\n", growth_limit_kib);
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
