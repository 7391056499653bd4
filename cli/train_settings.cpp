/*
 * Turns the command line of the training programs into one checked settings record and translates
 * solver names to codes and back. The data format is settled first, because the default family and
 * the default ridge depend on it; the family follows, and the fit options come last since they
 * copy the family's id. One table of solvers serves both the lookup by name and the lookup by
 * code. Input that breaks a rule leaves as a UsageFailure.
 */
#include "train_settings.hpp"

#include <algorithm>
#include <vector>

namespace tavrix_cli {
namespace {

struct Solver {
  const char* name;
  int32_t code;
};

// "auto" is missing because it names no solver and is handled before the table is searched. The
// unknown solver message in read_options spells the names out by hand, so a new entry here needs
// one there.
constexpr Solver kSolvers[] = {{"spectral", kSpectralSolver},
                               {"accelerated", TVX_SOLVER_ACCELERATED},
                               {"cg", TVX_SOLVER_CG},
                               {"cgls", TVX_SOLVER_CGLS},
                               {"cr", TVX_SOLVER_CR},
                               {"lsqr", TVX_SOLVER_LSQR},
                               {"lsmr", TVX_SOLVER_LSMR},
                               {"cholesky", TVX_SOLVER_CHOLESKY},
                               {"nystrom", TVX_SOLVER_NYSTROM}};

// The fallback is used only when the option is absent and is not checked. An option that is
// present but does not parse throws instead of falling back.
double number_option(const Arguments& args, const char* name, double fallback) {
  const std::string* text = args.value(name);
  if (text == nullptr) return fallback;
  double value = 0.0;
  if (!parse_double(*text, value)) {
    throw UsageFailure(std::string("--") + name + " needs a finite number, not '" + *text + "'");
  }
  return value;
}

// Reads s.csv, so the data format must be known before the call.
void read_family(const Arguments& args, TrainSettings& s) {
  Model& model = s.model;
  const std::string* family_text = args.value("family");
  const std::string family = family_text ? *family_text : (s.csv ? "gaussian" : "binomial");
  model.family = family_id(family);
  if (model.family < 0) {
    throw UsageFailure("unknown family '" + family + "' (one of " + family_names_list() + ")");
  }
  // The defaults go in first, so parameters that are not given keep them and the range checks
  // below always have values to test.
  tvx_default_family_options(&model.parameters);
  const std::vector<std::string> reads = family_reads(model.family);
  for (const char* parameter : kFamilyParameters) {
    // Only parameters given on the command line are matched against the family. A parameter the
    // family does not read is refused rather than ignored.
    if (args.value(parameter) == nullptr) continue;
    if (std::find(reads.begin(), reads.end(), parameter) == reads.end()) {
      throw UsageFailure(std::string("--") + parameter + " does not apply to family " + family);
    }
    family_parameter(model.parameters, parameter) = number_option(args, parameter, 0.0);
  }
  // Checks the values whatever the family. Written as !(x > 0.0), the test refuses zero and
  // negative values and would also refuse a NaN, which x <= 0.0 would let through.
  for (const char* scale : {"theta", "smoothing", "delta", "nu", "sigma"}) {
    if (!(family_parameter(model.parameters, scale) > 0.0)) {
      throw UsageFailure(std::string("--") + scale + " must be positive");
    }
  }
  if (!(model.parameters.tau > 0.0 && model.parameters.tau < 1.0)) {
    throw UsageFailure("--tau must be in (0, 1)");
  }
  if (!(model.parameters.power >= 1.0 && model.parameters.power <= 2.0)) {
    throw UsageFailure("--power must be in [1, 2]");
  }
}

// Runs after read_family, whose family id it copies into the options.
void read_options(const Arguments& args, TrainSettings& s) {
  tvx_options& options = s.options;
  tvx_default_options(&options);
  options.family = s.model.family;
  options.ridge = number_option(args, "ridge", s.csv ? 0.0 : 1.0);
  if (!(options.ridge >= 0.0)) throw UsageFailure("--ridge must be nonnegative");
  // The library's own default is the fallback, so it must have been set by tvx_default_options
  // above.
  options.relgtol = number_option(args, "tol", options.relgtol);
  if (!(options.relgtol > 0.0)) throw UsageFailure("--tol must be positive");
  if (const std::string* text = args.value("max-iter")) {
    int64_t limit = 0;
    if (!parse_int64(*text, limit) || limit < 1) {
      throw UsageFailure("--max-iter needs a positive integer, not '" + *text + "'");
    }
    options.maxiter = limit;
  }
  s.model.ridge = options.ridge;

  // Keeps the name as requested, "auto" included; the solver that finally runs is recorded
  // separately by the caller.
  s.model.solver = args.value("solver") ? *args.value("solver") : "auto";
  s.solver_code = kAutoSolver;
  if (s.model.solver != "auto") {
    const Solver* named = std::find_if(std::begin(kSolvers), std::end(kSolvers),
                                       [&](const Solver& x) { return s.model.solver == x.name; });
    if (named == std::end(kSolvers)) {
      throw UsageFailure("unknown solver '" + s.model.solver +
                         "' (auto, spectral, accelerated, cg, cgls, cr, lsqr, lsmr, cholesky, "
                         "nystrom)");
    }
    s.solver_code = named->code;
  }
}

}  // namespace

TrainSettings read_train_settings(int argc, char** argv) {
  std::vector<std::string> value_options = {"family",   "ridge",    "solver", "tol",
                                            "max-iter", "response", "format"};
  // The family parameters are added to the options that take a value, so the parser and
  // read_family work from the same list.
  for (const char* parameter : kFamilyParameters) value_options.emplace_back(parameter);
  const Arguments args = parse_arguments(argc, argv, value_options, {"no-intercept", "verbose"});
  TrainSettings s;
  // Returns before the count of positional arguments is checked, so --help works without DATA and
  // MODEL. The other members then keep their defaults.
  if (args.help) {
    s.help = true;
    return s;
  }
  if (args.positional.size() != 2) throw UsageFailure("expected DATA and MODEL");
  s.data_path = args.positional[0];
  s.model_path = args.positional[1];
  s.verbose = args.flag("verbose");

  const std::string* format_text = args.value("format");
  s.model.data = data_format(s.data_path, format_text ? *format_text : "");
  s.csv = s.model.data == DataFormat::csv;
  s.model.intercept = !args.flag("no-intercept");
  read_family(args, s);
  read_options(args, s);

  const std::string* response = args.value("response");
  // Refused for svmlight, where the label always leads the line and a column name would have no
  // effect.
  if (response != nullptr && !s.csv) throw UsageFailure("--response applies to CSV data only");
  if (response != nullptr) s.response = *response;
  return s;
}

tvx_krylov_options krylov_record(int32_t code) {
  // Members not set below stay zero.
  tvx_krylov_options krylov{};
  krylov.solver = code;
  krylov.jacobi = 1;
  krylov.krylov_rtol = 1e-6;
  krylov.krylov_atol = 0.0;
  return krylov;
}

// The names are string literals, so the returned pointer stays valid for the whole run. A null
// record and a code not found in the table both give "spectral".
const char* inner_solver_name(const tvx_krylov_options* krylov) {
  if (krylov == nullptr) return "spectral";
  for (const Solver& solver : kSolvers) {
    if (solver.code == krylov->solver) return solver.name;
  }
  return "spectral";
}

}  // namespace tavrix_cli
