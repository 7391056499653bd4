// A fit or inference call built from fuzz input: records, options and data in
// buffers allocated exactly as large as the records honestly declare, so that
// AddressSanitizer reports any read past what the caller handed over. The
// records themselves may lie (counts, pointers, flags, hostile values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "tavrix.h"

namespace tavrix_fuzz {

// One heap allocation of exactly `count` elements, a distinct block even for
// zero elements, so that any access past the end is reported.
template <class T>
class ExactBuffer {
 public:
  ExactBuffer() = default;
  explicit ExactBuffer(std::size_t count) : data_(new T[count]()), size_(count) {}
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool allocated() const { return data_ != nullptr; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

// Which fit entry point a case goes through.
enum class FitEntry {
  kMetrics,
  kStats,
  kLogged,
  kIntercept,
  kFamily,
  kExtended,
  kKrylov,
  kFit,
  kObserved
};

// Everything a fit or an inference call reads.
struct CallInputs {
  FitEntry entry = FitEntry::kMetrics;
  tvx_matrix matrix{};
  ExactBuffer<double> values;
  ExactBuffer<std::int64_t> indptr;
  ExactBuffer<std::int64_t> indices;
  std::int64_t rows = 0;        // rows behind y
  std::int64_t parameters = 0;  // coefficients behind beta0 and coef
  ExactBuffer<double> y;
  ExactBuffer<double> beta0;
  bool has_beta0 = false;
  tvx_options options{};
  tvx_family_options family_options{};
  bool has_family_options = false;
  ExactBuffer<double> trials;
  tvx_krylov_options krylov{};
  bool has_krylov = false;
  tvx_stop_options stop{};
  bool has_stop = false;
  std::uint32_t intercept = 0;
  std::uint32_t penalize_intercept = 1;
  // Prior weights and offsets (the observed entry point and inference).
  ExactBuffer<double> weights;
  ExactBuffer<double> offset;
  bool has_weights = false;
  bool has_offset = false;
  tvx_observation_options observations{};
  bool has_observations = false;

  const tvx_family_options* family_options_pointer() const {
    return has_family_options ? &family_options : nullptr;
  }
  const tvx_krylov_options* krylov_pointer() const { return has_krylov ? &krylov : nullptr; }
  const tvx_stop_options* stop_pointer() const { return has_stop ? &stop : nullptr; }
  const double* beta0_pointer() const { return has_beta0 ? beta0.data() : nullptr; }
  const tvx_observation_options* observations_pointer() const {
    return has_observations ? &observations : nullptr;
  }
};

// Outputs of a fit call, pre-filled with sentinels.
struct FitOutputs {
  ExactBuffer<double> coef;
  tvx_info info{};
  ExactBuffer<tvx_trace_entry> trace;
  ExactBuffer<tvx_trace_detail> detail;
  ExactBuffer<double> loglikelihood;
  ExactBuffer<double> objective;
  std::int64_t trace_count = -7;
  ExactBuffer<char> message;
  bool has_message = true;
  std::int32_t status = -1;
};

// How a fit call hands over its trace arrays and message buffer.
struct FitRequest {
  int trace_kind = 0;  // 0 none, 1 detail, 2 +loglikelihood, 3 +objective, 4 compact, 5 arrays only
  std::int64_t trace_capacity = 0;
  bool trace_count_null = false;
  double dispersion = 0.0;
  std::size_t message_size = 256;
  bool message_null = false;
};

// The family-aware part of the reading; see fuzz_case.cpp for the layout.
CallInputs read_inputs(FuzzInput& in, bool for_inference);
FitRequest read_fit_request(FuzzInput& in, const CallInputs& inputs);

// Allocates the outputs of a request and fills them with sentinels.
FitOutputs make_fit_outputs(const CallInputs& inputs, const FitRequest& request);
// Calls the chosen entry point.
void run_fit(const CallInputs& inputs, const FitRequest& request, FitOutputs& out);

// Byte image of every caller-owned input, to prove that a call changed none.
std::vector<unsigned char> snapshot(const CallInputs& inputs);

// Every text the library may return as an error message.
bool known_message(const std::string& text);

// Aborts with a description when an invariant of the interface is broken.
void require(bool condition, const char* what);

// Postconditions of one fit call; `maxiter` is the option the call used.
void check_fit(const CallInputs& inputs, const FitRequest& request, const FitOutputs& out);
// The status, message and every output of two identical calls agree bit for bit.
void check_same(const FitOutputs& a, const FitOutputs& b);
// The message buffer holds a terminated, known (possibly truncated) text.
void check_message(std::int32_t status, const ExactBuffer<char>& message, bool has_message,
                   std::size_t message_size);

// One inference call with its own sentinel-filled outputs, checked.
void run_and_check_infer(const CallInputs& inputs, const double* coef, std::int32_t cov_type,
                         double dispersion, std::size_t message_size, bool repeat);

// The two fuzz targets' bodies, shared with the replay test.
void fit_one_input(const std::uint8_t* data, std::size_t size);
void infer_one_input(const std::uint8_t* data, std::size_t size);

}  // namespace tavrix_fuzz
