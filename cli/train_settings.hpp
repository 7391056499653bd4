// The command line of tavrix-train, shared with tavrix-train-mpi: data and
// model paths, family and its parameters, the option record and the solver.
#pragma once

#include <string>

#include "common.hpp"
#include "model_file.hpp"
#include "tavrix.h"

namespace tavrix_cli {

// Solver codes besides the Krylov solver ids.
inline constexpr int32_t kAutoSolver = -2;
inline constexpr int32_t kSpectralSolver = -1;

struct TrainSettings {
  bool help = false;  // --help: nothing else is read
  std::string data_path;
  std::string model_path;
  bool verbose = false;
  bool csv = false;
  Model model;  // data format, intercept, family, parameters, ridge, solver name
  tvx_options options{};
  int32_t solver_code = kAutoSolver;
  std::string response;  // CSV response column; empty: the first
};

// Reads and checks the command line; throws UsageFailure on a bad one.
TrainSettings read_train_settings(int argc, char** argv);

// The Krylov record of a named solver with the R package's defaults.
tvx_krylov_options krylov_record(int32_t code);

// The name of the inner solver a fit runs with this record (null: spectral).
const char* inner_solver_name(const tvx_krylov_options* krylov);

}  // namespace tavrix_cli
