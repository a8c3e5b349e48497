// TMX capture: the header's attributes and properties, and the variants of a tu.
#include "base/locale.hpp"
#include "ids/claim.hpp"
#include "interchange/reader_state.hpp"
#include "xml/chars.hpp"

namespace quvex::interchange {
namespace {

// A variant's text as the unit's target for its locale: one target per locale, a later variant's
// text in the place of the first.
void add_tmx_target(Capture& c, const std::string& locale) {
  auto locale_at = [&c](std::size_t i) -> std::string_view { return c.tmx_targets[i].first; };
  const std::size_t count = c.tmx_target_count;
  const std::size_t place = count == 0 ? 0 : c.target_places.find(locale, count, locale_at);
  if (place < count) {
    c.tmx_targets[place].second.assign(c.target);
  } else {
    set_pair(c.tmx_targets, c.tmx_target_count++, locale, c.target);
    c.target_places.add(locale, count, locale_at);
  }
  c.target.clear();
}

// Whether the variant of `lang` takes the unit's target for the target language: a better match
// than those before it, or one of the same locale (the later variant's text in its place).
bool take_filtered_target(LocaleChoice& choice, std::string_view lang) {
  const LocaleChoice::Offer o = choice.offer(lang);
  return o == LocaleChoice::Offer::Better || o == LocaleChoice::Offer::Same;
}

// Every status property's type ends in "status": the others are told without a lowered copy.
bool is_status_type(std::string_view type) {
  constexpr std::string_view kEnd = "status";
  if (type.size() < kEnd.size()) return false;
  const std::string_view end = type.substr(type.size() - kEnd.size());
  for (std::size_t i = 0; i < kEnd.size(); ++i)
    if ((end[i] | 0x20) != kEnd[i]) return false;
  return is_status_property_name(ascii_lower(type));
}

}  // namespace

VariantLocale& InterchangeReader::State::variant_locale_memo(std::string_view raw) {
  TmxState& t = tmx_;
  ++t.lang_clock;
  for (std::size_t i = 0; i < t.lang_count; ++i)
    if (equal_bytes(t.langs[i].raw, raw)) {
      t.langs[i].used = t.lang_clock;
      return t.langs[i];
    }
  std::size_t place = t.lang_count;
  if (place < t.langs.size()) {
    ++t.lang_count;
  } else {
    place = 0;
    for (std::size_t i = 1; i < t.langs.size(); ++i)
      if (t.langs[i].used < t.langs[place].used) place = i;
  }
  VariantLocale& v = t.langs[place];
  v.raw.assign(raw);
  v.normalized = normalize_locale(raw);
  v.used = t.lang_clock;
  v.source_known = v.listed = false;
  return v;
}

void InterchangeReader::State::demote_loose_source(Capture& c) {
  const std::string& locale = tmx_.loose_source_locale;
  if (locale_shortens(locale, source_language())) {
    // The source's own language ("en" for "en-US") is no translation of it.
  } else if (!locales_.target_filter) {
    add_document_target(locale);
    c.target.swap(c.source);
    add_tmx_target(c, locale);
  } else if (tmx_.target_choice.offer(locale) == LocaleChoice::Offer::Better) {
    c.target.swap(c.source);
    c.has_target = true;
  }
  c.source.clear();
  tmx_.loose_source_locale.clear();
}

void InterchangeReader::State::start_tmx_outer(const ContextElement& e) {
  using C = ElementCode;
  const C code = e.code;
  if (code == C::Header) {
    tmx_.in_header = true;
    if (!locales_.source_filter)
      if (const std::string* s = find_attribute(e, "srclang")) set_document_source(*s);
    if (!locales_.target_filter)
      if (const std::string* t = find_attribute(e, "tgtlang")) add_document_target(*t);
    std::string tool(attr_or(e, "creationtool", "unknown_origin"));
    std::string version(attr_or(e, "creationtoolversion", ""));
    header_.export_origin = trim_unicode(tool + " " + version);
    header_.export_timestamp = attr_or(e, "creationdate", "");
    constexpr std::pair<std::string_view, std::string_view> kHeaderAttributes[] = {
        {"adminlang", "admin_locale"}, {"datatype", "data_type"}, {"segtype", "segmentation"},
        {"o-tmf", "translation_memory_format"}};
    KeyedMap& keys = tmx_.header_keys.emplace(header_.extensions);
    for (const auto& [attr, key] : kHeaderAttributes)
      if (const std::string* v = find_attribute(e, attr)) keys.set(key, Text(*v));
    keys.set("tool_name", Text(std::move(tool)));
    if (!version.empty()) keys.set("tool_version", Text(std::move(version)));
    return;
  }
  if (tmx_.in_header && !tmx_.prop_element) {
    const std::string_view l = local_name(e.name);
    tmx_.prop_is_prop = code == C::Prop;
    tmx_.prop_key = "property.";
    tmx_.prop_key += xml::normalize_name_key(tmx_.prop_is_prop ? attr_or(e, "type", "unknown") : l);
    tmx_.prop_element = std::string(l);
    tmx_.prop_buffer.clear();
  }
}

InterchangeResult<bool> InterchangeReader::State::begin_tmx_unit(const ContextElement& e, Capture& c, UnitKeys& add) {
  if (opt_.tmx_fields_only) {
    const std::string_view tuid = attr_or(e, "tuid", "");
    add("unit_id", tuid);
    // Counted as a claim would count it, for a refusal to name the unit alike.
    if (tuid.empty()) ++auto_ids_;
  } else {
    std::string tuid(attr_or(e, "tuid", ""));
    auto id = ids::claim_tmx_unit_id(registry_, auto_ids_, tuid);
    if (!id) return err(InterchangeError::io(std::move(id).error()));
    c.id = std::move(*id);
    add("unit_id", std::move(tuid));
  }
  tmx_.variant_role = TextTarget::None;
  tmx_.exact_source_seen = false;
  tmx_.own_source_variant = false;
  tmx_.loose_source_locale.clear();
  if (locales_.target_filter) tmx_.target_choice = LocaleChoice(*locales_.target_filter);
  return has_unlisted_attribute(e, {"tuid"});
}

bool InterchangeReader::State::start_tmx_unit_child(const ContextElement& e, Capture& c) {
  using C = ElementCode;
  const C code = e.code;
  if (code == C::Tuv) {
    const std::string* lang = variant_locale(e);
    c.fresh_variant = true;
    c.variant_seg = false;
    if (!lang) {
      c.rich = true;
      c.tmx_language.reset();
      return true;
    }
    VariantLocale& v = variant_locale_memo(*lang);
    const std::string& n = v.normalized;
    if (header_.source_locale.empty() && !locales_.source_filter) set_document_source(n);
    // A variant of the source's language is the source while none of its locale itself comes.
    const std::string_view source = source_language();
    if (!v.source_known || !equal_bytes(v.source, source)) {
      v.source.assign(source);
      v.source_known = true;
      v.same_as_source = same_language(n, source);
      v.looser_than_source = match_locale(n, source) == LocaleMatch::Looser;
      v.shortens_source = locale_shortens(n, source);
    }
    tmx_.variant_role = TextTarget::Target;
    tmx_.variant_skipped = false;
    if (v.same_as_source) {
      tmx_.variant_role = TextTarget::Source;
      // A second one would take the place of the first's text: no reading tells which holds it.
      if (tmx_.own_source_variant) c.doubled = kSourceVariant;
      tmx_.own_source_variant = true;
    } else if (!tmx_.exact_source_seen && tmx_.loose_source_locale.empty() && v.looser_than_source) {
      tmx_.variant_role = TextTarget::None;  // decided at its seg
    } else if (v.shortens_source ||
               (!tmx_.exact_source_seen && !tmx_.loose_source_locale.empty() && same_language(n, tmx_.loose_source_locale))) {
      // The source's language, or the locale standing in for the source again: neither is a
      // translation.
      tmx_.variant_role = TextTarget::None;
      tmx_.variant_skipped = true;
    }
    // Once listed (or empty), a locale changes the document's targets no more.
    if (tmx_.variant_role == TextTarget::Target && !locales_.target_filter && !v.listed) {
      add_document_target(n);
      v.listed = true;
    }
    if (full() && !c.rich && has_unlisted_attribute(e, {"xml:lang", "lang"})) c.rich = true;
    c.tmx_language = n;
    return true;
  }
  if (code == C::Seg) {
    // A variant's own seg.
    if (stack_.size() == unit_level_ + 2 && stack_[unit_level_]->code == C::Tuv) {
      if (c.variant_seg) c.doubled = "seg";
      c.variant_seg = true;
    }
    std::string_view lang = c.tmx_language ? std::string_view(*c.tmx_language) : std::string_view();
    if (!c.tmx_language) tmx_.variant_role = same_language(lang, source_language()) ? TextTarget::Source : TextTarget::Target;
    if (tmx_.variant_role == TextTarget::None && c.fresh_variant && !tmx_.variant_skipped) {
      // The first variant of the source's language, while none of its locale was met.
      tmx_.loose_source_locale.assign(lang);
      tmx_.variant_role = TextTarget::Source;
    } else if (tmx_.variant_role == TextTarget::Source && c.fresh_variant && !tmx_.exact_source_seen) {
      tmx_.exact_source_seen = true;
      if (!tmx_.loose_source_locale.empty()) demote_loose_source(c);
    }
    if (tmx_.variant_role == TextTarget::Source) {
      c.text_target = TextTarget::Source;
      if (c.fresh_variant) c.source.clear();
    } else if (tmx_.variant_role == TextTarget::Target && (!locales_.target_filter || take_filtered_target(tmx_.target_choice, lang))) {
      c.text_target = TextTarget::Target;
      c.has_target = true;
      if (c.fresh_variant) c.target.clear();
    } else {
      c.text_target = TextTarget::None;
    }
    c.fresh_variant = false;
    return true;
  }
  if (code == C::Prop) {
    if (full()) c.rich = true;
    c.status_prop = is_status_type(attr_or(e, "type", ""));
    c.prop_buffer.clear();
    return true;
  }
  if (code == C::Note) {
    if (full()) c.rich = true;
    return true;
  }
  return false;
}

void InterchangeReader::State::end_tmx_unit_child(ElementCode code, Capture& c) {
  using C = ElementCode;
  if (code == C::Tuv) {
    c.text_target = TextTarget::None;
    c.fresh_variant = false;
    if (!locales_.target_filter && c.tmx_language && !c.tmx_language->empty() && tmx_.variant_role == TextTarget::Target)
      add_tmx_target(c, *c.tmx_language);
    c.tmx_language.reset();
    tmx_.variant_role = TextTarget::None;
  } else if (code == C::Prop) {
    if (c.status_prop && opt_.mode != CaptureMode::Text) c.status = status_from_status_property(trim_unicode(c.prop_buffer));
    c.status_prop = false;
    c.prop_buffer.clear();
  } else if (code == C::Seg) {
    c.text_target = TextTarget::None;
  }
}

void InterchangeReader::State::end_tmx_outer(const ContextElement* e) {
  if (tmx_.prop_element && tmx_.in_header && *tmx_.prop_element == (e ? local_name(e->name) : std::string_view())) {
    if (tmx_.prop_is_prop || !tmx_.prop_buffer.empty())
      tmx_.header_keys->set(tmx_.prop_key, Text(std::move(tmx_.prop_buffer)));
    tmx_.prop_buffer.clear();
    tmx_.prop_element.reset();
  } else if (e && e->code == ElementCode::Header) {
    tmx_.in_header = false;
    tmx_.header_keys.reset();
  }
}

}  // namespace quvex::interchange
