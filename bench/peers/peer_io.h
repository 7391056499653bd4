/* Reading the benchmark's binary matrix files and writing a runner's results;
 * shared by the C runners. */
#ifndef PEER_IO_H
#define PEER_IO_H

#include <stdint.h>
#include <stdio.h>

enum { PEER_DENSE = 0, PEER_CSC = 1, PEER_DENSE_ROWS = 2, PEER_CSR = 3 };

typedef struct peer_matrix {
  int64_t storage, n, p, nnz;
  double* values;   /* dense n*p, or the nnz stored values */
  int64_t* indptr;  /* compressed forms: outer + 1 offsets */
  int64_t* indices; /* compressed forms: inner index of each value */
} peer_matrix;

/* Both return 0 on success and print the reason to stderr otherwise. */
int peer_read_matrix(const char* path, peer_matrix* m);
int peer_read_vector(const char* path, int64_t count, double* out);
void peer_free_matrix(peer_matrix* m);

int peer_write_coef(const char* prefix, const double* coef, int64_t count);
/* Opens PREFIX.json for the caller to fill; NULL on failure. */
FILE* peer_open_json(const char* prefix);

double peer_wall_seconds(void);

/* Reads every stored value and index once (returns their sum, to keep the reads). */
double peer_touch(const peer_matrix* m);

#endif
