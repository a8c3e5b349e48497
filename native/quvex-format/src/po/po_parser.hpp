// The streaming gettext catalog parser: one physical line at a time through a 64 KiB buffer, one
// entry per call, every line and every entry bounded so that a hostile file fails with a located
// message instead of exhausting memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_reader.hpp"
#include "ids/unit_id_log.hpp"
#include "model/interchange_error.hpp"
#include "po/po_entry.hpp"

namespace quvex::po {

struct PoLimits {
  std::uint64_t line_content_bytes = 1048576;
  std::uint64_t entry_raw_bytes = 16777216;
  ids::UnitIdLogLimits generated_ids{};  // tests force the log of generated unit ids into its file
  // The ids of one plural entry's forms, together; an entry past it takes its numbered id.
  std::uint64_t plural_form_id_bytes = 1048576;
};

inline constexpr std::string_view kPoContinuationBeforeField = "PO continuation appears before a field";

// `decode_po_string`: the text between the outer quote characters with its escapes resolved.
InterchangeResult<std::string> decode_po_string(std::string_view text, std::string_view path, std::uint64_t line);
void decode_po_string_into(std::string_view text, std::string_view path, std::uint64_t line, std::string& out,
                           std::optional<InterchangeError>& error);

class PoParser {
 public:
  static IoResult<PoParser> open(const std::string& path, PoLimits limits = {});
  PoParser(std::string path, FileReader reader, PoLimits limits);

  // The next entry, nothing at the end of input, or the error that ends the catalog.
  InterchangeResult<std::optional<PoEntry>> next_po_entry();
  // The same into `e` (cleared first, its buffers kept for reuse): false at the end of input.
  InterchangeResult<bool> next_po_entry_into(PoEntry& e);

  const std::string& path() const { return path_; }
  std::uint64_t line_number() const { return line_; }
  bool at_end() const { return eof_; }
  const PoLimits& limits() const { return limits_; }

 private:
  IoResult<std::optional<std::string_view>> read_physical_line();

  std::string path_;
  FileReader reader_;
  PoLimits limits_;
  std::uint64_t line_ = 0;
  bool eof_ = false;
  std::string line_buf_;
  // UTF-8 is checked a buffer at a time: bytes ahead of the reader known to be valid, and
  // whether the line last handed out lies in them.
  std::size_t utf8_clean_ = 0;
  bool line_clean_ = false;
};

}  // namespace quvex::po
