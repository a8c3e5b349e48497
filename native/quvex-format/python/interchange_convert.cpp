// convert_interchange: one file into another (XLIFF, TMX, PO). The body binds the arguments; the
// format and mode checks run with the GIL held, the reading and writing without it.
#include <optional>
#include <string>

#include "gettext_interchange/convert.hpp"
#include "python/binding/entries.hpp"

namespace quvex::py {
namespace {

constexpr Param kParams[] = {{"source_path"},        {"target_path"},           {"input_format"},
                             {"output_format"},      {"source_language", "None"}, {"target_language", "None"},
                             {"mode", "\"full\""},   {"copy_if_same", "False"}};
constexpr Signature kSig{"convert_interchange", kParams};

std::optional<std::string> owned(const std::optional<std::string_view>& v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

Ref body(const Args& a) {
  interchange::ConvertRequest req;
  auto source = a.str(0);
  if (!source.ok()) return raised();
  auto target = a.str(1);
  if (!target.ok()) return raised();
  auto input = a.str(2);
  if (!input.ok()) return raised();
  auto output = a.str(3);
  if (!output.ok()) return raised();
  auto source_language = a.optional_str(4);
  if (!source_language.ok()) return raised();
  auto target_language = a.optional_str(5);
  if (!target_language.ok()) return raised();
  auto mode = a.str_or(6, "full");
  if (!mode.ok()) return raised();
  auto copy = a.flag(7, false);
  if (!copy.ok()) return raised();
  req.source_path = std::string(*source);
  req.target_path = std::string(*target);
  req.input_format = std::string(*input);
  req.output_format = std::string(*output);
  req.source_language = owned(*source_language);
  req.target_language = owned(*target_language);
  req.mode = std::string(*mode);
  req.copy_if_same = *copy;

  auto plan = interchange::plan_conversion(req);
  if (!plan) return raise_interchange_error(std::move(plan).error());
  auto written = without_gil([&] { return interchange::run_conversion(req, *plan); });
  if (!written) return raise_interchange_error(std::move(written).error());
  if (!*written) return none();
  return new_uint(**written);
}

}  // namespace

const FunctionEntry entry_convert_interchange = function<kSig, body>();

}  // namespace quvex::py
