/* LIBLINEAR runner: L2-regularised logistic regression (-s 0, no bias) through the
 * library's train(), timed around train() only. The rows are handed over in
 * LIBLINEAR's own sparse row format, built before the clock starts. */
#include <linear.h>
#include <stdlib.h>
#include <string.h>

#include "peer_io.h"

static void quiet(const char* text) { (void)text; }

static const char* arg(int argc, char** argv, const char* key) {
  for (int i = 1; i + 1 < argc; i += 2)
    if (strcmp(argv[i], key) == 0) return argv[i + 1];
  fprintf(stderr, "missing %s\n", key);
  exit(2);
}

int main(int argc, char** argv) {
  const char* dir = arg(argc, argv, "--data");
  double ridge = atof(arg(argc, argv, "--ridge"));
  double tol = atof(arg(argc, argv, "--tol"));
  const char* out = arg(argc, argv, "--out");
  char path[4096];

  peer_matrix rows;
  snprintf(path, sizeof path, "%s/Xr.bin", dir);
  if (peer_read_matrix(path, &rows) || rows.storage != PEER_CSR) return 1;
  int n = (int)rows.n, p = (int)rows.p;

  double* y = malloc((size_t)n * sizeof(double));
  snprintf(path, sizeof path, "%s/y.bin", dir);
  if (!y || peer_read_vector(path, n, y)) return 1;
  for (int i = 0; i < n; ++i) y[i] = y[i] > 0.5 ? 1.0 : -1.0;

  /* One terminated run of nodes per row, all in one block. */
  struct feature_node* nodes = malloc(((size_t)rows.nnz + (size_t)n) * sizeof *nodes);
  struct feature_node** x = malloc((size_t)n * sizeof *x);
  if (!nodes || !x) return 1;
  size_t k = 0;
  for (int i = 0; i < n; ++i) {
    x[i] = nodes + k;
    for (int64_t e = rows.indptr[i]; e < rows.indptr[i + 1]; ++e) {
      nodes[k].index = (int)rows.indices[e] + 1;
      nodes[k++].value = rows.values[e];
    }
    nodes[k].index = -1;
    nodes[k++].value = 0.0;
  }
  peer_free_matrix(&rows);

  struct problem prob = {.l = n, .n = p, .y = y, .x = x, .bias = -1.0};
  struct parameter param;
  memset(&param, 0, sizeof param);
  param.solver_type = L2R_LR;
  param.eps = tol;
  param.C = 1.0 / ridge; /* C * sum of losses + 1/2 ||w||^2 is our objective times C */
  param.p = 0.1;
  const char* bad = check_parameter(&prob, &param);
  if (bad) {
    fprintf(stderr, "liblinear: %s\n", bad);
    return 1;
  }
  set_print_string_function(quiet);

  double t0 = peer_wall_seconds();
  struct model* model = train(&prob, &param);
  double seconds = peer_wall_seconds() - t0;

  /* w scores label[0]; flip it when that label is the negative class. */
  double sign = model->label[0] == 1 ? 1.0 : -1.0;
  double* coef = calloc((size_t)p, sizeof(double));
  if (!coef) return 1;
  for (int j = 0; j < model->nr_feature && j < p; ++j) coef[j] = sign * model->w[j];
  if (peer_write_coef(out, coef, p)) return 1;
  FILE* json = peer_open_json(out);
  if (!json) return 1;
  fprintf(json, "{\"seconds\": %.17g}\n", seconds);
  fclose(json);

  free_and_destroy_model(&model);
  free(coef);
  free(nodes);
  free(x);
  free(y);
  return 0;
}
