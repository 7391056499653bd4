/*
 * One fold-like ridge path of the text-like sparse logistic problem through
 * tvx_fit_path_options, timed in processor seconds, as cv.tavrix() runs each
 * fold: R's settings (automatic inner solver, intercept, predicted starts and
 * the gap rule), one tenth of the rows (fixed seed) at prior weight zero and
 * the ridges scaled by the share of rows kept. Run it with OMP_NUM_THREADS=1
 * (one thread, as the batch runs a path) and under perf for a profile.
 *
 *   cc -O2 -Iinclude bench/path_fold.c -o path_fold -Lbuild-rel -ltavrix
 *   OMP_NUM_THREADS=1 ./path_fold DATA_DIR [nridge] [full|fold] [coef_out]
 *
 * DATA_DIR holds X.bin (CSC) and y.bin as bench/peers/gen.py writes them.
 * The ridge sequence is R's default for this problem: nridge values from the
 * largest (1000 max_j |x_j'(y - ybar)|, as .ridge_max forms it) down
 * to 1e-4 of it, log-spaced. coef_out receives the P x nridge coefficients.
 * PATH_FOLD_PLAIN=1 in the environment fits the plain path instead (each value
 * from the previous one's coefficients, gradient tests only).
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "tavrix.h"
#include "tavrix_path.h"

static void* read_file(const char* dir, const char* name, long* size) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE* f = fopen(path, "rb");
  if (f == NULL) {
    perror(path);
    exit(1);
  }
  fseek(f, 0, SEEK_END);
  *size = ftell(f);
  fseek(f, 0, SEEK_SET);
  void* data = malloc((size_t)*size);
  if (fread(data, 1, (size_t)*size, f) != (size_t)*size) {
    fprintf(stderr, "short read: %s\n", path);
    exit(1);
  }
  fclose(f);
  return data;
}

static double cpu_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s DATA_DIR [nridge] [full|fold] [coef_out]\n", argv[0]);
    return 2;
  }
  const int nridge = argc > 2 ? atoi(argv[2]) : 50;
  const int fold = !(argc > 3 && strcmp(argv[3], "full") == 0);
  long xsize = 0, ysize = 0;
  char* raw = read_file(argv[1], "X.bin", &xsize);
  double* y = read_file(argv[1], "y.bin", &ysize);
  int64_t header[4];
  memcpy(header, raw + 8, sizeof header);
  const int64_t n = header[1], p = header[2], nnz = header[3];
  if (header[0] != 1 || ysize / 8 != n) {
    fprintf(stderr, "expected a CSC X.bin and n responses\n");
    return 1;
  }
  tvx_matrix m;
  memset(&m, 0, sizeof m);
  m.n = n;
  m.p = p;
  m.storage = TVX_CSC;
  m.nnz = nnz;
  m.indptr = (const int64_t*)(raw + 40);
  m.indices = m.indptr + p + 1;
  m.values = (const double*)(m.indices + nnz);

  /* One row in ten held out, by a fixed linear congruential draw. */
  double* w = malloc((size_t)n * sizeof *w);
  uint64_t state = 12345;
  int64_t kept = 0;
  for (int64_t i = 0; i < n; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    w[i] = (!fold || (state >> 33) % 10 != 0) ? 1.0 : 0.0;
    kept += w[i] != 0.0;
  }

  double ybar = 0.0;
  for (int64_t i = 0; i < n; ++i) ybar += y[i];
  ybar /= (double)n;
  double top = 0.0;
  for (int64_t j = 0; j < p; ++j) {
    double s = 0.0;
    for (int64_t k = m.indptr[j]; k < m.indptr[j + 1]; ++k) {
      s += m.values[k] * (y[m.indices[k]] - ybar);
    }
    if (fabs(s) > top) top = fabs(s);
  }
  top = 1000.0 * top;
  double* ridges = malloc((size_t)nridge * sizeof *ridges);
  for (int l = 0; l < nridge; ++l) {
    const double t = nridge == 1 ? 0.0 : (double)l / (double)(nridge - 1);
    ridges[l] = exp(log(top) + t * log(1e-4)) * (double)kept / (double)n;
  }

  tvx_options options;
  tvx_default_options(&options);
  options.family = TVX_LOGISTIC;
  tvx_krylov_options krylov;
  memset(&krylov, 0, sizeof krylov);
  const int32_t picked = tvx_auto_solver(&m, 1u, &options, &krylov);
  tvx_path_options path;
  tvx_default_path_options(&path);
  if (getenv("PATH_FOLD_PLAIN") != NULL) {
    path.predictor = 0;
    path.gap_reltol = 0.0;
  }
  tvx_observation_options observations;
  memset(&observations, 0, sizeof observations);
  observations.weights = w;

  const int64_t P = p + 1;
  double* coef = malloc((size_t)(P * nridge) * sizeof *coef);
  tvx_info* info = calloc((size_t)nridge, sizeof *info);
  char message[256] = "";
  const double start = cpu_seconds();
  const int32_t status = tvx_fit_path_options(
      &m, y, NULL, &options, NULL, picked == 0 ? NULL : &krylov, NULL, &observations, ridges,
      nridge, &path, coef, info, message, sizeof message, 1u, 0u);
  const double seconds = cpu_seconds() - start;
  if (status != 0) {
    fprintf(stderr, "status %d: %s\n", status, message);
    return 1;
  }
  int64_t outer = 0, inner = 0, converged = 0;
  for (int l = 0; l < nridge; ++l) {
    outer += info[l].iterations;
    inner += info[l].inner_iterations;
    converged += info[l].converged;
  }
  printf("%s path, %d values, solver %d: %.3f s cpu, %lld / %lld outer / inner, %lld converged\n",
         fold ? "fold" : "full", nridge, picked == 0 ? -1 : krylov.solver, seconds,
         (long long)outer, (long long)inner, (long long)converged);
  for (int l = 0; l < nridge; ++l) {
    printf("  %2d ridge %.6e loss %.17g gradnorm %.17g iter %d inner %d term %d\n", l, ridges[l],
           info[l].loss, info[l].gradnorm, (int)info[l].iterations,
           (int)info[l].inner_iterations, (int)info[l].termination);
  }
  if (argc > 4) {
    FILE* f = fopen(argv[4], "wb");
    fwrite(coef, sizeof *coef, (size_t)(P * nridge), f);
    fclose(f);
  }
  return 0;
}
