#include "xml/encoding.hpp"

#include <array>

#include "base/utf8.hpp"

namespace quvex::xml {
namespace {

constexpr std::array<std::string_view, kEncodingCount> kNames = {
    "UTF-8",        "IBM866",       "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",
    "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-8-I", "ISO-8859-10",  "ISO-8859-13",
    "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",  "KOI8-R",       "KOI8-U",       "macintosh",
    "windows-874",  "windows-1250", "windows-1251", "windows-1252", "windows-1253", "windows-1254",
    "windows-1255", "windows-1256", "windows-1257", "windows-1258", "x-mac-cyrillic", "GBK",
    "gb18030",      "Big5",         "EUC-JP",       "ISO-2022-JP",  "Shift_JIS",    "EUC-KR",
    "replacement",  "UTF-16BE",     "UTF-16LE",     "x-user-defined",
};

}  // namespace

std::string_view encoding_name(Encoding e) { return kNames[static_cast<std::size_t>(e)]; }

std::string Decoder::error_text() const {
  std::string s = "cannot decode input using ";
  s.append(name());
  return s;
}

bool Decoder::decode(std::string_view bytes, std::string& out) const {
  switch (encoding_) {
    case Encoding::Utf8:
      if (!utf8::is_valid(bytes)) return false;
      out.append(bytes);
      return true;
    default:
      return false;
  }
}

std::optional<std::string_view> Decoder::decode_view(std::string_view bytes, std::string& scratch) const {
  if (encoding_ == Encoding::Utf8) {
    if (!utf8::is_valid(bytes)) return std::nullopt;
    return bytes;
  }
  scratch.clear();
  if (!decode(bytes, scratch)) return std::nullopt;
  return std::string_view(scratch);
}

}  // namespace quvex::xml
