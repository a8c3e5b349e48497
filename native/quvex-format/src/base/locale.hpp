// One spelling for locale tags ("EN_us" -> "en-US", "zh_hant_tw" -> "zh-Hant-TW") and their
// language. No validation: every string has a result of the same length.
#pragma once

#include <string>
#include <string_view>

namespace quvex {

std::string normalize_locale(std::string_view tag);
std::string locale_language(std::string_view tag);

}  // namespace quvex
