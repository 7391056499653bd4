// The readers on their own: layouts of well-formed text against the expected
// arrays, written out by hand.
#include "readers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavrix_cli::LabelRule;

// Passes the text as a pair of pointers, so its end is set by the second pointer and not by a
// final newline. "t.svm" is only the name handed to the reader; no such file is opened.
tavrix_cli::SparseRows svmlight(const std::string& text, LabelRule rule) {
  return tavrix_cli::read_svmlight(text.data(), text.data() + text.size(), "t.svm", rule);
}

TEST(SvmlightReader, ReadsCommentsBlankLinesCarriageReturnsAndSigns) {
  const std::string text =
      "# header comment\n"
      "+1 1:0.5 3:-2e-3\t7:+4 # trailing comment\r\n"
      "\n"
      "-1\r\n"
      "  +1   2:1.25e2   \n"
      "-1 7:.5";  // no final newline
  // Comment and blank lines make no row, so four remain. The binary rule turns -1 into 0, and p is
  // the largest index seen. The second row has a label only, hence the repeated 3 in row_ptr.
  tavrix_cli::SparseRows rows = svmlight(text, LabelRule::binary);
  EXPECT_EQ(rows.n, 4);
  EXPECT_EQ(rows.p, 7);
  EXPECT_EQ(rows.labels, (std::vector<double>{1, 0, 1, 0}));
  EXPECT_EQ(rows.row_ptr, (std::vector<int64_t>{0, 3, 3, 4, 5}));
  EXPECT_EQ(rows.columns, (std::vector<int64_t>{0, 2, 6, 1, 6}));
  EXPECT_EQ(rows.values, (std::vector<double>{0.5, -2e-3, 4, 125, 0.5}));

  // By columns: rows increasing within each column, empty columns kept.
  const tavrix_cli::SparseColumns columns = tavrix_cli::to_columns(std::move(rows));
  // The repeated 3 marks the empty columns 3 to 5. Column 6 owns entries 3 and 4, which are 4 from
  // row 0 and 0.5 from row 3.
  EXPECT_EQ(columns.indptr, (std::vector<int64_t>{0, 1, 2, 3, 3, 3, 3, 5}));
  EXPECT_EQ(columns.indices, (std::vector<int64_t>{0, 2, 0, 0, 3}));
  EXPECT_EQ(columns.values, (std::vector<double>{0.5, 125, -2e-3, 4, 0.5}));
  EXPECT_EQ(columns.y, (std::vector<double>{1, 0, 1, 0}));
}

TEST(SvmlightReader, KeepsResponsesOfOtherFamilies) {
  // Under the any rule labels pass through unchanged, including a negative and a fractional one.
  const tavrix_cli::SparseRows rows = svmlight("2.5 1:1\n-3 2:1\n0 1:1\n", LabelRule::any);
  EXPECT_EQ(rows.labels, (std::vector<double>{2.5, -3, 0}));
}

TEST(CsvReader, FillsColumnsAndSkipsBlankLines) {
  const std::string text =
      "\xEF\xBB\xBF"
      "a, \"y\" ,b\r\n1,2,3\n\n  4 ,5, 6 \r\n7,-8,9e1\n\n";
  // The header starts with a byte order mark and has a quoted, padded name, yet "y" must still
  // match as the response.
  const tavrix_cli::DenseTable table = tavrix_cli::read_csv(text.data(), text.data() + text.size(),
                                                            "t.csv", true, "y", LabelRule::any);
  EXPECT_EQ(table.n, 3);
  EXPECT_EQ(table.p, 2);
  EXPECT_EQ(table.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(table.x, (std::vector<double>{1, 4, 7, 3, 6, 90}));  // column-major
  EXPECT_EQ(table.y, (std::vector<double>{2, 5, -8}));

  // Without a response every column is a feature.
  const tavrix_cli::DenseTable all = tavrix_cli::read_csv(text.data(), text.data() + text.size(),
                                                          "t.csv", false, "", LabelRule::any);
  EXPECT_EQ(all.names, (std::vector<std::string>{"a", "y", "b"}));
  EXPECT_EQ(all.x, (std::vector<double>{1, 4, 7, 2, 5, -8, 3, 6, 90}));
  EXPECT_TRUE(all.y.empty());
}

}  // namespace
