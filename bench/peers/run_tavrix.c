/* Tavrix runner through the C interface: one fit with tvx_fit_intercept (default
 * stop rules, automatic start), timed around the call only. The tolerance knob is
 * relgtol; gtol is made negligible so the relative test alone decides. Optional
 * settings: --rank, --krylovdim, --eta-max, --nesterov, and --solver (a Krylov
 * record with that solver code; none by default) with --jacobi and --krylov-rtol
 * for it; --auto 1 lets tvx_auto_solver pick the Krylov record (and extrapolation)
 * as the R and Python packages' solver = "auto" does.
 * Compiled with PEER_COUNT_PRODUCTS it becomes count_tavrix: the same fit through
 * the library's internal counting entry, whose JSON adds the number of products
 * with X~ and X~'; the benchmark takes only those counts from it. */
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <tavrix.h>

#include "peer_io.h"
#ifdef PEER_COUNT_PRODUCTS
#include "count_products.h"
#endif

static const char* arg(int argc, char** argv, const char* key, const char* fallback) {
  for (int i = 1; i + 1 < argc; i += 2)
    if (strcmp(argv[i], key) == 0) return argv[i + 1];
  if (fallback) return fallback;
  fprintf(stderr, "missing %s\n", key);
  exit(2);
}

static int family_id(const char* name) {
  if (strcmp(name, "gaussian") == 0) return TVX_GAUSSIAN;
  if (strcmp(name, "logistic") == 0) return TVX_LOGISTIC;
  if (strcmp(name, "poisson") == 0) return TVX_POISSON;
  fprintf(stderr, "unknown family %s\n", name);
  exit(2);
}

/* JSON has no NaN: write null instead. */
static void json_number(FILE* f, const char* key, double v, const char* tail) {
  if (isfinite(v))
    fprintf(f, "\"%s\": %.17g%s", key, v, tail);
  else
    fprintf(f, "\"%s\": null%s", key, tail);
}

int main(int argc, char** argv) {
  const char* dir = arg(argc, argv, "--data", NULL);
  const char* out = arg(argc, argv, "--out", NULL);
  uint32_t intercept = (uint32_t)atoi(arg(argc, argv, "--intercept", NULL));
  char path[4096];

  if (tvx_abi_version() != 1) {
    fprintf(stderr, "unexpected interface version\n");
    return 1;
  }
  peer_matrix X;
  snprintf(path, sizeof path, "%s/X.bin", dir);
  if (peer_read_matrix(path, &X) || (X.storage != PEER_DENSE && X.storage != PEER_CSC)) return 1;
  double* y = malloc((size_t)X.n * sizeof(double));
  snprintf(path, sizeof path, "%s/y.bin", dir);
  if (!y || peer_read_vector(path, X.n, y)) return 1;

  tvx_matrix matrix;
  memset(&matrix, 0, sizeof matrix);
  matrix.n = X.n;
  matrix.p = X.p;
  matrix.nnz = X.storage == PEER_CSC ? X.nnz : 0;
  matrix.storage = X.storage == PEER_CSC ? TVX_CSC : TVX_DENSE;
  matrix.values = X.values;
  matrix.indptr = X.indptr;
  matrix.indices = X.indices;

  tvx_options options;
  tvx_default_options(&options);
  options.family = family_id(arg(argc, argv, "--family", NULL));
  options.ridge = atof(arg(argc, argv, "--ridge", NULL));
  options.relgtol = atof(arg(argc, argv, "--tol", NULL));
  options.gtol = 1e-300;
  options.maxiter = atoll(arg(argc, argv, "--maxiter", "500"));
  options.rank = atoll(arg(argc, argv, "--rank", "0"));
  options.krylovdim = atoll(arg(argc, argv, "--krylovdim", "0"));
  options.eta_max = atof(arg(argc, argv, "--eta-max", "0.5"));
  options.nesterov = atoi(arg(argc, argv, "--nesterov", "1"));
  int solver = atoi(arg(argc, argv, "--solver", "-1"));
  tvx_krylov_options krylov = {solver, atoi(arg(argc, argv, "--jacobi", "1")),
                                atof(arg(argc, argv, "--krylov-rtol", "1e-4")), 0.0};

  if (atoi(arg(argc, argv, "--auto", "0"))) {
    int32_t picked = tvx_auto_solver(&matrix, intercept, &options, &krylov);
    if (picked < 0) {
      fprintf(stderr, "tavrix: tvx_auto_solver rejected the matrix record\n");
      return 1;
    }
    if (picked == 0) solver = -1;
    else solver = krylov.solver;
  }

  int64_t P = X.p + (intercept ? 1 : 0);
  double* coef = malloc((size_t)P * sizeof(double));
  if (!coef) return 1;
  tvx_info info;
  char message[512];

  /* The peers' runners convert the data to their own layout before their clocks
   * start, which touches every page of it; reading it once here does the same,
   * so that no tool's time includes the first touch of freshly loaded memory. */
  volatile double touched = peer_touch(&X);
  (void)touched;

  double t0 = peer_wall_seconds();
#ifdef PEER_COUNT_PRODUCTS
  int64_t products[2] = {0, 0};
  int32_t status = peer_count_products(&matrix, y, &options, solver >= 0 ? &krylov : NULL,
                                       intercept, coef, &info, &products[0], &products[1],
                                       message, sizeof message);
#else
  int32_t status = tvx_fit_intercept(&matrix, y, NULL, &options, NULL,
                                     solver >= 0 ? &krylov : NULL, NULL, coef, &info, NULL, 0,
                                     NULL, message, sizeof message, intercept, 0);
#endif
  double seconds = peer_wall_seconds() - t0;
  if (status != 0) {
    fprintf(stderr, "tavrix: status %d: %s\n", (int)status, message);
    return 1;
  }
  if (peer_write_coef(out, coef, P)) return 1;
  FILE* json = peer_open_json(out);
  if (!json) return 1;
  fprintf(json, "{\"seconds\": %.17g, \"iterations\": %lld, \"inner_iterations\": %lld, "
                "\"restarts\": %lld, \"corrections\": %lld, \"converged\": %d, "
                "\"termination\": %d, ",
          seconds, (long long)info.iterations, (long long)info.inner_iterations,
          (long long)info.restarts, (long long)info.corrections, (int)info.converged,
          (int)info.termination);
#ifdef PEER_COUNT_PRODUCTS
  fprintf(json, "\"products_multiply\": %lld, \"products_transposed\": %lld, ",
          (long long)products[0], (long long)products[1]);
#endif
  json_number(json, "relgradnorm", info.relgradnorm, ", ");
  json_number(json, "loss", info.loss, "}\n");
  fclose(json);
  free(coef);
  free(y);
  peer_free_matrix(&X);
  return 0;
}
