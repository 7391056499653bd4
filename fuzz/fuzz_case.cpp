// Building fit and inference calls from fuzz input, running them, and the
// interface invariants every call must keep whatever it was handed.
#include "fuzz_case.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tavrix_fuzz {
namespace {

// Iteration limits stay small so that a run tries many calls; the default
// outer limit is lowered for the same reason.
constexpr std::int64_t kMaxIterCap = 1000;
constexpr std::int64_t kDefaultMaxIter = 50;
// Output buffers are filled with this byte before a call, so a byte that differs afterwards was
// written. Its top bit is set, so a double or a signed integer made of it is negative.
constexpr unsigned char kSentinelByte = 0xA5;

// Empty buffers are skipped because memset must not be given a null pointer, even for zero bytes.
template <class T>
void fill_sentinel(ExactBuffer<T>& buffer) {
  if (buffer.size() != 0) std::memset(buffer.data(), kSentinelByte, buffer.size() * sizeof(T));
}

// Looks at raw bytes, so padding inside T counts as well, and one changed byte is enough for
// false. A count of 0 gives true without touching data.
template <class T>
bool is_sentinel(const T* data, std::size_t count) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  for (std::size_t k = 0; k < count * sizeof(T); ++k) {
    if (bytes[k] != kSentinelByte) return false;
  }
  return true;
}

// Adds the raw bytes, which for a record include its pointer values and padding. A null or empty
// array adds nothing.
template <class T>
void append_bytes(std::vector<unsigned char>& image, const T* data, std::size_t count) {
  if (data == nullptr || count == 0) return;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  image.insert(image.end(), bytes, bytes + count * sizeof(T));
}

// Compares bits, not values: two NaNs with the same bits are equal, while 0.0 and -0.0 differ.
// That is what a repeated identical call has to meet.
template <class T>
bool same_bytes(const ExactBuffer<T>& a, const ExactBuffer<T>& b) {
  return a.size() == b.size() &&
         (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// The negated comparison catches NaN, for which any ordering test is false, together with both
// infinities. An empty range counts as finite.
bool all_finite(const double* x, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    if (!(std::fabs(x[k]) <= std::numeric_limits<double>::max())) return false;
  }
  return true;
}

// The entry points that take the two intercept flags. The list must match the calls in run_fit,
// because read_inputs uses it to decide how many parameters a fit has.
bool entry_takes_flags(FitEntry e) {
  return e == FitEntry::kMetrics || e == FitEntry::kStats || e == FitEntry::kLogged ||
         e == FitEntry::kIntercept || e == FitEntry::kObserved;
}

// The entry points whose trace rows are tvx_trace_detail; other tracing entries use
// tvx_trace_entry. kIntercept is the odd one, with flags but plain rows. make_fit_outputs
// allocates by this list, so it must match run_fit.
bool entry_takes_detail(FitEntry e) {
  return e == FitEntry::kMetrics || e == FitEntry::kStats || e == FitEntry::kLogged ||
         e == FitEntry::kObserved;
}

// The two entries without a trace count argument; for them check_fit works with a count of 0.
bool entry_takes_trace_count(FitEntry e) { return e != FitEntry::kFit && e != FitEntry::kKrylov; }

// Picks a value other than 0 and 1, so it is always invalid for a boolean field: b = 7 gives index
// 2, the smallest int32.
std::int32_t hostile_int32(std::uint8_t b) {
  constexpr std::int32_t table[] = {2, -1, std::numeric_limits<std::int32_t>::min(), 3,
                                    std::numeric_limits<std::int32_t>::max()};
  return table[b % 5];
}

// Half of the byte values give the usual flag, a quarter the opposite and a quarter an invalid
// one. The top bit chooses between the invalid values: 0x03 gives 2 and 0x83 gives 0xFFFFFFFF.
std::uint32_t read_flag(FuzzInput& in, std::uint32_t usual_when_zero) {
  const std::uint8_t b = in.byte();
  switch (b % 4) {
    case 0: return usual_when_zero;
    case 1: return 1u - usual_when_zero;
    case 2: return usual_when_zero;
    default: return (b & 0x80) ? 0xFFFFFFFFu : 2u;
  }
}

std::int32_t read_family(FuzzInput& in) {
  const std::uint8_t b = in.byte();
  // 0xE0 is 16 * 14, so each code from 0 to 13 is reached by the same number of bytes.
  if (b < 0xE0) return b % 14;
  // Odd bytes give codes just past the valid range, 14 to 21: 0xE3 gives 14 + 2 / 2 = 15. Even
  // bytes take a value from the hostile table, which also holds the valid codes 2 and 3.
  return (b & 1) ? 14 + (b & 0x0E) / 2 : hostile_int32(b >> 1);
}

void read_options(FuzzInput& in, tvx_options& o) {
  tvx_default_options(&o);
  o.maxiter = kDefaultMaxIter;
  o.family = read_family(in);
  if (in.byte() == 0) return;  // every other option at its default
  o.nesterov = in.option_int32(1);
  o.rank = in.option_int64(0);
  // Only the upper side is capped, to bound the run time. Zero and negative limits pass through,
  // since refusing them is the library's task.
  o.maxiter = std::min(in.option_int64(o.maxiter), kMaxIterCap);
  o.inner_maxiter = std::min(in.option_int64(o.inner_maxiter), kMaxIterCap);
  o.krylovdim = in.option_int64(0);
  o.ridge = in.option(o.ridge);
  o.floor = in.option(o.floor);
  o.gtol = in.option(o.gtol);
  o.relgtol = in.option(o.relgtol);
  o.eta_max = in.option(o.eta_max);
  o.correction_tol = in.option(o.correction_tol);
  o.resid_tol = in.option(o.resid_tol);
}

// Mode 0 asks for a null options pointer, mode 1 keeps the default scales and higher modes read
// them from the input. The record gets its defaults even in mode 0, because snapshot() copies it
// regardless.
void read_family_options(FuzzInput& in, CallInputs& c, std::int64_t n) {
  const std::uint8_t mode = in.byte();
  c.has_family_options = mode != 0;
  tvx_default_family_options(&c.family_options);
  if (!c.has_family_options) return;
  tvx_family_options& f = c.family_options;
  if (mode >= 2) {
    f.theta = in.option(f.theta);
    f.tau = in.option(f.tau);
    f.smoothing = in.option(f.smoothing);
    f.delta = in.option(f.delta);
    f.nu = in.option(f.nu);
    f.sigma = in.option(f.sigma);
    f.power = in.option(f.power);
  }
  // Trials: the buffer always holds exactly the count the record claims when
  // it points somewhere; the shape lies are ones the library can see.
  const std::uint8_t shape = in.byte();
  // The top bit does not affect shape % 8, so it combines with each shape: 0x82 gives length n
  // with unrestricted values. Without it the trials are whole numbers from 1 to 12.
  const bool raw_values = (shape & 0x80) != 0;
  std::int64_t length = 0;
  bool with_buffer = false;
  switch (shape % 8) {
    case 0: break;
    case 1: length = 1; with_buffer = true; break;
    case 2: length = n; with_buffer = true; break;
    case 3: length = 1; break;                             // null with a count
    case 4: length = 2; with_buffer = true; break;         // neither 1 nor n (unless n = 2)
    case 5: length = n + 1; with_buffer = true; break;     // one too many
    case 6: length = -1; break;                            // negative, null
    default: length = 0; with_buffer = true; break;        // non-null and empty
  }
  f.trials_length = length;
  if (with_buffer) {
    c.trials = ExactBuffer<double>(static_cast<std::size_t>(length));
    for (std::int64_t i = 0; i < length; ++i) {
      c.trials[i] = raw_values ? in.real() : 1.0 + in.byte() % 12;
    }
    // Points into the buffer owned by c, so c.trials must not be replaced after this.
    f.trials = c.trials.data();
  }
}

// Applies the same rule as the library's trials argument: one value serves all rows, otherwise row
// i has its own. The last test uses the real buffer size, so a mismatched length cannot cause a
// read past the end; such rows count as one trial.
double trials_of(const CallInputs& c, std::int64_t i) {
  const tvx_family_options& f = c.family_options;
  if (!c.has_family_options || f.trials == nullptr) return 1.0;
  if (f.trials_length == 1) return f.trials[0];
  if (i < static_cast<std::int64_t>(c.trials.size())) return f.trials[i];
  return 1.0;
}

// A response the family accepts, derived from a data value.
double adapt_response(const CallInputs& c, std::int64_t i, double v) {
  switch (c.options.family) {
    case TVX_LOGISTIC:
    case TVX_PROBIT: return v > 0.0 ? 1.0 : 0.0;
    case TVX_POISSON:
    case TVX_NEGATIVE_BINOMIAL:
    // Whole and nonnegative: v = -2.7 gives 2. NaN passes through, so an adapted response can
    // still be refused.
    case TVX_TWEEDIE: return std::floor(std::fabs(v));
    case TVX_GAMMA_LOG:
    case TVX_GAUSSIAN_LOG:
    // The added 0.25 keeps the response positive when v is 0.
    case TVX_GAMMA_INVERSE: return std::fabs(v) + 0.25;
    // Cuts at the number of trials before rounding down: v = -7.5 with 4 trials gives 4. With
    // unrestricted trials the result may still be invalid, for instance when they are negative.
    case TVX_BINOMIAL: return std::floor(std::min(std::fabs(v), trials_of(c, i)));
    default: return v;
  }
}

void read_dense(FuzzInput& in, CallInputs& c, std::int64_t n, std::int64_t p) {
  c.matrix.storage = TVX_DENSE;
  c.values = ExactBuffer<double>(static_cast<std::size_t>(n * p));
  for (std::int64_t k = 0; k < n * p; ++k) c.values[k] = in.real();
  c.matrix.values = c.values.data();
  // Nulled only after the values are read, so the input bytes that follow keep their meaning
  // either way. One remainder in eight leads here.
  if (in.byte() % 8 == 7) c.matrix.values = nullptr;
}

// Builds a valid matrix in growable vectors, then applies at most one kind of lie. The order
// matters: first the array lengths change, then single elements, and after the copy into exact
// buffers the record itself. Remainders 0 to 5 of the lie byte leave the matrix valid.
void read_csc(FuzzInput& in, CallInputs& c, std::int64_t n, std::int64_t p) {
  c.matrix.storage = TVX_CSC;
  std::vector<std::int64_t> pointers(static_cast<std::size_t>(p + 1), 0);
  std::vector<std::int64_t> rows;
  std::vector<double> values;
  for (std::int64_t j = 0; j < p; ++j) {
    const unsigned mask = (in.byte() | (in.byte() << 8)) & ((1u << n) - 1u);
    for (std::int64_t i = 0; i < n; ++i) {
      // Bit i decides whether row i has an entry, so the rows of a column come out sorted and
      // unique: mask 0x5 gives rows 0 and 2. There are at most 10 rows, so the two bytes of the
      // mask cover them.
      if (mask & (1u << i)) {
        rows.push_back(i);
        values.push_back(in.real());
      }
    }
    pointers[j + 1] = static_cast<std::int64_t>(rows.size());
  }
  std::int64_t nnz = static_cast<std::int64_t>(rows.size());
  std::int64_t declared = nnz;

  const std::uint8_t lie = in.byte();
  const std::uint8_t where = in.byte();
  switch (lie % 16) {
    case 6:  // one entry more than the pointers cover, at a row of the input's choosing
      // The row lies between -4 and 11 while n is at most 10, so it can miss the valid range on
      // both sides or fall inside it.
      rows.push_back(static_cast<std::int64_t>(where % 16) - 4);
      values.push_back(1.0);
      declared = nnz + 1;
      if (where & 0x80) pointers[p] = declared;  // and the last column claims it
      break;
    case 7:  // one entry fewer than the pointers cover
      if (nnz > 0) {
        // The pointers keep their old values, so the last one now reaches one entry beyond the
        // arrays.
        rows.pop_back();
        values.pop_back();
        declared = nnz - 1;
      }
      break;
    case 15:  // no entries at all, whatever the pointers say
      rows.clear();
      values.clear();
      declared = 0;
      break;
    default: break;
  }
  nnz = static_cast<std::int64_t>(rows.size());

  // Tests the same remainder as the switch above, so changes to elements are made only on arrays
  // whose length was left alone.
  switch (lie % 16) {
    case 8: {  // one column pointer anywhere
      constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
      // The expression -big - 1 is the smallest int64, which has no literal of its own. Some
      // choices can equal the right value and leave the matrix valid.
      const std::int64_t choices[] = {-1, nnz + 1, nnz, big, -big - 1, 0, 1, nnz - 1};
      // The whole byte picks the column and its upper half the value: with p = 3, where = 0x30
      // sets pointers[0] to choices[3], the largest int64.
      pointers[where % (p + 1)] = choices[(where >> 4) % 8];
      break;
    }
    case 9:  // one row index anywhere
      if (nnz > 0) {
        const std::size_t k = where % nnz;
        constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
        // Besides values outside the range, the entry before k is offered, which makes a duplicate
        // when both lie in one column. For k = 0 there is no such entry and 0 is used.
        const std::int64_t choices[] = {-1, n, n + 1, big, -big - 1, 0,
                                        k > 0 ? rows[k - 1] : 0, n - 1};
        rows[k] = choices[(where >> 4) % 8];
      }
      break;
    case 14:  // two neighbouring row indices exchanged
      if (nnz > 1) {
        const std::size_t k = where % (nnz - 1);
        // Breaks the sort order inside one column. Across a column boundary the result may still
        // be valid: columns {0} and {1} become {1} and {0}.
        std::swap(rows[k], rows[k + 1]);
      }
      break;
    default: break;
  }

  // Each buffer gets the real length of its array, whatever the column pointers claim about it.
  c.indptr = ExactBuffer<std::int64_t>(pointers.size());
  std::copy(pointers.begin(), pointers.end(), c.indptr.data());
  c.indices = ExactBuffer<std::int64_t>(rows.size());
  std::copy(rows.begin(), rows.end(), c.indices.data());
  c.values = ExactBuffer<double>(values.size());
  std::copy(values.begin(), values.end(), c.values.data());
  // Up to here declared equals the real length of the values and indices; the lie in cases 6, 7
  // and 15 is between that count and the column pointers.
  c.matrix.nnz = declared;
  c.matrix.indptr = c.indptr.data();
  c.matrix.indices = c.indices.data();
  c.matrix.values = c.values.data();
  // Changes the record after the buffers are attached, so the arrays stay allocated and intact
  // behind a null pointer or a negative count.
  switch (lie % 16) {
    case 10: c.matrix.values = nullptr; break;
    case 11: c.matrix.indices = nullptr; break;
    case 12: c.matrix.indptr = nullptr; break;
    case 13: c.matrix.nnz = -1 - (where % 3); break;
    default: break;
  }
}

// Declared dimensions that differ from the buffers; the library must reject
// every one of them before it reads anything.
void apply_dimension_lie(std::uint8_t mode, CallInputs& c) {
  constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
  switch (mode % 16) {
    case 10: c.matrix.n = 0; break;
    case 11: c.matrix.n = -3; break;
    case 12: c.matrix.p = -1; break;
    // 2^61 doubles take 2^64 bytes, which wraps to 0 in 64-bit arithmetic, so a size check done
    // after the multiplication would not notice.
    case 13: c.matrix.n = std::int64_t{1} << 61; break;
    case 14: c.matrix.n = big; break;
    case 15: c.matrix.p = big; break;
    default: break;
  }
}

void read_krylov(FuzzInput& in, CallInputs& c) {
  const std::uint8_t b = in.byte();
  c.has_krylov = b != 0;
  if (!c.has_krylov) return;
  // 0..7 are solvers, 8 the first invalid code, 9 a negative one.
  const int choice = (b - 1) % 10;
  c.krylov.solver = choice <= 8 ? choice : -1;
  c.krylov.jacobi = in.option_int32(1);
  c.krylov.krylov_rtol = in.option(1e-6);
  c.krylov.krylov_atol = in.option(0.0);
}

// Zero asks for a null pointer, 1 for the defaults and anything higher for fields from the input.
// The defaults are loaded before the early return because snapshot() copies the record even when
// it is not passed.
void read_stop(FuzzInput& in, CallInputs& c) {
  const std::uint8_t b = in.byte();
  c.has_stop = b != 0;
  tvx_default_stop_options(&c.stop);
  if (b < 2) return;
  c.stop.accept_negligible = in.option_int32(1);
  c.stop.accept_stalled = in.option_int32(1);
  c.stop.negligible_step_tol = in.option(c.stop.negligible_step_tol);
  c.stop.step_reltol = in.option(c.stop.step_reltol);
  c.stop.stalled_relgtol = in.option(c.stop.stalled_relgtol);
}

// Every message text the library can return, in no particular order.
const char* const kKnownMessages[] = {
    "null required argument",
    "null required inference argument",
    "intercept flags must be boolean",
    "invalid intercept flag",
    "dispersion must be positive and finite or NaN",
    "require n > 0 and at least one parameter",
    "unknown matrix storage",
    "matrix dimensions overflow address space",
    "missing dense values",
    "X must be finite",
    "invalid CSC metadata",
    "missing CSC arrays",
    "CSC indptr must span [0, nnz]",
    "invalid CSC indptr",
    "CSC rows must be sorted, unique, zero-based and in range",
    "trace capacity must exceed maxiter",
    "invalid stop flag",
    "invalid step tolerance",
    "invalid solver",
    "jacobi must be 0 or 1",
    "invalid Krylov tolerances",
    "unsupported family",
    "nesterov must be 0 or 1",
    "rank must satisfy 1 <= rank < p",
    "iteration limits must be positive",
    "krylovdim must be zero (automatic) or in [rank+1,p]",
    "ridge must be finite and nonnegative",
    "floor must be finite and positive",
    "gradient tolerances must be finite and positive",
    "eta_max must be in (0,1)",
    "invalid spectral tolerances",
    "y must be finite",
    "model scales must be finite and positive",
    "tau must be in (0,1)",
    "power must be in [1,2]",
    "trials must be scalar or length n",
    "Bernoulli response must be 0 or 1",
    "response must be nonnegative",
    "response must be positive",
    "binomial requires positive trials and 0 <= y <= trials",
    "beta0 must be finite",
    "weights must be finite and nonnegative",
    "weights must not all be zero",
    "offset must be finite",
    "non-finite initial objective or gradient",
    "non-finite gradient",
    "non-finite final objective or gradient",
    "Lanczos could not extend basis",
    "Lanczos eigensolve failed",
    "non-finite Lanczos residual",
    "ordinary Wald inference is unavailable for ridge-penalized fits",
    "invalid covariance type",
    "dispersion must be positive",
    "inference requires n > number of parameters",
    "inference inputs must be finite",
    "residual models require sandwich covariance",
    "dispersion is not used by sandwich covariance",
    "invalid fitted predictor for inference",
    "degenerate fitted variance",
    "separation detected; ordinary Wald inference is not reliable",
    "non-finite inference weights",
    "information matrix is not positive definite",
    "information matrix is singular or not positive definite",
    "information matrix is singular or ill-conditioned",
    "estimated dispersion is zero or non-finite",
    "degenerate covariance matrix",
};

}  // namespace

// Stops at the first broken invariant. An abort is what libFuzzer records as a crash together with
// its input; with the macro set, the exception leaves the process running.
void require(bool condition, const char* what) {
  if (condition) return;
#ifdef TAVRIX_FUZZ_REQUIRE_THROWS
  // The replay test reports the broken invariant instead of aborting.
  throw std::logic_error(what);
#else
  std::fprintf(stderr, "interface invariant broken: %s\n", what);
  std::abort();
#endif
}

// Accepts the full text only, unlike check_message, which also takes a text cut by a short buffer.
bool known_message(const std::string& text) {
  for (const char* m : kKnownMessages) {
    if (text == m) return true;
  }
  return false;
}

// Weights mostly valid (nonnegative, some exactly zero) and sometimes hostile;
// offsets small and sometimes hostile.
void read_observations(FuzzInput& in, CallInputs& c, std::int64_t n) {
  const std::uint8_t mode = in.byte();
  c.has_observations = (mode & 1) != 0;
  c.has_weights = (mode & 2) != 0;
  c.has_offset = (mode & 4) != 0;
  const bool hostile = (mode & 8) != 0;
  c.weights = ExactBuffer<double>(static_cast<std::size_t>(n));
  c.offset = ExactBuffer<double>(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const double w = in.real();
    // Half units make exact zeros common: w = -3.7 gives 1.5, and anything below 1 in size gives
    // 0.
    c.weights[i] = hostile ? w : std::floor(std::fabs(w)) / 2.0;
    const double o = in.real();
    c.offset[i] = hostile ? o : o / 8.0;
  }
  c.observations.weights = c.has_weights ? c.weights.data() : nullptr;
  c.observations.offset = c.has_offset ? c.offset.data() : nullptr;
}

// The order of the reads is the input format: moving, adding or dropping one gives stored inputs
// another meaning. Later steps also use earlier results, such as the family and trials when the
// response is adapted. Inference inputs have no entry byte at the front.
CallInputs read_inputs(FuzzInput& in, bool for_inference) {
  CallInputs c;
  if (!for_inference) c.entry = static_cast<FitEntry>(in.byte() % 9);
  // One to 10 rows and 0 to 5 columns. With p = 0 and no intercept there is no parameter at all, a
  // case the library has to refuse.
  const std::int64_t n = 1 + in.byte() % 10;
  const std::int64_t p = in.byte() % 6;
  const std::uint8_t dimension_mode = in.byte();
  c.intercept = read_flag(in, 1);
  c.penalize_intercept = read_flag(in, 0);
  // These entry points have no flag arguments and fit without an intercept, so the parameter count
  // must be p. The flag bytes are read first, which keeps the input layout the same for all
  // entries.
  if (!for_inference && !entry_takes_flags(c.entry)) {
    c.intercept = 0;
    c.penalize_intercept = 1;
  }
  read_options(in, c.options);
  read_family_options(in, c, n);

  c.matrix.n = n;
  c.matrix.p = p;
  const std::uint8_t storage = in.byte();
  // Of the 256 byte values 144 give dense storage, 96 give CSC, and the last 16 put a code from
  // the hostile table on dense data.
  if (storage < 0x90) {
    read_dense(in, c, n, p);
  } else if (storage < 0xF0) {
    read_csc(in, c, n, p);
  } else {
    read_dense(in, c, n, p);
    c.matrix.storage = hostile_int32(storage);
  }
  // Comes after the matrix buffers are filled: they follow the real n and p, and only the record
  // lies. The reads below go on using the real n.
  apply_dimension_lie(dimension_mode, c);

  c.rows = n;
  // Only a flag of exactly 1 adds a parameter. For an invalid flag such as 2 the coefficient
  // buffers have just p slots, so the library must refuse the flag before writing.
  c.parameters = p + (c.intercept == 1u ? 1 : 0);
  c.y = ExactBuffer<double>(static_cast<std::size_t>(n));
  // A zero byte makes the response fit the family; any other value leaves it as read. The family
  // and trials must be known by now.
  const bool adapt = in.byte() == 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const double v = in.real();
    c.y[i] = adapt ? adapt_response(c, i, v) : v;
  }
  c.has_beta0 = in.byte() != 0;
  c.beta0 = ExactBuffer<double>(static_cast<std::size_t>(c.parameters));
  if (c.has_beta0) {
    for (std::int64_t j = 0; j < c.parameters; ++j) c.beta0[j] = in.real() / 4.0;
  }
  read_krylov(in, c);
  read_stop(in, c);
  read_observations(in, c, n);
  // The records in c hold pointers into its own buffers, so handing c to the caller must keep the
  // buffers at the same addresses.
  return c;
}

// Chooses the output side of a fit. The bits of trace_kind ask for trace rows (1), log-likelihoods
// (2) and objectives (4). The capacity depends on maxiter, so the inputs must have been read
// first.
FitRequest read_fit_request(FuzzInput& in, const CallInputs& c) {
  FitRequest r;
  r.trace_kind = in.byte() % 8;
  const std::uint8_t capacity = in.byte();
  const std::int64_t maxiter = c.options.maxiter;
  // A negative maxiter would give a zero or negative capacity, which would turn into a huge size
  // when the buffers are allocated. Such requests get a fixed small capacity.
  const bool sane = maxiter >= 0 && maxiter <= kMaxIterCap;
  switch (capacity % 4) {
    // The library wants a capacity above maxiter, so this is the smallest one it accepts: maxiter
    // 50 gives 51 rows.
    case 0: r.trace_capacity = sane ? maxiter + 1 : 1; break;
    case 1: r.trace_capacity = sane ? maxiter : 0; break;  // one row short
    // Up to three spare rows, which must stay untouched. A byte of 10 with maxiter 50 gives 51 + 2
    // = 53.
    case 2: r.trace_capacity = (sane ? maxiter + 1 : 1) + (capacity >> 2) % 4; break;
    default: r.trace_capacity = (capacity >> 2) % 8; break;
  }
  r.trace_count_null = (capacity & 0x80) != 0;
  r.dispersion = in.option(std::numeric_limits<double>::quiet_NaN());
  const std::uint8_t message = in.byte();
  // 0xFF pairs a null buffer with a nonzero size, and 0 gives room for a whole message. Other
  // bytes give 0 to 99 characters, so 100 means a buffer of size 0.
  if (message == 0xFF) {
    r.message_null = true;
    r.message_size = 64;
  } else if (message == 0) {
    r.message_size = 256;
  } else {
    r.message_size = message % 100;
  }
  return r;
}

// Fills each output with a known pattern before the call. check_fit then sees what was written,
// and check_same can compare whole buffers because both runs start from the same bytes.
FitOutputs make_fit_outputs(const CallInputs& c, const FitRequest& r) {
  FitOutputs out;
  out.coef = ExactBuffer<double>(static_cast<std::size_t>(c.parameters));
  fill_sentinel(out.coef);
  std::memset(&out.info, kSentinelByte, sizeof out.info);
  const auto rows = static_cast<std::size_t>(r.trace_capacity);
  // At most one of the two row buffers is allocated, the one whose type the entry point takes.
  // check_fit relies on this when it picks the buffer to read.
  if (r.trace_kind & 1) {
    if (entry_takes_detail(c.entry)) {
      out.detail = ExactBuffer<tvx_trace_detail>(rows);
      fill_sentinel(out.detail);
    } else {
      out.trace = ExactBuffer<tvx_trace_entry>(rows);
      fill_sentinel(out.trace);
    }
  }
  if (r.trace_kind & 2) {
    out.loglikelihood = ExactBuffer<double>(rows);
    fill_sentinel(out.loglikelihood);
  }
  if (r.trace_kind & 4) {
    out.objective = ExactBuffer<double>(rows);
    fill_sentinel(out.objective);
  }
  out.has_message = !r.message_null;
  if (out.has_message) {
    out.message = ExactBuffer<char>(r.message_size);
    // The fill is not a NUL, so check_message finds a terminator only if the library wrote one.
    if (r.message_size != 0) std::memset(out.message.data(), 'Z', r.message_size);
  }
  return out;
}

// Turns the request into C arguments, null where none were asked for, and makes one call. Which
// arguments a case passes must agree with the entry_takes_ helpers, which decide how outputs are
// allocated and checked.
void run_fit(const CallInputs& c, const FitRequest& r, FitOutputs& out) {
  const tvx_matrix* X = &c.matrix;
  const double* y = c.y.data();
  const double* b0 = c.beta0_pointer();
  const tvx_options* o = &c.options;
  const tvx_family_options* f = c.family_options_pointer();
  const tvx_krylov_options* k = c.krylov_pointer();
  const tvx_stop_options* s = c.stop_pointer();
  double* coef = out.coef.data();
  tvx_info* info = &out.info;
  std::int64_t* count = r.trace_count_null ? nullptr : &out.trace_count;
  char* msg = out.has_message ? out.message.data() : nullptr;
  const std::size_t size = r.message_size;
  const std::int64_t cap = r.trace_capacity;
  tvx_trace_detail* detail = out.detail.data();
  tvx_trace_entry* trace = out.trace.data();
  double* ll = out.loglikelihood.data();
  double* obj = out.objective.data();
  const std::uint32_t ic = c.intercept;
  const std::uint32_t pi = c.penalize_intercept;
  switch (c.entry) {
    case FitEntry::kMetrics:
      out.status = tvx_fit_logged_metrics(X, y, b0, o, f, k, s, coef, info, detail, cap, count,
                                          msg, size, ic, pi, ll, r.dispersion, obj);
      break;
    case FitEntry::kStats:
      out.status = tvx_fit_logged_stats(X, y, b0, o, f, k, s, coef, info, detail, cap, count,
                                        msg, size, ic, pi, ll, r.dispersion);
      break;
    case FitEntry::kLogged:
      out.status = tvx_fit_logged(X, y, b0, o, f, k, s, coef, info, detail, cap, count, msg,
                                  size, ic, pi);
      break;
    case FitEntry::kIntercept:
      out.status = tvx_fit_intercept(X, y, b0, o, f, k, s, coef, info, trace, cap, count, msg,
                                     size, ic, pi);
      break;
    case FitEntry::kFamily:
      out.status =
          tvx_fit_family(X, y, b0, o, f, k, s, coef, info, trace, cap, count, msg, size);
      break;
    case FitEntry::kExtended:
      out.status = tvx_fit_extended(X, y, b0, o, k, s, coef, info, trace, cap, count, msg, size);
      break;
    case FitEntry::kKrylov:
      out.status = tvx_fit_krylov(X, y, b0, o, k, coef, info, msg, size);
      break;
    case FitEntry::kFit:
      out.status = tvx_fit(X, y, b0, o, coef, info, msg, size);
      break;
    case FitEntry::kObserved:
      out.status = tvx_fit_observed(X, y, b0, o, f, k, s, c.observations_pointer(), coef, info,
                                    detail, cap, count, msg, size, ic, pi, ll, r.dispersion, obj);
      break;
  }
}

// A byte image of the records and arrays the library may read. Pointer values are part of it, so
// the images compare equal only for the same object before and after a call, and a redirected
// pointer shows up like a changed value.
std::vector<unsigned char> snapshot(const CallInputs& c) {
  std::vector<unsigned char> image;
  append_bytes(image, &c.matrix, 1);
  append_bytes(image, c.values.data(), c.values.size());
  append_bytes(image, c.indptr.data(), c.indptr.size());
  append_bytes(image, c.indices.data(), c.indices.size());
  append_bytes(image, c.y.data(), c.y.size());
  append_bytes(image, c.beta0.data(), c.beta0.size());
  append_bytes(image, &c.options, 1);
  append_bytes(image, &c.family_options, 1);
  append_bytes(image, c.trials.data(), c.trials.size());
  append_bytes(image, &c.krylov, 1);
  append_bytes(image, &c.stop, 1);
  append_bytes(image, c.weights.data(), c.weights.size());
  append_bytes(image, c.offset.data(), c.offset.size());
  append_bytes(image, &c.observations, 1);
  return image;
}

void check_message(std::int32_t status, const ExactBuffer<char>& message, bool has_message,
                   std::size_t size) {
  // A null or zero-size buffer has no room for even a terminator, so there is nothing to check.
  if (!has_message || size == 0) return;
  const char* text = message.data();
  // When there is no NUL, std::find returns the end and length equals size, which the next check
  // rejects. The search never leaves the buffer.
  const std::size_t length = static_cast<std::size_t>(
      std::find(text, text + size, '\0') - text);
  require(length < size, "message not terminated inside its buffer");
  const std::string got(text, length);
  if (status == 0) {
    require(got.empty(), "message written on success");
    return;
  }
  // A truncated text is a prefix of a known one, cut at size - 1 characters.
  bool matches = false;
  for (const char* m : kKnownMessages) {
    const std::string full(m);
    // With size 10, "invalid solver" must arrive as the nine characters "invalid s". With size 1
    // the text is empty and matches any message.
    if (got == full.substr(0, size - 1)) matches = true;
  }
  require(matches, "unknown or malformed error message");
}

// Checks what holds for any status first, then the rule for failed fits, and only then the summary
// and trace, which are looked at after a success only.
void check_fit(const CallInputs& c, const FitRequest& r, const FitOutputs& out) {
  require(out.status == 0 || out.status == 1, "fit status outside {0, 1}");
  check_message(out.status, out.message, out.has_message, r.message_size);
  const auto P = static_cast<std::size_t>(c.parameters);
  // With a null count pointer, or an entry without one, count is 0 here, so the loops below demand
  // that no trace row or statistic was written at all.
  const bool counted = !r.trace_count_null && entry_takes_trace_count(c.entry);
  const std::int64_t count = counted ? out.trace_count : 0;
  require(count >= 0 && count <= std::max<std::int64_t>(r.trace_capacity, 0),
          "trace_count outside [0, capacity]");

  // Rows past the count are never written, nor is the padding of any row.
  for (std::size_t k = 0; k < out.detail.size(); ++k) {
    const tvx_trace_detail& row = out.detail[k];
    require(is_sentinel(&row.padding_, 1), "trace detail padding written");
    if (static_cast<std::int64_t>(k) >= count) {
      require(is_sentinel(&row, 1), "trace detail row past the count written");
    }
  }
  // The check above has shown count to be nonnegative. A negative value would become a huge index
  // in this cast and the loop would test nothing.
  for (std::size_t k = static_cast<std::size_t>(count); k < out.trace.size(); ++k) {
    require(is_sentinel(&out.trace[k], 1), "trace row past the count written");
  }
  for (std::size_t k = static_cast<std::size_t>(count); k < out.loglikelihood.size(); ++k) {
    require(is_sentinel(&out.loglikelihood[k], 1), "log-likelihood past the count written");
  }
  for (std::size_t k = static_cast<std::size_t>(count); k < out.objective.size(); ++k) {
    require(is_sentinel(&out.objective[k], 1), "objective past the count written");
  }

  if (out.status != 0) {
    // Only the coefficients must be untouched after a failure; the summary record is not checked.
    require(is_sentinel(out.coef.data(), P), "coef written by a failed fit");
    return;
  }
  const tvx_info& info = out.info;
  require(all_finite(out.coef.data(), P), "non-finite coefficients on success");
  require(info.termination >= 0 && info.termination <= 5, "termination code out of range");
  const bool success_rule = info.termination == TVX_TERM_GRADIENT ||
                            info.termination == TVX_TERM_NEGLIGIBLE_STEP ||
                            info.termination == TVX_TERM_STALLED_STEP;
  // Holds in both directions: the three terminations above must set the flag to 1, and any other
  // must leave it at 0.
  require(info.converged == (success_rule ? 1 : 0), "converged flag disagrees with termination");
  require(info.iterations >= 0 && info.iterations <= c.options.maxiter,
          "iterations outside [0, maxiter]");
  require(info.inner_iterations >= 0 && info.restarts >= 0 && info.corrections >= 0,
          "negative counters");
  require(all_finite(&info.loss, 1) && all_finite(&info.gradnorm, 1) &&
              all_finite(&info.relgradnorm, 1) && info.gradnorm >= 0.0,
          "non-finite summary on success");
  const bool rows = out.detail.allocated() || out.trace.allocated();
  if (rows && counted) {
    require(count >= 1, "a successful traced fit wrote no row");
    // Rows below the count are all written, one per iterate, in order.
    for (std::int64_t k = 0; k < count; ++k) {
      const std::int64_t iteration =
          out.detail.allocated() ? out.detail[k].iteration : out.trace[k].iteration;
      require(out.detail.allocated() ? !is_sentinel(&out.detail[k], 1)
                                     : !is_sentinel(&out.trace[k], 1),
              "trace row below the count not written");
      // Strictly increasing, but gaps are allowed: iterations 0, 1, 3 pass, while 0, 1, 1 do not.
      require(iteration >= 0 && (k == 0 || iteration > (out.detail.allocated()
                                                            ? out.detail[k - 1].iteration
                                                            : out.trace[k - 1].iteration)),
              "trace rows not in increasing iteration order");
      // kLogged is missing because its call takes no log-likelihood array, so a buffer allocated
      // for it stays at the sentinel. For the same reason kStats is missing from the objective
      // test below.
      const bool per_row = c.entry == FitEntry::kMetrics || c.entry == FitEntry::kStats ||
                           c.entry == FitEntry::kObserved;
      if (per_row && out.loglikelihood.allocated()) {
        require(!is_sentinel(&out.loglikelihood[k], 1), "log-likelihood row not written");
      }
      const bool objective_rows = c.entry == FitEntry::kMetrics || c.entry == FitEntry::kObserved;
      if (objective_rows && out.objective.allocated()) {
        require(!is_sentinel(&out.objective[k], 1), "objective row not written");
      }
    }
    const std::int64_t last = out.detail.allocated() ? out.detail[count - 1].iteration
                                                     : out.trace[count - 1].iteration;
    require(last == info.iterations, "last trace row is not the final iterate");
  }
  // The count refers to trace rows alone, so it must be 0 even when log-likelihood or objective
  // arrays were passed.
  if (!rows && counted) require(count == 0, "rows counted without a trace array");
}

// Expects results equal to the last bit. Comparing the summary with memcmp includes its padding,
// which works because both records were filled with the same byte beforehand.
void check_same(const FitOutputs& a, const FitOutputs& b) {
  require(a.status == b.status, "status differs between identical calls");
  require(same_bytes(a.coef, b.coef), "coefficients differ between identical calls");
  require(std::memcmp(&a.info, &b.info, sizeof a.info) == 0, "summary differs");
  require(a.trace_count == b.trace_count, "trace count differs");
  require(same_bytes(a.detail, b.detail) && same_bytes(a.trace, b.trace),
          "trace rows differ between identical calls");
  require(same_bytes(a.loglikelihood, b.loglikelihood) && same_bytes(a.objective, b.objective),
          "per-row statistics differ between identical calls");
  require(same_bytes(a.message, b.message), "messages differ between identical calls");
}

void run_and_check_infer(const CallInputs& c, const double* coef, std::int32_t cov_type,
                         double dispersion, std::size_t message_size, bool repeat) {
  const auto P = static_cast<std::size_t>(c.parameters);
  struct Outputs {
    ExactBuffer<double> covariance;
    tvx_inference_info info{};
    ExactBuffer<char> message;
    std::int32_t status = -1;
  };
  // Each run gets new buffers with the same fill, so a second run can be compared byte for byte
  // with the first.
  const auto run = [&](Outputs& out) {
    out.covariance = ExactBuffer<double>(P * P);
    fill_sentinel(out.covariance);
    std::memset(&out.info, kSentinelByte, sizeof out.info);
    out.message = ExactBuffer<char>(message_size);
    if (message_size != 0) std::memset(out.message.data(), 'Z', message_size);
    if (c.has_observations) {
      out.status = tvx_infer_observed(&c.matrix, c.y.data(), coef, &c.options,
                                      c.family_options_pointer(), c.observations_pointer(),
                                      c.intercept, cov_type, dispersion, out.covariance.data(),
                                      &out.info, out.message.data(), message_size);
    } else {
      out.status = tvx_infer(&c.matrix, c.y.data(), coef, &c.options, c.family_options_pointer(),
                             c.intercept, cov_type, dispersion, out.covariance.data(), &out.info,
                             out.message.data(), message_size);
    }
  };
  // The coefficients are not part of c and snapshot() does not cover them, so they need a copy of
  // their own.
  const std::vector<double> coef_before(coef, coef + P);
  const auto before = snapshot(c);
  Outputs out;
  run(out);
  require(snapshot(c) == before, "inference changed caller input");
  require(P == 0 || std::memcmp(coef_before.data(), coef, P * sizeof(double)) == 0,
          "inference changed the coefficients");
  require(out.status == 0 || out.status == 1, "inference status outside {0, 1}");
  check_message(out.status, out.message, true, message_size);
  if (out.status != 0) {
    // A failed inference leaves the covariance alone but clears the info record. The record held
    // the sentinel before the call, so zeros prove that the library wrote them.
    require(is_sentinel(out.covariance.data(), P * P), "covariance written by a failed inference");
    const tvx_inference_info zero{};
    require(std::memcmp(&out.info, &zero, sizeof zero) == 0, "inference info not zero on failure");
  } else {
    const tvx_inference_info& info = out.info;
    require(info.cov_type == 1 || info.cov_type == 2, "covariance type outside {1, 2}");
    require(info.estimated_dispersion == 0 || info.estimated_dispersion == 1,
            "estimated flag outside {0, 1}");
    // Rows of prior weight 0 do not count.
    std::int64_t kept = c.matrix.n;
    if (c.has_observations && c.has_weights) {
      kept = 0;
      // Reading weights up to matrix.n relies on the library having refused false dimensions,
      // since the buffer follows the real row count. Example: 8 rows, two of weight 0, and 3
      // parameters leave 6 - 3 = 3 degrees of freedom.
      for (std::int64_t i = 0; i < c.matrix.n; ++i) kept += c.weights[i] > 0.0 ? 1 : 0;
    }
    require(info.df_resid == static_cast<double>(kept - c.parameters),
            "residual degrees of freedom are not n - k");
    require(all_finite(&info.dispersion, 1) && info.dispersion > 0.0, "dispersion not positive");
    require(all_finite(&info.rcond, 1) && info.rcond > 1e-12, "rcond at or below threshold");
    const double* C = out.covariance.data();
    for (std::size_t i = 0; i < P; ++i) {
      require(C[i + i * P] > 0.0, "covariance diagonal not positive");
      for (std::size_t j = 0; j < P; ++j) {
        require(all_finite(&C[i + j * P], 1), "covariance entry not finite");
        // Compares bits, so a rounding difference in the last place between the two triangles
        // already fails.
        require(std::memcmp(&C[i + j * P], &C[j + i * P], sizeof(double)) == 0,
                "covariance not exactly symmetric");
      }
    }
  }
  // A second run on the same input shows whether results depend on state kept between calls or on
  // memory that was never set.
  if (repeat) {
    Outputs again;
    run(again);
    require(again.status == out.status && same_bytes(again.covariance, out.covariance) &&
                std::memcmp(&again.info, &out.info, sizeof out.info) == 0 &&
                same_bytes(again.message, out.message),
            "inference differs between identical calls");
  }
}

// Reads everything from the input before the first call, so the outcome of a fit cannot change how
// later bytes are understood. The first result is checked before it serves as the reference for
// the repeat.
void fit_one_input(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const CallInputs inputs = read_inputs(in, false);
  const FitRequest request = read_fit_request(in, inputs);
  const bool repeat = (in.byte() & 1) != 0;
  const auto before = snapshot(inputs);
  FitOutputs out = make_fit_outputs(inputs, request);
  run_fit(inputs, request, out);
  require(snapshot(inputs) == before, "fit changed caller input");
  check_fit(inputs, request, out);
  if (repeat) {
    FitOutputs again = make_fit_outputs(inputs, request);
    run_fit(inputs, request, again);
    check_same(out, again);
  }
}

void infer_one_input(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  CallInputs inputs = read_inputs(in, true);
  const auto P = static_cast<std::size_t>(inputs.parameters);
  // The coefficients: a fit of the same problem, or values from the input.
  ExactBuffer<double> coef(P);
  bool fitted = false;
  // The fit is only a source of coefficients here: it gets no trace and no message buffer, and its
  // outcome is judged by the status alone.
  if (in.byte() == 0) {
    tvx_info info;
    const std::int32_t status = tvx_fit_intercept(
        &inputs.matrix, inputs.y.data(), inputs.beta0_pointer(), &inputs.options,
        inputs.family_options_pointer(), inputs.krylov_pointer(), inputs.stop_pointer(),
        coef.data(), &info, nullptr, 0, nullptr, nullptr, 0, inputs.intercept,
        inputs.penalize_intercept);
    fitted = status == 0;
  }
  // After a failed fit the coefficients come from the input instead, and those reads move the
  // position of the fields below. The same bytes can therefore mean something else once a fit
  // changes from success to failure.
  if (!fitted) {
    for (std::size_t j = 0; j < P; ++j) coef[j] = in.real() / 4.0;
  }
  const std::int32_t cov_type = in.option_int32(0);
  const double dispersion = in.option(std::numeric_limits<double>::quiet_NaN());
  const std::uint8_t message = in.byte();
  // Gives 256 or a size from 0 to 99. No null buffer is requested here: 0xFF gives 255 % 100 = 55.
  const std::size_t message_size = message == 0 ? 256 : message % 100;
  const bool repeat = (in.byte() & 1) != 0;
  run_and_check_infer(inputs, coef.data(), cov_type, dispersion, message_size, repeat);
}

}  // namespace tavrix_fuzz
