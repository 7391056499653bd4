// Shared pieces of the command-line programs: failures, file access, strict
// number parsing and the family catalogue as the R package names it.
#ifndef TAVRIX_CLI_COMMON_HPP
#define TAVRIX_CLI_COMMON_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tavrix.h"

namespace tavrix_cli {

// A failure of the run (bad data, failed fit, I/O): exit status 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A bad command line: exit status 2 with the usage line.
struct UsageFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Largest 1-based svmlight feature index accepted, and so the most features a model has.
inline constexpr int64_t kMaxFeatureIndex = 2147483647;

// A failure tied to a place in a file, printed as "FILE:LINE: what".
struct LocatedFailure : Failure {
  using Failure::Failure;
};

// Throws LocatedFailure with the text "FILE:LINE: what".
[[noreturn]] void fail_at(const std::string& file, int64_t line, const std::string& what);

// Up to 40 characters of a token, for messages.
std::string excerpt(std::string_view token);

// The whole content of a file: mapped when it is a regular file, read otherwise.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const char* begin() const { return data_; }
  const char* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::string buffer_;
};

// Replaces path by content through a temporary file in the same directory, so
// readers see either the old file or the whole new one.
void write_file_atomically(const std::string& path, const std::string& content);

// Whole-token numbers: no trailing characters, finite; a leading '+' is accepted.
bool parse_double(std::string_view text, double& value);
bool parse_int64(std::string_view text, int64_t& value);

// "%.17g": enough digits for every double to read back exactly.
void append_double(std::string& out, double value);

enum class DataFormat { svmlight, csv };

// The format named on the command line, or guessed from the extension.
DataFormat data_format(const std::string& path, const std::string& given);
const char* data_format_name(DataFormat format);

// What responses a family accepts; binary responses may be coded 0/1 or -1/+1.
enum class LabelRule { any, binary, nonnegative, positive };

// The command line: options with values, flags and positional arguments.
struct Arguments {
  std::vector<std::pair<std::string, std::string>> values;  // in order; the last one counts
  std::vector<std::string> flags;
  std::vector<std::string> positional;
  bool help = false;

  const std::string* value(const std::string& name) const;
  bool flag(const std::string& name) const;
};

// Parses "--name value", "--name=value", flags ("-v" is "--verbose") and
// "--" before positional arguments that start with '-'.
Arguments parse_arguments(int argc, char** argv, const std::vector<std::string>& value_options,
                          const std::vector<std::string>& flag_options);

// Family parameter names as the R package spells its arguments.
inline constexpr const char* kFamilyParameters[] = {"theta", "tau",   "smoothing", "delta",
                                                    "nu",    "sigma", "power"};

// Family id of an R family name, or -1.
int32_t family_id(std::string_view name);
// The name written to model files for a family id.
const char* family_name(int32_t id);
const char* family_link(int32_t id);
// The parameters a family reads, in the order of kFamilyParameters.
std::vector<std::string> family_reads(int32_t id);
LabelRule family_label_rule(int32_t id);
// All names family_id accepts, comma separated, for messages.
std::string family_names_list();

double& family_parameter(tvx_family_options& options, std::string_view name);
double family_parameter(const tvx_family_options& options, std::string_view name);

// The mean on the response scale of a linear predictor.
double inverse_link(int32_t id, double eta);

// Runs a program's body and turns its failures into messages on stderr and
// the exit status: 2 with the usage line for a bad command line, 1 otherwise.
template <class Body>
int run_program(const char* program, const char* usage, Body&& body) {
  try {
    return body();
  } catch (const UsageFailure& error) {
    std::fprintf(stderr, "%s: %s\n%s\n", program, error.what(), usage);
    return 2;
  } catch (const LocatedFailure& error) {
    std::fprintf(stderr, "%s\n", error.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", program);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program, error.what());
  }
  return 1;
}

}  // namespace tavrix_cli

#endif  // TAVRIX_CLI_COMMON_HPP
