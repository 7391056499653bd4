/*
 * Turns a model into text and back. format_model writes the header keys, a blank line and one
 * tab-separated line per coefficient; parse_model walks the same layout with a line cursor,
 * gathers the whole header into a map and only then interprets it, so header keys may come in any
 * order while the coefficient lines may not. Names and coefficients are tied by position alone, an
 * intercept shifting the coefficients by one. Ridge, observation count, solver names and fit
 * results are written but not read back, so a parsed model holds their defaults.
 */
#include "model_file.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

namespace tavrix_cli {

const char* termination_name(int32_t code) {
  static const char* const names[] = {"gradient",        "maxiter",         "line_search_failed",
                                      "inner_breakdown", "negligible_step", "stalled_step"};
  // The bound 5 is the last index of the table, so a new name needs both changed; codes such as -1
  // or 6 give "unknown".
  return code >= 0 && code <= 5 ? names[code] : "unknown";
}

// Needs one coefficient per name, plus a leading one when the intercept flag is set, because the
// coefficients are indexed in that order without a check.
std::string format_model(const Model& model) {
  std::string out;
  auto key = [&](const char* name, const std::string& value) {
    out += name;
    out += ": ";
    out += value;
    out += '\n';
  };
  auto number = [](double value) {
    std::string text;
    append_double(text, value);
    return text;
  };
  key("format", kModelFormat);
  key("family", family_name(model.family));
  key("family-id", std::to_string(model.family));
  key("link", family_link(model.family));
  // parse_model asks family_reads for the same list and fails on a missing key, so what is written
  // here and what is demanded there stay in step.
  for (const std::string& parameter : family_reads(model.family)) {
    key(parameter.c_str(), number(family_parameter(model.parameters, parameter)));
  }
  key("ridge", number(model.ridge));
  key("intercept", model.intercept ? "1" : "0");
  key("data-format", data_format_name(model.data));
  key("features", std::to_string(model.names.size()));
  key("observations", std::to_string(model.observations));
  key("solver", model.solver);
  key("inner-solver", model.inner_solver);
  key("termination", termination_name(model.info.termination));
  key("converged", model.info.converged ? "1" : "0");
  key("iterations", std::to_string(model.info.iterations));
  key("inner-iterations", std::to_string(model.info.inner_iterations));
  key("loss", number(model.info.loss));
  key("gradient-norm", number(model.info.gradnorm));
  // This empty line is what ends the header for parse_model; without it the first coefficient line
  // would be taken for a header line.
  out += '\n';

  std::size_t k = 0;
  if (model.intercept) {
    out += kInterceptName;
    out += '\t';
    append_double(out, model.coefficients[k++]);
    out += '\n';
  }
  for (const std::string& name : model.names) {
    out += name;
    out += '\t';
    append_double(out, model.coefficients[k++]);
    out += '\n';
  }
  return out;
}

namespace {

// Steps through the text line by line without copying: the views it hands out point into the
// caller's buffer. The line count is 0 before the first call and then the 1-based number of the
// line last returned.
struct Cursor {
  const char* p;
  const char* end;
  int64_t line = 0;

  bool next(std::string_view& text) {
    // A final newline does not produce an extra empty line: "a\n" yields one line and "a\n\n"
    // yields two.
    if (p >= end) return false;
    ++line;
    const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* eol = found != nullptr ? static_cast<const char*>(found) : end;
    const char* stop = eol;
    if (stop > p && stop[-1] == '\r') --stop;
    text = std::string_view(p, static_cast<std::size_t>(stop - p));
    p = eol < end ? eol + 1 : end;
    return true;
  }
};

}  // namespace

Model parse_model(const char* begin, const char* end, const std::string& file) {
  Cursor cursor{begin, end};
  std::string_view text;
  // The whole line is compared, not a prefix, so a format line with anything after the expected
  // text is refused. An empty file ends up here too.
  if (!cursor.next(text) || text != std::string("format: ") + kModelFormat) {
    fail_at(file, 1, std::string("not a model file (expected 'format: ") + kModelFormat + "')");
  }

  // Header keys with the line each came from; unknown keys are left for later versions.
  std::map<std::string, std::pair<std::string, int64_t>> header;
  for (;;) {
    if (!cursor.next(text)) fail_at(file, cursor.line + 1, "missing blank line after the header");
    if (text.empty()) break;
    // Only the first ": " splits the line, so a value may itself contain that pair of characters.
    const std::size_t colon = text.find(": ");
    if (colon == std::string_view::npos || colon == 0) {
      fail_at(file, cursor.line, "expected 'key: value', found '" + excerpt(text) + "'");
    }
    // A repeated key overwrites the earlier one, so its last value and line number count.
    header[std::string(text.substr(0, colon))] = {std::string(text.substr(colon + 2)), cursor.line};
  }
  const int64_t header_end = cursor.line;
  // Finds a header entry or fails at the blank line that closed the header, since an absent key
  // has no line of its own.
  auto value_of = [&](const char* key) -> const std::pair<std::string, int64_t>& {
    const auto found = header.find(key);
    if (found == header.end())
      fail_at(file, header_end, std::string("missing header key '") + key + "'");
    return found->second;
  };
  // Both limits are inclusive; unparsable and out-of-range values give the same message, at the
  // line the key came from.
  auto integer_of = [&](const char* key, int64_t low, int64_t high) {
    const auto& [value, line] = value_of(key);
    int64_t parsed = 0;
    if (!parse_int64(value, parsed) || parsed < low || parsed > high) {
      fail_at(file, line, std::string("bad value of '") + key + "': '" + excerpt(value) + "'");
    }
    return parsed;
  };

  Model model;
  // Defaults go in first because only the parameters this family reads are overwritten below.
  tvx_default_family_options(&model.parameters);
  model.family = static_cast<int32_t>(integer_of("family-id", 0, TVX_TWEEDIE));
  {
    const auto& [name, line] = value_of("family");
    // The id selects the family and the name is a cross-check, so editing just one of the two in a
    // file is reported.
    if (name != family_name(model.family)) {
      fail_at(file, line, "family '" + excerpt(name) + "' does not match family-id");
    }
  }
  for (const std::string& parameter : family_reads(model.family)) {
    const auto& [value, line] = value_of(parameter.c_str());
    if (!parse_double(value, family_parameter(model.parameters, parameter))) {
      fail_at(file, line, "bad value of '" + parameter + "': '" + excerpt(value) + "'");
    }
  }
  model.intercept = integer_of("intercept", 0, 1) == 1;
  {
    const auto& [value, line] = value_of("data-format");
    if (value == "svmlight") {
      model.data = DataFormat::svmlight;
    } else if (value == "csv") {
      model.data = DataFormat::csv;
    } else {
      fail_at(file, line, "bad value of 'data-format': '" + excerpt(value) + "'");
    }
  }
  const int64_t features = integer_of("features", 0, kMaxFeatureIndex);

  auto coefficient = [&](std::string_view line_text, std::string& name) {
    // The last tab separates the value, so everything before it, even another tab, belongs to the
    // name.
    const std::size_t tab = line_text.rfind('\t');
    if (tab == std::string_view::npos) {
      fail_at(file, cursor.line, "expected NAME<TAB>VALUE, found '" + excerpt(line_text) + "'");
    }
    double value = 0.0;
    if (!parse_double(line_text.substr(tab + 1), value)) {
      fail_at(file, cursor.line,
              "coefficient '" + excerpt(line_text.substr(tab + 1)) + "' is not a finite number");
    }
    name.assign(line_text.substr(0, tab));
    return value;
  };

  std::string name;
  const int64_t total = features + (model.intercept ? 1 : 0);
  // Each coefficient line takes at least 4 bytes, which bounds what a header can ask for.
  const auto room = static_cast<std::size_t>(end - cursor.p) / 4 + 1;
  // A header claiming 2147483647 features with 400 bytes left reserves only 400 / 4 + 1 = 101
  // entries; the loop below then fails when the lines run out.
  model.coefficients.reserve(std::min(static_cast<std::size_t>(total), room));
  model.names.reserve(std::min(static_cast<std::size_t>(features), room));
  for (int64_t k = 0; k < total; ++k) {
    if (!cursor.next(text)) {
      fail_at(file, cursor.line + 1,
              "expected " + std::to_string(total) + " coefficients, found " + std::to_string(k));
    }
    model.coefficients.push_back(coefficient(text, name));
    // The intercept's name is checked but not stored, so names holds features only and its size
    // plus one is the next expected index.
    if (model.intercept && k == 0) {
      if (name != kInterceptName) {
        fail_at(file, cursor.line, std::string("expected the ") + kInterceptName + " line first");
      }
      continue;
    }
    // Index-named features are 1..p in order, so predict can address them directly.
    if (model.data == DataFormat::svmlight &&
        name != std::to_string(static_cast<int64_t>(model.names.size()) + 1)) {
      fail_at(file, cursor.line,
              "expected feature " + std::to_string(model.names.size() + 1) + ", found '" +
                  excerpt(name) + "'");
    }
    model.names.push_back(name);
  }
  // Blank lines at the end are tolerated; any other text means the feature count and the lines
  // disagree.
  while (cursor.next(text)) {
    if (!text.empty()) fail_at(file, cursor.line, "unexpected line after the coefficients");
  }
  return model;
}

}  // namespace tavrix_cli
