#include "interchange/export_unit.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "xml/chars.hpp"

namespace quvex::interchange {
namespace {

constexpr std::string_view kProvenanceUnitId = "xliff.trans-unit.quvex:original-unit-id";
constexpr std::string_view kProvenanceSegmentId = "xliff.trans-unit.quvex:original-segment-id";

// Every part is text and the texts, in order, spell exactly `whole` (compared without joining).
bool parts_spell(const std::vector<SegmentPart>& parts, std::string_view whole) {
  std::size_t at = 0;
  for (const SegmentPart& p : parts) {
    const auto* text = std::get_if<TextPart>(&p);
    if (!text) return false;
    if (whole.substr(at, text->value.size()) != text->value) return false;
    at += text->value.size();
  }
  return at == whole.size();
}

bool tags_representable(const Tags& tags, const Data& unit) {
  if (!tags.source_tag_map.empty() || !tags.target_tag_map.empty()) return false;
  if (!tags.source_parts.empty() && !parts_spell(tags.source_parts, unit.source)) return false;
  if (!tags.target_parts.empty() && (!unit.target || !parts_spell(tags.target_parts, *unit.target))) return false;
  return true;
}

bool target_is_plain(const TargetData& t) {
  return !t.tags && !t.plural && t.meta.is_default() && t.comments.empty() && t.extensions.empty();
}

bool has_property_key(const StringMap& extensions) {
  return std::any_of(extensions.begin(), extensions.end(),
                     [](const auto& kv) { return std::string_view(kv.first).starts_with("property."); });
}

bool representable(const Data& unit, const DocumentHeader& header, bool office) {
  if (unit.tags && (!office || !tags_representable(*unit.tags, unit))) return false;
  if (unit.plural || !unit.meta.is_default() || !unit.comments.empty()) return false;
  if (office) {
    if (!header.target_locale && !unit.targets.empty()) return false;
  } else if (unit.previous_context || unit.next_context) {
    return false;
  }
  if (has_property_key(unit.extensions)) return false;
  return std::all_of(unit.targets.begin(), unit.targets.end(), target_is_plain);
}

// The last target whose locale is the header's, byte for byte; else the only target of a unit
// without a target text of its own.
TargetData* office_target(Data& unit, const DocumentHeader& header) {
  if (header.target_locale) {
    for (auto it = unit.targets.rbegin(); it != unit.targets.rend(); ++it)
      if (it->locale == *header.target_locale) return &*it;
  }
  if (!unit.target && unit.targets.size() == 1) return &unit.targets.front();
  return nullptr;
}

// What our XLIFF writer put in provenance attributes comes back from the reader as extensions of
// those names only; taken as the ids again, so a second export writes them as the first did. An
// own "unit_id" that differs from the key, or an own "segment_id", is the newer word and stays.
void carry_provenance(CapturedUnit& out) {
  if (const std::string* original = find_in(out.extensions, kProvenanceUnitId)) {
    const std::string* own = find_in(out.extensions, "unit_id");
    if (!own || *own == out.id) set_in(out.extensions, "unit_id", std::string(*original));
  }
  if (const std::string* segment = find_in(out.extensions, kProvenanceSegmentId))
    if (!find_in(out.extensions, "segment_id")) {
      std::string value = *segment;  // the map may move when it grows
      out.extensions.emplace_back("segment_id", std::move(value));
    }
}

}  // namespace

bool is_office_input(const DocumentHeader& header) {
  const std::string* v = find_in(header.extensions, "input_format");
  return v && (*v == "docx" || *v == "pptx");
}

std::string unit_data_type(const StringMap& extensions) {
  const std::string* v = find_in(extensions, "data_type");
  return data_type_or_default(v ? std::optional<std::string_view>(*v) : std::nullopt);
}

std::optional<CapturedUnit> build_export_unit(std::string unit_id, Data&& unit, const DocumentHeader& header,
                                              bool office) {
  if (!representable(unit, header, office)) return std::nullopt;
  CapturedUnit out;
  out.id = std::move(unit_id);
  out.source = std::move(unit.source);
  TranslationStatus status = unit.status;
  if (office) {
    if (TargetData* chosen = office_target(unit, header)) {
      out.target = std::move(chosen->text);
      if (chosen->status != TranslationStatus::Unknown) status = chosen->status;
    } else {
      out.target = std::move(unit.target);
    }
  } else {
    out.target = std::move(unit.target);
    out.targets.reserve(unit.targets.size());
    for (TargetData& t : unit.targets)
      if (t.text) out.targets.emplace_back(std::move(t.locale), std::move(*t.text));
  }
  out.status = std::string(status_word(status));
  // Record maps already hold each key once, so they are keyed as they stand.
  out.extensions = std::move(unit.extensions);
  carry_provenance(out);
  if (!find_in(out.extensions, "unit_id")) out.extensions.emplace_back("unit_id", out.id);
  return out;
}

bool export_unit_is_xml_clean(const CapturedUnit& unit) {
  using xml::is_xml_text;
  if (!is_xml_text(unit.id) || !is_xml_text(unit.source) || !is_xml_text(unit.status)) return false;
  if (unit.target && !is_xml_text(*unit.target)) return false;
  for (const auto& [locale, text] : unit.targets)
    if (!is_xml_text(locale) || !is_xml_text(text)) return false;
  for (const auto& [k, v] : unit.extensions)
    if (!is_xml_text(k) || !is_xml_text(v)) return false;
  return true;
}

bool header_is_xml_clean(const DocumentHeader& header) {
  using xml::is_xml_text;
  if (!is_xml_text(header.source_locale) || !is_xml_text(header.format_version) ||
      !is_xml_text(header.export_origin) || !is_xml_text(header.export_timestamp))
    return false;
  if (header.target_locale && !is_xml_text(*header.target_locale)) return false;
  for (const std::string& l : header.target_locales)
    if (!is_xml_text(l)) return false;
  for (const auto& [k, v] : header.extensions)
    if (!is_xml_text(k) || !is_xml_text(v)) return false;
  return true;
}

}  // namespace quvex::interchange
