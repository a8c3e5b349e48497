// detect_text_path, detect_text_bytes, detect_archive_path and detect_archive_bytes.
#include <optional>
#include <string_view>

#include "python/binding/entries.hpp"
#include "detect/archive_probe.hpp"
#include "detect/text_detect.hpp"

namespace quvex::py {
namespace {

namespace dt = quvex::detect;

// An empty optional, meaning the probe found no name, becomes None rather than an empty str or an
// exception.
Ref name_or_none(std::optional<std::string_view> name) { return name ? new_str(*name) : none(); }

// Runs after the probe, with the GIL held again, since each branch makes a host object or sets an
// exception. Kind gives its text as a str and Rejected raises a ValueError with its text, while
// NotOffice is an ordinary answer and falls through to None.
Ref archive_answer(const dt::ArchiveProbeOutcome& o) {
  switch (o.type) {
    case dt::ArchiveProbeOutcome::Type::Kind: return new_str(o.text);
    case dt::ArchiveProbeOutcome::Type::Rejected: return raise_value_error(o.text);
    case dt::ArchiveProbeOutcome::Type::NotOffice: break;
  }
  return none();
}

struct TextPathArgs {
  std::string_view path;
  bool json_hint;
};
constexpr Param kTextPathParams[] = {arg<&TextPathArgs::path>("path"),
                                     arg<&TextPathArgs::json_hint>("json_hint", false)};
constexpr Signature kTextPath{"detect_text_path", kTextPathParams};
// The probe runs with the GIL released, so the lambda may use only the native view and flag in the
// arguments. The str is made after without_gil returns.
Ref detect_text_path(const TextPathArgs& a) {
  auto answer = without_gil([&] { return dt::probe_text_file(a.path, a.json_hint); });
  return name_or_none(answer);
}

struct DataArgs {
  std::string_view data;
};
// The converter is named explicitly, so this string_view is filled from bytes, not from a str as
// the path arguments are.
constexpr Param kDataParams[] = {arg_with<to_bytes, &DataArgs::data>("data")};
constexpr Signature kTextBytes{"detect_text_bytes", kDataParams};
Ref detect_text_bytes(const DataArgs& a) {
  auto answer = without_gil([&] { return dt::probe_text_bytes(a.data); });
  return name_or_none(answer);
}

struct PathArgs {
  std::string_view path;
};
constexpr Param kPathParams[] = {arg<&PathArgs::path>("path")};
constexpr Signature kArchivePath{"detect_archive_path", kPathParams};
Ref detect_archive_path(const PathArgs& a) {
  auto outcome = without_gil([&] { return dt::probe_archive_file(a.path); });
  return archive_answer(outcome);
}

// Shares the parameter table and DataArgs with detect_text_bytes, so a change to either alters
// both signatures.
constexpr Signature kArchiveBytes{"detect_archive_bytes", kDataParams};
Ref detect_archive_bytes(const DataArgs& a) {
  auto outcome = without_gil([&] { return dt::probe_archive_bytes(a.data); });
  return archive_answer(outcome);
}

}  // namespace

const FunctionEntry entry_detect_text_path = function<kTextPath, detect_text_path>();
const FunctionEntry entry_detect_text_bytes = function<kTextBytes, detect_text_bytes>();
const FunctionEntry entry_detect_archive_path = function<kArchivePath, detect_archive_path>();
const FunctionEntry entry_detect_archive_bytes = function<kArchiveBytes, detect_archive_bytes>();

}  // namespace quvex::py
