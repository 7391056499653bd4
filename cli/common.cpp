/*
 * Gives the command-line tools their shared groundwork: input bytes, atomic output, strict number
 * parsing, option parsing and the table of model families. Problems are reported by throwing,
 * except that the number parsers return false and the lookups return a marker such as -1 or a null
 * pointer. The family functions all switch on the same TVX_ ids, which family_id produces from a
 * name, so a new family has to be added to each of them consistently. Text inputs are held whole
 * in memory, mapped where possible and otherwise read into a buffer.
 */
#include "common.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace tavrix_cli {

void fail_at(const std::string& file, int64_t line, const std::string& what) {
  throw LocatedFailure(file + ":" + std::to_string(line) + ": " + what);
}

// Up to 40 characters pass unchanged; a longer token becomes 37 characters plus the dots, so the
// result never exceeds 40.
std::string excerpt(std::string_view token) {
  if (token.size() <= 40) return std::string(token);
  return std::string(token.substr(0, 37)) + "...";
}

namespace {

// The reason comes from errno as it stands at the call, which is why write_file_atomically
// restores it before throwing.
std::string system_message(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// Whichever way the bytes arrive, data_ and size_ describe them, and mapped_ tells the destructor
// whether there is a mapping to undo.
InputFile::InputFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure(system_message("cannot open", path));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    throw Failure(system_message("cannot stat", path));
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw Failure("cannot read " + path + ": is a directory");
  }
  // mmap refuses a zero length, so files of reported size 0 take the read loop, which also copes
  // with those that yield bytes all the same.
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    void* map =
        ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
      ::madvise(map, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
      data_ = static_cast<const char*>(map);
      size_ = static_cast<std::size_t>(st.st_size);
      // The mapping stays valid after its descriptor is closed.
      mapped_ = true;
      ::close(fd);
      return;
    }
  }
  // Pipes, devices and files that cannot be mapped are read in large blocks.
  constexpr std::size_t kBlock = std::size_t{1} << 22;
  for (;;) {
    // The buffer grows by a 4 MiB block and is then trimmed to what arrived: a first read of 100
    // bytes leaves size 100, and the next one starts at offset 100. A read of 0 bytes trims the
    // whole block and ends the loop.
    const std::size_t used = buffer_.size();
    buffer_.resize(used + kBlock);
    const ssize_t got = ::read(fd, &buffer_[used], kBlock);
    if (got < 0) {
      // A signal interrupted the read before any data came; drop the added block and try again.
      if (errno == EINTR) {
        buffer_.resize(used);
        continue;
      }
      ::close(fd);
      throw Failure(system_message("cannot read", path));
    }
    buffer_.resize(used + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  ::close(fd);
  // Taken only after the loop, because each resize may move the storage.
  data_ = buffer_.data();
  size_ = buffer_.size();
}

InputFile::~InputFile() {
  if (mapped_) ::munmap(const_cast<char*>(data_), size_);
}

// The content goes to a temporary file in the target's own directory, so that rename stays within
// one file system and replaces the target in a single step. A reader sees either the old file or
// the complete new one.
void write_file_atomically(const std::string& path, const std::string& content) {
  const std::size_t slash = path.rfind('/');
  // "out/m.txt" gives the template "out/.m.txt.XXXXXX" and plain "m.txt" gives "./.m.txt.XXXXXX";
  // mkstemp then fills in the X's in place.
  const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = directory + (slash == std::string::npos ? "/." : ".") + base + ".XXXXXX";
  const int fd = ::mkstemp(&temporary[0]);
  if (fd < 0) throw Failure(system_message("cannot create a temporary file for", path));

  // mkstemp creates the file 0600; give it the mode a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A umask can be read only by setting it, hence the pair of calls above. With 022 the mode
  // becomes 0644.
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
  const char* p = content.data();
  std::size_t left = content.size();
  while (ok && left > 0) {
    const ssize_t written = ::write(fd, p, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may accept fewer bytes than asked, so the loop goes on from where it stopped.
    p += written;
    left -= static_cast<std::size_t>(written);
  }
  // Keeps the reason of a failed fchmod or write, which close could overwrite.
  const int saved = errno;
  if (::close(fd) != 0) ok = false;
  // rename is reached only once everything was written and closed without error, so a partial file
  // never replaces the target.
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int reason = ok ? errno : saved;
    ::unlink(temporary.c_str());
    errno = reason;
    throw Failure(system_message("cannot write", path));
  }
}

// Accepts the text only if all of it is one finite number: "", "1.5x", "inf" and "1e999" are
// refused, while "+2.5" passes. On failure value keeps its old content.
bool parse_double(std::string_view text, double& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no '+'; the sign must still be followed by a digit or a point.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+') {
    ++first;
  }
  double parsed = 0.0;
  const auto result = std::from_chars(first, last, parsed);
  if (result.ec != std::errc() || result.ptr != last || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

// Same contract as parse_double: "+7" gives 7, while "12.0" and numbers beyond 64 bits are refused
// with value unchanged.
bool parse_int64(std::string_view text, int64_t& value) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+') {
    ++first;
  }
  int64_t parsed = 0;
  const auto result = std::from_chars(first, last, parsed);
  if (result.ec != std::errc() || result.ptr != last) return false;
  value = parsed;
  return true;
}

void append_double(std::string& out, double value) {
  char buffer[40];
  // 17 significant digits bring back the same double when read again; the longest finite result
  // has 24 characters, so the buffer suffices.
  const int length = std::snprintf(buffer, sizeof buffer, "%.17g", value);
  out.append(buffer, static_cast<std::size_t>(length));
}

const std::string* Arguments::value(const std::string& name) const {
  // Searching from the back lets the last occurrence win: "--tau 0.1 --tau 0.9" yields 0.9.
  for (auto it = values.rbegin(); it != values.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

bool Arguments::flag(const std::string& name) const {
  return std::find(flags.begin(), flags.end(), name) != flags.end();
}

// Names are stored without their dashes, and the two lists decide whether an option takes a value.
// Values and flags keep their command-line order, on which the lookup in Arguments::value relies.
Arguments parse_arguments(int argc, char** argv, const std::vector<std::string>& value_options,
                          const std::vector<std::string>& flag_options) {
  Arguments args;
  bool options_done = false;
  auto known = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is positional, and so is everything after "--".
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      args.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      // Parsing goes on, so a bad option after --help still throws.
      args.help = true;
      continue;
    }
    if (arg == "-v") {
      args.flags.emplace_back("verbose");
      continue;
    }
    if (arg.compare(0, 2, "--") != 0) throw UsageFailure("unknown option '" + arg + "'");
    // Only the first '=' splits: "--out=a=b" gives the name "out" and the value "a=b", and
    // "--out=" gives an empty value.
    const std::size_t equals = arg.find('=');
    const std::string name =
        arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (known(flag_options, name)) {
      if (equals != std::string::npos) throw UsageFailure("option --" + name + " takes no value");
      args.flags.push_back(name);
    } else if (known(value_options, name)) {
      if (equals != std::string::npos) {
        args.values.emplace_back(name, arg.substr(equals + 1));
      } else if (i + 1 < argc) {
        // The next argument is consumed whatever it looks like, so "--delta -1" passes "-1" as the
        // value.
        args.values.emplace_back(name, argv[++i]);
      } else {
        throw UsageFailure("option --" + name + " needs a value");
      }
    } else {
      throw UsageFailure("unknown option '" + arg + "'");
    }
  }
  return args;
}

// An explicit format wins over the file name. Without one, "data/A.CSV" is csv, while "a.csv.gz"
// and a file named just ".csv" count as svmlight.
DataFormat data_format(const std::string& path, const std::string& given) {
  if (given == "svmlight" || given == "libsvm") return DataFormat::svmlight;
  if (given == "csv") return DataFormat::csv;
  if (!given.empty()) throw UsageFailure("unknown format '" + given + "' (svmlight or csv)");
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.size() > 4) {
    std::string extension = base.substr(base.size() - 4);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".csv") return DataFormat::csv;
  }
  return DataFormat::svmlight;
}

const char* data_format_name(DataFormat format) {
  return format == DataFormat::csv ? "csv" : "svmlight";
}

namespace {

// Several spellings may share an id, as binomial and logistic do. Case matters: "Gamma" selects
// the inverse link and "gamma" the log link.
struct FamilyName {
  const char* name;
  int32_t id;
};

// The names of the R package's family table, with its ids.
constexpr FamilyName kFamilyNames[] = {{"gaussian", TVX_GAUSSIAN},
                                       {"binomial", TVX_LOGISTIC},
                                       {"logistic", TVX_LOGISTIC},
                                       {"probit", TVX_PROBIT},
                                       {"poisson", TVX_POISSON},
                                       {"Gamma", TVX_GAMMA_INVERSE},
                                       {"gamma", TVX_GAMMA_LOG},
                                       {"negative.binomial", TVX_NEGATIVE_BINOMIAL},
                                       {"quantile", TVX_QUANTILE},
                                       {"expectile", TVX_EXPECTILE},
                                       {"huber", TVX_HUBER},
                                       {"student", TVX_STUDENT},
                                       {"gaussian_log", TVX_GAUSSIAN_LOG},
                                       {"Gamma_inverse", TVX_GAMMA_INVERSE},
                                       {"tweedie", TVX_TWEEDIE}};

constexpr int32_t kFamilyCount = 13;  // ids 0..12; 13 (binomial with trials) has no CLI form

}  // namespace

int32_t family_id(std::string_view name) {
  for (const FamilyName& entry : kFamilyNames) {
    if (name == entry.name) return entry.id;
  }
  return -1;
}

// The array is indexed by id, so its order must follow the numeric values of the TVX_ constants.
// Each id has one spelling here, so the alias "logistic" is never returned; ids outside the range,
// including family_id's -1, give "?".
const char* family_name(int32_t id) {
  static const char* const names[kFamilyCount] = {
      "gaussian",          "binomial",      "probit",    "poisson", "gamma",
      "negative.binomial", "quantile",      "expectile", "huber",   "student",
      "gaussian_log",      "Gamma_inverse", "tweedie"};
  return id >= 0 && id < kFamilyCount ? names[id] : "?";
}

// Must agree with inverse_link, which groups the ids in the same way. Ids not listed fall to the
// identity in both.
const char* family_link(int32_t id) {
  switch (id) {
    case TVX_LOGISTIC:
      return "logit";
    case TVX_PROBIT:
      return "probit";
    case TVX_POISSON:
    case TVX_GAMMA_LOG:
    case TVX_NEGATIVE_BINOMIAL:
    case TVX_GAUSSIAN_LOG:
    case TVX_TWEEDIE:
      return "log";
    case TVX_GAMMA_INVERSE:
      return "inverse";
    default:
      return "identity";
  }
}

// Each name returned here has to be one that family_parameter knows, since that function throws on
// others.
std::vector<std::string> family_reads(int32_t id) {
  switch (id) {
    case TVX_NEGATIVE_BINOMIAL:
      return {"theta"};
    case TVX_QUANTILE:
      return {"tau", "smoothing"};
    case TVX_EXPECTILE:
      return {"tau"};
    case TVX_HUBER:
      return {"delta"};
    case TVX_STUDENT:
      return {"nu", "sigma"};
    case TVX_TWEEDIE:
      return {"power"};
    default:
      return {};
  }
}

LabelRule family_label_rule(int32_t id) {
  switch (id) {
    case TVX_LOGISTIC:
    case TVX_PROBIT:
      return LabelRule::binary;
    case TVX_POISSON:
    case TVX_NEGATIVE_BINOMIAL:
    case TVX_TWEEDIE:
      return LabelRule::nonnegative;
    case TVX_GAMMA_LOG:
    case TVX_GAUSSIAN_LOG:
    case TVX_GAMMA_INVERSE:
      return LabelRule::positive;
    default:
      return LabelRule::any;
  }
}

std::string family_names_list() {
  std::string out;
  for (const FamilyName& entry : kFamilyNames) {
    if (!out.empty()) out += ", ";
    out += entry.name;
  }
  return out;
}

// The reference points into options, so a caller can assign through it, but only while options
// exists.
double& family_parameter(tvx_family_options& options, std::string_view name) {
  if (name == "theta") return options.theta;
  if (name == "tau") return options.tau;
  if (name == "smoothing") return options.smoothing;
  if (name == "delta") return options.delta;
  if (name == "nu") return options.nu;
  if (name == "sigma") return options.sigma;
  if (name == "power") return options.power;
  throw std::invalid_argument("unknown family parameter");
}

double family_parameter(const tvx_family_options& options, std::string_view name) {
  // The cast only reuses the lookup above: the reference is read and returned by value, so options
  // is not modified.
  return family_parameter(const_cast<tvx_family_options&>(options), name);
}

double inverse_link(int32_t id, double eta) {
  switch (id) {
    case TVX_LOGISTIC:
      // Written so neither branch overflows.
      if (eta >= 0.0) return 1.0 / (1.0 + std::exp(-eta));
      // For eta = -1000 the form above would compute exp(1000), which is infinite; here exp(eta)
      // is 0 and so is the result. At eta = 1000 this form would be infinity over infinity, a NaN,
      // hence the split at zero.
      return std::exp(eta) / (1.0 + std::exp(eta));
    case TVX_PROBIT:
      // The standard normal distribution function: eta = 0 gives 0.5 * erfc(0) = 0.5. Using erfc
      // rather than 1 + erf keeps precision for very negative eta, where the two terms would
      // cancel.
      return 0.5 * std::erfc(-eta / std::sqrt(2.0));
    case TVX_POISSON:
    case TVX_GAMMA_LOG:
    case TVX_NEGATIVE_BINOMIAL:
    case TVX_GAUSSIAN_LOG:
    case TVX_TWEEDIE:
      return std::exp(eta);
    case TVX_GAMMA_INVERSE:
      return 1.0 / eta;
    default:
      return eta;
  }
}

}  // namespace tavrix_cli
