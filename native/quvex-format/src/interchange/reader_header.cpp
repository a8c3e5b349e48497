// The document header: its locales as the root, the files and the TMX header name them.
#include "base/locale.hpp"
#include "base/random.hpp"
#include "interchange/reader_state.hpp"

namespace quvex::interchange {

// Collects the document's locales, normalised, from the root, files, TMX header and variants into
// one header. The first usable source wins for good, while targets add up without duplicates. A
// single target locale is given only as long as exactly one is listed. check_root comes first,
// since it settles the version that decides how the rest is read.
void InterchangeReader::State::set_document_source(std::string_view locale) {
  // "*all*" is TMX's way of naming no particular source, so a later locale can still fill the
  // place.
  if (locale.empty() || locale == "*all*" || !header_.source_locale.empty()) return;
  header_.source_locale = normalize_locale(locale);
  header_.source_language = locale_language(header_.source_locale);
}

void InterchangeReader::State::add_document_target(std::string_view locale) {
  if (locale.empty()) return;
  // A locale already listed changes nothing (every TMX variant asks again). Normalising is
  // idempotent, so one listed as given is found before it is normalised again.
  if (is_listed_target(locale)) return;
  std::string n = normalize_locale(locale);
  if (is_listed_target(n)) return;
  // The 17th target builds the set from the 16 listed ones. From then on is_listed_target asks
  // only the set, so both must grow together.
  if (!locales_.listed.empty() || header_.target_locales.size() == LocaleState::kLinearTargets) {
    if (locales_.listed.empty()) {
      locales_.listed = LocaleState::TargetSet(4 * LocaleState::kLinearTargets, KeyedStringHash{random_sip_key()});
      locales_.listed.insert(header_.target_locales.begin(), header_.target_locales.end());
    }
    locales_.listed.insert(n);
  }
  header_.target_languages.push_back(locale_language(n));
  header_.target_locales.push_back(std::move(n));
  // "de" alone is the single target; once "fr" joins, both single fields are cleared and stay so.
  if (header_.target_locales.size() == 1) {
    header_.target_locale = header_.target_locales[0];
    header_.target_language = header_.target_languages[0];
  } else {
    header_.target_locale.reset();
    header_.target_language.reset();
  }
}

void set_chosen_target(DocumentHeader& header, const std::optional<std::string>& target_language) {
  if (!target_language || target_language->empty()) return;
  // The lists of targets are left alone and may lack this locale.
  header.target_locale = normalize_locale(*target_language);
  header.target_language = locale_language(*header.target_locale);
}

InterchangeResult<void> InterchangeReader::State::check_root(const ContextElement& e) {
  const std::string_view expected = opt_.is_xliff ? "xliff" : "tmx";
  const std::string_view l = local_name(e.name);
  if (l != expected)
    return err(message(std::string("expected ") + (opt_.is_xliff ? "XLIFF" : "TMX") + " XML root, found " + std::string(l)));
  root_seen_ = true;
  const std::string* v = find_attribute(e, "version");
  header_.format_version = v ? *v : (opt_.is_xliff ? "1.2" : "1.4");
  if (!opt_.is_xliff) return {};
  // "1.2" reads as 1.x, "2.0" and an empty version as 2. A missing attribute has already become
  // "1.2".
  xliff_.v2 = header_.format_version.empty() || header_.format_version[0] != '1';
  set_in(header_.extensions, "xliff_version", header_.format_version);
  if (xliff_.v2) {
    if (const std::string* s = find_attribute(e, "srcLang")) set_document_source(*s);
    if (const std::string* t = find_attribute(e, "trgLang")) add_document_target(*t);
  }
  return {};
}

}  // namespace quvex::interchange
