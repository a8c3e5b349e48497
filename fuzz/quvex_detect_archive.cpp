// The Office archive probe over a buffer and over the same bytes as a file: the same outcome,
// and only the fixed kinds and refusals.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "detect/archive_probe.hpp"
#include "detect_memfd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace dt = quvex::detect;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  dt::ArchiveProbeOutcome by_bytes = dt::probe_archive_bytes(in);
  MemFile file(data, size);
  if (!(dt::probe_archive_file(file.path()) == by_bytes)) std::abort();
  using T = dt::ArchiveProbeOutcome::Type;
  std::string_view t = by_bytes.text;
  bool known = by_bytes.type == T::NotOffice ? t.empty()
               : by_bytes.type == T::Kind    ? (t == "docx" || t == "pptx" || t == "xlsx" || t == "idml")
                                             : (t == dt::kTooManyEntries || t == dt::kDirectoryTooLarge ||
                                                t == dt::kMacroEnabled || t == dt::kDuplicateContentTypes ||
                                                t == dt::kContentTypesTooLarge);
  if (!known) std::abort();
  return 0;
}
