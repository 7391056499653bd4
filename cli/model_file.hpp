// The model file tavrix-train writes and tavrix-predict reads: "key: value"
// header lines, a blank line, then one "name<TAB>coefficient" line per
// coefficient, "(Intercept)" first when fitted.
#ifndef TAVRIX_CLI_MODEL_FILE_HPP
#define TAVRIX_CLI_MODEL_FILE_HPP

#include <cstdint>
#include <string>
#include <vector>

#include "common.hpp"

namespace tavrix_cli {

inline constexpr const char* kModelFormat = "tavrix-model 1";
inline constexpr const char* kInterceptName = "(Intercept)";

struct Model {
  int32_t family = TVX_GAUSSIAN;
  tvx_family_options parameters{};  // the values the family reads are written
  double ridge = 0.0;
  bool intercept = true;
  DataFormat data = DataFormat::svmlight;  // features named by index or by column
  int64_t observations = 0;
  std::string solver;        // as asked: a solver name or auto
  std::string inner_solver;  // the one used
  tvx_info info{};
  std::vector<std::string> names;    // one per feature (intercept excluded)
  std::vector<double> coefficients;  // intercept first when fitted, then one per feature
};

std::string format_model(const Model& model);

// Parses a model file; problems are reported as "FILE:LINE: what".
Model parse_model(const char* begin, const char* end, const std::string& file);

const char* termination_name(int32_t code);

}  // namespace tavrix_cli

#endif  // TAVRIX_CLI_MODEL_FILE_HPP
