// Readers of svmlight and CSV data. Every problem is reported as
// "FILE:LINE: what" through Failure.
#ifndef TAVRIX_CLI_READERS_HPP
#define TAVRIX_CLI_READERS_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "common.hpp"

namespace tavrix_cli {

// Which codings of binary labels a reader met, as bits: a 0 label is the
// 0/1 coding, a -1 label the -1/+1 one (a 1 fits both). Processes that read
// shares of one file compare these, since each sees only its own lines.
enum LabelCodings : int32_t { kLabelsZeroOne = 1, kLabelsMinusOne = 2 };

// svmlight rows as read: compressed sparse rows with zero-based columns.
struct SparseRows {
  int64_t n = 0;                 // rows
  int64_t p = 0;                 // largest feature index seen
  std::vector<double> labels;    // n labels; binary ones recoded to 0/1
  int32_t label_codings = 0;     // LabelCodings met (binary rule only)
  std::vector<int64_t> row_ptr;  // n + 1 offsets
  std::vector<int64_t> columns;  // zero-based, increasing within a row
  std::vector<double> values;
};

// The same data by columns, as the fit takes it (tvx_matrix storage 1).
struct SparseColumns {
  int64_t n = 0;
  int64_t p = 0;
  std::vector<double> y;
  int32_t label_codings = 0;     // LabelCodings met (binary rule only)
  std::vector<int64_t> indptr;   // p + 1 offsets
  std::vector<int64_t> indices;  // zero-based rows, increasing within a column
  std::vector<double> values;
};

// Parses svmlight text; labels must satisfy rule.
SparseRows read_svmlight(const char* begin, const char* end, const std::string& file,
                         LabelRule rule);

// Moves rows to columns; rows is emptied.
SparseColumns to_columns(SparseRows&& rows);

// CSV with a header line; every field numeric.
struct DenseTable {
  int64_t n = 0;
  int64_t p = 0;                   // feature columns (the response excluded)
  std::vector<std::string> names;  // p feature names
  std::vector<double> x;           // n * p, column-major
  std::vector<double> y;           // n responses when a response column was taken
  int32_t label_codings = 0;       // LabelCodings met (binary rule only)
};

// Reads CSV data. With take_response, the column named response (the first
// column when response is empty) becomes y and is checked against rule; the
// other columns are the features. Without it every column is a feature.
DenseTable read_csv(const char* begin, const char* end, const std::string& file, bool take_response,
                    const std::string& response, LabelRule rule);

}  // namespace tavrix_cli

#endif  // TAVRIX_CLI_READERS_HPP
