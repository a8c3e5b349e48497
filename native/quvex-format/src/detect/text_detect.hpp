// Text-format detection: the magic line of the Quvex document format, a 1,000-byte sample after
// leading white space, then the JSON or XML probe chosen by the sample's first byte. Never fails:
// every problem ends in a name or in no answer.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "detect/source.hpp"

namespace quvex::detect {

inline constexpr std::size_t kMagicLineLimit = 1048576;  // bytes of one line, line feed not counted
inline constexpr std::size_t kSampleSize = 1000;

enum class MagicAnswer { No, Yes, Failed };

// The magic test over a source positioned after the byte order mark.
template <class Source>
MagicAnswer has_quvex_magic_line(Source& s) {
  constexpr char kMagic[] = "@quvex";
  char stored[6];
  std::size_t n = 0;
  std::size_t count = 0;
  bool blank = true;
  bool comment = false;
  for (;;) {
    int c = s.get();
    if (c == kFailed) return MagicAnswer::Failed;
    if (c == kEnd) break;
    if (c == '\n') {
      if (!comment && !blank) return MagicAnswer::No;
      n = count = 0;
      blank = true;
      comment = false;
      continue;
    }
    if (++count > kMagicLineLimit) return MagicAnswer::No;
    if (blank && c == '#') comment = true;
    if (n < 6) stored[n++] = static_cast<char>(c);
    blank = blank && (c == ' ' || c == '\t' || c == '\r');
    if (!comment && !blank && n == 6)
      return std::string_view(stored, 6) == std::string_view(kMagic, 6) ? MagicAnswer::Yes : MagicAnswer::No;
  }
  return (!comment && n == 6 && std::string_view(stored, 6) == std::string_view(kMagic, 6))
             ? MagicAnswer::Yes
             : MagicAnswer::No;
}

// The buffer variant: nine possible names. The span is read in place.
std::optional<std::string_view> probe_text_bytes(std::string_view data);

// The file variant: no HTML-marker, PO or delimiter fallbacks; with `json_hint` only "quvex",
// "quvex_json" or "json_i18n" (also for a file that cannot be opened or read).
std::optional<std::string_view> probe_text_file(std::string_view path, bool json_hint);

}  // namespace quvex::detect
