// Locale tags from arbitrary bytes: the helpers never fail and keep their invariants.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/locale.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string tag(reinterpret_cast<const char*>(data), size);
  const std::string n = quvex::normalize_locale(tag);
  const std::string lang = quvex::locale_language(tag);
  if (n.size() != tag.size()) std::abort();
  if (quvex::normalize_locale(n) != n) std::abort();
  if (n.substr(0, n.find('-')) != lang) std::abort();
  if (std::count(n.begin(), n.end(), '-') != std::count(tag.begin(), tag.end(), '-') + std::count(tag.begin(), tag.end(), '_'))
    std::abort();
  if (n.find('_') != std::string::npos) std::abort();
  const std::string g = quvex::gettext_language(tag);
  if (g.size() != tag.size() || g.find('-') != std::string::npos) std::abort();
  // The input's lines as tags: the first is the chosen locale, the rest are offered to it.
  std::vector<std::string> tags;
  for (std::size_t at = 0;;) {
    const std::size_t nl = tag.find('\n', at);
    tags.push_back(tag.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (nl == std::string::npos || tags.size() == 64) break;
    at = nl + 1;
  }
  const std::string& chosen = tags.front();
  quvex::LocaleChoice choice(chosen);
  quvex::TakenLocales taken;
  std::vector<std::string> accepted;
  for (std::size_t i = 1; i < tags.size(); ++i) {
    const std::string& t = tags[i];
    const std::uint32_t c = quvex::locale_closeness(t, chosen);
    if (c != quvex::locale_closeness(chosen, t)) std::abort();
    if ((c == 0) != (quvex::match_locale(t, chosen) == quvex::LocaleMatch::None)) std::abort();
    if ((c == UINT32_MAX) != (quvex::match_locale(t, chosen) == quvex::LocaleMatch::Exact)) std::abort();
    const std::string before = choice.found() ? choice.best_tag() : std::string();
    const auto offer = choice.offer(t);
    // Two tags equally close are one locale or do not match each other.
    if (offer == quvex::LocaleChoice::Offer::Tie &&
        (quvex::locale_closeness(before, chosen) != c || quvex::match_locale(t, before) != quvex::LocaleMatch::None))
      std::abort();
    if (taken.offer(t)) accepted.push_back(t);
  }
  // What was taken is one language: each matches every other.
  for (const auto& a : accepted)
    for (const auto& b : accepted)
      if (quvex::match_locale(a, b) == quvex::LocaleMatch::None) std::abort();
  return 0;
}
