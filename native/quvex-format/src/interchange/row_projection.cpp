/*
 * Turns units into flat rows and reads single fields from them. make_row_context first settles the
 * values a batch shares, unit_rows then lists a unit's rows that pass the target filter, and
 * row_field_value looks up one field of one row. Rows hold views and pointers into the context and
 * the unit, so both must outlive the rows and stay unchanged while they are in use.
 */
#include "interchange/row_projection.hpp"

#include "base/locale.hpp"

namespace quvex::interchange {
namespace {

// Makes tags comparable: "pt_BR" becomes "pt-br". Only ASCII letters are lowered.
std::string normalized_tag(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch == '_') ch = '-';
    else if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string_view first_comment_project(const CommentList& comments) {
  for (const Comment& c : comments)
    if (c.origin && c.origin->project && !c.origin->project->empty()) return *c.origin->project;
  return {};
}

// The nearest source wins: the row's own target, by extension and then by comment, before the unit
// in the same order. Empty values are passed over.
std::string_view row_project(const Data& unit, const UnitRow& row) {
  if (row.target) {
    const std::string* own = find_in(row.target->extensions, "project");
    if (own && !own->empty()) return *own;
    std::string_view from_comment = first_comment_project(row.target->comments);
    if (!from_comment.empty()) return from_comment;
  }
  const std::string* own = find_in(unit.extensions, "project");
  if (own && !own->empty()) return *own;
  return first_comment_project(unit.comments);
}

}  // namespace

std::optional<RowField> parse_row_field(std::string_view name) {
  // The cast relies on kRowFieldNames keeping the order of the enum.
  for (std::size_t i = 0; i < kRowFieldNames.size(); ++i)
    if (kRowFieldNames[i] == name) return static_cast<RowField>(i);
  return std::nullopt;
}

bool locale_matches(std::string_view locale, std::string_view filter) {
  if (filter.empty()) return true;
  const std::string f = normalized_tag(filter);
  const std::string l = normalized_tag(locale);
  // The filter "pt_BR" matches "pt-BR" but not "pt".
  if (f.find('-') != std::string::npos) return l == f;
  return locale_language(l) == f;
}

RowBatchContext make_row_context(const DocumentHeader& header, std::string_view source_language,
                                 std::string_view target_language, std::string_view domain) {
  RowBatchContext c;
  c.domain = std::string(domain);
  c.filter = std::string(target_language);
  c.target_language_arg_language = locale_language(target_language);
  c.source_locale = header.source_locale;
  if (!source_language.empty()) c.source_language = locale_language(source_language);
  else if (header.source_language) c.source_language = *header.source_language;
  else c.source_language = locale_language(header.source_locale);
  // The header's target wins over the argument, which still acts as the filter. With header "de"
  // and argument "fr", unit_rows therefore drops the unit's single target.
  c.target_locale = header.target_locale ? *header.target_locale : std::string(target_language);
  c.header_target_locale = header.target_locale;
  return c;
}

void unit_rows(const RowBatchContext& c, const Data& unit, std::vector<UnitRow>& out) {
  if (unit.target && locale_matches(c.target_locale, c.filter)) out.push_back({c.target_locale, *unit.target, nullptr});
  for (const TargetData& t : unit.targets) {
    if (!locale_matches(t.locale, c.filter)) continue;
    // A per-locale copy of the single target of the header's locale is not projected twice.
    if (unit.target && c.header_target_locale && t.locale == *c.header_target_locale) continue;
    out.push_back({t.locale, t.text ? std::string_view(*t.text) : std::string_view(), &t});
  }
  // A unit without targets still gets one blank row, but only when no filter is set.
  if (!unit.target && unit.targets.empty() && c.filter.empty()) out.push_back({});
}

// The result may view `scratch`, so use or copy it before the next call with the same string.
std::string_view row_field_value(const RowBatchContext& c, RowField field, std::string_view unit_id,
                                 const Data& unit, const UnitRow& row, std::string& scratch) {
  switch (field) {
    case RowField::Source: return unit.source;
    case RowField::Target: return row.text;
    case RowField::Domain: {
      if (!c.domain.empty()) return c.domain;
      if (const std::string* v = find_in(unit.extensions, "domain")) return *v;
      if (const std::string* v = find_in(unit.extensions, "property.domain")) return *v;
      return {};
    }
    case RowField::Status: {
      TranslationStatus s = unit.status;
      // A target with status Unknown falls back to the unit's status.
      if (row.target && row.target->status != TranslationStatus::Unknown) s = row.target->status;
      return status_word(s);
    }
    case RowField::UnitId: return unit_id;
    case RowField::Project: return row_project(unit, row);
    case RowField::Resource: {
      const std::string* v = find_in(unit.extensions, "resource");
      return v ? std::string_view(*v) : std::string_view();
    }
    case RowField::SourceLocale: return c.source_locale;
    case RowField::TargetLocale: return row.locale;
    case RowField::SourceLanguage: return c.source_language;
    case RowField::TargetLanguage:
      // A row without a locale, such as the blank one, reports the language of the call's
      // argument.
      if (row.locale.empty()) return c.target_language_arg_language;
      scratch = locale_language(row.locale);
      return scratch;
  }
  return {};
}

}  // namespace quvex::interchange
