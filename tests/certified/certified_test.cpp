// Accuracy on the linear-regression reference problems: every inner solver's
// coefficients and the model-based standard errors against certified values,
// as the log relative error (digits correct). TAVRIX_LRE_TABLE=1 prints the
// table of digits reached (the README's table), TAVRIX_LRE_TABLE=raw every
// entry to four decimals (for measuring floors).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <iterator>
#include <vector>

#include "certified/certified_data.h"
#include "design/design_matrix.h"
#include "inference/inverse_information.h"
#include "tavrix.h"

namespace certified_test {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxDigits = 15.0;  // the certified values carry 15 digits

struct Solver {
  const char* name;
  int id;  // -1: no Krylov record (spectral default)
  int jacobi;
};

const Solver kSolvers[] = {
    {"spectral", -1, 0}, {"CG", 0, 0},    {"CG+J", 0, 1},    {"CGLS", 1, 0}, {"CGLS+J", 1, 1},
    {"CR", 2, 0},        {"CR+J", 2, 1},  {"LSQR", 3, 0},    {"LSQR+J", 3, 1},
    {"LSMR", 4, 0},      {"LSMR+J", 4, 1}, {"Cholesky", 5, 0}, {"accel", 6, 0},
    {"nystrom", 7, 1}};
constexpr int kNumSolvers = sizeof kSolvers / sizeof kSolvers[0];
constexpr double kFails = -1.0;
constexpr double kNone = -2.0;

// Digits each solver must keep; kFails: the entry point must refuse (the
// design is too ill-conditioned for inference). Floors were measured under two
// OpenBLAS kernel sets, Haswell and Cooperlake (one AMD EPYC; one thread or
// many gave the same digits), and are the smaller of the two rounded down to
// 0.1: they hold for both. Entries the kernels still move by over half a digit:
// the unrefined Jacobi variants on Longley and Wampler, CGLS on Wampler3/4,
// and Filip*'s.
// The spectral default and the accelerated solver refine their steps where
// the Ritz values spread past 1e12 (Longley, Pontius, Filip*, Wampler1-5); the
// Krylov solvers 0-4 where their estimate of cond(A) passes 1e7 (unscaled:
// Longley, Pontius, Filip*, Wampler1-5; with Jacobi: Filip*; CGLS's estimate
// misses Wampler's). Filip*'s spectral fit ends not converged under Haswell.
// Solver 7 (Jacobi-scaled CG with a Nystrom deflation) is not refined: it keeps
// about the digits of CG+J.
struct Floors {
  const char* problem;
  double coef[kNumSolvers];
  double se[kNumSolvers];  // kNone: standard errors certified as 0
};

const Floors kFloors[] = {
    {"Longley",
     {14.6, 14.0, 11.1, 14.5, 11.2, 14.1, 11.4, 14.4, 11.2, 14.2, 11.0, 14.4, 14.5, 10.5},
     {12.6, 12.6, 12.4, 13.4, 12.5, 13.4, 12.7, 13.4, 12.8, 13.4, 12.3, 12.6, 12.6, 12.2}},
    {"Norris",
     {12.0, 13.3, 12.7, 12.7, 12.7, 12.4, 12.7, 12.5, 12.4, 12.5, 12.4, 12.2, 12.0, 12.3},
     {14.0, 14.0, 13.5, 13.5, 13.5, 13.8, 13.5, 14.1, 14.0, 14.1, 14.0, 14.3, 14.2, 13.9}},
    {"Pontius",
     {13.1, 13.1, 13.1, 13.1, 13.1, 13.1, 12.5, 13.1, 12.1, 13.1, 12.4, 12.1, 13.1, 11.4},
     {13.1, 13.1, 13.2, 13.6, 13.1, 13.2, 13.7, 13.2, 13.3, 13.2, 13.5, 13.0, 13.1, 13.2}},
    {"NoInt1",
     {15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0},
     {15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0}},
    {"NoInt2",
     {15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0},
     {15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0}},
    {"Filip*",
     {6.6, 3.2, 6.8, 0.0, 1.5, 0.0, 6.8, 3.2, 6.8, 2.9, 6.8, 5.6, 6.8, 3.0},
     {kFails, kFails, kFails, kFails, kFails, kFails, kFails, kFails, kFails, kFails, kFails,
      kFails, kFails, kFails}},
    {"Wampler1",
     {10.8, 10.8, 7.0, 10.4, 9.0, 10.8, 8.2, 10.8, 8.7, 10.8, 9.0, 10.8, 10.8, 6.5},
     {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
      kNone, kNone, kNone}},
    {"Wampler2",
     {13.4, 13.4, 9.7, 13.0, 12.8, 13.4, 9.7, 13.3, 12.8, 13.3, 12.8, 13.4, 13.4, 10.0},
     {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
      kNone, kNone, kNone}},
    {"Wampler3",
     {10.8, 10.8, 7.0, 7.2, 9.0, 10.8, 8.2, 10.8, 8.6, 10.8, 8.6, 10.8, 10.8, 6.5},
     {13.8, 13.8, 13.9, 14.2, 13.6, 14.8, 14.3, 14.2, 13.9, 14.2, 14.0, 14.2, 13.8, 14.2}},
    {"Wampler4",
     {10.8, 10.8, 7.0, 5.2, 6.7, 10.8, 8.2, 10.7, 7.4, 10.8, 7.4, 10.7, 10.8, 6.5},
     {15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0}},
    {"Wampler5",
     {9.0, 9.1, 5.4, 2.5, 5.6, 9.0, 5.5, 9.0, 5.4, 9.2, 5.4, 9.0, 9.0, 5.4},
     {15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0, 15.0}},
};

// Digits of est that agree with cert; 0 for a non-finite estimate.
double lre(double est, double cert) {
  if (!std::isfinite(est)) return 0.0;
  const double err = std::fabs(est - cert);
  if (err == 0.0) return kMaxDigits;
  const double digits = cert == 0.0 ? -std::log10(err) : -std::log10(err / std::fabs(cert));
  return std::max(0.0, std::min(kMaxDigits, digits));
}

double min_lre(const std::vector<double>& est, const std::vector<double>& cert) {
  double m = kMaxDigits;
  for (std::size_t j = 0; j < cert.size(); ++j) m = std::min(m, lre(est[j], cert[j]));
  return m;
}

// The design columns (without the intercept) as the caller would hold them.
struct Design {
  std::vector<double> values;
  tvx_matrix matrix{};
  explicit Design(const Problem& pb) {
    std::vector<std::vector<double>> cols = pb.columns;
    if (pb.degree > 0) {
      cols.assign(pb.degree, pb.columns[0]);
      for (int k = 1; k < pb.degree; ++k)
        for (int i = 0; i < pb.n; ++i) cols[k][i] = cols[k - 1][i] * pb.columns[0][i];
    }
    for (const auto& c : cols) values.insert(values.end(), c.begin(), c.end());
    matrix.n = pb.n;
    matrix.p = static_cast<std::int64_t>(cols.size());
    matrix.storage = TVX_DENSE;
    matrix.values = values.data();
  }
};

struct Outcome {
  int status = -1;
  tvx_info info{};
  std::vector<double> coef;
  double coef_lre = 0.0;
  int infer_status = -1;
  std::vector<double> se;
  double se_lre = 0.0;
  // The same dispersion with the inverse refined through products with X~.
  std::vector<double> se_design;
  double se_design_lre = 0.0;
};

tvx_options tight_options() {
  tvx_options o;
  tvx_default_options(&o);
  o.gtol = 1e-300;  // only the relative test
  o.relgtol = 1e-15;
  return o;
}

Outcome run(const Problem& pb, const Solver& s) {
  const Design design(pb);
  const tvx_options options = tight_options();
  tvx_krylov_options krylov{s.id, s.jacobi, 1e-15, 0.0};
  tvx_stop_options stop;
  tvx_default_stop_options(&stop);
  const std::size_t P = pb.coef.size();
  Outcome out;
  out.coef.assign(P, kNaN);
  char message[256] = "";
  out.status = tvx_fit_intercept(&design.matrix, pb.y.data(), nullptr, &options, nullptr,
                                 s.id < 0 ? nullptr : &krylov, &stop, out.coef.data(), &out.info,
                                 nullptr, 0, nullptr, message, sizeof message, pb.intercept, 0u);
  if (out.status != 0) return out;
  out.coef_lre = min_lre(out.coef, pb.coef);
  std::vector<double> cov(P * P, kNaN);
  tvx_inference_info inference{};
  out.infer_status = tvx_infer(&design.matrix, pb.y.data(), out.coef.data(), &options, nullptr,
                               pb.intercept, TVX_COV_MODEL, kNaN, cov.data(), &inference,
                               message, sizeof message);
  if (out.infer_status != 0) return out;
  for (std::size_t j = 0; j < P; ++j) out.se.push_back(std::sqrt(cov[j * P + j]));
  out.se_lre = min_lre(out.se, pb.se);
  const tavrix::DesignMatrix X(design.matrix, pb.intercept, false);
  const tavrix::Vector W = tavrix::Vector::Ones(pb.n);
  const tavrix::InverseInformation refined = tavrix::invert_information(X, W);
  for (std::size_t j = 0; j < P; ++j) {
    const auto jj = static_cast<tavrix::Index>(j);
    out.se_design.push_back(std::sqrt(inference.dispersion * refined.inverse(jj, jj)));
  }
  out.se_design_lre = min_lre(out.se_design, pb.se);
  return out;
}

// A data set whose residuals vanish has standard errors certified as 0: no digits to count.
bool has_standard_errors(const Problem& pb) {
  return std::any_of(pb.se.begin(), pb.se.end(), [](double v) { return v != 0.0; });
}

// Every fit once, shared by the tests below.
const std::vector<std::vector<Outcome>>& outcomes() {
  static const std::vector<std::vector<Outcome>> all = [] {
    std::vector<std::vector<Outcome>> table;
    for (const Problem& pb : problems()) {
      std::vector<Outcome> row;
      for (const Solver& s : kSolvers) row.push_back(run(pb, s));
      table.push_back(row);
    }
    return table;
  }();
  return all;
}

std::size_t problem_index(const char* name) {
  const auto& all = problems();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (std::strcmp(all[i].name, name) == 0) return i;
  }
  ADD_FAILURE() << "no problem " << name;
  return 0;
}

int solver_index(const char* name) {
  for (int j = 0; j < kNumSolvers; ++j) {
    if (std::strcmp(kSolvers[j].name, name) == 0) return j;
  }
  ADD_FAILURE() << "no solver " << name;
  return 0;
}

TEST(CertifiedTable, Print) {
  const char* mode = std::getenv("TAVRIX_LRE_TABLE");
  if (mode == nullptr) GTEST_SKIP() << "set TAVRIX_LRE_TABLE=1 (or raw)";
  const auto& table = outcomes();
  if (std::strcmp(mode, "raw") == 0) {
    // problem, solver, coefficient digits, standard-error digits (-1: inference refused)
    for (std::size_t i = 0; i < problems().size(); ++i) {
      for (int j = 0; j < kNumSolvers; ++j) {
        const Outcome& o = table[i][j];
        std::printf("raw %s %s %.4f %.4f\n", problems()[i].name, kSolvers[j].name,
                    o.status == 0 ? o.coef_lre : -1.0, o.infer_status == 0 ? o.se_lre : -1.0);
      }
    }
    return;
  }
  const char* titles[] = {"Coefficients", "Standard errors (tvx_infer)",
                          "Standard errors (inverse refined through X)"};
  for (int part = 0; part < 3; ++part) {
    std::printf("\n%s\n\n| data set | lm |", titles[part]);
    for (const Solver& s : kSolvers) std::printf(" %s |", s.name);
    std::printf("\n|---|---|");
    for (int j = 0; j < kNumSolvers; ++j) std::printf("---|");
    std::printf("\n");
    for (std::size_t i = 0; i < problems().size(); ++i) {
      const Problem& pb = problems()[i];
      if (part >= 1 && !has_standard_errors(pb)) continue;
      std::printf("| %s | %.1f |", pb.name, part == 0 ? pb.lm_coef_lre : pb.lm_se_lre);
      for (int j = 0; j < kNumSolvers; ++j) {
        const Outcome& o = table[i][j];
        const bool ok = part == 0 ? o.status == 0 : o.infer_status == 0;
        const double digits = part == 0 ? o.coef_lre : part == 1 ? o.se_lre : o.se_design_lre;
        if (!ok) {
          std::printf(" fail |");
        } else {
          std::printf(" %.1f%s |", digits,
                      part == 0 && o.info.converged == 0 ? "†" : "");
        }
      }
      std::printf("\n");
    }
  }
  std::printf("\nterminations (problem: code per solver)\n");
  for (std::size_t i = 0; i < problems().size(); ++i) {
    std::printf("%-9s", problems()[i].name);
    for (int j = 0; j < kNumSolvers; ++j) {
      const Outcome& o = table[i][j];
      std::printf(" %s=%d/%d/%lld", kSolvers[j].name, o.info.termination, o.info.converged,
                  static_cast<long long>(o.info.iterations));
    }
    std::printf("\n");
  }
}


TEST(Certified, EverySolverKeepsItsDigits) {
  const auto& table = outcomes();
  ASSERT_EQ(std::size(kFloors), problems().size());
  for (std::size_t i = 0; i < problems().size(); ++i) {
    const Problem& pb = problems()[i];
    const Floors& floors = kFloors[i];
    ASSERT_STREQ(floors.problem, pb.name);
    for (int j = 0; j < kNumSolvers; ++j) {
      SCOPED_TRACE(std::string(pb.name) + " / " + kSolvers[j].name);
      const Outcome& o = table[i][j];
      ASSERT_EQ(o.status, 0);
      EXPECT_GE(o.coef_lre, floors.coef[j]);
      if (floors.se[j] == kNone) continue;
      if (floors.se[j] == kFails) {
        EXPECT_NE(o.infer_status, 0);
      } else {
        ASSERT_EQ(o.infer_status, 0);
        EXPECT_GE(o.se_lre, floors.se[j]);
      }
    }
  }
}

// A fit the direct solver reports as converged has its digits; one without
// them must say it did not converge.
TEST(Certified, ConvergedMeansCorrectForDirect) {
  const auto& table = outcomes();
  for (const char* solver : {"Cholesky"}) {
    const int j = solver_index(solver);
    for (std::size_t i = 0; i < problems().size(); ++i) {
      SCOPED_TRACE(std::string(problems()[i].name) + " / " + solver);
      const Outcome& o = table[i][j];
      if (o.info.converged == 1) {
        EXPECT_GE(o.coef_lre, 5.0);
      } else {
        EXPECT_NE(o.info.termination, TVX_TERM_GRADIENT);
      }
    }
  }
}

// The step rules never report a fit as converged without its digits: a stall
// of the normwise step test while coefficients of size 1e-15 are still wrong
// (Pontius, spectral and accelerated, before their steps were refined), or a
// zero direction from a breakdown (Longley, accelerated, likewise), must end
// as not converged or be carried on to the answer. (The gradient test is the
// caller's tolerance and answers for itself.)
TEST(Certified, StepRulesConvergeOnlyWithTheDigits) {
  const auto& table = outcomes();
  for (std::size_t i = 0; i < problems().size(); ++i) {
    for (int j = 0; j < kNumSolvers; ++j) {
      SCOPED_TRACE(std::string(problems()[i].name) + " / " + kSolvers[j].name);
      const Outcome& o = table[i][j];
      if (o.info.converged == 1 && o.info.termination != TVX_TERM_GRADIENT) {
        EXPECT_GE(o.coef_lre, 5.0);
      }
    }
  }
}

// The refined direct solve, CG, CR, LSQR and LSMR refined against residuals
// formed in long double, and the spectral solves refined where their Ritz
// values spread past what double resolves, match or beat R's QR-based lm
// wherever the normal equations can be factorised at all.
TEST(Certified, RefinedSolvesReachLmDigits) {
  for (const char* solver : {"Cholesky", "CG", "CR", "LSQR", "LSMR", "spectral", "accel"}) {
    const int j = solver_index(solver);
    for (const char* name : {"Longley", "Norris", "Pontius", "NoInt1", "NoInt2", "Wampler1",
                             "Wampler2", "Wampler3", "Wampler4", "Wampler5"}) {
      const std::size_t i = problem_index(name);
      SCOPED_TRACE(std::string(name) + " / " + solver);
      EXPECT_GE(outcomes()[i][j].coef_lre, problems()[i].lm_coef_lre - 0.2);
      EXPECT_EQ(outcomes()[i][j].info.converged, 1);
    }
  }
}

// The refinement's own products (CSC columns, the ridge rows of A, the ridge
// term of the spectral residual) against the dense fit: the same Longley and
// Wampler4 designs stored as CSC, without and with a ridge, through CG, CR,
// CGLS, LSQR, LSMR and the two spectral solves, each against the refined direct
// solve of the same problem (at ridge 0 the certified values).
TEST(Certified, RefinementOnSparseStorageAndRidgeRows) {
  struct Case {
    const char* problem;
    double ridge;
    double digits;  // measured less about a digit
    bool cgls;      // CGLS's condition estimate misses Wampler4's: it is not refined there
  };
  const Case cases[] = {{"Longley", 0.0, 12.5, true},
                        {"Longley", 1e-6, 11.0, true},
                        {"Wampler4", 0.0, 9.5, false},
                        {"Wampler4", 1e-6, 9.0, false}};
  for (const Case& c : cases) {
    const Problem& pb = problems()[problem_index(c.problem)];
    const Design dense(pb);
    const std::int64_t n = pb.n;
    const std::int64_t p = dense.matrix.p;
    std::vector<std::int64_t> indptr(p + 1), indices(n * p);
    for (std::int64_t j = 0; j <= p; ++j) indptr[j] = j * n;
    for (std::int64_t k = 0; k < n * p; ++k) indices[k] = k % n;
    tvx_matrix csc = dense.matrix;
    csc.storage = TVX_CSC;
    csc.nnz = n * p;
    csc.indptr = indptr.data();
    csc.indices = indices.data();
    tvx_options options = tight_options();
    options.ridge = c.ridge;
    tvx_stop_options stop;
    tvx_default_stop_options(&stop);
    const std::size_t P = pb.coef.size();
    // solver -1: the spectral default (no Krylov record).
    auto fit = [&](const tvx_matrix& X, int solver, std::vector<double>& coef) {
      tvx_krylov_options krylov{solver, 0, 1e-15, 0.0};
      tvx_info info{};
      char message[256] = "";
      coef.assign(P, kNaN);
      const int status = tvx_fit_intercept(&X, pb.y.data(), nullptr, &options, nullptr,
                                           solver < 0 ? nullptr : &krylov, &stop, coef.data(),
                                           &info, nullptr, 0, nullptr, message, sizeof message,
                                           pb.intercept, 0u);
      EXPECT_EQ(status, 0) << message;
      EXPECT_EQ(info.converged, 1);
    };
    std::vector<double> reference = pb.coef;
    if (c.ridge > 0.0) fit(dense.matrix, TVX_SOLVER_CHOLESKY, reference);
    for (int solver : {int{TVX_SOLVER_CG}, int{TVX_SOLVER_CR}, int{TVX_SOLVER_CGLS},
                       int{TVX_SOLVER_LSQR}, int{TVX_SOLVER_LSMR}, -1,
                       int{TVX_SOLVER_ACCELERATED}}) {
      if (solver == TVX_SOLVER_CGLS && !c.cgls) continue;
      for (const tvx_matrix* X : {&dense.matrix, static_cast<const tvx_matrix*>(&csc)}) {
        SCOPED_TRACE(std::string(c.problem) + " ridge " + std::to_string(c.ridge) + " solver " +
                     std::to_string(solver) + (X->storage == TVX_CSC ? " CSC" : " dense"));
        std::vector<double> coef;
        fit(*X, solver, coef);
        EXPECT_GE(min_lre(coef, reference), c.digits);
      }
    }
  }
}

// With the inverse refined through X~, the standard errors of an accurate fit
// (>= 11 digits) are within 2 digits of lm's, whatever solver produced it.
TEST(Certified, DesignRefinedStandardErrorsNearLm) {
  for (std::size_t i = 0; i < problems().size(); ++i) {
    const Problem& pb = problems()[i];
    if (!has_standard_errors(pb)) continue;
    for (int j = 0; j < kNumSolvers; ++j) {
      const Outcome& o = outcomes()[i][j];
      if (o.infer_status != 0 || o.coef_lre < 11.0) continue;
      SCOPED_TRACE(std::string(pb.name) + " / " + kSolvers[j].name);
      EXPECT_GE(o.se_design_lre, std::min(pb.lm_se_lre, 14.0) - 2.0);
      // Never worse than the inverse refined against the Gram matrix alone.
      EXPECT_GE(o.se_design_lre, o.se_lre - 0.5);
    }
  }
}

TEST(Certified, RepeatedFitsAreBitIdentical) {
  for (const char* name : {"Longley", "Wampler4"}) {
    for (const char* solver : {"Cholesky", "CG", "CR", "LSQR", "spectral", "accel"}) {
      SCOPED_TRACE(std::string(name) + " / " + solver);
      const Outcome& first = outcomes()[problem_index(name)][solver_index(solver)];
      const Outcome again = run(problems()[problem_index(name)], kSolvers[solver_index(solver)]);
      ASSERT_EQ(again.coef.size(), first.coef.size());
      EXPECT_EQ(std::memcmp(again.coef.data(), first.coef.data(),
                            first.coef.size() * sizeof(double)),
                0);
      ASSERT_EQ(again.se.size(), first.se.size());
      EXPECT_EQ(std::memcmp(again.se.data(), first.se.data(), first.se.size() * sizeof(double)),
                0);
    }
  }
}

// The symmetric Pascal matrix P = L L' (L the binomial triangle) has the
// integer inverse L^-T L^-1 with (L^-1)(i, j) = (-1)^(i-j) C(i, j): an exact
// reference for an ill-conditioned information matrix.
TEST(InverseInformation, PascalInverseToFullPrecision) {
  for (int k : {6, 8, 9}) {
    SCOPED_TRACE(k);
    std::vector<std::vector<long long>> C(2 * k, std::vector<long long>(2 * k, 0));
    for (int a = 0; a < 2 * k; ++a) {
      C[a][0] = 1;
      for (int b = 1; b <= a; ++b) C[a][b] = C[a - 1][b - 1] + (b < a ? C[a - 1][b] : 0);
    }
    tavrix::Matrix P(k, k);
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j) P(i, j) = static_cast<double>(C[i + j][i]);
    const tavrix::InverseInformation inv = tavrix::invert_information(P);
    double largest = 0.0;
    for (int i = 0; i < k * k; ++i) largest = std::max(largest, std::fabs(inv.inverse(i)));
    for (int i = 0; i < k; ++i) {
      for (int j = 0; j < k; ++j) {
        long long exact = 0;  // sum over m of Linv(m, i) Linv(m, j)
        for (int m = std::max(i, j); m < k; ++m) {
          const long long sign = ((m - i) + (m - j)) % 2 == 0 ? 1 : -1;
          exact += sign * C[m][i] * C[m][j];
        }
        // Normwise a few roundings; the unrefined inverse is off by cond * 1e-16.
        EXPECT_LE(std::fabs(inv.inverse(i, j) - static_cast<double>(exact)), 1e-13 * largest)
            << i << "," << j << " rcond " << inv.rcond;
      }
    }
  }
}

}  // namespace
}  // namespace certified_test
