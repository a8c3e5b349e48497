// detect_text_path, detect_text_bytes, detect_archive_path and detect_archive_bytes.
#include <optional>
#include <string_view>

#include "python/binding/entries.hpp"
#include "detect/archive_probe.hpp"
#include "detect/text_detect.hpp"

namespace quvex::py {
namespace {

namespace dt = quvex::detect;

Ref name_or_none(std::optional<std::string_view> name) { return name ? new_str(*name) : none(); }

Ref archive_answer(const dt::ArchiveProbeOutcome& o) {
  switch (o.type) {
    case dt::ArchiveProbeOutcome::Type::Kind: return new_str(o.text);
    case dt::ArchiveProbeOutcome::Type::Rejected: return raise_value_error(o.text);
    case dt::ArchiveProbeOutcome::Type::NotOffice: break;
  }
  return none();
}

constexpr Param kTextPathParams[] = {{"path"}, {"json_hint", "False"}};
constexpr Signature kTextPath{"detect_text_path", kTextPathParams};
Ref detect_text_path(const Args& a) {
  auto path = a.str(0);
  if (!path.ok()) return raised();
  auto hint = a.flag(1, false);
  if (!hint.ok()) return raised();
  auto answer = without_gil([&] { return dt::probe_text_file(path.value(), hint.value()); });
  return name_or_none(answer);
}

constexpr Param kDataParams[] = {{"data"}};
constexpr Signature kTextBytes{"detect_text_bytes", kDataParams};
Ref detect_text_bytes(const Args& a) {
  auto data = a.bytes(0);
  if (!data.ok()) return raised();
  auto answer = without_gil([&] { return dt::probe_text_bytes(data.value()); });
  return name_or_none(answer);
}

constexpr Param kPathParams[] = {{"path"}};
constexpr Signature kArchivePath{"detect_archive_path", kPathParams};
Ref detect_archive_path(const Args& a) {
  auto path = a.str(0);
  if (!path.ok()) return raised();
  auto outcome = without_gil([&] { return dt::probe_archive_file(path.value()); });
  return archive_answer(outcome);
}

constexpr Signature kArchiveBytes{"detect_archive_bytes", kDataParams};
Ref detect_archive_bytes(const Args& a) {
  auto data = a.bytes(0);
  if (!data.ok()) return raised();
  auto outcome = without_gil([&] { return dt::probe_archive_bytes(data.value()); });
  return archive_answer(outcome);
}

}  // namespace

const FunctionEntry entry_detect_text_path = function<kTextPath, detect_text_path>();
const FunctionEntry entry_detect_text_bytes = function<kTextBytes, detect_text_bytes>();
const FunctionEntry entry_detect_archive_path = function<kArchivePath, detect_archive_path>();
const FunctionEntry entry_detect_archive_bytes = function<kArchiveBytes, detect_archive_bytes>();

}  // namespace quvex::py
