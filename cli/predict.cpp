// tavrix-predict: applies a model written by tavrix-train to svmlight or CSV
// data and writes one prediction per line.
#include <cstdio>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "common.hpp"
#include "model_file.hpp"
#include "readers.hpp"

namespace tavrix_cli {
namespace {

const char* const kUsage =
    "usage: tavrix-predict [--type response|link] [--format svmlight|csv] DATA MODEL OUTPUT";

const char* const kHelp =
    "Writes to OUTPUT one prediction per line for the rows of DATA, from a MODEL\n"
    "written by tavrix-train.\n"
    "\n"
    "  --type response    the mean on the response scale (default; a probability for\n"
    "                     binomial and probit)\n"
    "  --type link        the linear predictor\n"
    "  --format F         svmlight or csv (default: from the extension of DATA)\n"
    "  -h, --help         this text\n"
    "\n"
    "svmlight data need a model trained on svmlight data; labels are read and\n"
    "ignored, and features beyond the model's count get zero weight (as LIBLINEAR's\n"
    "predict does). CSV data are matched to the model's features by column name;\n"
    "other columns, the response among them, are ignored, but every field must be\n"
    "a number. OUTPUT is written whole or not at all. Exit status: 0 success,\n"
    "1 failure (bad data reported as FILE:LINE: what), 2 bad command line.\n";

// Linear predictors of svmlight rows; columns past the model's features are skipped.
std::vector<double> sparse_link(const SparseRows& rows, const Model& model) {
  // Coefficients start with the intercept when there is one, so feature column j is found at
  // offset + j. With coefficients 0.5, 2, -1 and an intercept, the row "1:3 3:4" gives 0.5 + 2 * 3
  // = 6.5: index 3 is column 2, which is not below the 2 features.
  const std::size_t offset = model.intercept ? 1 : 0;
  const double intercept = model.intercept ? model.coefficients[0] : 0.0;
  const auto features = static_cast<int64_t>(model.names.size());
  std::vector<double> eta(static_cast<std::size_t>(rows.n));
  for (std::size_t i = 0; i < eta.size(); ++i) {
    double sum = intercept;
    // Entries of row i lie between two neighbouring row_ptr values; a row without features has
    // equal ones and keeps just the intercept.
    for (int64_t k = rows.row_ptr[i]; k < rows.row_ptr[i + 1]; ++k) {
      const int64_t column = rows.columns[static_cast<std::size_t>(k)];
      if (column < features) {
        sum += model.coefficients[offset + static_cast<std::size_t>(column)] *
               rows.values[static_cast<std::size_t>(k)];
      }
    }
    eta[i] = sum;
  }
  return eta;
}

// Linear predictors of CSV rows, the model's features found by name.
std::vector<double> dense_link(const DenseTable& table, const Model& model,
                               const std::string& file) {
  std::unordered_map<std::string, std::size_t> column_of;
  // emplace would keep the first of two equal names, but read_csv has already refused duplicate
  // column names.
  for (std::size_t j = 0; j < table.names.size(); ++j) column_of.emplace(table.names[j], j);
  const std::size_t offset = model.intercept ? 1 : 0;
  const auto n = static_cast<std::size_t>(table.n);
  std::vector<double> eta(n, model.intercept ? model.coefficients[0] : 0.0);
  for (std::size_t k = 0; k < model.names.size(); ++k) {
    const auto found = column_of.find(model.names[k]);
    if (found == column_of.end()) {
      fail_at(file, 1, "no column named '" + excerpt(model.names[k]) + "', a feature of the model");
    }
    const double beta = model.coefficients[offset + k];
    // The table is stored column by column with stride n, so column j starts at j * n and the
    // inner loop reads consecutive values.
    const double* x = table.x.data() + found->second * n;
    for (std::size_t i = 0; i < n; ++i) eta[i] += beta * x[i];
  }
  return eta;
}

// Checks the command line, loads the model, computes all predictors and writes only at the end, so
// a failure while reading leaves OUTPUT untouched. Failures leave as exceptions, which run_program
// turns into exit statuses.
int run(int argc, char** argv) {
  const Arguments args = parse_arguments(argc, argv, {"type", "format"}, {});
  // Help comes before the count of positional arguments, so that it works without any file names.
  if (args.help) {
    std::printf("%s\n\n%s", kUsage, kHelp);
    return 0;
  }
  if (!args.flags.empty()) throw UsageFailure("unknown option '-v'");
  if (args.positional.size() != 3) throw UsageFailure("expected DATA, MODEL and OUTPUT");
  const std::string& data_path = args.positional[0];
  const std::string& model_path = args.positional[1];
  const std::string& output_path = args.positional[2];
  const std::string* type = args.value("type");
  const bool response_scale = type == nullptr || *type == "response";
  // When no type was given response_scale is already true, so the null pointer is not dereferenced
  // here.
  if (!response_scale && *type != "link") {
    throw UsageFailure("--type must be response or link, not '" + *type + "'");
  }
  const std::string* format_text = args.value("format");
  const DataFormat format = data_format(data_path, format_text ? *format_text : "");

  Model model;
  {
    // The inner block closes the model file before the data file is opened. This is possible
    // because parse_model copies names and values out of the buffer.
    const InputFile input(model_path);
    model = parse_model(input.begin(), input.end(), model_path);
  }

  std::vector<double> eta;
  {
    const InputFile input(data_path);
    if (format == DataFormat::csv) {
      // No response column is singled out, so each column lands in the table and dense_link picks
      // by name. A model trained on svmlight data also works if the columns are named 1, 2 and so
      // on.
      const DenseTable table =
          read_csv(input.begin(), input.end(), data_path, false, "", LabelRule::any);
      eta = dense_link(table, model, data_path);
    } else {
      // Sparse rows carry only indices, which cannot be matched to named columns, so this is
      // refused before the data are parsed.
      if (model.data != DataFormat::svmlight) {
        throw Failure(model_path +
                      ": the model's features are CSV columns; svmlight data need a "
                      "model trained on svmlight data");
      }
      // The labels play no part in prediction, so the family's rule is not applied, yet each must
      // still be a finite number.
      const SparseRows rows = read_svmlight(input.begin(), input.end(), data_path, LabelRule::any);
      eta = sparse_link(rows, model);
    }
  }

  std::string out;
  // A size guess that saves reallocations; the string still grows if the numbers need more room.
  out.reserve(eta.size() * 24);
  for (const double value : eta) {
    append_double(out, response_scale ? inverse_link(model.family, value) : value);
    out += '\n';
  }
  write_file_atomically(output_path, out);
  return 0;
}

}  // namespace
}  // namespace tavrix_cli

int main(int argc, char** argv) {
  using namespace tavrix_cli;
  return run_program("tavrix-predict", kUsage, [&] { return run(argc, argv); });
}
