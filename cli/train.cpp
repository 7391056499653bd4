// tavrix-train: fits a ridge-penalised GLM to svmlight or CSV data through the
// C interface and writes the coefficients to a model file.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common.hpp"
#include "model_file.hpp"
#include "readers.hpp"
#include "tavrix.h"

namespace tavrix_cli {
namespace {

const char* const kUsage =
    "usage: tavrix-train [--family NAME] [--ridge R] [--no-intercept] [--solver NAME]\n"
    "                    [--tol T] [--max-iter N] [--response COLUMN] [--format svmlight|csv]\n"
    "                    [--theta X] [--tau X] [--smoothing X] [--delta X] [--nu X] [--sigma X]\n"
    "                    [--power X] [-v] DATA MODEL";

const char* const kHelp =
    "Fits a ridge-penalised generalised linear model to DATA and writes it to MODEL.\n"
    "\n"
    "DATA is svmlight text (label, then INDEX:VALUE pairs with 1-based increasing\n"
    "indices, an optional '# comment' tail) or CSV with a header line. The format\n"
    "follows the extension (.csv is CSV, anything else svmlight) unless --format\n"
    "is given. Binomial labels may be 0/1 or -1/+1.\n"
    "\n"
    "  --family NAME      gaussian, binomial (logistic), probit, poisson, Gamma (inverse\n"
    "                     link, as in glm), gamma (log link), negative.binomial, quantile,\n"
    "                     expectile, huber, student,\n"
    "                     gaussian_log, Gamma_inverse, tweedie\n"
    "                     (default: binomial for svmlight data, gaussian for CSV)\n"
    "  --theta --tau --smoothing --delta --nu --sigma --power X\n"
    "                     family parameters, as in the R package (defaults theta 1,\n"
    "                     tau 0.5, smoothing 0.1, delta 1, nu 4, sigma 1, power 1.5)\n"
    "  --ridge R          weight of 0.5 * R * ||beta||^2, intercept not penalised\n"
    "                     (default: 1 for svmlight data, as LIBLINEAR's C = 1;\n"
    "                     0 for CSV data, as the R package)\n"
    "  --no-intercept     fit without an intercept\n"
    "  --solver NAME      auto (default: the library picks from the data's shape),\n"
    "                     spectral, accelerated, cg, cgls, cr, lsqr, lsmr, cholesky\n"
    "  --tol T            relative gradient tolerance (default 1e-8; the fit also\n"
    "                     stops at an absolute gradient norm of 1e-7)\n"
    "  --max-iter N       limit on Newton iterations (default 200)\n"
    "  --response COLUMN  CSV response column (default: the first column)\n"
    "  --format F         svmlight or csv\n"
    "  -v, --verbose      progress on stderr: data read, then one line per Newton\n"
    "                     iteration (loss, gradient norm, inner iterations, seconds)\n"
    "  -h, --help         this text\n"
    "\n"
    "MODEL is written whole or not at all. Exit status: 0 success, 1 failure (bad\n"
    "data reported as FILE:LINE: what), 2 bad command line.\n";

struct Solver {
  const char* name;
  int32_t code;  // -1: the spectral default, no Krylov record
};

constexpr Solver kSolvers[] = {{"spectral", -1},          {"accelerated", TVX_SOLVER_ACCELERATED},
                               {"cg", TVX_SOLVER_CG},     {"cgls", TVX_SOLVER_CGLS},
                               {"cr", TVX_SOLVER_CR},     {"lsqr", TVX_SOLVER_LSQR},
                               {"lsmr", TVX_SOLVER_LSMR}, {"cholesky", TVX_SOLVER_CHOLESKY}};

// The Krylov record of a named solver with the R package's defaults.
tvx_krylov_options krylov_record(int32_t code) {
  tvx_krylov_options krylov{};
  krylov.solver = code;
  krylov.jacobi = 1;
  krylov.krylov_rtol = 1e-6;
  krylov.krylov_atol = 0.0;
  return krylov;
}

// The library's automatic choice from the data's shape: a Krylov record when it
// picks one of those solvers (it may also set options.nesterov).
bool auto_solver_record(const tvx_matrix& matrix, bool intercept, tvx_options& options,
                        tvx_krylov_options* krylov) {
  const int32_t chosen = tvx_auto_solver(&matrix, intercept ? 1u : 0u, &options, krylov);
  if (chosen < 0) throw Failure("the automatic solver choice rejected the data's shape");
  return chosen == 1;
}

double number_option(const Arguments& args, const char* name, double fallback) {
  const std::string* text = args.value(name);
  if (text == nullptr) return fallback;
  double value = 0.0;
  if (!parse_double(*text, value)) {
    throw UsageFailure(std::string("--") + name + " needs a finite number, not '" + *text + "'");
  }
  return value;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The -v lines: the trace rows the library has filled and not printed yet.
struct Progress {
  const std::vector<tvx_trace_detail>* trace;
  const int64_t* count;
  int64_t printed;
  std::chrono::steady_clock::time_point start;
  double last_poll;  // seconds since start at the previous call of the hook
};

void print_rows(Progress& progress, double elapsed) {
  for (; progress.printed < *progress.count; ++progress.printed) {
    const tvx_trace_detail& row = (*progress.trace)[static_cast<std::size_t>(progress.printed)];
    std::fprintf(stderr, "iteration %3lld  loss %.10e  gradient norm %.3e  inner %4lld  %8.3f s\n",
                 static_cast<long long>(row.iteration), row.loss, row.gradnorm,
                 static_cast<long long>(row.inner < 0 ? 0 : row.inner), elapsed);
  }
}

// The library asks the hook at the start of each outer iteration, just before it
// records that iteration's row, and every few inner iterations; so rows that
// appeared since the previous call describe the state reached at that call.
int32_t print_progress(void* data) {
  Progress& progress = *static_cast<Progress*>(data);
  print_rows(progress, progress.last_poll);
  progress.last_poll = seconds_since(progress.start);
  return 0;
}

int run(int argc, char** argv) {
  std::vector<std::string> value_options = {"family",   "ridge",    "solver", "tol",
                                            "max-iter", "response", "format"};
  for (const char* parameter : kFamilyParameters) value_options.emplace_back(parameter);
  const Arguments args = parse_arguments(argc, argv, value_options, {"no-intercept", "verbose"});
  if (args.help) {
    std::printf("%s\n\n%s", kUsage, kHelp);
    return 0;
  }
  if (args.positional.size() != 2) throw UsageFailure("expected DATA and MODEL");
  const std::string& data_path = args.positional[0];
  const std::string& model_path = args.positional[1];
  const bool verbose = args.flag("verbose");

  const std::string* format_text = args.value("format");
  const DataFormat format = data_format(data_path, format_text ? *format_text : "");
  const bool csv = format == DataFormat::csv;

  Model model;
  model.data = format;
  model.intercept = !args.flag("no-intercept");
  const std::string* family_text = args.value("family");
  const std::string family = family_text ? *family_text : (csv ? "gaussian" : "binomial");
  model.family = family_id(family);
  if (model.family < 0) {
    throw UsageFailure("unknown family '" + family + "' (one of " + family_names_list() + ")");
  }

  tvx_default_family_options(&model.parameters);
  const std::vector<std::string> reads = family_reads(model.family);
  for (const char* parameter : kFamilyParameters) {
    if (args.value(parameter) == nullptr) continue;
    bool read = false;
    for (const std::string& name : reads) read = read || name == parameter;
    if (!read) {
      throw UsageFailure(std::string("--") + parameter + " does not apply to family " + family);
    }
    family_parameter(model.parameters, parameter) = number_option(args, parameter, 0.0);
  }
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

  tvx_options options;
  tvx_default_options(&options);
  options.family = model.family;
  options.ridge = number_option(args, "ridge", csv ? 0.0 : 1.0);
  if (!(options.ridge >= 0.0)) throw UsageFailure("--ridge must be nonnegative");
  options.relgtol = number_option(args, "tol", options.relgtol);
  if (!(options.relgtol > 0.0)) throw UsageFailure("--tol must be positive");
  if (const std::string* text = args.value("max-iter")) {
    int64_t limit = 0;
    if (!parse_int64(*text, limit) || limit < 1) {
      throw UsageFailure("--max-iter needs a positive integer, not '" + *text + "'");
    }
    options.maxiter = limit;
  }
  model.ridge = options.ridge;

  model.solver = args.value("solver") ? *args.value("solver") : "auto";
  int32_t solver_code = -2;  // auto
  if (model.solver != "auto") {
    for (const Solver& solver : kSolvers) {
      if (model.solver == solver.name) solver_code = solver.code;
    }
    if (solver_code == -2) {
      throw UsageFailure("unknown solver '" + model.solver +
                         "' (auto, spectral, accelerated, cg, cgls, cr, lsqr, lsmr, cholesky)");
    }
  }
  const std::string* response = args.value("response");
  if (response != nullptr && !csv) throw UsageFailure("--response applies to CSV data only");

  // Read the data into the layout the fit borrows: CSC for svmlight, dense columns for CSV.
  const auto started = std::chrono::steady_clock::now();
  SparseColumns sparse;
  DenseTable dense;
  tvx_matrix matrix{};
  const double* y = nullptr;
  {
    const InputFile input(data_path);
    const LabelRule rule = family_label_rule(model.family);
    if (csv) {
      dense =
          read_csv(input.begin(), input.end(), data_path, true, response ? *response : "", rule);
      matrix.n = dense.n;
      matrix.p = dense.p;
      matrix.storage = TVX_DENSE;
      matrix.values = dense.x.data();
      y = dense.y.data();
      model.names = dense.names;
    } else {
      sparse = to_columns(read_svmlight(input.begin(), input.end(), data_path, rule));
      matrix.n = sparse.n;
      matrix.p = sparse.p;
      matrix.nnz = static_cast<int64_t>(sparse.values.size());
      matrix.storage = TVX_CSC;
      matrix.values = sparse.values.data();
      matrix.indptr = sparse.indptr.data();
      matrix.indices = sparse.indices.data();
      y = sparse.y.data();
      model.names.reserve(static_cast<std::size_t>(sparse.p));
      for (int64_t j = 1; j <= sparse.p; ++j) model.names.push_back(std::to_string(j));
    }
  }
  model.observations = matrix.n;
  if (verbose) {
    std::fprintf(stderr, "read %lld observations, %lld features", static_cast<long long>(matrix.n),
                 static_cast<long long>(matrix.p));
    if (!csv) std::fprintf(stderr, ", %lld stored entries", static_cast<long long>(matrix.nnz));
    std::fprintf(stderr, " in %.3f s\n", seconds_since(started));
  }

  tvx_krylov_options krylov{};
  bool use_krylov = false;
  if (solver_code == -2) {
    use_krylov = auto_solver_record(matrix, model.intercept, options, &krylov);
  } else if (solver_code >= 0) {
    krylov = krylov_record(solver_code);
    use_krylov = true;
  }
  model.inner_solver = "spectral";
  for (const Solver& solver : kSolvers) {
    if (use_krylov && solver.code == krylov.solver) model.inner_solver = solver.name;
  }
  if (verbose) std::fprintf(stderr, "inner solver: %s\n", model.inner_solver.c_str());

  const std::size_t count = static_cast<std::size_t>(matrix.p) + (model.intercept ? 1 : 0);
  if (count == 0)
    throw Failure(data_path + ": no features, and --no-intercept leaves nothing to fit");
  std::vector<double> coef(count);
  // With -v the trace rows are printed as the library fills them, from the
  // interrupt hook it calls between outer iterations.
  std::vector<tvx_trace_detail> trace;
  int64_t trace_count = 0;
  Progress progress{&trace, &trace_count, 0, std::chrono::steady_clock::now(), 0.0};
  tvx_observation_options observations{};
  if (verbose) {
    trace.resize(static_cast<std::size_t>(std::min<int64_t>(options.maxiter, 100000) + 1));
    observations.interrupt = print_progress;
    observations.interrupt_data = &progress;
  }
  char message[512] = {0};
  const int32_t status = tvx_fit_observed(
      &matrix, y, nullptr, &options, &model.parameters, use_krylov ? &krylov : nullptr, nullptr,
      &observations, coef.data(), &model.info, trace.empty() ? nullptr : trace.data(),
      static_cast<int64_t>(trace.size()), &trace_count, message, sizeof message,
      model.intercept ? 1u : 0u, 0u, nullptr, std::nan(""), nullptr);
  if (status != 0) throw Failure(std::string("fit failed: ") + message);

  if (verbose) {
    print_rows(progress, seconds_since(progress.start));
    std::fprintf(stderr, "fit: %lld iterations, %lld inner, termination %s, %.3f s\n",
                 static_cast<long long>(model.info.iterations),
                 static_cast<long long>(model.info.inner_iterations),
                 termination_name(model.info.termination), seconds_since(progress.start));
  }
  if (model.info.converged == 0) {
    std::fprintf(stderr, "tavrix-train: warning: the fit did not converge (termination %s)\n",
                 termination_name(model.info.termination));
  }

  model.coefficients = std::move(coef);
  write_file_atomically(model_path, format_model(model));
  return 0;
}

}  // namespace
}  // namespace tavrix_cli

int main(int argc, char** argv) {
  using namespace tavrix_cli;
  try {
    return run(argc, argv);
  } catch (const UsageFailure& error) {
    std::fprintf(stderr, "tavrix-train: %s\n%s\n", error.what(), kUsage);
    return 2;
  } catch (const LocatedFailure& error) {
    std::fprintf(stderr, "%s\n", error.what());
  } catch (const Failure& error) {
    std::fprintf(stderr, "tavrix-train: %s\n", error.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tavrix-train: out of memory\n");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavrix-train: %s\n", error.what());
  }
  return 1;
}
