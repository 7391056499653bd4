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
#include "train_settings.hpp"
#include "tavrix.h"

namespace tavrix_cli {
namespace {

// Printed above kHelp for --help and handed to run_program by main, so both places show one
// synopsis. An option added to the command line has to be added here and in kHelp by hand.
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
    "                     spectral, accelerated, cg, cgls, cr, lsqr, lsmr, cholesky,\n"
    "                     nystrom\n"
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

// The library's automatic choice from the data's shape: a Krylov record when it
// picks one of those solvers (it may also set options.nesterov).
bool auto_solver_record(const tvx_matrix& matrix, bool intercept, tvx_options& options,
                        tvx_krylov_options* krylov) {
  // The result has three cases: a negative value means the shape was rejected, 1 means krylov was
  // filled and should be passed to the fit, and any other value means the fit runs without a
  // Krylov record.
  const int32_t chosen = tvx_auto_solver(&matrix, intercept ? 1u : 0u, &options, krylov);
  if (chosen < 0) throw Failure("the automatic solver choice rejected the data's shape");
  return chosen == 1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The -v lines: the trace rows the library has filled and not printed yet.
struct Progress {
  // Points at the vector itself rather than at its data, because run builds this record before it
  // resizes the vector. Both pointers refer to locals of run, so the record is usable only while
  // those live.
  const std::vector<tvx_trace_detail>* trace;
  const int64_t* count;
  // Rows already written to stderr. Rows from printed up to *count are still pending.
  int64_t printed;
  std::chrono::steady_clock::time_point start;
  double last_poll;  // seconds since start at the previous call of the hook
};

// Prints the pending rows and advances printed, so a repeated call with no new rows prints
// nothing. With printed at 2 and *count at 4, rows 2 and 3 come out and printed ends at 4. All
// rows of one call carry the same elapsed time.
void print_rows(Progress& progress, double elapsed) {
  for (; progress.printed < *progress.count; ++progress.printed) {
    const tvx_trace_detail& row = (*progress.trace)[static_cast<std::size_t>(progress.printed)];
    // A negative inner count is shown as 0 to keep the column numeric.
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
  // The rows must be printed before last_poll is overwritten, since they belong to the earlier
  // time. If the hook ran at 1.0 s and again at 1.4 s, a row that appeared in between is printed
  // with 1.000 s.
  print_rows(progress, progress.last_poll);
  progress.last_poll = seconds_since(progress.start);
  return 0;
}

// Runs the whole job in order: settings, data, solver choice, fit, model file. It returns 0 both
// for --help and for a finished fit; the failures it detects leave as exceptions, and none of its
// own checks lets the model file be written after a failure.
int run(int argc, char** argv) {
  TrainSettings settings = read_train_settings(argc, argv);
  if (settings.help) {
    std::printf("%s\n\n%s", kUsage, kHelp);
    return 0;
  }
  const std::string& data_path = settings.data_path;
  const std::string& model_path = settings.model_path;
  const bool verbose = settings.verbose;
  const bool csv = settings.csv;
  Model& model = settings.model;
  tvx_options& options = settings.options;
  const int32_t solver_code = settings.solver_code;

  // Read the data into the layout the fit borrows: CSC for svmlight, dense columns for CSV.
  const auto started = std::chrono::steady_clock::now();
  // Both holders are declared outside the block below because matrix and y only borrow pointers
  // into their vectors, and the fit reads through those pointers much later. The input file itself
  // can go at the end of the block, since the readers return vectors of their own.
  SparseColumns sparse;
  DenseTable dense;
  tvx_matrix matrix{};
  const double* y = nullptr;
  {
    const InputFile input(data_path);
    const LabelRule rule = family_label_rule(model.family);
    if (csv) {
      dense =
          read_csv(input.begin(), input.end(), data_path, true, settings.response, rule);
      matrix.n = dense.n;
      matrix.p = dense.p;
      matrix.storage = TVX_DENSE;
      // Taken only after dense has received its final contents. Resizing or reassigning dense
      // after this point would leave matrix.values and y dangling.
      matrix.values = dense.x.data();
      y = dense.y.data();
      model.names = dense.names;
    } else {
      sparse = to_columns(read_svmlight(input.begin(), input.end(), data_path, rule));
      matrix.n = sparse.n;
      matrix.p = sparse.p;
      // Set for sparse data only; for dense data nnz keeps the 0 from the initialisation of
      // matrix.
      matrix.nnz = static_cast<int64_t>(sparse.values.size());
      matrix.storage = TVX_CSC;
      matrix.values = sparse.values.data();
      matrix.indptr = sparse.indptr.data();
      matrix.indices = sparse.indices.data();
      y = sparse.y.data();
      model.names.reserve(static_cast<std::size_t>(sparse.p));
      // svmlight has no column names, so the 1-based index serves as the name: with p = 3 the
      // names are "1", "2" and "3", matching the indices written in DATA although the stored
      // columns count from zero.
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
  // The codes split three ways: kAutoSolver (-2) asks the library, kSpectralSolver (-1) matches
  // neither branch and leaves use_krylov false, and codes from 0 up are Krylov solver ids.
  if (solver_code == kAutoSolver) {
    // Has to run before the fit and on the same options record, because the choice may change
    // options as well as krylov.
    use_krylov = auto_solver_record(matrix, model.intercept, options, &krylov);
  } else if (solver_code >= 0) {
    krylov = krylov_record(solver_code);
    use_krylov = true;
  }
  // Resolved after the choice, so the model records the solver that runs even when model.solver
  // says "auto".
  model.inner_solver = inner_solver_name(use_krylov ? &krylov : nullptr);
  if (verbose) std::fprintf(stderr, "inner solver: %s\n", model.inner_solver.c_str());

  // One coefficient per feature plus one for the intercept: 10 features give 11 with an intercept
  // and 10 without. The count is 0 only when the data has no feature and the intercept is switched
  // off.
  const std::size_t count = static_cast<std::size_t>(matrix.p) + (model.intercept ? 1 : 0);
  if (count == 0)
    throw Failure(data_path + ": no features, and --no-intercept leaves nothing to fit");
  std::vector<double> coef(count);
  // With -v the trace rows are printed as the library fills them, from the
  // interrupt hook it calls between outer iterations.
  std::vector<tvx_trace_detail> trace;
  int64_t trace_count = 0;
  // The clock starts here, after reading, so the seconds on the iteration lines leave out the time
  // spent on the data.
  Progress progress{&trace, &trace_count, 0, std::chrono::steady_clock::now(), 0.0};
  tvx_observation_options observations{};
  if (verbose) {
    // One row more than the iteration limit: the default 200 gives 201 rows. The cap keeps a huge
    // --max-iter from asking for equally huge memory, so a limit of 1000000 gives 100001 rows.
    // Without -v the vector stays empty and the fit gets a null pointer with capacity 0.
    trace.resize(static_cast<std::size_t>(std::min<int64_t>(options.maxiter, 100000) + 1));
    observations.interrupt = print_progress;
    observations.interrupt_data = &progress;
  }
  char message[512] = {0};
  // The library works directly on the buffers passed here, so trace, coef and the data vectors
  // must not be resized until it returns. trace_count is the variable that progress watches, which
  // is how the hook sees new rows while the fit is running.
  const int32_t status = tvx_fit_observed(
      &matrix, y, nullptr, &options, &model.parameters, use_krylov ? &krylov : nullptr, nullptr,
      &observations, coef.data(), &model.info, trace.empty() ? nullptr : trace.data(),
      static_cast<int64_t>(trace.size()), &trace_count, message, sizeof message,
      model.intercept ? 1u : 0u, 0u, nullptr, std::nan(""), nullptr);
  if (status != 0) throw Failure(std::string("fit failed: ") + message);

  if (verbose) {
    // Rows recorded after the last call of the hook have not been printed yet. They are flushed
    // here with the present time, ahead of the summary line.
    print_rows(progress, seconds_since(progress.start));
    std::fprintf(stderr, "fit: %lld iterations, %lld inner, termination %s, %.3f s\n",
                 static_cast<long long>(model.info.iterations),
                 static_cast<long long>(model.info.inner_iterations),
                 termination_name(model.info.termination), seconds_since(progress.start));
  }
  // Stopping without convergence is only a warning: the coefficients are still written and the
  // exit status stays 0. A caller who needs convergence has to look at this message or at the
  // information kept in the model.
  if (model.info.converged == 0) {
    std::fprintf(stderr, "tavrix-train: warning: the fit did not converge (termination %s)\n",
                 termination_name(model.info.termination));
  }

  // The coefficients must be in the model before format_model reads it. coef is not to be used
  // after the move.
  model.coefficients = std::move(coef);
  write_file_atomically(model_path, format_model(model));
  return 0;
}

}  // namespace
}  // namespace tavrix_cli

int main(int argc, char** argv) {
  using namespace tavrix_cli;
  return run_program("tavrix-train", kUsage, [&] { return run(argc, argv); });
}
