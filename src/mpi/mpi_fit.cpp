// tvx_mpi_fit: the core fit on this process's rows with every sum over rows
// completed across the communicator, after the processes have agreed that
// every one of them holds valid data and the same settings.
//
// Only the libtavrix_mpi target defines TAVRIX_WITH_MPI: the R and Python
// packages compile every src/*/*.cpp and see an empty file here.
#ifdef TAVRIX_WITH_MPI
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/numerics.h"
#include "common/row_reduction.h"
#include "design/design_matrix.h"
#include "driver/fit_observed.h"
#include "driver/fit_setup.h"
#include "family/family.h"
#include "tavrix_mpi.h"

namespace tavrix {
namespace {

constexpr int kSumTag = 7101;
constexpr std::size_t kMessageBytes = 512;

struct Counts {
  std::int64_t reductions = 0;
  std::int64_t sent = 0;
  std::int64_t received = 0;
};

thread_local Counts last_counts;

// Sums along a binary tree rooted at rank 0 and sends the total back down the
// same tree: the order of every addition is fixed by the ranks alone, so each
// run on K processes rounds alike, and each process gets rank 0's bits.
struct TreeSum {
  MPI_Comm comm;
  int rank = 0;
  int size = 1;
  std::vector<double> scratch;  // grows to the largest count once, then is reused
  Counts counts;
};

void tree_sum(double* data, std::int64_t count, void* context) {
  TreeSum& t = *static_cast<TreeSum*>(context);
  ++t.counts.reductions;
  if (t.size == 1 || count == 0) return;
  if (count > INT_MAX) throw std::length_error("reduction too large for one message");
  const int c = static_cast<int>(count);
  const std::int64_t bytes = count * static_cast<std::int64_t>(sizeof(double));
  if (t.scratch.size() < static_cast<std::size_t>(count)) t.scratch.resize(static_cast<std::size_t>(count));
  for (int step = 1; step < t.size; step <<= 1) {
    if ((t.rank & step) != 0) {
      MPI_Send(data, c, MPI_DOUBLE, t.rank - step, kSumTag, t.comm);
      t.counts.sent += bytes;
      break;
    }
    if (t.rank + step < t.size) {
      MPI_Recv(t.scratch.data(), c, MPI_DOUBLE, t.rank + step, kSumTag, t.comm, MPI_STATUS_IGNORE);
      t.counts.received += bytes;
      for (std::int64_t i = 0; i < count; ++i) data[i] += t.scratch[static_cast<std::size_t>(i)];
    }
  }
  int top = 1;
  while (top < t.size) top <<= 1;
  for (int step = top >> 1; step >= 1; step >>= 1) {
    const int low = t.rank & (2 * step - 1);
    if (low == 0 && t.rank + step < t.size) {
      MPI_Send(data, c, MPI_DOUBLE, t.rank + step, kSumTag, t.comm);
      t.counts.sent += bytes;
    } else if (low == step) {
      MPI_Recv(data, c, MPI_DOUBLE, t.rank - step, kSumTag, t.comm, MPI_STATUS_IGNORE);
      t.counts.received += bytes;
    }
  }
}

// The status and message every process returns: those of the lowest failing
// rank, or 0 when none failed. Collective.
std::int32_t agree(MPI_Comm comm, int rank, int size, std::int32_t status, std::string& message) {
  int mine = status != 0 ? rank : size;
  int first = size;
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, comm);
  if (first == size) return 0;
  char buffer[sizeof(std::int32_t) + kMessageBytes] = {0};
  if (rank == first) {
    std::memcpy(buffer, &status, sizeof status);
    std::snprintf(buffer + sizeof status, kMessageBytes, "rank %d: %s", rank, message.c_str());
  }
  MPI_Bcast(buffer, static_cast<int>(sizeof buffer), MPI_CHAR, first, comm);
  std::int32_t agreed = 0;
  std::memcpy(&agreed, buffer, sizeof agreed);
  message.assign(buffer + sizeof agreed);
  return agreed;
}

// Runs body and turns what it throws into a status and message.
template <class Body>
std::int32_t local_step(std::string& message, Body&& body) noexcept {
  try {
    body();
    return 0;
  } catch (const std::exception& e) {
    message = e.what();
    return 1;
  } catch (...) {
    message = "unknown native error";
    return 2;
  }
}

struct Call {
  const tvx_matrix* rows;
  const double* y;
  const tvx_observation_options* observations;
  const double* beta0;
  const tvx_options* options;
  const tvx_family_options* family_options;
  const tvx_krylov_options* krylov;
  const tvx_stop_options* stop;
  double* coef;
  tvx_info* info;
  std::uint32_t intercept;
  std::uint32_t penalize_intercept;
};

// Everything a fit would reject on this process's rows, checked before any
// process starts the iteration; throws std::invalid_argument.
void check_local(const Call& call) {
  if (call.rows == nullptr || call.y == nullptr || call.options == nullptr ||
      call.coef == nullptr || call.info == nullptr) {
    throw std::invalid_argument("null required argument");
  }
  if (call.intercept > 1u || call.penalize_intercept > 1u) {
    throw std::invalid_argument("intercept flags must be boolean");
  }
  if (call.krylov != nullptr) {
    check_krylov_options(*call.krylov);
    const std::int32_t s = call.krylov->solver;
    if (s == TVX_SOLVER_CGLS || s == TVX_SOLVER_LSQR || s == TVX_SOLVER_LSMR) {
      throw std::invalid_argument("solver not supported across processes");
    }
    if (s == TVX_SOLVER_NYSTROM) {
      // Its sketch and Jacobi diagonal would need sums over every process's rows.
      throw std::invalid_argument("the Nystrom solver (7) is not supported across processes");
    }
  }
  if (call.stop != nullptr) check_stop_options(*call.stop);
  const tvx_observation_options* o = call.observations;
  if (o != nullptr && o->interrupt != nullptr) {
    throw std::invalid_argument("the interrupt hook is not supported across processes");
  }
  const DesignMatrix X(*call.rows, call.intercept == 1u, call.penalize_intercept == 1u);
  const Index n = X.n;
  const Index P = X.num_parameters;
  check_solver_options(*call.options, P);
  if (!all_finite(call.y, n)) throw std::invalid_argument("y must be finite");
  const Family family(*call.options, call.family_options, false);
  family.validate_response(call.y, n);
  if (o != nullptr && o->weights != nullptr) {
    bool positive = false;
    for (Index i = 0; i < n; ++i) {
      const double a = o->weights[i];
      if (!(is_finite(a) && a >= 0.0)) {
        throw std::invalid_argument("weights must be finite and nonnegative");
      }
      positive = positive || a > 0.0;
    }
    if (!positive) throw std::invalid_argument("weights must not all be zero");
  }
  if (o != nullptr && o->offset != nullptr && !all_finite(o->offset, n)) {
    throw std::invalid_argument("offset must be finite");
  }
  if (call.beta0 != nullptr && !all_finite(call.beta0, P)) {
    throw std::invalid_argument("beta0 must be finite");
  }
}

template <class T>
void append(std::vector<unsigned char>& out, const T& value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), bytes, bytes + sizeof value);
}

// The settings that must match on every process, field by field (padding
// bytes belong to the caller and are never compared). Its length depends on p only.
std::vector<unsigned char> settings(const Call& call) {
  std::vector<unsigned char> s;
  const tvx_options& o = *call.options;
  append(s, call.rows->p);
  append(s, call.intercept);
  append(s, call.penalize_intercept);
  for (const std::int64_t v : {std::int64_t{o.family}, std::int64_t{o.nesterov}, o.rank, o.maxiter,
                               o.inner_maxiter, o.krylovdim}) {
    append(s, v);
  }
  for (const double v : {o.ridge, o.floor, o.gtol, o.relgtol, o.eta_max, o.correction_tol,
                         o.resid_tol}) {
    append(s, v);
  }
  tvx_krylov_options k{};
  append(s, std::int32_t{call.krylov != nullptr});
  if (call.krylov != nullptr) k = *call.krylov;
  append(s, k.solver);
  append(s, k.jacobi);
  append(s, k.krylov_rtol);
  append(s, k.krylov_atol);
  tvx_stop_options t{};
  append(s, std::int32_t{call.stop != nullptr});
  if (call.stop != nullptr) t = *call.stop;
  append(s, t.accept_negligible);
  append(s, t.accept_stalled);
  append(s, t.negligible_step_tol);
  append(s, t.step_reltol);
  append(s, t.stalled_relgtol);
  tvx_family_options f;
  tvx_default_family_options(&f);
  if (call.family_options != nullptr) f = *call.family_options;
  for (const double v : {f.theta, f.tau, f.smoothing, f.delta, f.nu, f.sigma, f.power}) append(s, v);
  // Per-row trials are each process's own; a single value is shared.
  append(s, std::int32_t{f.trials != nullptr});
  append(s, f.trials != nullptr && f.trials_length == 1 ? f.trials[0] : 0.0);
  append(s, std::int32_t{call.beta0 != nullptr});
  const Index P = call.rows->p + (call.intercept == 1u ? 1 : 0);
  for (Index j = 0; j < P; ++j) append(s, call.beta0 != nullptr ? call.beta0[j] : 0.0);
  return s;
}

// Collective: p first (the length of the rest depends on it), then the rest
// against rank 0's bytes. Throws on this process when its own differ.
void check_same_settings(MPI_Comm comm, const Call& call) {
  std::int64_t p = call.rows->p;
  std::int64_t range[2] = {-p, p};
  std::int64_t extremes[2] = {0, 0};
  MPI_Allreduce(range, extremes, 2, MPI_INT64_T, MPI_MAX, comm);
  if (-extremes[0] != extremes[1]) {
    throw std::invalid_argument("p differs between processes (from " +
                                std::to_string(-extremes[0]) + " to " +
                                std::to_string(extremes[1]) + ")");
  }
  const std::vector<unsigned char> mine = settings(call);
  std::vector<unsigned char> leading = mine;
  MPI_Bcast(leading.data(), static_cast<int>(leading.size()), MPI_UNSIGNED_CHAR, 0, comm);
  if (leading != mine) {
    throw std::invalid_argument(
        "options, flags or beta0 differ from those of rank 0 (they must be the same on every process)");
  }
}

std::int32_t run(MPI_Comm comm, const Call& call, char* message, std::size_t message_size) {
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &size);
  last_counts = Counts{};
  if (message != nullptr && message_size != 0) message[0] = '\0';
  if (call.info != nullptr) std::memset(call.info, 0, sizeof(tvx_info));

  std::string text;
  auto finish = [&](std::int32_t status) {
    if (status != 0 && message != nullptr && message_size != 0) {
      std::snprintf(message, message_size, "%s", text.c_str());
    }
    return status;
  };

  // Each process's own data first, then the settings they must share.
  std::int32_t status = local_step(text, [&] { check_local(call); });
  status = agree(comm, rank, size, status, text);
  if (status != 0) return finish(status);
  status = local_step(text, [&] { check_same_settings(comm, call); });
  status = agree(comm, rank, size, status, text);
  if (status != 0) return finish(status);

  TreeSum sum;
  sum.comm = comm;
  sum.rank = rank;
  sum.size = size;
  RowReduction reduction;
  reduction.sum = tree_sum;
  reduction.context = &sum;
  reduction.leading = rank == 0;

  const Index P = call.rows->p + (call.intercept == 1u ? 1 : 0);
  std::vector<double> coef(static_cast<std::size_t>(P));
  tvx_info info{};
  tvx_stop_options defaults;
  const tvx_stop_options* stop = call.stop;
  if (stop == nullptr) {
    tvx_default_stop_options(&defaults);
    stop = &defaults;
  }
  // The iteration itself reads only reduced quantities once the data passed,
  // so a failure there (a non-finite objective, say) happens on every process alike.
  status = local_step(text, [&] {
    fit_split(*call.rows, call.y, call.beta0, *call.options, coef.data(), info, call.krylov, stop,
              call.family_options, call.intercept == 1u, call.penalize_intercept == 1u,
              call.observations, reduction);
  });
  last_counts = sum.counts;
  status = agree(comm, rank, size, status, text);
  if (status != 0) return finish(status);

  // Every process must hold rank 0's bits; anything else is a fault of ours.
  std::vector<double> leading = coef;
  MPI_Bcast(leading.data(), static_cast<int>(P), MPI_DOUBLE, 0, comm);
  text = "processes disagree on the coefficients";
  status = std::memcmp(leading.data(), coef.data(), coef.size() * sizeof(double)) == 0 ? 0 : 2;
  status = agree(comm, rank, size, status, text);
  if (status != 0) return finish(status);

  std::copy(coef.begin(), coef.end(), call.coef);
  *call.info = info;
  return 0;
}

}  // namespace
}  // namespace tavrix

extern "C" {

TVX_API int32_t tvx_mpi_fit(MPI_Comm comm, const tvx_matrix* local_rows, const double* local_y,
                            const tvx_observation_options* local_observations,
                            const double* beta0, const tvx_options* options,
                            const tvx_family_options* family_options,
                            const tvx_krylov_options* krylov, const tvx_stop_options* stop,
                            double* coef, tvx_info* info, char* message, size_t message_size,
                            uint32_t intercept, uint32_t penalize_intercept) {
  const tavrix::Call call{local_rows, local_y, local_observations, beta0, options,
                          family_options, krylov, stop, coef, info, intercept, penalize_intercept};
  try {
    return tavrix::run(comm, call, message, message_size);
  } catch (...) {
    // Only the agreement steps could get here (an allocation failing); the
    // message says so rather than pretending the fit ran.
    if (message != nullptr && message_size != 0) {
      std::snprintf(message, message_size, "%s", "failure outside the fit (out of memory?)");
    }
    return 2;
  }
}

TVX_API void tvx_mpi_last_counts(int64_t* reductions, int64_t* bytes_sent,
                                 int64_t* bytes_received) {
  if (reductions != nullptr) *reductions = tavrix::last_counts.reductions;
  if (bytes_sent != nullptr) *bytes_sent = tavrix::last_counts.sent;
  if (bytes_received != nullptr) *bytes_received = tavrix::last_counts.received;
}

}  // extern "C"

#endif  // TAVRIX_WITH_MPI
