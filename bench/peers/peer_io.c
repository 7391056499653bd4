/* Loads matrices and vectors from raw binary files, writes coefficients, opens the JSON result and
   supplies the runners' clock. A loaded matrix owns its arrays until peer_free_matrix releases
   them, and the reader calls that itself when a load fails. Numbers pass through fread and fwrite
   unconverted, so the files hold them in the machine's own representation. The macro has to
   precede the first system header for clock_gettime to be declared under strict C modes. */
#define _POSIX_C_SOURCE 199309L
#include "peer_io.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

static int read_exact(FILE* f, void* dst, size_t size, size_t count) {
  return fread(dst, size, count, f) == count ? 0 : -1;
}

int peer_read_matrix(const char* path, peer_matrix* m) {
  /* Null pointers from the start let peer_free_matrix run after a failure at any stage. */
  memset(m, 0, sizeof *m);
  FILE* f = fopen(path, "rb");
  if (!f) {
    perror(path);
    return -1;
  }
  char tag[8];
  int64_t head[4];
  int rc = read_exact(f, tag, 1, 8) || memcmp(tag, "GLMX0001", 8) != 0 ||
           read_exact(f, head, sizeof(int64_t), 4);
  if (!rc) {
    m->storage = head[0];
    m->n = head[1];
    m->p = head[2];
    m->nnz = head[3];
    if (m->storage == PEER_DENSE || m->storage == PEER_DENSE_ROWS) {
      size_t count = (size_t)m->n * (size_t)m->p;
      m->values = malloc(count * sizeof(double));
      rc = !m->values || read_exact(f, m->values, sizeof(double), count);
    } else {
      /* One offset per column for CSC or per row for CSR, plus the closing one: CSC with p = 3
         reads 4. */
      size_t outer = (size_t)(m->storage == PEER_CSC ? m->p : m->n) + 1;
      size_t nnz = (size_t)m->nnz;
      m->indptr = malloc(outer * sizeof(int64_t));
      /* malloc(0) may return NULL, which would pass for a failed allocation, so an empty matrix
         still asks for one element. */
      m->indices = malloc((nnz ? nnz : 1) * sizeof(int64_t));
      m->values = malloc((nnz ? nnz : 1) * sizeof(double));
      rc = !m->indptr || !m->indices || !m->values ||
           read_exact(f, m->indptr, sizeof(int64_t), outer) ||
           read_exact(f, m->indices, sizeof(int64_t), nnz) ||
           read_exact(f, m->values, sizeof(double), nnz);
    }
  }
  fclose(f);
  if (rc) {
    fprintf(stderr, "%s: unreadable matrix file\n", path);
    peer_free_matrix(m);
    return -1;
  }
  return 0;
}

int peer_read_vector(const char* path, int64_t count, double* out) {
  FILE* f = fopen(path, "rb");
  if (!f) {
    perror(path);
    return -1;
  }
  int rc = read_exact(f, out, sizeof(double), (size_t)count);
  fclose(f);
  if (rc) fprintf(stderr, "%s: short vector file\n", path);
  return rc;
}

void peer_free_matrix(peer_matrix* m) {
  free(m->values);
  free(m->indptr);
  free(m->indices);
  m->values = NULL;
  m->indptr = m->indices = NULL;
}

int peer_write_coef(const char* prefix, const double* coef, int64_t count) {
  char path[4096];
  snprintf(path, sizeof path, "%s.coef", prefix);
  FILE* f = fopen(path, "wb");
  if (!f) {
    perror(path);
    return -1;
  }
  int rc = fwrite(coef, sizeof(double), (size_t)count, f) == (size_t)count ? 0 : -1;
  /* fclose flushes what is still buffered, so a late write error shows up here; it runs even after
     a short fwrite. */
  return fclose(f) || rc;
}

FILE* peer_open_json(const char* prefix) {
  char path[4096];
  snprintf(path, sizeof path, "%s.json", prefix);
  FILE* f = fopen(path, "w");
  if (!f) perror(path);
  return f;
}

double peer_wall_seconds(void) {
  /* Only differences between two readings mean anything; setting the system clock does not make
     this one jump. */
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

double peer_touch(const peer_matrix* m) {
  int dense = m->storage == PEER_DENSE || m->storage == PEER_DENSE_ROWS;
  size_t count = dense ? (size_t)m->n * (size_t)m->p : (size_t)m->nnz;
  double sum = 0.0;
  for (size_t k = 0; k < count; ++k) sum += m->values[k];
  if (!dense) {
    size_t outer = (size_t)(m->storage == PEER_CSC ? m->p : m->n) + 1;
    for (size_t k = 0; k < outer; ++k) sum += (double)m->indptr[k];
    for (size_t k = 0; k < count; ++k) sum += (double)m->indices[k];
  }
  return sum;
}
