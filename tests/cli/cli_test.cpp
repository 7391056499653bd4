// tavrix-train and tavrix-predict run as programs: their coefficients against
// the C interface called directly on the same data (bit for bit), against a
// plain Newton iteration and the least-squares closed form written here, their
// predictions against the model file, and their failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tavrix.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary mode so comparisons see the exact bytes. A file that cannot be opened yields an
// empty string, not an error, so a test that needs the file to be absent asks fs::exists instead.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Replaces whatever the file held. The stream is closed on return, so the text is on disk before a
// program is started on it.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// What a finished program left behind: its exit status and the full text of both output streams.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Gives each test its own directory, made before the body and removed with its contents
// afterwards, so tests can reuse names such as m.txt without seeing one another's files. The
// helpers build on each other: train and predict pick the program, run executes it, and file
// places a name in the directory.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a string literal, because mkdtemp overwrites the X characters with the
    // name it created.
    char pattern[] = "/tmp/tavrix-cli-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const std::string& name) const { return dir_ / name; }

  // Runs a program with the given arguments (each quoted for the shell).
  Outcome run(const char* program, const std::vector<std::string>& args) const {
    // Single quotes stop the shell from interpreting spaces, signs or wildcards. An argument must
    // therefore not contain a single quote itself, which holds for the names and options used
    // here.
    std::string command = std::string("'") + program + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >'" + file("stdout").string() + "' 2>'" + file("stderr").string() + "'";
    const int raw = std::system(command.c_str());
    // The exit status is decoded from the wait status that system returns. If the shell did not
    // exit normally the result is -1, which differs from the 0, 1 and 2 that the tests expect.
    Outcome result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_text(file("stdout")),
                   read_text(file("stderr"))};
    // Both captures are already held in result, so removing them leaves only the files of the test
    // and of the programs in the directory.
    fs::remove(file("stdout"));
    fs::remove(file("stderr"));
    return result;
  }
  Outcome train(const std::vector<std::string>& args) const { return run(TAVRIX_TRAIN, args); }
  Outcome predict(const std::vector<std::string>& args) const { return run(TAVRIX_PREDICT, args); }

  // Set once in SetUp; the paths returned by file depend on it.
  fs::path dir_;
};

// The coefficient lines of a model file, read here without the programs' parser.
struct ModelText {
  std::vector<std::string> header;
  std::vector<std::string> names;
  std::vector<double> values;

  // Returns the text after "key: " on the first header line that begins with it. For key "ridge"
  // and line "ridge: 1" it skips 5 + 2 characters and returns "1". Matching only at position 0
  // keeps "solver" from finding an "inner-solver" line. A missing key gives an empty string, so an
  // expectation on its value fails.
  std::string value(const std::string& key) const {
    for (const std::string& line : header) {
      if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
    }
    return "";
  }
};

// Reads the file in two phases: lines up to the first empty one are header, and each line after it
// is a coefficient name, a tab and a value. names and values therefore stay parallel. A missing
// file gives an empty model, which the size checks in the tests catch.
ModelText read_model(const fs::path& path) {
  ModelText model;
  std::istringstream in(read_text(path));
  std::string line;
  bool body = false;
  while (std::getline(in, line)) {
    if (!body) {
      if (line.empty()) {
        body = true;
      } else {
        model.header.push_back(line);
      }
      continue;
    }
    const std::size_t tab = line.find('\t');
    model.names.push_back(line.substr(0, tab));
    // Parsing starts just past the tab, so each body line needs one. The value is read at full
    // double precision, which the exact comparisons with the C interface depend on.
    model.values.push_back(std::strtod(line.c_str() + tab + 1, nullptr));
  }
  return model;
}

// Yields one number for each line, so the size of the result is the number of predictions written
// and can be checked against the number of rows.
std::vector<double> read_numbers(const fs::path& path) {
  std::vector<double> values;
  std::istringstream in(read_text(path));
  std::string line;
  while (std::getline(in, line)) values.push_back(std::strtod(line.c_str(), nullptr));
  return values;
}

// splitmix64, so the data are the same on every run.
struct Generator {
  // Holds the seed at first and advances by a fixed step on each call; unsigned arithmetic makes
  // the overflow wrap in a defined way.
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits and scales them by 2^-53, so the conversion to double is exact and the
  // result lies in [0, 1), with 1 - 2^-53 as the largest value.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// A small sparse data set held densely (row-major) for the references.
struct Data {
  int64_t n = 0, p = 0;
  std::vector<double> x;  // n * p, row-major
  std::vector<double> y;
  double at(int64_t i, int64_t j) const { return x[static_cast<std::size_t>(i * p + j)]; }
};

// Fills each cell with probability 0.4 and leaves the others zero, then draws a 0/1 label from a
// logistic model with intercept 0.3 and slopes that alternate between 0.7 and -0.5. The same n, p
// and seed give the same data.
Data sparse_logistic_data(int64_t n, int64_t p, uint64_t seed) {
  Generator g{seed};
  Data d;
  d.n = n;
  d.p = p;
  d.x.assign(static_cast<std::size_t>(n * p), 0.0);
  for (int64_t i = 0; i < n; ++i) {
    double eta = 0.3;
    for (int64_t j = 0; j < p; ++j) {
      // An empty cell uses one draw and a filled one two, so adding, dropping or reordering a draw
      // changes all the data that follow.
      if (g.uniform() < 0.4) {
        // Values with long decimal expansions, so the text round trip matters.
        const double v = std::round((g.uniform() * 4.0 - 2.0) * 1e6) / 1e6;
        d.x[static_cast<std::size_t>(i * p + j)] = v;
        eta += v * (j % 2 == 0 ? 0.7 : -0.5);
      }
    }
    d.y.push_back(g.uniform() < 1.0 / (1.0 + std::exp(-eta)) ? 1.0 : 0.0);
  }
  return d;
}

// Seventeen significant digits are enough to recover any finite double exactly, so the programs
// can read back the very values the direct calls use. The longest such text, with sign and
// three-digit exponent, has 24 characters and fits the buffer.
std::string number_text(double v) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

// svmlight text of the data; labels written as given by label_text.
std::string svmlight_text(const Data& d, const char* one, const char* zero) {
  std::string out;
  for (int64_t i = 0; i < d.n; ++i) {
    out += d.y[static_cast<std::size_t>(i)] == 1.0 ? one : zero;
    for (int64_t j = 0; j < d.p; ++j) {
      // Indices in the file start at 1, so column 0 is written as "1:". Zeros are left out, and a
      // row with no nonzero value consists of its label alone.
      if (d.at(i, j) != 0.0) out += " " + std::to_string(j + 1) + ":" + number_text(d.at(i, j));
    }
    out += "\n";
  }
  return out;
}

// The C interface called directly: CSC built here, the programs' defaults otherwise.
std::vector<double> direct_fit(const Data& d, int32_t family, double ridge, bool intercept,
                               const tvx_krylov_options* krylov, bool dense,
                               bool automatic = false) {
  // indptr starts with 0 and gains one entry per column, p + 1 in all. Columns holding 2, 0 and 1
  // nonzeros give 0, 2, 2, 3, where the repeated 2 marks the empty column.
  std::vector<int64_t> indptr{0}, indices;
  std::vector<double> values;
  // Dense storage keeps the zeros and runs column by column, the transpose of the row-major order
  // in Data.
  if (dense) {
    for (int64_t j = 0; j < d.p; ++j) {
      for (int64_t i = 0; i < d.n; ++i) values.push_back(d.at(i, j));
    }
  } else {
    for (int64_t j = 0; j < d.p; ++j) {
      for (int64_t i = 0; i < d.n; ++i) {
        // Drops the same zeros that svmlight_text leaves out, so the program and the direct call
        // work on the same set of stored entries.
        if (d.at(i, j) != 0.0) {
          indices.push_back(i);
          values.push_back(d.at(i, j));
        }
      }
      indptr.push_back(static_cast<int64_t>(indices.size()));
    }
  }
  // The matrix only points into the vectors above, so they must stay alive and must not be resized
  // until the fit has returned.
  tvx_matrix m{};
  m.n = d.n;
  m.p = d.p;
  m.storage = dense ? TVX_DENSE : TVX_CSC;
  m.nnz = dense ? 0 : static_cast<int64_t>(values.size());
  m.values = values.data();
  m.indptr = dense ? nullptr : indptr.data();
  m.indices = dense ? nullptr : indices.data();
  tvx_options options;
  // The defaults are filled in before family and ridge are set; in the reverse order they would
  // overwrite both.
  tvx_default_options(&options);
  options.family = family;
  options.ridge = ridge;
  tvx_family_options family_options;
  tvx_default_family_options(&family_options);
  tvx_krylov_options chosen{};
  // Replaces the caller's krylov argument. A pick of 1 means that chosen describes the solver to
  // use, any other nonnegative pick passes a null pointer, and a negative one is an error. chosen
  // is declared outside this block because the pointer is still used by the fit below.
  if (automatic) {
    const int32_t picked = tvx_auto_solver(&m, intercept, &options, &chosen);
    EXPECT_GE(picked, 0);
    krylov = picked == 1 ? &chosen : nullptr;
  }
  // With an intercept there is one slot more than there are features, and the intercept takes the
  // first.
  std::vector<double> coef(static_cast<std::size_t>(d.p + (intercept ? 1 : 0)));
  tvx_info info;
  char message[256];
  const int32_t status = tvx_fit_intercept(&m, d.y.data(), nullptr, &options, &family_options,
                                           krylov, nullptr, coef.data(), &info, nullptr, 0, nullptr,
                                           message, sizeof message, intercept, 0);
  // A non-fatal check, since the ASSERT macros return without a value and cannot be used in a
  // function that returns a vector.
  EXPECT_EQ(status, 0) << message;
  return coef;
}

// Solves A z = b (A symmetric positive definite, k x k, row-major) by Gaussian elimination.
std::vector<double> solve(std::vector<double> a, std::vector<double> b) {
  const std::size_t k = b.size();
  for (std::size_t c = 0; c < k; ++c) {
    for (std::size_t r = c + 1; r < k; ++r) {
      // Computed before the inner loop, whose first step sets this row's entry in column c to zero
      // and so destroys the numerator.
      const double f = a[r * k + c] / a[c * k + c];
      for (std::size_t s = c; s < k; ++s) a[r * k + s] -= f * a[c * k + s];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> z(k);
  // The test comes before the decrement takes effect in the body, so the unsigned index runs from
  // k - 1 down to 0 without wrapping around. Each z[c] needs the later entries, hence the backward
  // order.
  for (std::size_t c = k; c-- > 0;) {
    double s = b[c];
    for (std::size_t t = c + 1; t < k; ++t) s -= a[c * k + t] * z[t];
    z[c] = s / a[c * k + c];
  }
  return z;
}

// Logistic ridge with an unpenalised intercept by plain Newton steps.
std::vector<double> newton_logistic(const Data& d, double ridge) {
  const std::size_t k = static_cast<std::size_t>(d.p) + 1;
  std::vector<double> beta(k, 0.0);
  for (int step = 0; step < 50; ++step) {
    std::vector<double> h(k * k, 0.0), g(k, 0.0);
    for (int64_t i = 0; i < d.n; ++i) {
      // Starting from all ones leaves slot 0 as the intercept column; the features fill slots 1 to
      // p.
      std::vector<double> row(k, 1.0);
      for (int64_t j = 0; j < d.p; ++j) row[static_cast<std::size_t>(j) + 1] = d.at(i, j);
      double eta = 0.0;
      for (std::size_t a = 0; a < k; ++a) eta += row[a] * beta[a];
      const double mu = 1.0 / (1.0 + std::exp(-eta));
      const double w = mu * (1.0 - mu);
      for (std::size_t a = 0; a < k; ++a) {
        // Gradient and Hessian of the unpenalised likelihood are summed over the rows, with mu *
        // (1 - mu) as the weight of each row.
        g[a] += row[a] * (mu - d.y[static_cast<std::size_t>(i)]);
        for (std::size_t b = 0; b < k; ++b) h[a * k + b] += w * row[a] * row[b];
      }
    }
    // Starts at 1 so that the intercept stays unpenalised. The penalty goes into both gradient and
    // Hessian; leaving it out of the gradient would move the solution, not just slow the steps.
    for (std::size_t a = 1; a < k; ++a) {
      g[a] += ridge * beta[a];
      h[a * k + a] += ridge;
    }
    const std::vector<double> delta = solve(h, g);
    for (std::size_t a = 0; a < k; ++a) beta[a] -= delta[a];
  }
  return beta;
}

TEST_F(CliTest, SvmlightLogisticMatchesTheCInterfaceAndPlainNewton) {
  const Data d = sparse_logistic_data(300, 7, 11);
  // The leading comment line also checks that the training program skips such lines.
  write_text(file("train.svm"), "# generated\n" + svmlight_text(d, "+1", "-1"));

  const Outcome fit = train({file("train.svm"), file("model.txt")});
  ASSERT_EQ(fit.status, 0) << fit.err;
  const ModelText model = read_model(file("model.txt"));
  EXPECT_EQ(model.value("family"), "binomial");
  EXPECT_EQ(model.value("ridge"), "1");  // the svmlight default
  EXPECT_EQ(model.value("converged"), "1");
  ASSERT_EQ(model.names.size(), 8u);
  EXPECT_EQ(model.names[0], "(Intercept)");
  for (std::size_t j = 1; j < model.names.size(); ++j) EXPECT_EQ(model.names[j], std::to_string(j));

  // The program was given no solver, so the direct call uses the automatic choice too. Exact
  // equality holds only if both take the same solver with the same settings.
  const std::vector<double> direct = direct_fit(d, TVX_LOGISTIC, 1.0, true, nullptr, false, true);
  const std::vector<double> newton = newton_logistic(d, 1.0);
  // Fatal, because the loop below indexes both vectors with the same j.
  ASSERT_EQ(direct.size(), model.values.size());
  for (std::size_t j = 0; j < direct.size(); ++j) {
    EXPECT_EQ(model.values[j], direct[j]) << "coefficient " << j;  // bit for bit
    EXPECT_NEAR(model.values[j], newton[j], 1e-6) << "coefficient " << j;
  }

  // Predictions: the probability and the linear predictor of each row, from the file's values.
  ASSERT_EQ(predict({file("train.svm"), file("model.txt"), file("prob.txt")}).status, 0);
  // The first run had no --type and must give probabilities; this one asks for the linear
  // predictor of the same rows.
  ASSERT_EQ(
      predict({"--type", "link", file("train.svm"), file("model.txt"), file("eta.txt")}).status, 0);
  const std::vector<double> prob = read_numbers(file("prob.txt"));
  const std::vector<double> eta = read_numbers(file("eta.txt"));
  ASSERT_EQ(prob.size(), static_cast<std::size_t>(d.n));
  ASSERT_EQ(eta.size(), static_cast<std::size_t>(d.n));
  for (int64_t i = 0; i < d.n; ++i) {
    double e = model.values[0];
    for (int64_t j = 0; j < d.p; ++j)
      e += model.values[static_cast<std::size_t>(j) + 1] * d.at(i, j);
    // The tolerance grows with the size of the sum: for e = 3 it is 4e-12. An absolute bound is
    // enough for the probability, which cannot exceed 1.
    EXPECT_NEAR(eta[static_cast<std::size_t>(i)], e, 1e-12 * (1.0 + std::fabs(e)));
    EXPECT_NEAR(prob[static_cast<std::size_t>(i)], 1.0 / (1.0 + std::exp(-e)), 1e-14);
  }
}

TEST_F(CliTest, LabelCodingsProgressAndRepeatedRunsGiveTheSameModel) {
  // One data set is fitted four times: with -1/+1 labels, with 0/1 labels, again unchanged, and
  // with progress output. The model files are compared as whole texts, so a header line that
  // depended on the input path, the coding or the run would fail the test as well.
  const Data d = sparse_logistic_data(200, 5, 12);
  write_text(file("pm.svm"), svmlight_text(d, "+1", "-1"));
  write_text(file("01.svm"), svmlight_text(d, "1", "0"));
  ASSERT_EQ(train({file("pm.svm"), file("a.txt")}).status, 0);
  ASSERT_EQ(train({file("01.svm"), file("b.txt")}).status, 0);
  ASSERT_EQ(train({file("01.svm"), file("c.txt")}).status, 0);
  const Outcome verbose = train({"-v", file("01.svm"), file("d.txt")});
  ASSERT_EQ(verbose.status, 0);
  const std::string a = read_text(file("a.txt"));
  EXPECT_EQ(a, read_text(file("b.txt")));
  EXPECT_EQ(a, read_text(file("c.txt")));
  EXPECT_EQ(a, read_text(file("d.txt")));
  // One line per trace row: the start and each Newton iteration.
  const ModelText model = read_model(file("a.txt"));
  // stoi throws if the header has no iterations line, which fails the test instead of comparing
  // with a made-up count.
  const int iterations = std::stoi(model.value("iterations"));
  int lines = 0;
  // The first search accepts the phrase anywhere, since it might open the output; later ones need
  // a newline in front, so the words inside a line are not counted. With lines for iterations 0
  // and 1, the first search finds the former and the second the newline before the latter, giving
  // 2 = 1 + 1.
  for (std::size_t at = verbose.err.find("iteration "); at != std::string::npos;
       at = verbose.err.find("\niteration ", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, iterations + 1) << verbose.err;
  EXPECT_NE(verbose.err.find("read 200 observations, 5 features"), std::string::npos);
}

TEST_F(CliTest, SolversAgreeWithEachOtherAndWithTheirDirectCalls) {
  const Data d = sparse_logistic_data(250, 6, 13);
  write_text(file("train.svm"), svmlight_text(d, "1", "0"));
  // A run with a much tighter tolerance serves as the common reference for the solvers below,
  // which run at their default tolerance.
  ASSERT_EQ(
      train({"--solver", "spectral", "--tol", "1e-12", file("train.svm"), file("ref.txt")}).status,
      0);
  const ModelText reference = read_model(file("ref.txt"));
  // A code of -1 means that no Krylov options are passed to the direct fit. For "auto" direct_fit
  // then makes the choice itself, while "spectral" keeps the null pointer. The other codes go
  // straight into the first field of tvx_krylov_options.
  const struct {
    const char* name;
    int32_t code;
  } solvers[] = {{"auto", -1}, {"spectral", -1}, {"accelerated", 6}, {"cg", 0},      {"cgls", 1},
                 {"cr", 2},    {"lsqr", 3},      {"lsmr", 4},        {"cholesky", 5},
                 {"nystrom", 7}};
  for (const auto& solver : solvers) {
    SCOPED_TRACE(solver.name);
    ASSERT_EQ(train({"--solver", solver.name, file("train.svm"), file("m.txt")}).status, 0);
    const ModelText model = read_model(file("m.txt"));
    EXPECT_EQ(model.value("solver"), solver.name);
    // With "auto" the inner solver is whatever was picked for the data, so only a solver named
    // explicitly can be compared with its own name.
    if (std::string(solver.name) != "auto") {
      EXPECT_EQ(model.value("inner-solver"), solver.name);
    }
    ASSERT_EQ(model.values.size(), reference.values.size());
    // The values after the code must agree with what the program uses for a named solver; a
    // different one could change the last bits and break the exact comparison.
    tvx_krylov_options krylov{solver.code, 1, 1e-6, 0.0};
    const std::vector<double> direct =
        direct_fit(d, TVX_LOGISTIC, 1.0, true, solver.code < 0 ? nullptr : &krylov, false,
                   std::string(solver.name) == "auto");
    for (std::size_t j = 0; j < model.values.size(); ++j) {
      EXPECT_EQ(model.values[j], direct[j]);
      // Solvers reach the same minimum by different routes and rounding, so they are compared with
      // the reference only up to a tolerance, unlike the direct call of the same solver.
      EXPECT_NEAR(model.values[j], reference.values[j], 1e-6);
    }
  }
}

// Gaussian data held densely, written as CSV with the response in a named column.
TEST_F(CliTest, CsvLeastSquaresMatchesTheClosedFormAndPredictsByColumnName) {
  Generator g{21};
  Data d;
  d.n = 60;
  d.p = 3;
  for (int64_t i = 0; i < d.n; ++i) {
    double mean = 1.5;
    for (int64_t j = 0; j < d.p; ++j) {
      const double v = std::round((g.uniform() * 2.0 - 1.0) * 1e5) / 1e5;
      d.x.push_back(v);
      mean += v * static_cast<double>(j + 1);
    }
    d.y.push_back(std::round((mean + g.uniform() - 0.5) * 1e5) / 1e5);
  }
  // The response stands between the features, so the program has to find it by name and still
  // number a, b and c in order.
  std::string csv = "a,target,b,c\n";
  for (int64_t i = 0; i < d.n; ++i) {
    csv += number_text(d.at(i, 0)) + "," + number_text(d.y[static_cast<std::size_t>(i)]) + "," +
           number_text(d.at(i, 1)) + "," + number_text(d.at(i, 2)) + "\n";
  }
  write_text(file("train.csv"), csv);
  const Outcome fit = train({"--response", "target", file("train.csv"), file("model.txt")});
  ASSERT_EQ(fit.status, 0) << fit.err;
  const ModelText model = read_model(file("model.txt"));
  EXPECT_EQ(model.value("family"), "gaussian");
  EXPECT_EQ(model.value("ridge"), "0");  // the CSV default
  ASSERT_EQ(model.names, (std::vector<std::string>{"(Intercept)", "a", "b", "c"}));

  // Normal equations with an intercept column.
  std::vector<double> xtx(16, 0.0), xty(4, 0.0);
  for (int64_t i = 0; i < d.n; ++i) {
    const double row[4] = {1.0, d.at(i, 0), d.at(i, 1), d.at(i, 2)};
    for (int a = 0; a < 4; ++a) {
      xty[a] += row[a] * d.y[static_cast<std::size_t>(i)];
      for (int b = 0; b < 4; ++b) xtx[a * 4 + b] += row[a] * row[b];
    }
  }
  const std::vector<double> ols = solve(xtx, xty);
  // Passes the matrix as dense, since the CSV path must match dense storage to the last bit, zeros
  // included.
  const std::vector<double> direct = direct_fit(d, TVX_GAUSSIAN, 0.0, true, nullptr, true, true);
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(model.values[j], direct[j]);
    EXPECT_NEAR(model.values[j], ols[j], 1e-6);
  }

  // New data: columns in another order, an extra column, no response.
  write_text(file("new.csv"), "c,extra,b,a\n1,100,2,3\n-0.5,7,0,0.25\n");
  ASSERT_EQ(predict({file("new.csv"), file("model.txt"), file("pred.txt")}).status, 0);
  const std::vector<double> pred = read_numbers(file("pred.txt"));
  ASSERT_EQ(pred.size(), 2u);
  const std::vector<double>& b = model.values;
  // The first row reads c = 1, b = 2, a = 3, and the model order is intercept, a, b, c. Matching
  // columns by position, or counting the 100 under "extra", would miss this value by far.
  EXPECT_NEAR(pred[0], b[0] + 3 * b[1] + 2 * b[2] + 1 * b[3], 1e-12);
  EXPECT_NEAR(pred[1], b[0] + 0.25 * b[1] + 0 * b[2] - 0.5 * b[3], 1e-12);
}

TEST_F(CliTest, CsvFamiliesWithParametersMatchTheCInterface) {
  Generator g{31};
  Data d;
  d.n = 80;
  d.p = 2;
  for (int64_t i = 0; i < d.n; ++i) {
    const double u = std::round(g.uniform() * 1e4) / 1e4, v = std::round(g.uniform() * 1e4) / 1e4;
    d.x.push_back(u);
    d.x.push_back(v);
    // The floor of a nonnegative product gives counts, which suit all the families below. With u =
    // v and a draw of 0.75 it is floor(1.6487 * 1.5) = 2.
    d.y.push_back(std::floor(std::exp(0.5 + u - v) * g.uniform() * 2.0));
  }
  std::string csv = "y,u,v\n";
  for (int64_t i = 0; i < d.n; ++i) {
    csv += number_text(d.y[static_cast<std::size_t>(i)]) + "," + number_text(d.at(i, 0)) + "," +
           number_text(d.at(i, 1)) + "\n";
  }
  write_text(file("counts.csv"), csv);

  // args holds the options placed before the two paths. parameter names the header line that must
  // report the family's own parameter, and is null for a family without one. The tweedie case also
  // covers the --name=value spelling.
  const struct {
    std::vector<std::string> args;
    int32_t family;
    double ridge;
    bool intercept;
    const char* parameter;
    double value;
  } cases[] = {
      {{"--family", "poisson"}, TVX_POISSON, 0.0, true, nullptr, 0.0},
      {{"--family", "poisson", "--no-intercept", "--ridge", "0.5"},
       TVX_POISSON,
       0.5,
       false,
       nullptr,
       0.0},
      {{"--family", "negative.binomial", "--theta", "2.5"},
       TVX_NEGATIVE_BINOMIAL,
       0.0,
       true,
       "theta",
       2.5},
      {{"--family", "tweedie", "--power=1.3"}, TVX_TWEEDIE, 0.0, true, "power", 1.3},
      {{"--family", "quantile", "--tau", "0.25"}, TVX_QUANTILE, 0.0, true, "tau", 0.25},
  };
  for (const auto& c : cases) {
    // The number of arguments is added because two cases share the family name poisson.
    SCOPED_TRACE(c.args[1] + " " + std::to_string(c.args.size()));
    std::vector<std::string> args = c.args;
    args.push_back(file("counts.csv"));
    args.push_back(file("m.txt"));
    const Outcome fit = train(args);
    ASSERT_EQ(fit.status, 0) << fit.err;
    const ModelText model = read_model(file("m.txt"));
    if (c.parameter != nullptr) {
      EXPECT_EQ(std::stod(model.value(c.parameter)), c.value);
    }

    // The direct call is written out here because direct_fit keeps the default family parameters
    // and has no way to pass theta, power or tau.
    std::vector<double> values;
    for (int64_t j = 0; j < d.p; ++j) {
      for (int64_t i = 0; i < d.n; ++i) values.push_back(d.at(i, j));
    }
    tvx_matrix m{};
    m.n = d.n;
    m.p = d.p;
    m.storage = TVX_DENSE;
    m.values = values.data();
    tvx_options options;
    tvx_default_options(&options);
    options.family = c.family;
    options.ridge = c.ridge;
    tvx_family_options fam;
    tvx_default_family_options(&fam);
    // Only the parameter of the family under test is changed; the others keep their defaults, as
    // in the program's run.
    if (c.family == TVX_NEGATIVE_BINOMIAL) fam.theta = c.value;
    if (c.family == TVX_TWEEDIE) fam.power = c.value;
    if (c.family == TVX_QUANTILE) fam.tau = c.value;
    std::vector<double> coef(static_cast<std::size_t>(d.p + (c.intercept ? 1 : 0)));
    tvx_info info;
    char message[256];
    tvx_krylov_options chosen{};
    const int32_t picked = tvx_auto_solver(&m, c.intercept, &options, &chosen);
    ASSERT_GE(picked, 0);
    ASSERT_EQ(tvx_fit_intercept(&m, d.y.data(), nullptr, &options, &fam,
                                picked == 1 ? &chosen : nullptr, nullptr, coef.data(), &info,
                                nullptr, 0, nullptr, message, sizeof message, c.intercept, 0),
              0)
        << message;
    ASSERT_EQ(model.values.size(), coef.size());
    for (std::size_t j = 0; j < coef.size(); ++j) EXPECT_EQ(model.values[j], coef[j]);

    // The response scale of the log-link families is exp of the linear predictor.
    write_text(file("one.csv"), "u,v\n0.5,0.25\n");
    ASSERT_EQ(predict({file("one.csv"), file("m.txt"), file("p.txt")}).status, 0);
    // Without an intercept the slopes move down one place: u is then coef[0] instead of coef[1],
    // and v is coef[1] instead of coef[2].
    const double eta = (c.intercept ? coef[0] : 0.0) + 0.5 * coef[c.intercept ? 1 : 0] +
                       0.25 * coef[c.intercept ? 2 : 1];
    // The quantile family is the one case here whose prediction is the linear predictor itself.
    const double expected = c.family == TVX_QUANTILE ? eta : std::exp(eta);
    EXPECT_NEAR(read_numbers(file("p.txt")).at(0), expected, 1e-13 * (1.0 + std::fabs(expected)));
  }
}

TEST_F(CliTest, SvmlightPredictionGivesUnknownFeaturesZeroWeight) {
  write_text(file("train.svm"), "1 1:1 2:0.5\n0 1:-1\n1 2:2\n0 1:-0.5 2:-1\n");
  ASSERT_EQ(train({"--family", "gaussian", file("train.svm"), file("m.txt")}).status, 0);
  const ModelText model = read_model(file("m.txt"));
  ASSERT_EQ(model.values.size(), 3u);
  // Training saw features 1 and 2 only, so 7 and 3 are unknown to the model. The large value 100
  // would show up at once if it were given any weight.
  write_text(file("new.svm"), "0 1:2 7:100\n0 3:5\n");
  ASSERT_EQ(predict({file("new.svm"), file("m.txt"), file("p.txt")}).status, 0);
  const std::vector<double> p = read_numbers(file("p.txt"));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_NEAR(p[0], model.values[0] + 2 * model.values[1], 1e-14);
  // The row has nothing but an unknown feature, so no rounding can occur and the intercept must
  // come back exactly.
  EXPECT_EQ(p[1], model.values[0]);
}

// Each bad file: exit status 1, "FILE:LINE:" first, no model written and an
// existing one left as it was.
TEST_F(CliTest, BadDataFilesStopWithTheirLineAndWriteNothing) {
  const struct {
    const char* name;
    const char* content;
    std::vector<std::string> options;
    int line;
    const char* what;
  } cases[] = {
      {"zero_index.svm", "1 1:1\n0 0:2\n", {}, 2, "out of range"},
      {"negative_index.svm", "1 -3:1\n", {}, 1, "out of range"},
      {"repeated_index.svm", "1 2:1\n# note\n0 1:1 3:1 3:2\n", {}, 3, "must increase"},
      {"decreasing_index.svm", "1 5:1 2:1\n", {}, 1, "must increase"},
      {"bad_value.svm", "1 1:1\n1 1:abc\n", {}, 2, "not a finite number"},
      {"nan_value.svm", "1 1:nan\n", {}, 1, "not a finite number"},
      {"two_signs.svm", "1 1:+-4\n", {}, 1, "not a finite number"},
      {"no_colon.svm", "1 1:1\n\n0 7\n", {}, 3, "INDEX:VALUE"},
      {"no_label.svm", "1:1 2:1\n", {}, 1, "missing label"},
      {"bad_label.svm", "1 1:1\nyes 1:1\n", {}, 2, "not a finite number"},
      {"binomial_label.svm", "1 1:1\n2 1:1\n", {}, 2, "0/1 or -1/+1"},
      {"mixed_coding.svm", "1 1:1\n0 1:1\n-1 1:1\n", {}, 3, "mixes"},
      {"poisson_label.svm", "1 1:1\n-2 1:1\n", {"--family", "poisson"}, 2, "nonnegative"},
      {"gamma_label.svm", "1 1:1\n0 1:1\n", {"--family", "Gamma"}, 2, "positive"},
      {"empty.svm", "", {}, 1, "no observations"},
      {"comments.svm", "# only\n\n", {}, 2, "no observations"},
      {"short_row.csv", "y,a,b\n1,2,3\n4,5\n", {}, 3, "expected 3 fields"},
      {"text_field.csv", "y,a\n1,2\n3,x\n", {}, 3, "not a finite number"},
      {"empty_field.csv", "y,a\n1,\n", {}, 2, "empty field"},
      {"no_response.csv", "y,a\n1,2\n", {"--response", "z"}, 1, "no response column"},
      {"duplicate.csv", "y,a,a\n1,2,3\n", {}, 1, "duplicate column"},
      {"header_only.csv", "y,a\n", {}, 2, "no data rows"},
      {"empty.csv", "", {}, 1, "header"},
      {"binary.csv", "y,a\n1,2\n0.5,1\n", {"--family", "probit"}, 3, "0/1 or -1/+1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(file(c.name), c.content);
    std::vector<std::string> args = c.options;
    args.push_back(file(c.name));
    args.push_back(file("new_model.txt"));
    const Outcome fresh = train(args);
    EXPECT_EQ(fresh.status, 1);
    const std::string where = file(c.name).string() + ":" + std::to_string(c.line) + ": ";
    // rfind with position 0 matches only at the very start, so nothing may be printed before the
    // location.
    EXPECT_EQ(fresh.err.rfind(where, 0), 0u) << fresh.err;
    EXPECT_NE(fresh.err.find(c.what), std::string::npos) << fresh.err;
    EXPECT_FALSE(fs::exists(file("new_model.txt")));

    write_text(file("old_model.txt"), "previous contents\n");
    // The model path is the last argument, so replacing it repeats the same failing run against a
    // file that already exists.
    args.back() = file("old_model.txt");
    EXPECT_EQ(train(args).status, 1);
    EXPECT_EQ(read_text(file("old_model.txt")), "previous contents\n");
  }
  // Nothing else was left in the directory: no temporary files.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find("model") == std::string::npos || name == "old_model.txt") << name;
  }
}

TEST_F(CliTest, PredictFailuresWriteNoOutput) {
  write_text(file("train.csv"), "y,a,b\n1,0.5,1\n2,1,0\n3,2,1\n5,3,3\n");
  ASSERT_EQ(train({file("train.csv"), file("m.txt")}).status, 0);
  write_text(file("train.svm"), "1 1:1\n0 2:1\n1 1:1 2:1\n");
  ASSERT_EQ(train({file("train.svm"), file("svm_model.txt")}).status, 0);
  const std::string model = read_text(file("m.txt"));
  write_text(file("bad_format.txt"), "format: something else\n\n");
  // Drops the last coefficient line. The search starts at size - 2 to pass over the final newline:
  // in "a\t1\nb\t2\n", of size 8, it finds the newline at 3 and keeps the first 4 characters.
  write_text(file("short.txt"), model.substr(0, model.rfind('\n', model.size() - 2) + 1));
  std::string bad_value = model;
  // The last tab in the file precedes the last coefficient, so only that value is replaced.
  bad_value.replace(bad_value.rfind('\t') + 1, std::string::npos, "zz\n");
  write_text(file("bad_value.txt"), bad_value);
  std::string huge = model;  // a count no file of this size can hold
  // The 11 is the length of "features: 2". If the header lacked that text, replace would throw and
  // fail the test.
  huge.replace(huge.find("features: 2"), 11, "features: 2000000000");
  write_text(file("huge.txt"), huge);
  write_text(file("missing_b.csv"), "a\n1\n");
  write_text(file("ok.csv"), "a,b\n1,2\n");
  write_text(file("bad.svm"), "1 1:1\n1 x\n");
  write_text(file("ok.svm"), "1 1:1\n");

  // An entry with a line number fixes the exact place of the error, one ending in the bare colon
  // only the file. Messages that open with the program's name are not tied to a line of a file.
  const struct {
    const char* data;
    const char* model;
    std::string where;  // start of the message
  } cases[] = {
      {"ok.csv", "bad_format.txt", file("bad_format.txt").string() + ":1: "},
      {"ok.csv", "short.txt", file("short.txt").string() + ":"},
      {"ok.csv", "bad_value.txt", file("bad_value.txt").string() + ":"},
      {"ok.csv", "huge.txt", file("huge.txt").string() + ":"},
      {"missing_b.csv", "m.txt", file("missing_b.csv").string() + ":1: "},
      {"bad.svm", "svm_model.txt", file("bad.svm").string() + ":2: "},
      {"ok.svm", "m.txt", "tavrix-predict: "},  // a CSV model cannot read svmlight rows
      {"ok.csv", "absent.txt", "tavrix-predict: cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " with " + c.model);
    const Outcome r = predict({file(c.data), file(c.model), file("out.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(c.where, 0), 0u) << r.err;
    // The cases share one output name, so a file left by one of them would also fail those after
    // it.
    EXPECT_FALSE(fs::exists(file("out.txt")));
  }
}

// Status 2 sets a wrong command line apart from the status 1 that bad data and models give.
TEST_F(CliTest, UsageErrorsExitTwoAndHelpExitsZero) {
  write_text(file("d.svm"), "1 1:1\n0 1:2\n");
  const struct {
    bool train;
    std::vector<std::string> args;
    const char* what;
  } cases[] = {
      {true, {}, "expected DATA and MODEL"},
      {true, {"d.svm"}, "expected DATA and MODEL"},
      {true, {"--family", "nonsense", "d.svm", "m"}, "unknown family"},
      {true, {"--solver", "qr", "d.svm", "m"}, "unknown solver"},
      {true, {"--ridge", "-1", "d.svm", "m"}, "--ridge"},
      {true, {"--ridge", "abc", "d.svm", "m"}, "--ridge"},
      {true, {"--max-iter", "0", "d.svm", "m"}, "--max-iter"},
      {true, {"--theta", "2", "d.svm", "m"}, "does not apply"},
      {true, {"--family", "quantile", "--tau", "1.5", "d.svm", "m"}, "--tau"},
      {true, {"--response", "y", "d.svm", "m"}, "CSV data only"},
      {true, {"--format", "xml", "d.svm", "m"}, "unknown format"},
      {true, {"--bogus", "d.svm", "m"}, "unknown option"},
      {true, {"d.svm", "m", "--ridge"}, "needs a value"},
      {false, {"d.svm", "m"}, "expected DATA, MODEL and OUTPUT"},
      {false, {"--type", "mean", "d.svm", "m", "o"}, "--type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    // Only the data name is expanded to a path in the test directory; the other arguments go
    // through unchanged.
    for (const std::string& a : c.args) args.push_back(a == "d.svm" ? file("d.svm").string() : a);
    const Outcome r = c.train ? train(args) : predict(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: tavrix-"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(file("m")));
  }
  // Help was asked for, so it must open standard output, while the usage text after an error is
  // looked for on standard error.
  for (const char* program : {TAVRIX_TRAIN, TAVRIX_PREDICT}) {
    const Outcome help = run(program, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tavrix-", 0), 0u);
  }
}

}  // namespace
