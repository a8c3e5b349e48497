/*
 * Turns a call's syntaxes and two switches into placeholder options, raising the host exception
 * that fits a failure, and makes host strings from UTF-8 text.
 */
#include "python/interchange_units.hpp"

namespace quvex::py {

PyResult<placeholder::PlaceholderOptions> batch_placeholder_options(
    const std::optional<std::vector<std::string>>& syntaxes, bool runtime, bool inline_) {
  auto options = placeholder::build_placeholder_options(syntaxes, std::nullopt, true, std::nullopt, std::nullopt,
                                                        std::nullopt, std::nullopt);
  if (!options.ok()) {
    const placeholder::PlaceholderOptionError& e = options.error();
    // A failure from the placeholder code keeps its own kind of exception; other bad options
    // become a ValueError.
    if (e.placeholder) return raise_placeholder_error(placeholder::placeholder_error_message(*e.placeholder));
    return raise_value_error(e.message());
  }
  options->runtime_placeholders = runtime;
  options->inline_placeholders = inline_;
  options->project_targets = true;
  return std::move(*options);
}

Ref text_str(std::string_view utf8) { return new_str(utf8); }

}  // namespace quvex::py
