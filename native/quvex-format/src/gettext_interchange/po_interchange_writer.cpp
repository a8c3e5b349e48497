/*
 * Writes a gettext catalog as an XLIFF 1.2 or TMX 1.4 document. export_po_interchange drives the
 * work: it builds the header and entries, checks their texts, and only then opens the target and
 * sends declaration, header, entries and closing elements through one XmlWriter. An entry becomes
 * one unit per plural index, and both formats ask entry_plural_indices and entry_msgstr which
 * units there are and what source and target each holds. The writer's open elements are the shared
 * state: the header functions leave the body open, the entry functions write into it, and the
 * finish function closes it. The first failing step ends the export with its error.
 */
#include "gettext_interchange/po_interchange_writer.hpp"

#include <algorithm>

#include "base/stop_check.hpp"
#include "base/text.hpp"
#include "gettext_interchange/po_unit_detail.hpp"
#include "po/po_document.hpp"
#include "po/po_metadata.hpp"
#include "po/po_writer.hpp"
#include "po/unit_id_encoding.hpp"
#include "xml/chars.hpp"

namespace quvex::gettext_interchange {
namespace {

constexpr std::string_view kXliffNamespace = "urn:oasis:names:tc:xliff:document:1.2";
// Goes out as creationtoolversion, an attribute TMX 1.4 requires on its header.
constexpr std::string_view kToolVersion = "0.5.4";

namespace m = interchange::gettext_markup;

// The separator goes between items only, so one item comes back unchanged and an empty list gives
// an empty text. Callers test the list itself before writing the result, so an empty list produces
// no element.
std::string join(const std::vector<std::string>& list, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += sep;
    out += list[i];
  }
  return out;
}

// Must test the same fields and lists that write_header_props writes. The XLIFF header asks this
// first so that it never opens a prop-group with nothing inside; TMX puts its properties straight
// into the header and needs no such test.
bool has_header_props(const po::PoHeader& h) {
  if (!h.fields.empty()) return true;
  for (const PoHeaderList& l : kPoHeaderLists)
    if (!(h.*l.list).empty()) return true;
  return false;
}

// `prop` writes one header property of the given type.
template <class Prop>
InterchangeResult<void> write_header_props(const po::PoHeader& h, Prop&& prop) {
  // All header fields travel as one JSON property, so their names and order do not depend on XML
  // attributes. Encoding can fail, and that error ends the header.
  if (!h.fields.empty()) {
    auto json = po::encode_po_metadata(h.fields);
    if (!json) return err(std::move(json).error());
    QUVEX_TRY(prop(m::kMetadataJson.type, *json));
  }
  // Each list becomes one property with its lines joined by line feeds: the comments "a" and "b"
  // are written as the single text "a\nb". An empty list writes nothing.
  for (const PoHeaderList& l : kPoHeaderLists)
    if (!(h.*l.list).empty()) QUVEX_TRY(prop(l.field.type, join(h.*l.list, "\n")));
  return {};
}

// The decoded unit id of the first extracted comment that is one.
std::optional<std::string> entry_unit_id(const po::PoEntry& e) {
  // Ordinary comments do not decode and are passed over. The entry writers apply the same decode
  // test to keep id comments out of the notes, as the id has a field of its own.
  for (const auto& c : e.extracted_comments)
    if (auto id = po::decode_unit_id(c)) return id;
  return std::nullopt;
}

// The position keeps ids apart between entries, and the bracketed index keeps them apart within a
// plural entry. At position 3 a singular entry is "po-3", while the units of a plural one are
// "po-3[0]", "po-3[1]" and so on.
std::string unit_name(std::uint64_t position, const po::PoEntry& e, std::uint32_t index) {
  std::string id = "po-";
  append_decimal(id, position);
  if (!e.msgid_plural.empty()) {
    id += '[';
    append_decimal(id, index);
    id += ']';
  }
  return id;
}

std::string decimal(std::uint64_t v) {
  std::string s;
  append_decimal(s, v);
  return s;
}

}  // namespace

std::vector<std::uint32_t> entry_plural_indices(const po::PoEntry& e) {
  std::vector<std::uint32_t> out{0};
  if (e.msgid_plural.empty()) return out;
  // The plural source is a unit's of its own, also where the language has one form (zh, ja):
  // without it a reader that knows the entry by its units takes a singular.
  out.push_back(1);
  // Forms 0 and 1 are usually here already, so this step adds duplicates that are removed below.
  // With forms 0 and 2 the list is now 0, 1, 0, 2.
  for (const auto& [i, t] : e.msgstr_plural) out.push_back(i);
  // std::unique drops only neighbouring duplicates, so the sort has to come first: 0, 1, 0, 2
  // becomes 0, 0, 1, 2 and then 0, 1, 2.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The returned views point into the entry or its strings, so the entry must outlive them and stay
// unmodified while they are used.
std::pair<std::string_view, std::optional<std::string_view>> entry_msgstr(const po::PoEntry& e, std::uint32_t index,
                                                                          po::PoMode mode) {
  // Only index 0 has the singular as its source; index 1 and all higher forms share msgid_plural.
  std::string_view source = index == 0 ? std::string_view(e.msgid) : std::string_view(e.msgid_plural);
  std::optional<std::string_view> target;
  // A singular entry takes msgstr, a plural one the form stored under the index. An empty text or
  // a missing form both count as untranslated and leave the target unset.
  if (e.msgid_plural.empty()) {
    if (!e.msgstr.empty()) target = e.msgstr;
  } else if (const std::string* t = po::find_plural_text(e.msgstr_plural, index); t && !t->empty()) {
    target = *t;
  }
  // For msgid "File" with msgstr "Datei", Gettext gives "File" and "Datei", TargetAsSource gives
  // "Datei" as the source with no target, and the other modes give "File" with no target.
  // TargetAsSource falls back to the original source when there is no translation.
  switch (mode) {
    case po::PoMode::Gettext: return {source, target};
    case po::PoMode::TargetAsSource: return {target ? *target : source, std::nullopt};
    case po::PoMode::Auto:
    case po::PoMode::Source: break;
  }
  return {source, std::nullopt};
}

// Returns with xliff, file and body still open; finish_po_interchange_document closes them.
// Attributes have to be written between open_tag and close_start, which is why the elements that
// carry them are opened in steps.
InterchangeResult<void> write_po_xliff_header(interchange::XmlWriter& xml, std::string_view file_name,
                                              const po::PoHeader& header, const PoXmlHeader& context) {
  QUVEX_TRY(xml.open_tag("xliff"));
  QUVEX_TRY(xml.attribute("xmlns", kXliffNamespace));
  QUVEX_TRY(xml.attribute("version", "1.2"));
  QUVEX_TRY(xml.close_start());
  QUVEX_TRY(xml.open_tag("file"));
  QUVEX_TRY(xml.attribute("original", file_name));
  // XLIFF's own word for a PO file, by which the peers' readers take the file as a catalog (its
  // plural groups, location groups and header).
  QUVEX_TRY(xml.attribute("datatype", "po"));
  // XLIFF 1.2 requires a source language on the file element, so an unknown one becomes "und", the
  // standard code for an undetermined language. The target language is optional there and is
  // simply left out.
  QUVEX_TRY(xml.attribute("source-language", context.source_language.value_or("und")));
  if (context.target_language) QUVEX_TRY(xml.attribute("target-language", *context.target_language));
  QUVEX_TRY(xml.close_start());
  QUVEX_TRY(xml.start("header"));
  if (has_header_props(header)) {
    QUVEX_TRY(xml.open_tag("prop-group"));
    QUVEX_TRY(xml.attribute("name", m::kHeaderPropGroup));
    QUVEX_TRY(xml.close_start());
    QUVEX_TRY(write_header_props(header, [&](std::string_view type, std::string_view text) {
      return xml.attributed_element("prop", "prop-type", type, text);
    }));
    QUVEX_TRY(xml.end("prop-group"));
  }
  QUVEX_TRY(xml.end("header"));
  return xml.start("body");
}

// A singular entry is one trans-unit; a plural entry is a group with one trans-unit per index. The
// entry's data is repeated in each unit's context group, so a unit can be tied back to its entry
// without the surrounding group; only the notes are written once.
InterchangeResult<std::uint64_t> write_po_entry_xliff(interchange::XmlWriter& xml, const po::PoEntry& e,
                                                      std::uint64_t position, po::PoMode mode) {
  const auto indices = entry_plural_indices(e);
  const bool plural = !e.msgid_plural.empty();
  const auto unit_id = entry_unit_id(e);
  const std::string flags = join(e.flags, ", ");
  const std::string references = e.references.empty() ? std::string() : po::format_po_references(e.references);
  const std::string position_text = decimal(position);
  auto context = [&](std::string_view type, std::string_view text) {
    return xml.attributed_element("context", "context-type", type, text);
  };
  // The references also as the location groups gettext's tools read (before our own context,
  // which a reader then takes in their place): a plural entry's on its group, as po2xliff puts them.
  auto locations = [&]() -> InterchangeResult<void> {
    for (const po::PoReference& r : e.references) {
      QUVEX_TRY(xml.open_tag("context-group"));
      QUVEX_TRY(xml.attribute("name", m::kLocationGroup));
      QUVEX_TRY(xml.attribute("purpose", "location"));
      QUVEX_TRY(xml.close_start());
      QUVEX_TRY(context("sourcefile", r.path));
      // A reference may name a file without a line, and then only the sourcefile context is
      // written.
      if (!r.line.empty()) QUVEX_TRY(context("linenumber", r.line));
      QUVEX_TRY(xml.end("context-group"));
    }
    return {};
  };
  // This one flag decides both marks of a finished translation: a fuzzy entry gets no approved
  // attribute, and its targets have the state "needs-translation".
  const bool fuzzy = std::find(e.flags.begin(), e.flags.end(), "fuzzy") != e.flags.end();
  if (plural) {
    QUVEX_TRY(xml.open_tag("group"));
    QUVEX_TRY(xml.attribute("id", "po-" + position_text));
    QUVEX_TRY(xml.attribute("restype", m::kPluralGroupRestype));
    bool translated = false;
    // One translated form is enough to approve the group, while each trans-unit below is judged by
    // its own target. With form 0 translated and form 1 empty, the group and unit 0 are approved
    // and unit 1 is not. In the modes without targets nothing is approved.
    for (std::uint32_t index : indices) translated = translated || entry_msgstr(e, index, mode).second.has_value();
    if (translated && !fuzzy) QUVEX_TRY(xml.attribute("approved", "yes"));
    QUVEX_TRY(xml.close_start());
    QUVEX_TRY(locations());
  }
  for (std::uint32_t index : indices) {
    auto [source, target] = entry_msgstr(e, index, mode);
    QUVEX_TRY(xml.open_tag("trans-unit"));
    QUVEX_TRY(xml.attribute("id", unit_name(position, e, index)));
    QUVEX_TRY(xml.attribute("xml:space", "preserve"));
    // A translation nobody is to review again: the peers' readers take any other as fuzzy.
    if (target && !fuzzy) QUVEX_TRY(xml.attribute("approved", "yes"));
    QUVEX_TRY(xml.close_start());
    QUVEX_TRY(xml.text_element("source", source));
    if (target)
      QUVEX_TRY(xml.attributed_element("target", "state", fuzzy ? "needs-translation" : "translated", *target));
    else if (plural)
      QUVEX_TRY(xml.text_element("target", ""));  // a form without one is read as "None" by xliff2po
    if (!plural) QUVEX_TRY(locations());
    QUVEX_TRY(xml.open_tag("context-group"));
    QUVEX_TRY(xml.attribute("name", m::kEntryContextGroup));
    QUVEX_TRY(xml.attribute("purpose", "information"));
    QUVEX_TRY(xml.close_start());
    // The msgid cannot be recovered from the source element alone: that holds msgid_plural for
    // index 1 and up, and may hold the translation under TargetAsSource.
    QUVEX_TRY(context(m::kMsgid, e.msgid));
    if (unit_id) QUVEX_TRY(context(m::kUnitId, *unit_id));
    if (e.msgctxt) QUVEX_TRY(context(m::kMsgctxt, *e.msgctxt));
    // The plural index tells the forms apart, and the entry index, the same in all units of the
    // entry, says which units belong together.
    if (plural) {
      QUVEX_TRY(context(m::kMsgidPlural, e.msgid_plural));
      QUVEX_TRY(context(m::kPluralIndex, decimal(index)));
      QUVEX_TRY(context(m::kEntryIndex, position_text));
    }
    if (!e.flags.empty()) QUVEX_TRY(context(m::kFlags, flags));
    if (!e.references.empty()) QUVEX_TRY(context(m::kReferences, references));
    for (const auto& p : e.previous) QUVEX_TRY(context(m::kPrevious, p));
    QUVEX_TRY(xml.end("context-group"));
    // Index 0 is in every index list, so the comments are written exactly once per entry. Unit id
    // comments are skipped because the id is already in a context above.
    if (index == 0) {
      for (const auto& c : e.translator_comments) QUVEX_TRY(xml.attributed_element("note", "from", m::kTranslatorNote, c));
      for (const auto& c : e.extracted_comments)
        if (!po::decode_unit_id(c)) QUVEX_TRY(xml.attributed_element("note", "from", m::kExtractedNote, c));
    }
    QUVEX_TRY(xml.end("trans-unit"));
  }
  if (plural) QUVEX_TRY(xml.end("group"));
  return static_cast<std::uint64_t>(indices.size());
}

// Leaves tmx and body open for the entries. Unlike the XLIFF header, the properties need no
// wrapping group, so nothing has to be tested before they are written.
InterchangeResult<void> write_po_tmx_header(interchange::XmlWriter& xml, const po::PoHeader& header,
                                            const PoXmlHeader& context) {
  const std::string_view lang = context.source_language ? std::string_view(*context.source_language) : "und";
  QUVEX_TRY(xml.open_tag("tmx"));
  QUVEX_TRY(xml.attribute("version", "1.4"));
  QUVEX_TRY(xml.close_start());
  QUVEX_TRY(xml.open_tag("header"));
  QUVEX_TRY(xml.attribute("creationtool", "quvex"));
  QUVEX_TRY(xml.attribute("creationtoolversion", kToolVersion));
  QUVEX_TRY(xml.attribute("segtype", "sentence"));
  QUVEX_TRY(xml.attribute("o-tmf", "quvex-gettext"));
  QUVEX_TRY(xml.attribute("adminlang", lang));
  QUVEX_TRY(xml.attribute("srclang", lang));
  QUVEX_TRY(xml.attribute("datatype", "text"));
  QUVEX_TRY(xml.close_start());
  QUVEX_TRY(write_header_props(header, [&](std::string_view type, std::string_view text) {
    return xml.attributed_element("prop", "type", type, text);
  }));
  QUVEX_TRY(xml.end("header"));
  return xml.start("body");
}

// The tu elements of a plural entry stand side by side with no group around them, so the entry
// index and plural index properties are what tie them together. The target language comes from the
// context, because each tuv names its own language.
InterchangeResult<std::uint64_t> write_po_entry_tmx(interchange::XmlWriter& xml, const po::PoEntry& e,
                                                    std::uint64_t position, const PoXmlHeader& context,
                                                    po::PoMode mode) {
  const auto indices = entry_plural_indices(e);
  const bool plural = !e.msgid_plural.empty();
  const auto unit_id = entry_unit_id(e);
  const std::string flags = join(e.flags, ", ");
  const std::string references = e.references.empty() ? std::string() : po::format_po_references(e.references);
  const std::string position_text = decimal(position);
  const std::string_view lang = context.source_language ? std::string_view(*context.source_language) : "und";
  auto prop = [&](std::string_view type, std::string_view text) {
    return xml.attributed_element("prop", "type", type, text);
  };
  for (std::uint32_t index : indices) {
    QUVEX_TRY(xml.open_tag("tu"));
    QUVEX_TRY(xml.attribute("tuid", unit_name(position, e, index)));
    QUVEX_TRY(xml.close_start());
    if (unit_id) QUVEX_TRY(prop(m::kUnitId, *unit_id));
    QUVEX_TRY(prop(m::kMsgid, e.msgid));
    if (e.msgctxt) QUVEX_TRY(prop(m::kMsgctxt, *e.msgctxt));
    if (plural) {
      QUVEX_TRY(prop(m::kMsgidPlural, e.msgid_plural));
      QUVEX_TRY(prop(m::kPluralIndex, decimal(index)));
      QUVEX_TRY(prop(m::kEntryIndex, position_text));
    }
    if (!e.flags.empty()) QUVEX_TRY(prop(m::kFlags, flags));
    if (!e.references.empty()) QUVEX_TRY(prop(m::kReferences, references));
    // Comments are properties on every tu, where the type keeps translator and extracted comments
    // apart.
    for (const auto& c : e.translator_comments) QUVEX_TRY(prop(m::kTranslatorComment, c));
    for (const auto& c : e.extracted_comments)
      if (!po::decode_unit_id(c)) QUVEX_TRY(prop(m::kExtractedComment, c));
    for (const auto& p : e.previous) QUVEX_TRY(prop(m::kPrevious, p));
    auto [source, target] = entry_msgstr(e, index, mode);
    // A tuv needs a language: without one the translation would be dropped while counted.
    if (target && !context.target_language)
      return err(InterchangeError::message("TMX export requires a locale for the selected target"));
    // The source variant is always written; an untranslated entry has this one alone.
    QUVEX_TRY(write_tmx_tuv(xml, lang, source));
    if (context.target_language && target) QUVEX_TRY(write_tmx_tuv(xml, *context.target_language, *target));
    // These plain notes repeat the comments without saying which kind they are. On the way back,
    // apply_field drops a note whose text is already held as a translator comment, so the
    // properties above decide the kind.
    if (index == 0) {
      for (const auto& c : e.translator_comments) QUVEX_TRY(xml.text_element("note", c));
      for (const auto& c : e.extracted_comments)
        if (!po::decode_unit_id(c)) QUVEX_TRY(xml.text_element("note", c));
    }
    QUVEX_TRY(xml.end("tu"));
  }
  return static_cast<std::uint64_t>(indices.size());
}

// Elements close from the inside out, and XLIFF has a file element between body and root that TMX
// lacks. The call to finish comes last because it completes the target.
InterchangeResult<void> finish_po_interchange_document(interchange::XmlWriter& xml, bool is_xliff) {
  QUVEX_TRY(xml.end("body"));
  if (is_xliff) QUVEX_TRY(xml.end("file"));
  QUVEX_TRY(xml.end(is_xliff ? "xliff" : "tmx"));
  return xml.finish();
}

// Stops at the first text XML 1.0 cannot hold; the label passed along names the kind of field. A
// new text field written by the entry functions needs a check here too, or it would reach the
// target unchecked.
InterchangeResult<void> check_po_entry_xml(const po::PoEntry& e) {
  QUVEX_TRY(xml::check_xml_chars(e.msgid, "PO msgid"));
  QUVEX_TRY(xml::check_xml_chars(e.msgid_plural, "PO msgid_plural"));
  QUVEX_TRY(xml::check_xml_chars(e.msgstr, "PO msgstr"));
  if (e.msgctxt) QUVEX_TRY(xml::check_xml_chars(*e.msgctxt, "PO msgctxt"));
  for (const auto& [i, t] : e.msgstr_plural) QUVEX_TRY(xml::check_xml_chars(t, "PO entry field"));
  for (const auto* list : {&e.flags, &e.extracted_comments, &e.translator_comments, &e.previous})
    for (const auto& t : *list) QUVEX_TRY(xml::check_xml_chars(t, "PO entry field"));
  for (const auto& r : e.references) {
    QUVEX_TRY(xml::check_xml_chars(r.path, "PO reference path"));
    QUVEX_TRY(xml::check_xml_chars(r.line, "PO reference line"));
  }
  return {};
}

namespace {

// Every header text that reaches the XML, so that no character outside XML 1.0 is ever written.
InterchangeResult<void> check_po_xml_header(const po::PoHeader& header, const PoXmlHeader& context,
                                            std::string_view original) {
  for (const auto& [name, value] : header.fields) {
    QUVEX_TRY(xml::check_xml_chars(name, "PO metadata key"));
    QUVEX_TRY(xml::check_xml_chars(value, "PO metadata value"));
  }
  for (const PoHeaderList& l : kPoHeaderLists)
    for (const auto& line : header.*l.list) QUVEX_TRY(xml::check_xml_chars(line, "PO header comment"));
  if (context.source_language) QUVEX_TRY(xml::check_xml_chars(*context.source_language, "PO source locale"));
  if (context.target_language) QUVEX_TRY(xml::check_xml_chars(*context.target_language, "PO target locale"));
  return xml::check_xml_chars(original, "PO file name");
}

}  // namespace

InterchangeResult<std::uint64_t> export_po_interchange(po::PoExportRequest&& req, bool is_xliff) {
  auto header = po::build_po_header(req.extensions, req.target_locale);
  if (!header) return err(std::move(header).error());
  // The plural count is read from the finished header, so the header must be built before the
  // entries, which take it as an argument.
  const auto nplurals = po::po_nplurals(header->fields);
  auto entries = po::build_po_entries(std::move(req.units), req.target_locale, req.mode, nplurals);
  if (!entries) return err(std::move(entries).error());

  PoXmlHeader context;
  // An empty source locale is left unset, so that the header functions write "und" and not an
  // empty language.
  if (!req.source_locale.empty()) context.source_language = req.source_locale;
  context.target_language = req.target_locale;
  std::string_view original = "quvex";
  // The XLIFF original is the source path if there is one, else the resource key, else "quvex".
  // TMX has no place for it. The view may point into req.extensions, so these must stay in place
  // until the header is written; only req.units is moved away.
  if (!is_xliff)
    original = {};
  else if (const std::string* v = find_in(req.extensions, "source_path"))
    original = *v;
  else if (const std::string* k = find_in(req.extensions, "resource_key"))
    original = *k;
  QUVEX_TRY(check_po_xml_header(*header, context, original));
  StopPoll<64> poll;
  // A separate pass over all entries before the target is opened: checking while writing would
  // find a bad text in the last entry only after the rest had been written.
  for (const po::PoEntry& e : *entries) {
    if (poll()) return err(InterchangeError(stopped_error()));
    QUVEX_TRY(check_po_entry_xml(e));
  }

  auto file = interchange::new_file_writer(req.target_path);
  if (!file) return err(std::move(file).error());
  interchange::XmlWriter xml(std::move(file).value());
  QUVEX_TRY(xml.declaration());
  if (is_xliff)
    QUVEX_TRY(write_po_xliff_header(xml, original, *header, context));
  else
    QUVEX_TRY(write_po_tmx_header(xml, *header, context));
  // The position counts entries and goes into the ids; the count adds up units and is the result.
  // A singular entry followed by a plural one with indices 0, 1 and 2 takes positions 0 and 1 but
  // gives a count of 4.
  std::uint64_t position = 0, count = 0;
  for (const po::PoEntry& e : *entries) {
    auto written = is_xliff ? write_po_entry_xliff(xml, e, position, req.mode)
                            : write_po_entry_tmx(xml, e, position, context, req.mode);
    if (!written) return err(std::move(written).error());
    count = saturating_add(count, *written);
    ++position;
  }
  // Every earlier return leaves the document unfinished, so the target is replaced only when all
  // entries have been written.
  QUVEX_TRY(finish_po_interchange_document(xml, is_xliff));
  return count;
}

}  // namespace quvex::gettext_interchange
