/*
 * Maps a caller's format word or mode word to a value, and turns a word it does not know into an
 * error that quotes it back.
 */
#include "interchange/format_words.hpp"

#include "base/text.hpp"

namespace quvex::interchange {
namespace {

InterchangeError format_error(std::string_view word) {
  return InterchangeError::message("format_name must be 'tmx' or 'xliff', got " + quoted_text(word));
}

}  // namespace

InterchangeResult<bool> interchange_format(std::string_view word) {
  // The match is exact, so "XLIFF" or an empty word ends in the error.
  if (word == "xliff") return true;
  if (word == "tmx") return false;
  return err(format_error(word));
}

InterchangeResult<CaptureMode> interchange_capture_mode(std::string_view word) {
  if (auto m = parse_capture_mode(word)) return *m;
  return err(InterchangeError::message("mode must be 'full', 'text', or 'text_status', got " + quoted_text(word)));
}

}  // namespace quvex::interchange
