/*
 * Parses svmlight or CSV text in one forward pass into numeric arrays, and can regroup sparse rows
 * by column. Both readers cut the buffer into lines, skip blank ones while still counting them,
 * pass responses through one LabelCheck per file and stop at the first bad value with its file and
 * line. read_svmlight yields compressed rows, which to_columns consumes to build compressed
 * columns; read_csv fills a dense matrix stored by columns. Tokens are views into the input, so
 * the buffer must stay alive until a reader returns.
 */
#include "readers.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace tavrix_cli {

namespace {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// End of the current line (the '\n' or end) and the start of the next one.
struct Line {
  const char* stop;  // end of the content, a trailing '\r' excluded
  const char* next;
};

// On a last line without a newline, next equals end, which is what stops the readers' loops.
inline Line line_at(const char* p, const char* end) {
  const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  const char* eol = found != nullptr ? static_cast<const char*>(found) : end;
  const char* stop = eol;
  if (stop > p && stop[-1] == '\r') --stop;
  return {stop, eol < end ? eol + 1 : end};
}

std::string_view token_at(const char* p, const char* stop) {
  const char* q = p;
  while (q < stop && !is_blank(*q)) ++q;
  return {p, static_cast<std::size_t>(q - p)};
}

std::string quoted(std::string_view token) { return "'" + excerpt(token) + "'"; }

// Checks responses against the family and recodes -1/+1 labels to 0/1.
class LabelCheck {
 public:
  // Keeps a reference to the file name, so that string must outlive the checker.
  LabelCheck(LabelRule rule, const std::string& file) : rule_(rule), file_(file) {}

  // Stateful for binary labels: it remembers which coding it has met, so one instance must see all
  // responses of a file, and the line reported is the first that conflicts.
  double operator()(double label, int64_t line) {
    switch (rule_) {
      case LabelRule::any:
        return label;
      case LabelRule::nonnegative:
        // The negated comparison also refuses NaN, for which label < 0.0 would be false.
        if (!(label >= 0.0)) fail(label, line, "must be nonnegative for this family");
        return label;
      case LabelRule::positive:
        if (!(label > 0.0)) fail(label, line, "must be positive for this family");
        return label;
      case LabelRule::binary:
        break;
    }
    // A 1 belongs to both codings and so decides nothing; a file holding only 1s reports no coding
    // at all.
    if (label == 1.0) return 1.0;
    if (label == 0.0) {
      if (saw_minus_one_) fail(label, line, "mixes the codings 0/1 and -1/+1");
      saw_zero_ = true;
      return 0.0;
    }
    // Stored as 0, so later code sees one coding. Labels 1, 0, -1 fail at the third, since the 0
    // already fixed the coding.
    if (label == -1.0) {
      if (saw_zero_) fail(label, line, "mixes the codings 0/1 and -1/+1");
      saw_minus_one_ = true;
      return 0.0;
    }
    fail(label, line, "must be 0/1 or -1/+1 for a binomial family");
  }

  // At most one of the two bits is set, because mixing the codings has already failed.
  int32_t codings() const {
    return (saw_zero_ ? kLabelsZeroOne : 0) | (saw_minus_one_ ? kLabelsMinusOne : 0);
  }

 private:
  [[noreturn]] void fail(double label, int64_t line, const char* what) const {
    std::string text;
    append_double(text, label);
    fail_at(file_, line, "response " + text + " " + what);
  }

  LabelRule rule_;
  const std::string& file_;
  bool saw_zero_ = false;
  bool saw_minus_one_ = false;
};

}  // namespace

// Row i owns the entries from row_ptr[i] up to row_ptr[i + 1]. The line "1 2:0.5 5:3" adds label
// 1, columns 1 and 4, values 0.5 and 3, and as first row makes row_ptr 0, 2 and p 5.
SparseRows read_svmlight(const char* begin, const char* end, const std::string& file,
                         LabelRule rule) {
  SparseRows rows;
  LabelCheck check(rule, file);
  // About a dozen bytes per entry in typical files; the vectors grow past a low guess.
  const std::size_t guess = static_cast<std::size_t>(end - begin) / 12;
  rows.columns.reserve(guess);
  rows.values.reserve(guess);
  // The leading 0 gives row_ptr n + 1 entries, so the last row needs no special case.
  rows.row_ptr.push_back(0);

  int64_t line = 0;
  const char* p = begin;
  while (p < end) {
    ++line;
    const Line current = line_at(p, end);
    const char* stop = current.stop;
    while (p < stop && is_blank(*p)) ++p;
    if (p == stop || *p == '#') {  // blank or comment-only lines carry no row
      p = current.next;
      continue;
    }

    const std::string_view label_token = token_at(p, stop);
    double label = 0.0;
    if (!parse_double(label_token, label)) {
      // A colon in the first token suggests that the line starts with a feature, which earns a
      // clearer message than a bad number.
      if (label_token.find(':') != std::string_view::npos) {
        fail_at(file, line, "missing label before " + quoted(label_token));
      }
      fail_at(file, line, "label " + quoted(label_token) + " is not a finite number");
    }
    rows.labels.push_back(check(label, line));
    p += label_token.size();

    // Starting at 0 lets any valid first index pass the increasing check below.
    int64_t previous = 0;
    for (;;) {
      while (p < stop && is_blank(*p)) ++p;
      // A '#' starts a comment only where a new item could start; in "3:1#x" it follows the value
      // directly and the item is refused.
      if (p == stop || *p == '#') break;
      const char* item = p;
      int64_t index = 0;
      const auto parsed_index = std::from_chars(p, stop, index);
      if (parsed_index.ec == std::errc::result_out_of_range) {
        fail_at(file, line,
                "feature index in " + quoted(token_at(item, stop)) + " is out of range");
      }
      // The end test comes before the dereference, so a bare "5" at the end of a line is reported
      // without reading past it.
      if (parsed_index.ec != std::errc() || parsed_index.ptr == stop || *parsed_index.ptr != ':') {
        fail_at(file, line, "expected INDEX:VALUE, found " + quoted(token_at(item, stop)));
      }
      if (index < 1 || index > kMaxFeatureIndex) {
        fail_at(file, line,
                "feature index " + std::to_string(index) + " is out of range (1 to " +
                    std::to_string(kMaxFeatureIndex) + ")");
      }
      // Equal indices fail as well, so a row has at most one entry per column and its last index
      // is its largest.
      if (index <= previous) {
        fail_at(file, line,
                "feature indices must increase within a line (" + std::to_string(index) +
                    " after " + std::to_string(previous) + ")");
      }
      p = parsed_index.ptr + 1;
      // from_chars takes no leading '+', so one is skipped by hand. Looking at the next character
      // keeps "+-3" and "++3" from slipping through as numbers.
      if (p + 1 < stop && *p == '+' && p[1] != '-' && p[1] != '+') ++p;
      double value = 0.0;
      const auto parsed_value = std::from_chars(p, stop, value);
      // The finite test is needed because from_chars accepts "inf" and "nan"; an empty value, as
      // in "3:", fails through its error code.
      if (parsed_value.ec != std::errc() ||
          (parsed_value.ptr != stop && !is_blank(*parsed_value.ptr)) || !std::isfinite(value)) {
        fail_at(file, line,
                "value of feature " + std::to_string(index) +
                    " is not a finite number: " + quoted(token_at(item, stop)));
      }
      rows.columns.push_back(index - 1);
      rows.values.push_back(value);
      previous = index;
      p = parsed_value.ptr;
    }
    // previous is the row's largest index, or 0 for a row with a label only, so p becomes the
    // largest index in the file.
    rows.p = std::max(rows.p, previous);
    rows.row_ptr.push_back(static_cast<int64_t>(rows.columns.size()));
    p = current.next;
  }
  rows.n = static_cast<int64_t>(rows.labels.size());
  if (rows.n == 0) fail_at(file, std::max<int64_t>(line, 1), "no observations in the file");
  rows.label_codings = check.codings();
  return rows;
}

// Counting sort by column: count, sum, then place. Rows with columns {0, 2} and {2} and p = 3 give
// counts 0, 1, 0, 2, summed to 0, 1, 1, 3; column 2 then owns positions 1 and 2, holding rows 0
// and 1. The argument is emptied.
SparseColumns to_columns(SparseRows&& rows) {
  SparseColumns out;
  out.n = rows.n;
  out.p = rows.p;
  const std::size_t nnz = rows.columns.size();
  out.indptr.assign(static_cast<std::size_t>(rows.p) + 1, 0);
  // Counts go one slot late, so that the running sum turns slot j into the start of column j.
  for (const int64_t column : rows.columns) ++out.indptr[static_cast<std::size_t>(column) + 1];
  for (std::size_t j = 0; j < static_cast<std::size_t>(rows.p); ++j) {
    out.indptr[j + 1] += out.indptr[j];
  }
  out.indices.resize(nnz);
  out.values.resize(nnz);
  // Next free position of each column, kept apart because indptr itself must keep the starts.
  std::vector<int64_t> next(out.indptr.begin(), out.indptr.end() - 1);
  // Rows in order, so each column's rows come out increasing.
  for (int64_t i = 0; i < rows.n; ++i) {
    for (int64_t k = rows.row_ptr[static_cast<std::size_t>(i)];
         k < rows.row_ptr[static_cast<std::size_t>(i) + 1]; ++k) {
      const auto position = static_cast<std::size_t>(
          next[static_cast<std::size_t>(rows.columns[static_cast<std::size_t>(k)])]++);
      out.indices[position] = i;
      out.values[position] = rows.values[static_cast<std::size_t>(k)];
    }
  }
  out.y = std::move(rows.labels);
  out.label_codings = rows.label_codings;
  // Frees the row-wise arrays here instead of leaving them alive in the caller's variable.
  rows = SparseRows();
  return out;
}

namespace {

std::string_view trimmed(const char* first, const char* last) {
  while (first < last && is_blank(*first)) ++first;
  while (last > first && is_blank(last[-1])) --last;
  return {first, static_cast<std::size_t>(last - first)};
}

// The comma-separated fields of one line, trimmed.
void split_fields(const char* p, const char* stop, std::vector<std::string_view>& fields) {
  fields.clear();
  for (;;) {
    const void* found = std::memchr(p, ',', static_cast<std::size_t>(stop - p));
    const char* comma = found != nullptr ? static_cast<const char*>(found) : stop;
    fields.push_back(trimmed(p, comma));
    // The piece after the last comma is a field even when empty: "a,b," gives three fields and an
    // empty line gives one. Quotes do not protect a comma.
    if (comma == stop) break;
    p = comma + 1;
  }
}

bool blank_line(const char* p, const char* stop) {
  while (p < stop && is_blank(*p)) ++p;
  return p == stop;
}

}  // namespace

// The matrix is sized once from a bound on the rows, filled with that bound as column stride, and
// packed to the true row count at the end.
DenseTable read_csv(const char* begin, const char* end, const std::string& file, bool take_response,
                    const std::string& response, LabelRule rule) {
  DenseTable table;
  // Without this skip the mark would become part of the first column name.
  if (end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) begin += 3;  // UTF-8 mark
  if (begin == end) fail_at(file, 1, "empty file: expected a header line");
  Line current = line_at(begin, end);
  if (blank_line(begin, current.stop)) fail_at(file, 1, "expected a header line of column names");

  std::vector<std::string_view> fields;
  split_fields(begin, current.stop, fields);
  std::vector<std::string> header;
  std::unordered_map<std::string, std::size_t> seen;
  for (std::string_view name : fields) {
    // The length test leaves a lone quote in place for the check below. A quoted name holding a
    // comma was already split, and its halves are refused there for their unpaired quotes.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
    if (name.empty()) fail_at(file, 1, "empty column name in the header");
    if (name.find_first_of("\t\"") != std::string_view::npos) {
      fail_at(file, 1, "column name " + quoted(name) + " contains a tab or a quote");
    }
    // header.size() is the position this name is about to take, so the map leads from names to
    // column indices.
    if (!seen.emplace(std::string(name), header.size()).second) {
      fail_at(file, 1, "duplicate column name " + quoted(name));
    }
    header.emplace_back(name);
  }

  const std::size_t width = header.size();
  // width is one past the last column, so when no response is taken the comparisons below never
  // match.
  std::size_t response_column = width;  // none
  if (take_response) {
    if (response.empty()) {
      response_column = 0;
    } else {
      const auto found = seen.find(response);
      if (found == seen.end()) {
        fail_at(file, 1, "no response column named " + quoted(response));
      }
      response_column = found->second;
    }
  }
  for (std::size_t k = 0; k < width; ++k) {
    if (k != response_column) table.names.push_back(header[k]);
  }
  table.p = static_cast<int64_t>(table.names.size());

  // Rows are bounded by the newlines left; the matrix is filled in place by columns.
  const char* body = current.next;
  // Blank lines count too, so this can exceed the rows: "1,2\n\n3,4" gives 2 newlines plus 1
  // unfinished line, a bound of 3 for 2 rows.
  const std::size_t bound =
      static_cast<std::size_t>(std::count(body, end, '\n')) + (body < end && end[-1] != '\n');
  table.x.resize(bound * static_cast<std::size_t>(table.p));
  if (take_response) table.y.reserve(bound);
  LabelCheck check(rule, file);

  int64_t line = 1;
  std::size_t row = 0;
  const char* p = body;
  while (p < end) {
    ++line;
    current = line_at(p, end);
    if (blank_line(p, current.stop)) {
      p = current.next;
      continue;
    }
    split_fields(p, current.stop, fields);
    // An exact match is required, since header[k] and fields[k] are indexed together and the
    // feature count must stay within the matrix.
    if (fields.size() != width) {
      fail_at(
          file, line,
          "expected " + std::to_string(width) + " fields, found " + std::to_string(fields.size()));
    }
    std::size_t feature = 0;
    for (std::size_t k = 0; k < width; ++k) {
      double value = 0.0;
      if (fields[k].empty()) fail_at(file, line, "empty field in column " + quoted(header[k]));
      if (!parse_double(fields[k], value)) {
        fail_at(
            file, line,
            "column " + quoted(header[k]) + ": " + quoted(fields[k]) + " is not a finite number");
      }
      if (k == response_column) {
        table.y.push_back(check(value, line));
      } else {
        // feature counts columns without the response, so the features after it close up and keep
        // the order of table.names.
        table.x[feature * bound + row] = value;
        ++feature;
      }
    }
    ++row;
    p = current.next;
  }
  if (row == 0) fail_at(file, line + 1, "no data rows after the header");

  // Close the gaps left by blank lines: columns move down to stride n.
  if (row < bound) {
    // Column 0 is already in place. Going upwards, each column moves to or below its old start and
    // cannot overwrite one still to be moved, but it may overlap itself, hence memmove: with bound
    // 3 and 2 rows, column 1 moves from positions 3 and 4 to 2 and 3.
    for (std::size_t j = 1; j < static_cast<std::size_t>(table.p); ++j) {
      std::memmove(&table.x[j * row], &table.x[j * bound], row * sizeof(double));
    }
    // Must follow the moves, since it cuts off the tail where the last columns were.
    table.x.resize(row * static_cast<std::size_t>(table.p));
    table.x.shrink_to_fit();
  }
  table.n = static_cast<int64_t>(row);
  // Zero when no response was taken, because the checker was then never called.
  table.label_codings = check.codings();
  return table;
}

}  // namespace tavrix_cli
