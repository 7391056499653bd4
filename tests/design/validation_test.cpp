// Descriptor validation: every rejection message, the order in which checks
// win over each other, and the fields of an accepted DesignMatrix.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "design/design_matrix.h"

namespace {

using tavrix::DesignMatrix;
using tavrix::Index;

// Feeds a table of tvx_matrix descriptors to the DesignMatrix constructor and checks either the
// exact std::invalid_argument message or the fields of the object built. Shared arrays hold a
// valid 3 x 2 CSC matrix and variants of it, small builders combine them into descriptors, and a
// single loop runs the cases. Rows that carry two faults at once pin down which check comes first,
// so reordering the constructor's checks can fail here even when each message stays the same.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
// 2^60 doubles take 2^63 bytes, one more than the largest signed 64-bit value, so this is the
// first element count to be refused.
constexpr Index k2to60 = Index{1} << 60;

// Full texts, compared for equality, so a change of wording in the constructor has to be repeated
// here.
const char* const kSize = "require n > 0 and at least one parameter";
const char* const kStorage = "unknown matrix storage";
const char* const kOverflow = "matrix dimensions overflow address space";
const char* const kDenseMissing = "missing dense values";
const char* const kFinite = "X must be finite";
const char* const kMetadata = "invalid CSC metadata";
const char* const kCscMissing = "missing CSC arrays";
const char* const kSpan = "CSC indptr must span [0, nnz]";
const char* const kIndptr = "invalid CSC indptr";
const char* const kRows = "CSC rows must be sorted, unique, zero-based and in range";

// A pointer that must never be dereferenced: any read of it crashes the test.
const double* const kPoison = reinterpret_cast<const double*>(std::uintptr_t{8});

// Small arrays shared by the cases below.
const double kDense2x2[] = {1.0, 2.0, 3.0, 4.0};
// All four values are finite and must pass, although doubling kMax would already give infinity;
// both signs of zero are covered too.
const double kDenseExtremes[] = {kMax, -kMax, 0.0, -0.0};
const double kDenseNaNFirst[] = {kNaN, 1.0, 2.0, 3.0};
// The fault is in the last place, so the scan has to reach the end.
const double kDenseInfLast[] = {1.0, 2.0, 3.0, -kInf};
const double kDensePosInf[] = {1.0, kInf, 3.0, 4.0};

// 3 x 2 CSC: column 0 rows {0, 2}, column 1 row {1}.
const std::int64_t kPtr3[] = {0, 2, 3};
// The row index drops from 2 to 1 where column 1 begins, which is valid because order is only
// required within a column.
const std::int64_t kRows3[] = {0, 2, 1};
const double kVals3[] = {1.0, 2.0, 3.0};
const double kVals3Zero[] = {1.0, 0.0, 3.0};
const double kVals3NaNCol1[] = {1.0, 2.0, kNaN};
const double kVals3InfCol0[] = {kInf, 2.0, 3.0};
const double kVals3NaNLast0[] = {1.0, kNaN, 3.0};
const std::int64_t kRowsDup[] = {1, 1, 0};
const std::int64_t kRowsDesc[] = {2, 0, 1};
const std::int64_t kRowsEqN[] = {0, 3, 1};
const std::int64_t kRowsNeg[] = {-1, 0, 1};
// The bad row is in column 1, so it can be paired with a fault in column 0 or with a NaN in the
// same entry.
const std::int64_t kRowsCol1EqN[] = {0, 2, 3};
const std::int64_t kRowsLastBad[] = {0, 1, -2};
// Column pointers for matrices with nothing stored: p + 1 zeros are needed, so three serve p = 2
// and also p = 1, where the last is spare.
const std::int64_t kZeros3[] = {0, 0, 0};
const std::int64_t kZeros4[] = {0, 0, 0, 0};
const std::int64_t kZero1[] = {0};
const std::int64_t kPtrStartOne[] = {1, 2, 3};
const std::int64_t kPtrEndShort[] = {0, 2, 2};
// Both ends are right, 0 and 3, so the span check passes and the 4 in the middle must be caught
// when the columns are walked.
const std::int64_t kPtrMiddleHigh[] = {0, 4, 3};
const std::int64_t kPtrMiddleLow4[] = {0, 2, 1, 3};  // column 1 ends before it starts
const std::int64_t kPtrNegativeMiddle[] = {0, -1, 3};
// Column 0 of the three-column cases gets rows {0, 2}, which are valid, so no row error hides the
// pointer fault of column 1.
const std::int64_t kRows4[] = {0, 2, 1, 2};

tvx_matrix dense(Index n, Index p, const double* values) {
  tvx_matrix m{};
  m.n = n;
  m.p = p;
  m.storage = TVX_DENSE;
  m.values = values;
  return m;
}

tvx_matrix csc(Index n, Index p, Index nnz, const std::int64_t* indptr,
               const std::int64_t* indices, const double* values) {
  tvx_matrix m{};
  m.n = n;
  m.p = p;
  m.nnz = nnz;
  m.storage = TVX_CSC;
  m.values = values;
  m.indptr = indptr;
  m.indices = indices;
  return m;
}

tvx_matrix with_storage(tvx_matrix m, std::int32_t storage) {
  m.storage = storage;
  return m;
}

tvx_matrix dense_ignoring_csc_fields() {
  tvx_matrix m = dense(2, 2, kDense2x2);
  // A negative nnz is refused for CSC, and the two pointers cannot be read, so acceptance shows
  // that dense validation leaves these fields alone.
  m.nnz = -7;
  m.indptr = reinterpret_cast<const std::int64_t*>(kPoison);
  m.indices = reinterpret_cast<const std::int64_t*>(kPoison);
  return m;
}

// One descriptor with its constructor flags and the outcome. When message is set, the loop does
// not look at the last two fields.
struct Case {
  const char* name;
  tvx_matrix matrix;
  bool intercept;
  bool penalize_intercept;
  const char* message;  // nullptr: the descriptor is valid
  Index num_parameters;
  // True only for an intercept with penalize_intercept false; without an intercept the penalty
  // flag changes nothing here.
  bool intercept_unpenalized;
};

TEST(DesignValidation, MessagesAndPrecedence) {
  // The rows fix the order of checks: sizes, storage kind, address space, then arrays. The limit
  // is n * max(p, 1) < 2^60 with p as passed: for p = 3, n = 384307168202282325 gives 2^60 - 1 and
  // passes, one more fails, and an intercept does not count, so n = 2^59 + 1 with p = 1 is
  // accepted. In CSC, missing arrays and the pointer span come first; then each column in turn has
  // its pointers checked before its entries, and each entry its row before its value.
  const std::vector<Case> cases = {
      // Sizes come first, whatever else is wrong.
      {"n zero", dense(0, 2, kDense2x2), false, false, kSize, 0, false},
      {"n negative csc", csc(-3, 2, 3, kPtr3, kRows3, kVals3), true, false, kSize, 0, false},
      {"n zero beats bad storage", with_storage(dense(0, 1, nullptr), 2), false, false, kSize, 0,
       false},
      {"p zero without intercept", dense(3, 0, nullptr), false, false, kSize, 0, false},
      {"p negative with intercept", dense(3, -1, nullptr), true, false, kSize, 0, false},
      {"p zero with intercept, null values", dense(3, 0, nullptr), true, false, nullptr, 1, true},
      // Storage kind, read as unsigned, before the overflow check.
      {"storage 2", with_storage(dense(2, 2, kDense2x2), 2), false, false, kStorage, 0, false},
      {"storage negative", with_storage(dense(2, 2, kDense2x2), -1), false, false, kStorage, 0,
       false},
      {"storage beats overflow", with_storage(dense(k2to60, 1, nullptr), 2), false, false,
       kStorage, 0, false},
      // Address-space limit from the raw p, before any pointer is read.
      {"overflow dense", dense(k2to60, 1, kPoison), false, false, kOverflow, 0, false},
      {"overflow beats missing values", dense(k2to60, 1, nullptr), false, false, kOverflow, 0,
       false},
      {"overflow uses raw p with intercept", dense(k2to60, 1, kPoison), true, false, kOverflow, 0,
       false},
      {"overflow p zero intercept", dense(k2to60, 0, nullptr), true, false, kOverflow, 0, false},
      {"largest n for p one", csc(k2to60 - 1, 1, 0, kZeros3, nullptr, nullptr), false, false,
       nullptr, 1, false},
      {"largest n for p zero", dense(k2to60 - 1, 0, nullptr), true, false, nullptr, 1, true},
      {"largest n for p three", csc(384307168202282325, 3, 0, kZeros4, nullptr, nullptr), false,
       false, nullptr, 3, false},
      {"limit from raw p, not num_parameters", csc(k2to60 / 2 + 1, 1, 0, kZeros3, nullptr,
                                                   nullptr),
       true, false, nullptr, 2, true},
      {"one past largest n for p three", csc(384307168202282326, 3, 0, nullptr, nullptr, nullptr),
       false, false, kOverflow, 0, false},
      // Dense storage.
      {"dense values missing", dense(2, 2, nullptr), false, false, kDenseMissing, 0, false},
      {"dense NaN first", dense(2, 2, kDenseNaNFirst), false, false, kFinite, 0, false},
      {"dense -inf last", dense(2, 2, kDenseInfLast), true, false, kFinite, 0, false},
      {"dense +inf", dense(2, 2, kDensePosInf), false, false, kFinite, 0, false},
      {"dense largest magnitudes accepted", dense(2, 2, kDenseExtremes), false, false, nullptr, 2,
       false},
      {"dense ignores csc fields", dense_ignoring_csc_fields(), false, false, nullptr, 2, false},
      // CSC metadata and arrays.
      {"csc nnz negative", csc(3, 2, -1, kPtr3, kRows3, kVals3), false, false, kMetadata, 0,
       false},
      {"csc nnz negative beats missing arrays", csc(3, 2, -1, kPtr3, nullptr, nullptr), false,
       false, kMetadata, 0, false},
      {"csc indptr missing", csc(3, 2, 3, nullptr, kRows3, kVals3), false, false, kMetadata, 0,
       false},
      {"csc values missing", csc(3, 2, 3, kPtr3, kRows3, nullptr), false, false, kCscMissing, 0,
       false},
      {"csc indices missing", csc(3, 2, 3, kPtr3, nullptr, kVals3), false, false, kCscMissing, 0,
       false},
      {"csc empty with null arrays", csc(3, 2, 0, kZeros3, nullptr, nullptr), false, false,
       nullptr, 2, false},
      {"csc p zero with intercept", csc(3, 0, 0, kZero1, nullptr, nullptr), true, false, nullptr,
       1, true},
      // Column pointers.
      {"csc indptr starts at one", csc(3, 2, 3, kPtrStartOne, kRows3, kVals3), false, false,
       kSpan, 0, false},
      {"csc indptr ends short", csc(3, 2, 3, kPtrEndShort, kRows3, kVals3), false, false, kSpan,
       0, false},
      {"csc middle pointer above nnz", csc(3, 2, 3, kPtrMiddleHigh, kRows3, kVals3), false,
       false, kIndptr, 0, false},
      {"csc middle pointer below predecessor", csc(3, 3, 3, kPtrMiddleLow4, kRows4, kVals3),
       false, false, kIndptr, 0, false},
      {"csc negative middle pointer", csc(3, 2, 3, kPtrNegativeMiddle, kRows3, kVals3), false,
       false, kIndptr, 0, false},
      // Row indices.
      {"csc duplicate row", csc(3, 2, 3, kPtr3, kRowsDup, kVals3), false, false, kRows, 0, false},
      {"csc decreasing rows", csc(3, 2, 3, kPtr3, kRowsDesc, kVals3), false, false, kRows, 0,
       false},
      {"csc row equal to n", csc(3, 2, 3, kPtr3, kRowsEqN, kVals3), false, false, kRows, 0,
       false},
      {"csc negative row", csc(3, 2, 3, kPtr3, kRowsNeg, kVals3), false, false, kRows, 0, false},
      {"csc row -2 in last column", csc(3, 2, 3, kPtr3, kRowsLastBad, kVals3), false, false,
       kRows, 0, false},
      {"csc rows restart in each column", csc(3, 2, 3, kPtr3, kRows3, kVals3), false, false,
       nullptr, 2, false},
      // Finiteness, and which of two faults is reported.
      {"csc NaN", csc(3, 2, 3, kPtr3, kRows3, kVals3NaNCol1), false, false, kFinite, 0, false},
      {"csc inf", csc(3, 2, 3, kPtr3, kRows3, kVals3InfCol0), false, false, kFinite, 0, false},
      {"csc row error beats NaN of the same entry", csc(3, 2, 3, kPtr3, kRowsCol1EqN,
                                                        kVals3NaNCol1),
       false, false, kRows, 0, false},
      {"csc NaN in earlier column beats later bad row", csc(3, 2, 3, kPtr3, kRowsCol1EqN,
                                                            kVals3InfCol0),
       false, false, kFinite, 0, false},
      {"csc bad row in earlier column beats later NaN", csc(3, 2, 3, kPtr3, kRowsEqN,
                                                            kVals3NaNCol1),
       false, false, kRows, 0, false},
      {"csc NaN before bad row in one column", csc(3, 2, 3, kPtr3, kRowsEqN, kVals3InfCol0),
       false, false, kFinite, 0, false},
      {"csc bad row in earlier column beats later bad indptr",
       csc(3, 3, 3, kPtrMiddleLow4, kRowsNeg, kVals3), false, false, kRows, 0, false},
      {"csc NaN in column 0 beats bad pointer of column 1",
       csc(3, 3, 3, kPtrMiddleLow4, kRows4, kVals3NaNLast0), false, false, kFinite, 0, false},
      {"csc explicit zero accepted", csc(3, 2, 3, kPtr3, kRows3, kVals3Zero), true, true,
       nullptr, 3, false},
      // Intercept flags.
      {"penalize without intercept", dense(2, 2, kDense2x2), false, true, nullptr, 2, false},
      {"intercept penalized", dense(2, 2, kDense2x2), true, true, nullptr, 3, false},
      {"intercept unpenalized", dense(2, 2, kDense2x2), true, false, nullptr, 3, true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.message != nullptr) {
      try {
        // The constructor's throw is what is tested, so X is not used. ADD_FAILURE below is
        // reached only if nothing was thrown, and it does not end the loop.
        DesignMatrix X(c.matrix, c.intercept, c.penalize_intercept);
        ADD_FAILURE() << "accepted, expected \"" << c.message << "\"";
      } catch (const std::invalid_argument& e) {
        // The std::string on the left makes this a comparison of text, not of two char pointers.
        EXPECT_EQ(std::string(e.what()), c.message);
      } catch (...) {
        // Catching the rest keeps an unexpected exception type from ending the test before the
        // other cases have run.
        ADD_FAILURE() << "threw something other than std::invalid_argument";
      }
      continue;
    }
    try {
      const DesignMatrix X(c.matrix, c.intercept, c.penalize_intercept);
      EXPECT_EQ(X.num_parameters, c.num_parameters);
      EXPECT_EQ(X.intercept, c.intercept);
      EXPECT_EQ(X.intercept_unpenalized, c.intercept_unpenalized);
      // The same flag as a count, 1 or 0.
      EXPECT_EQ(X.unpenalized(), c.intercept_unpenalized ? 1 : 0);
      // The view borrows the caller's arrays rather than copying them.
      EXPECT_EQ(X.n, c.matrix.n);
      EXPECT_EQ(X.p(), c.matrix.p);
      // Passed through even where unused: the dense case with nnz = -7 expects -7 here and its
      // unreadable pointers below.
      EXPECT_EQ(X.nnz, c.matrix.nnz);
      EXPECT_EQ(X.storage, c.matrix.storage);
      // EXPECT_EQ on these pointers compares addresses, so a copy with equal contents would fail.
      EXPECT_EQ(X.values, c.matrix.values);
      EXPECT_EQ(X.indptr, c.matrix.indptr);
      EXPECT_EQ(X.indices, c.matrix.indices);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "rejected a valid descriptor: " << e.what();
    }
  }
}

}  // namespace
