// Caller memory: every array and record lives between guard bytes; after fits
// that succeed and fits that fail, nothing but the declared outputs changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tavrix.h"

namespace {

constexpr size_t kGuard = 64;  // keeps the payload 16-byte aligned

// A caller buffer with guard bytes on both sides and a snapshot of its bytes.
class Guarded {
 public:
  // The payload is copied in, so the library works on this copy and the caller's original stays as
  // it was. The buffer holds 64 guard bytes, the payload, then 64 more: the four 8-byte entries of
  // an intercept-free coefficient vector give 32 + 128 = 160 bytes.
  Guarded(const void* content, size_t bytes) : bytes_(bytes), buffer_(bytes + 2 * kGuard) {
    // The pattern depends on the position (0x5A, 0x5B, 0x58, ...), so the 64 bytes of a guard all
    // differ and a stray fill with one value cannot match them all.
    for (size_t k = 0; k < buffer_.size(); ++k) buffer_[k] = static_cast<unsigned char>(0x5A ^ k);
    std::memcpy(buffer_.data() + kGuard, content, bytes);
    // The snapshot has to come after the payload copy, because it is the reference for the guards
    // and the content alike.
    snapshot_ = buffer_;
  }
  template <class T>
  static Guarded of(const std::vector<T>& v) { return Guarded(v.data(), v.size() * sizeof(T)); }
  // Copies the whole object representation, so padding inside a record is compared later as well
  // as its fields.
  template <class T>
  static Guarded of_record(const T& r) { return Guarded(&r, sizeof r); }

  // The pointer leads into this object's own storage, past the front guard, and is good only while
  // the object lives. No check is made that T suits the payload.
  template <class T>
  T* as() { return reinterpret_cast<T*>(buffer_.data() + kGuard); }

  // One comparison covers front guard, payload and back guard, which suits inputs. Outputs need
  // guards_intact instead, as their payload is meant to change.
  bool unchanged() const { return buffer_ == snapshot_; }
  // Compares the two guards only and skips the payload. The back guard starts at kGuard + bytes_,
  // directly after the last payload byte, so writing one element too many shows up here.
  bool guards_intact() const {
    return std::memcmp(buffer_.data(), snapshot_.data(), kGuard) == 0 &&
           std::memcmp(buffer_.data() + kGuard + bytes_, snapshot_.data() + kGuard + bytes_,
                       kGuard) == 0;
  }
  // Bytes [from, to) of the payload are as they were.
  bool unchanged_range(size_t from, size_t to) const {
    // Offsets count from the start of the payload. An empty range (from == to) compares zero bytes
    // and passes, as when a fit fills its whole trace; from must not exceed to, since the unsigned
    // difference would wrap.
    return std::memcmp(buffer_.data() + kGuard + from, snapshot_.data() + kGuard + from,
                       to - from) == 0;
  }

 private:
  size_t bytes_;
  std::vector<unsigned char> buffer_, snapshot_;
};

// One row of the test table. The expected message also decides whether the fit should succeed, so
// there is no separate status field that could disagree with it.
struct Scenario {
  const char* name;
  int family;
  bool csc;
  bool intercept;
  // When false the call gets a null start, yet the guarded beta0 is still built and checked.
  bool with_beta0;
  double beta_scale;    // the start is beta_scale * (1, 1, ...)
  double resid_tol;     // 0 makes the options invalid
  const char* message;  // "" when the fit succeeds
};

// For each scenario the data and then the option records are placed in guarded copies, the outputs
// are filled with garbage, and a single call is made. The inputs must then match their snapshots,
// while the outputs are checked region by region, using the returned row count and message length
// to find where writing had to stop.
TEST(CallerMemory, OnlyDeclaredOutputsChange) {
  // Three fits succeed and two fail for different reasons: one is refused for its options, the
  // other has valid arguments but a start of 1e200, whose square exceeds the largest double (about
  // 1.8e308).
  const Scenario scenarios[] = {
      {"binomial csc with trials", TVX_BINOMIAL, true, true, false, 0, 0.5, ""},
      {"gaussian dense with start", TVX_GAUSSIAN, false, false, true, 0.1, 0.5, ""},
      {"poisson csc with start", TVX_POISSON, true, true, true, 0.05, 0.5, ""},
      {"invalid options", TVX_BINOMIAL, true, true, false, 0, 0.0, "invalid spectral tolerances"},
      {"overflowing start", TVX_GAUSSIAN, false, true, true, 1e200, 0.5,
       "non-finite initial objective or gradient"},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // A 30 x 4 matrix with a third of its entries zero, in both layouts.
    const std::int64_t n = 30, p = 4;
    std::vector<double> dense(n * p), values, y(n), trials(n);
    std::vector<std::int64_t> indptr{0}, indices;
    // Going column by column makes the dense array column-major and keeps the row indices of each
    // CSC column in ascending order.
    for (std::int64_t j = 0; j < p; ++j) {
      for (std::int64_t i = 0; i < n; ++i) {
        // Every third row of a column is zero, which leaves 20 of 30 entries per column; indptr
        // becomes 0, 20, 40, 60, 80.
        const double x = (i + j) % 3 == 0 ? 0.0 : std::sin(1.3 * i + 0.7 * j);
        dense[j * n + i] = x;
        // Zeros are left out of the CSC arrays only, so both layouts describe the same matrix.
        if (x != 0.0) {
          values.push_back(x);
          indices.push_back(i);
        }
      }
      indptr.push_back(static_cast<std::int64_t>(values.size()));
    }
    for (std::int64_t i = 0; i < n; ++i) {
      // Trials run 2, 3, 4 while the count responses run 0, 1, 2 in step with them, so no binomial
      // response exceeds its number of trials.
      trials[i] = 2 + i % 3;
      y[i] = s.family == TVX_GAUSSIAN ? std::cos(i) : static_cast<double>(i % 3);
    }
    // P is the number of coefficients, 5 with an intercept and 4 without. The start and the
    // coefficient output must both have this length.
    const std::int64_t P = p + (s.intercept ? 1 : 0);
    const std::vector<double> beta0(P, s.beta_scale);

    Guarded g_values = Guarded::of(s.csc ? values : dense);
    Guarded g_indptr = Guarded::of(indptr);
    Guarded g_indices = Guarded::of(indices);
    Guarded g_y = Guarded::of(y);
    Guarded g_beta0 = Guarded::of(beta0);
    Guarded g_trials = Guarded::of(trials);

    tvx_matrix m{};
    m.n = n;
    m.p = p;
    m.storage = s.csc ? TVX_CSC : TVX_DENSE;
    m.nnz = s.csc ? static_cast<std::int64_t>(values.size()) : 0;
    m.values = g_values.as<double>();
    // A dense matrix has no index arrays. The guarded ones are still checked afterwards, though
    // the library never receives them in that case.
    m.indptr = s.csc ? g_indptr.as<std::int64_t>() : nullptr;
    m.indices = s.csc ? g_indices.as<std::int64_t>() : nullptr;
    tvx_options o;
    tvx_default_options(&o);
    o.family = s.family;
    o.ridge = 0.3;
    o.maxiter = 25;
    o.resid_tol = s.resid_tol;
    tvx_family_options fo;
    tvx_default_family_options(&fo);
    // Only the binomial family gets the trials array; the others keep what the default function
    // set.
    if (s.family == TVX_BINOMIAL) {
      fo.trials = g_trials.as<double>();
      fo.trials_length = n;
    }
    const tvx_stop_options stop{1, 1, 1e-14, 1e-10, 1e-4};
    const tvx_krylov_options krylov{TVX_SOLVER_ACCELERATED, 0, 0.5, 0.0};
    // The records are copied only once all their fields are set, since the call reads the guarded
    // copies and later edits to m, o or fo would not reach it. The pointers inside m already lead
    // to guarded arrays.
    Guarded g_matrix = Guarded::of_record(m);
    Guarded g_options = Guarded::of_record(o);
    Guarded g_family = Guarded::of_record(fo);
    Guarded g_stop = Guarded::of_record(stop);
    Guarded g_krylov = Guarded::of_record(krylov);

    // Outputs start as garbage the library must not read or must overwrite.
    const std::int64_t capacity = o.maxiter + 1;
    const std::vector<unsigned char> garbage_rows(capacity * sizeof(tvx_trace_detail), 0xCC);
    const std::vector<double> garbage_doubles(capacity, -3.25);
    Guarded g_coef = Guarded::of(std::vector<double>(P, -3.25));
    Guarded g_info = Guarded::of(std::vector<unsigned char>(sizeof(tvx_info), 0xCC));
    Guarded g_rows = Guarded::of(garbage_rows);
    Guarded g_count = Guarded::of(std::vector<std::int64_t>(1, 99));
    Guarded g_loglik = Guarded::of(garbage_doubles);
    Guarded g_objective = Guarded::of(garbage_doubles);
    // The 80 characters match the literal message size passed in the call below; the two must
    // change together.
    Guarded g_message = Guarded::of(std::vector<char>(80, '#'));

    // The Krylov record goes only to the Poisson fit and is null elsewhere. NAN as dispersion is
    // an accepted value, not an error.
    const int status = tvx_fit_logged_metrics(
        g_matrix.as<tvx_matrix>(), g_y.as<double>(), s.with_beta0 ? g_beta0.as<double>() : nullptr,
        g_options.as<tvx_options>(), g_family.as<tvx_family_options>(),
        s.family == TVX_POISSON ? g_krylov.as<tvx_krylov_options>() : nullptr,
        g_stop.as<tvx_stop_options>(), g_coef.as<double>(), g_info.as<tvx_info>(),
        g_rows.as<tvx_trace_detail>(), capacity, g_count.as<std::int64_t>(), g_message.as<char>(),
        80, s.intercept ? 1u : 0u, 0u, g_loglik.as<double>(), NAN, g_objective.as<double>());

    const bool ok = *s.message == '\0';
    EXPECT_EQ(status, ok ? 0 : 1);
    EXPECT_STREQ(g_message.as<char>(), s.message);
    // Inputs: not a byte changed, guards included.
    for (const Guarded* in : {&g_values, &g_indptr, &g_indices, &g_y, &g_beta0, &g_trials,
                              &g_matrix, &g_options, &g_family, &g_stop, &g_krylov}) {
      EXPECT_TRUE(in->unchanged());
    }
    // Outputs: written only inside their bounds.
    for (const Guarded* out : {&g_coef, &g_info, &g_rows, &g_count, &g_loglik, &g_objective,
                               &g_message}) {
      EXPECT_TRUE(out->guards_intact());
    }
    // Success must alter at least one coefficient byte, and failure must alter none, guards
    // included.
    EXPECT_EQ(g_coef.unchanged(), !ok);
    // Bytes after the terminator keep their '#'. For "invalid spectral tolerances", 27 characters
    // long, bytes 28 to 79 must be untouched; after a success only byte 0 is written.
    EXPECT_TRUE(g_message.unchanged_range(std::strlen(s.message) + 1, 80));
    const std::int64_t count = *g_count.as<std::int64_t>();
    // The counter began at 99, so a failed fit passes only if the library reset it, and a
    // successful one must report at least one row.
    EXPECT_EQ(count == 0, !ok);
    EXPECT_LE(count, capacity);
    // Rows past the counter are untouched; written rows keep the caller's padding.
    const size_t row = sizeof(tvx_trace_detail);
    EXPECT_TRUE(g_rows.unchanged_range(count * row, capacity * row));
    // The range runs from padding_ to the end of the row, so this relies on padding_ being the
    // last member of the record. Its bytes must still hold the 0xCC filling.
    for (std::int64_t r = 0; r < count; ++r) {
      EXPECT_TRUE(g_rows.unchanged_range(r * row + offsetof(tvx_trace_detail, padding_),
                                         (r + 1) * row));
    }
    // The two metric arrays share the row counter with the trace: entry r belongs to row r, and
    // entries from count onwards keep their -3.25.
    EXPECT_TRUE(g_loglik.unchanged_range(count * sizeof(double), capacity * sizeof(double)));
    EXPECT_TRUE(g_objective.unchanged_range(count * sizeof(double), capacity * sizeof(double)));
    // A failed fit leaves an all-zero summary rather than the 0xCC garbage, so the library has to
    // clear it even when it rejects the call.
    if (!ok) {
      const tvx_info zero{};
      EXPECT_EQ(0, std::memcmp(g_info.as<tvx_info>(), &zero, sizeof zero));
    }
  }
}

}  // namespace
