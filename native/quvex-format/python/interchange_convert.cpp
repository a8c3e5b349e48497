// convert_interchange: one file into another (XLIFF, TMX, PO). The format and mode checks run
// with the GIL held, the reading and writing without it.
#include <optional>
#include <string>

#include "gettext_interchange/convert.hpp"
#include "python/binding/entries.hpp"

namespace quvex::py {
namespace {

// Copies the host's arguments into a request that owns its strings, plans the conversion from it,
// then runs the plan. Planning comes first because its result is an input of the run, and a
// failure there raises before the run starts. Errors from either step become host exceptions once
// the GIL is held, and a successful run returns a number or None.
struct ConvertArgs {
  std::string_view source_path, target_path, input_format, output_format;
  std::optional<std::string_view> source_language, target_language;
  std::string_view mode;
  bool copy_if_same;
};

constexpr Param kParams[] = {arg<&ConvertArgs::source_path>("source_path"),
                             arg<&ConvertArgs::target_path>("target_path"),
                             arg<&ConvertArgs::input_format>("input_format"),
                             arg<&ConvertArgs::output_format>("output_format"),
                             arg<&ConvertArgs::source_language>("source_language", std::nullopt),
                             arg<&ConvertArgs::target_language>("target_language", std::nullopt),
                             arg<&ConvertArgs::mode>("mode", "full"),
                             arg<&ConvertArgs::copy_if_same>("copy_if_same", false)};
constexpr Signature kSig{"convert_interchange", kParams};

// Keeps an absent language distinct from an empty one: nullopt stays nullopt, while "" becomes an
// owned empty string.
std::optional<std::string> owned(const std::optional<std::string_view>& v) {
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

Ref body(const ConvertArgs& a) {
  gettext_interchange::ConvertRequest req;
  req.source_path = std::string(a.source_path);
  req.target_path = std::string(a.target_path);
  req.input_format = std::string(a.input_format);
  req.output_format = std::string(a.output_format);
  req.source_language = owned(a.source_language);
  req.target_language = owned(a.target_language);
  req.mode = std::string(a.mode);
  req.copy_if_same = a.copy_if_same;

  auto plan = gettext_interchange::plan_conversion(req);
  if (!plan) return raise_interchange_error(std::move(plan).error());
  // The lambda must touch no Python object. It reads only `req` and `plan`, locals that outlive
  // the call, and its error is raised after the GIL is back.
  auto written = without_gil([&] { return gettext_interchange::run_conversion(req, *plan); });
  if (!written) return raise_interchange_error(std::move(written).error());
  // The result has two layers: the outer one holds failure, the inner one may be empty on success.
  // Empty gives None, while a written count of 0 still comes back as the int 0.
  if (!*written) return none();
  return new_uint(**written);
}

}  // namespace

const FunctionEntry entry_convert_interchange = file_function<kSig, body>();

}  // namespace quvex::py
