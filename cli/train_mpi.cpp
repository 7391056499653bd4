// tavrix-train-mpi: tavrix-train with the rows of DATA split over the processes
// of an MPI job. Each process reads only its contiguous share of DATA's lines,
// the fit runs through tvx_mpi_fit, and rank 0 writes MODEL.
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common.hpp"
#include "model_file.hpp"
#include "readers.hpp"
#include "train_settings.hpp"
#include "tavrix.h"
#include "tavrix_mpi.h"

namespace tavrix_cli {
namespace {

const char* const kUsage =
    "usage: mpirun -np K tavrix-train-mpi [--family NAME] [--ridge R] [--no-intercept]\n"
    "                    [--solver NAME] [--tol T] [--max-iter N] [--response COLUMN]\n"
    "                    [--format svmlight|csv] [--theta X] [--tau X] [--smoothing X]\n"
    "                    [--delta X] [--nu X] [--sigma X] [--power X] [-v] DATA MODEL";

const char* const kHelp =
    "tavrix-train with the observations split over the processes of an MPI job: the\n"
    "options, defaults and MODEL file are those of tavrix-train (see its --help).\n"
    "Each process reads its own contiguous share of DATA's lines; rank 0 writes\n"
    "MODEL, whole or not at all. Solvers cgls, lsqr and lsmr are not available\n"
    "across processes. Every process needs at least one observation.\n"
    "\n"
    "Exit status: 0 success, 1 failure (bad data reported once, by rank 0, as\n"
    "FILE:LINE: what with the line number in the whole file), 2 bad command line.\n";

// The defaults describe a job of one process; main overwrites them with the values MPI reports.
struct Job {
  int rank = 0;
  int size = 1;
};

// The first failure by rank, or none: the same verdict on every process.
// Collective; returns true when some process failed, with its message.
bool any_failed(const Job& job, bool failed, std::string& message) {
  // A failed process offers its rank and the others offer the job size, which is larger than any
  // rank, so the minimum is the lowest failing rank. With 4 processes and failures on ranks 1 and
  // 3 the offers are 4, 1, 4, 3 and the result is 1; with no failure it is 4.
  int mine = failed ? job.rank : job.size;
  int first = job.size;
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (first == job.size) return false;
  std::vector<char> buffer(1024, '\0');
  // Only the process that failed first fills the buffer. snprintf cuts the text to 1023 characters
  // and ends it with a zero, so the assignment below stops inside the buffer on every process.
  if (job.rank == first) std::snprintf(buffer.data(), buffer.size(), "%s", message.c_str());
  // Every process learned the same root from the reduction, so all of them take part in this
  // broadcast. Afterwards message is replaced everywhere, including on processes that had a
  // failure of their own.
  MPI_Bcast(buffer.data(), static_cast<int>(buffer.size()), MPI_CHAR, first, MPI_COMM_WORLD);
  message.assign(buffer.data());
  return true;
}

// [begin, end) of this process's lines: the byte range r*size/K .. (r+1)*size/K,
// each end moved forward to the start of a line.
std::pair<std::size_t, std::size_t> share_of(const InputFile& input, const Job& job) {
  const std::size_t size = input.size();
  auto line_start = [&](int r) -> std::size_t {
    if (r == 0) return 0;
    if (r == job.size) return size;
    std::size_t at = static_cast<std::size_t>(static_cast<unsigned long long>(size) *
                                              static_cast<unsigned>(r) /
                                              static_cast<unsigned>(job.size));
    while (at < size && input.begin()[at - 1] != '\n') ++at;
    return at;
  };
  // The end of one rank is computed by the same call as the start of the next, so the shares meet
  // exactly and no line is skipped or read twice. For 100 bytes and 3 processes the cuts are 33
  // and 66 before they move to a line start. A line longer than a share can leave a share empty.
  return {line_start(job.rank), line_start(job.rank + 1)};
}

// "FILE:LINE: what" from the reader, with LINE moved by shift.
std::string shift_line(const std::string& text, const std::string& file, int64_t shift) {
  const std::string prefix = file + ":";
  // Text that does not start with this file's name carries no line number to move and is returned
  // unchanged. The same happens below when no digits follow the prefix or the number does not fit.
  if (text.compare(0, prefix.size(), prefix) != 0) return text;
  std::size_t end = prefix.size();
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  int64_t line = 0;
  if (end == prefix.size() || !parse_int64(text.substr(prefix.size(), end - prefix.size()), line)) {
    return text;
  }
  // With shift 100, "d.svm:7: what" becomes "d.svm:107: what"; everything after the digits is
  // kept.
  return prefix + std::to_string(line + shift) + text.substr(end);
}

// matrix and y point into the sparse or dense member of the same object. It is therefore filled in
// place through a reference; a copy would hold pointers into the original.
struct LocalData {
  tvx_matrix matrix{};
  SparseColumns sparse;
  DenseTable dense;
  const double* y = nullptr;
  std::vector<std::string> names;
};

// Reads this process's share; a failure is reported as FILE:LINE in the whole file.
void read_share(const std::string& path, bool csv, const std::string& response, LabelRule rule,
                const Job& job, LocalData& data) {
  const InputFile input(path);
  const auto [begin, end] = share_of(input, job);
  const char* first = input.begin() + begin;
  const char* last = input.begin() + end;
  const int64_t newlines = std::count(first, last, '\n');
  int64_t before = 0;
  MPI_Exscan(&newlines, &before, 1, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  if (job.rank == 0) before = 0;  // MPI_Exscan leaves rank 0's result undefined
  const bool header_added = csv && job.rank > 0;
  std::string text;
  if (header_added) {
    // Only the first share contains the CSV header, so the other ranks put a copy of it before
    // their own lines. The newline is copied too, which keeps the header and the first data row
    // apart.
    const char* header_end = std::find(input.begin(), input.end(), '\n');
    text.assign(input.begin(), header_end == input.end() ? header_end : header_end + 1);
    text.append(first, last);
    // The range now lies in text instead of the input file, so text must stay alive and unchanged
    // until the reader returns.
    first = text.data();
    last = text.data() + text.size();
  }
  // Tests the share itself, not the text with the added header, which is never empty. It stands
  // after MPI_Exscan so that a process with an empty share still takes part in that collective
  // call.
  if (begin == end) {
    throw Failure(path + ": rank " + std::to_string(job.rank) +
                  "'s share of the lines is empty (fewer lines than processes)");
  }
  try {
    // CSV can complete its matrix record here because the header fixes the number of features on
    // every process. For svmlight the largest index may differ between shares, so run completes
    // the record once the common p is known.
    if (csv) {
      data.dense = read_csv(first, last, path, true, response, rule);
      data.matrix.n = data.dense.n;
      data.matrix.p = data.dense.p;
      data.matrix.storage = TVX_DENSE;
      data.matrix.values = data.dense.x.data();
      data.y = data.dense.y.data();
      data.names = data.dense.names;
    } else {
      data.sparse = to_columns(read_svmlight(first, last, path, rule));
    }
  } catch (const LocatedFailure& failure) {
    throw LocatedFailure(shift_line(failure.what(), path, before - (header_added ? 1 : 0)));
  }
}

// All ranks run this function and must reach the same collective calls in the same order. A
// failure that can strike a single rank is therefore turned into a flag and settled by any_failed
// before anyone throws.
int run(int argc, char** argv, const Job& job) {
  TrainSettings settings = read_train_settings(argc, argv);
  if (settings.help) {
    if (job.rank == 0) std::printf("%s\n\n%s", kUsage, kHelp);
    return 0;
  }
  const std::string& data_path = settings.data_path;
  const std::string& model_path = settings.model_path;
  // Progress text comes from rank 0 alone; otherwise each line would appear once per process.
  const bool verbose = settings.verbose && job.rank == 0;
  const bool csv = settings.csv;
  Model& model = settings.model;
  tvx_options& options = settings.options;
  const int32_t solver_code = settings.solver_code;

  // Each process reads its share; every process learns of the first failure.
  LocalData data;
  std::string failure;
  bool failed = false;
  // Exceptions are caught here rather than passed on, because a rank leaving early would keep the
  // others waiting in the next collective call.
  try {
    read_share(data_path, csv, settings.response, family_label_rule(model.family), job, data);
  } catch (const Failure& error) {
    failed = true;
    // The texts other than located ones get the program's name now, since the verdict is rethrown
    // as a LocatedFailure and main prints that without a prefix.
    failure = error.what();
    // A located failure is printed as it is; others carry the program's name.
    if (dynamic_cast<const LocatedFailure*>(&error) == nullptr) failure = "tavrix-train-mpi: " + failure;
  } catch (const std::bad_alloc&) {
    failed = true;
    failure = "tavrix-train-mpi: out of memory";
  } catch (const std::exception& error) {
    failed = true;
    failure = std::string("tavrix-train-mpi: ") + error.what();
  }
  if (any_failed(job, failed, failure)) throw LocatedFailure(failure);

  // Each process checked its own lines; one coding must hold across all of them,
  // or a 0 on one process and a -1 on another would both become class 0.
  int32_t codings = csv ? data.dense.label_codings : data.sparse.label_codings;
  // Merges the bits of all shares. A share with labels 0 and 1 gives 1, a share with -1 and 1
  // gives 2, and together they give 3, the mix rejected below. A share holding only 1 labels adds
  // nothing.
  MPI_Allreduce(MPI_IN_PLACE, &codings, 1, MPI_INT32_T, MPI_BOR, MPI_COMM_WORLD);
  if (codings == (kLabelsZeroOne | kLabelsMinusOne)) {
    throw LocatedFailure(data_path +
                         ": the responses mix the codings 0/1 and -1/+1 (in different "
                         "processes' shares of the file)");
  }

  // svmlight: the features are numbered up to the largest index of any process.
  int64_t n = data.matrix.n;
  int64_t nnz = 0;
  if (!csv) {
    int64_t p = data.sparse.p;
    MPI_Allreduce(MPI_IN_PLACE, &p, 1, MPI_INT64_T, MPI_MAX, MPI_COMM_WORLD);
    // Columns this share never saw become empty by repeating the last offset: with a local p of 3
    // and a common p of 5, {0, 2, 2, 5} becomes {0, 2, 2, 5, 5, 5}. This may move the vector's
    // memory, so the pointer for the matrix is taken afterwards.
    data.sparse.indptr.resize(static_cast<std::size_t>(p) + 1, data.sparse.indptr.back());
    data.sparse.p = p;
    data.matrix.n = data.sparse.n;
    data.matrix.p = p;
    data.matrix.nnz = static_cast<int64_t>(data.sparse.values.size());
    data.matrix.storage = TVX_CSC;
    data.matrix.values = data.sparse.values.data();
    data.matrix.indptr = data.sparse.indptr.data();
    data.matrix.indices = data.sparse.indices.data();
    data.y = data.sparse.y.data();
    for (int64_t j = 1; j <= p; ++j) data.names.push_back(std::to_string(j));
    // For svmlight the matrix record was still blank when n was first read, so n is taken again
    // now that the record is filled.
    n = data.matrix.n;
    nnz = data.matrix.nnz;
  }
  // Sums go into a separate array, since data.matrix must keep the counts of the local rows for
  // the fit. For CSV the second total stays 0.
  int64_t totals[2] = {n, nnz};
  MPI_Allreduce(MPI_IN_PLACE, totals, 2, MPI_INT64_T, MPI_SUM, MPI_COMM_WORLD);
  model.observations = totals[0];
  model.names = data.names;
  if (verbose) {
    std::fprintf(stderr, "read %lld observations, %lld features",
                 static_cast<long long>(totals[0]), static_cast<long long>(data.matrix.p));
    if (!csv) std::fprintf(stderr, ", %lld stored entries", static_cast<long long>(totals[1]));
    std::fprintf(stderr, " on %d processes\n", job.size);
  }

  // The automatic rule reads only the storage and dimensions, the same on every process.
  tvx_krylov_options krylov{};
  bool use_krylov = false;
  if (solver_code == kAutoSolver) {
    // The solver is chosen on a copy that carries the totals of the whole job. With 1000 rows on 4
    // processes a rank may hold 250, but each asks about 1000 and gets the same answer; local
    // counts could lead ranks to different solvers.
    tvx_matrix shape = data.matrix;
    shape.n = totals[0];
    shape.nnz = totals[1];
    const int32_t chosen = tvx_auto_solver(&shape, model.intercept ? 1u : 0u, &options, &krylov);
    // Needs no agreement between ranks, because all of them passed the same shape and reach the
    // same result.
    if (chosen < 0) throw Failure("the automatic solver choice rejected the data's shape");
    use_krylov = chosen == 1;
  } else if (solver_code >= 0) {
    krylov = krylov_record(solver_code);
    use_krylov = true;
  }
  model.inner_solver = inner_solver_name(use_krylov ? &krylov : nullptr);

  const std::size_t count = static_cast<std::size_t>(data.matrix.p) + (model.intercept ? 1 : 0);
  // The feature count is common to all ranks, so they throw here together or not at all.
  if (count == 0) {
    throw Failure(data_path + ": no features, and --no-intercept leaves nothing to fit");
  }
  std::vector<double> coef(count);
  char message[512] = {0};
  const double started = MPI_Wtime();
  // Each rank passes only its own rows and responses, while coef has the same length everywhere
  // because it depends on the common p.
  const int32_t status = tvx_mpi_fit(
      MPI_COMM_WORLD, &data.matrix, data.y, nullptr, nullptr, &options, &model.parameters,
      use_krylov ? &krylov : nullptr, nullptr, coef.data(), &model.info, message, sizeof message,
      model.intercept ? 1u : 0u, 0u);
  if (status != 0) throw Failure(std::string("fit failed: ") + message);
  if (verbose) {
    std::fprintf(stderr, "fit: %lld iterations, %lld inner, termination %s, %.3f s\n",
                 static_cast<long long>(model.info.iterations),
                 static_cast<long long>(model.info.inner_iterations),
                 termination_name(model.info.termination), MPI_Wtime() - started);
    int64_t reductions = 0;
    int64_t sent = 0;
    int64_t received = 0;
    // Called on rank 0 alone, since verbose is false elsewhere, so the numbers printed are those
    // of that process and not sums over the job.
    tvx_mpi_last_counts(&reductions, &sent, &received);
    std::fprintf(stderr, "communication of rank 0: %lld reductions, %lld bytes sent, %lld received\n",
                 static_cast<long long>(reductions), static_cast<long long>(sent),
                 static_cast<long long>(received));
  }
  if (job.rank == 0 && model.info.converged == 0) {
    std::fprintf(stderr, "tavrix-train-mpi: warning: the fit did not converge (termination %s)\n",
                 termination_name(model.info.termination));
  }

  model.coefficients = std::move(coef);
  failed = false;
  // Only rank 0 writes, and it keeps an error as a flag instead of throwing. The vote that follows
  // tells the other ranks, so they too end with a nonzero status when the model could not be
  // written.
  if (job.rank == 0) {
    try {
      write_file_atomically(model_path, format_model(model));
    } catch (const std::exception& error) {
      failed = true;
      failure = std::string("tavrix-train-mpi: ") + error.what();
    }
  }
  if (any_failed(job, failed, failure)) throw LocatedFailure(failure);
  return 0;
}

}  // namespace
}  // namespace tavrix_cli

int main(int argc, char** argv) {
  using namespace tavrix_cli;
  MPI_Init(&argc, &argv);
  Job job;
  MPI_Comm_rank(MPI_COMM_WORLD, &job.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &job.size);
  // Every process meets the same failures (they are agreed on), so all of them
  // leave through the same branch; rank 0 alone prints.
  int status = 1;
  std::string text;
  try {
    // If run throws, status keeps its initial 1; only the handler for a bad command line changes
    // it, to 2.
    status = run(argc, argv, job);
  } catch (const UsageFailure& error) {
    text = std::string("tavrix-train-mpi: ") + error.what() + "\n" + kUsage;
    status = 2;
  } catch (const LocatedFailure& error) {
    // This text is complete as it stands, so the handler has to come before the one for Failure,
    // which puts the program's name in front.
    text = error.what();
  } catch (const Failure& error) {
    text = std::string("tavrix-train-mpi: ") + error.what();
  } catch (const std::bad_alloc&) {
    text = "tavrix-train-mpi: out of memory";
  } catch (const std::exception& error) {
    text = std::string("tavrix-train-mpi: ") + error.what();
  }
  // A successful run, --help included, leaves status at 0 and prints nothing here.
  if (status != 0 && job.rank == 0) std::fprintf(stderr, "%s\n", text.c_str());
  // Reached after a normal return and after each exception caught above, so the processes close
  // MPI together even when the job failed.
  MPI_Finalize();
  return status;
}
