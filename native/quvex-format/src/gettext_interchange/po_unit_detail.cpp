/*
 * Gathers the gettext data of one translation unit into a PoUnitDetail. The unit either brings its
 * markup already captured or has its XML fragment tokenized here; both ways yield a flat list of
 * fields in document order, which po_unit_detail_of applies one after another. A field's kind and
 * normalized key decide where its text goes: single values are overwritten by later ones, while
 * references and comments collect without repeats. The order of the fields therefore matters to
 * the result.
 */
#include "gettext_interchange/po_unit_detail.hpp"

#include <algorithm>
#include <utility>

#include "gettext_interchange/held_texts.hpp"
#include "gettext_interchange/reference_index.hpp"
#include "interchange/gettext_markup.hpp"
#include "interchange/unit_input.hpp"
#include "po/po_metadata.hpp"
#include "po/po_text.hpp"
#include "xml/chars.hpp"
#include "xml/input.hpp"
#include "xml/reader_helpers.hpp"
#include "xml/tokenizer.hpp"

namespace quvex::gettext_interchange {

namespace {

using xml::Decoder;
using xml::Event;
using xml::EventKind;

constexpr std::string_view kFieldLabel = "interchange PO field";

using interchange::is_unit_element;

// Decodes (and, for references, resolves) one text-bearing event into `out`. The tokenizer cuts
// references out of texts, so a text event never needs unescaping of its own.
InterchangeResult<void> append_event_text(const Event& ev, const Decoder& decoder, std::string& out,
                                          std::string_view text_fault, std::string_view cdata_fault) {
  // A reference arrives as its name, such as "amp", and is resolved to the character it stands
  // for.
  if (ev.kind == EventKind::Reference) return xml::unescape_xml_text(ev.name, decoder, out);
  if (!decoder.decode(ev.data, out))
    return err(InterchangeError::message(std::string(ev.kind == EventKind::Text ? text_fault : cdata_fault) +
                                         decoder.error_text()));
  return {};
}

bool is_text_event(EventKind k) { return k == EventKind::Text || k == EventKind::CData || k == EventKind::Reference; }

using interchange::MarkupField;
using Kind = MarkupField::Kind;

// The comments of each list so far: a unit may carry very many, and each is checked against
// those before it.
struct HeldComments {
  // Binds to the comment lists of the detail, which must outlive this object. Comments are added
  // through it alone, so that its record of held texts matches the lists.
  explicit HeldComments(PoUnitDetail& d) : translator(d.translator_comments), extracted(d.extracted_comments) {}
  HeldTexts translator, extracted;
};

// The references parsed into the unit's list from `from` on, each kept unless the list has it
// already (a file that has both its own list and location groups names each twice).
void keep_new_references(PoUnitDetail& d, std::size_t from, ReferenceIndex& index) {
  // Compacts the new tail in place. If the list holds a:1 and a:1, b:2 are parsed after it, then
  // from is 1, the second a:1 is passed over, b:2 moves to slot 1 and the list is cut to two.
  // Entries before from are never touched.
  std::vector<po::PoReference>& list = d.references;
  std::size_t kept = from;
  for (std::size_t i = from; i < list.size(); ++i)
    if (!index.contains(list, kept, list[i])) {
      // Skips the move when the item is already in its slot, which avoids moving a reference onto
      // itself.
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
  list.resize(kept);
}

void apply_property(PoUnitDetail& d, HeldComments& held, std::string_view key, std::string&& text,
                    ReferenceIndex& index) {
  namespace m = interchange::gettext_markup;
  // The key is normalized once and compared with each known name, several of which have an alias.
  // A key that matches none is ignored, so foreign properties do no harm to the detail.
  const std::string k = m::normalize_property_key(key);
  auto is = [&](std::string_view name) { return m::is_normalized(k, name); };
  if (is(m::kMsgid)) {
    d.msgid = std::move(text);
  } else if (is(m::kMsgctxt) || is(m::kContextAlias)) {
    d.msgctxt = std::move(text);
  } else if (is(m::kMsgidPlural)) {
    d.msgid_plural = std::move(text);
  } else if (is(m::kEntryIndex)) {
    d.entry_index = std::move(text);
  } else if (is(m::kMetadataJson.type)) {
    d.metadata_json = std::move(text);
  } else if (is(m::kUnitId)) {
    d.unit_id = std::move(text);
  } else if (is(m::kPluralIndex)) {
    d.plural_index = po::parse_po_u32(text);
  } else if (is(m::kFlags)) {
    po::split_po_flags(text, d.flags);
  } else if (is(m::kReferences)) {
    // Commas become blanks so that a comma-separated list parses like a blank-separated one:
    // "a.c:1,b.c:2" is read as "a.c:1 b.c:2".
    std::replace(text.begin(), text.end(), ',', ' ');
    const std::size_t from = d.references.size();
    po::parse_po_references(text, d.references);
    keep_new_references(d, from, index);
  } else if (is(m::kPrevious)) {
    for (auto& line : po::po_text_lines(text)) d.previous.push_back(std::move(line));
  } else if (is(m::kTranslatorComment) || is(m::kTranslatorCommentAlias)) {
    held.translator.add(std::move(text));
  } else if (is(m::kExtractedComment) || is(m::kExtractedCommentAlias)) {
    held.extracted.add(std::move(text));
  }
}

void apply_field(PoUnitDetail& d, HeldComments& held, MarkupField&& f, ReferenceIndex& index) {
  if (f.kind == Kind::Location) {
    const std::size_t from = d.references.size();
    po::parse_po_references(f.text, d.references);
    return keep_new_references(d, from, index);
  }
  // Anything that is neither a location nor a note is a keyed property.
  if (f.kind != Kind::Note) return apply_property(d, held, f.key, std::move(f.text), index);
  if (interchange::gettext_markup::is_normalized(interchange::gettext_markup::normalize_property_key(f.key),
                                                 interchange::gettext_markup::kTranslatorNote))
    return void(held.translator.add(std::move(f.text)));
  // A note not marked as the translator's counts as extracted, unless its text is already a
  // translator comment. This relies on order: the TMX writer puts the typed comment properties
  // before the plain notes that repeat them.
  if (!held.translator.contains(f.text)) held.extracted.add(std::move(f.text));
}

struct DetailCapture {
  MarkupField field;
  std::string element;
};

// Handles one start (or empty-element) tag: the domain-header flag, and a capture when none is open.
InterchangeResult<void> start_po_detail_capture(interchange::UnitMarkup& d, std::optional<DetailCapture>& slot, const Event& tag,
                                                const Decoder& decoder) {
  // The header flag is set before the test for an open capture, so a unit element is always looked
  // at.
  const std::string_view local = xml::element_local_name(tag.name);
  if (is_unit_element(local)) {
    auto restype = xml::find_xml_attribute(tag.data, "restype", decoder);
    if (!restype) return err(std::move(restype).error());
    d.domain_header = *restype && is_domain_header_restype(**restype);
  }
  // Captures do not nest: an element inside an open one starts none of its own, and its text runs
  // into the outer field.
  if (slot) return {};
  const interchange::MarkupElement* m = interchange::markup_element(local);
  if (!m) return {};
  auto key = xml::find_xml_attribute(tag.data, m->key, decoder);
  if (!key) return err(std::move(key).error());
  // The fallback attribute is read only when the main one is absent; one that is present but empty
  // is kept. With neither, the key is empty.
  if (!*key && !m->fallback.empty()) {
    key = xml::find_xml_attribute(tag.data, m->fallback, decoder);
    if (!key) return err(std::move(key).error());
  }
  slot = DetailCapture{MarkupField{m->kind, key->value_or(std::string()), {}}, std::string(local)};
  return {};
}

}  // namespace

bool is_domain_header_restype(std::string_view restype) {
  return restype == interchange::gettext_markup::kDomainHeaderRestype;
}

// Takes the markup by value so that the field texts can be moved out. The held comments and the
// reference index live for the whole loop, as each field is compared with those before it.
PoUnitDetail po_unit_detail_of(interchange::UnitMarkup markup) {
  PoUnitDetail d;
  HeldComments held(d);
  ReferenceIndex references;
  for (MarkupField& f : markup.fields) apply_field(d, held, std::move(f), references);
  d.is_domain_header = markup.domain_header;
  return d;
}

InterchangeResult<PoUnitDetail> read_po_unit_detail(const interchange::CapturedUnit& unit) {
  // Captured markup wins over the fragment, and a unit with neither gives an empty detail, not an
  // error.
  if (unit.markup) return po_unit_detail_of(*unit.markup);
  if (!unit.fragment) return PoUnitDetail{};
  xml::SpanSource source(*unit.fragment);
  xml::Tokenizer tok(source);
  interchange::UnitMarkup markup;
  std::optional<DetailCapture> cap;
  std::string scratch;
  // Open location groups: their element depth and the first field that closed inside them.
  std::vector<std::pair<std::size_t, std::size_t>> locations;
  std::size_t depth = 0;
  auto close = [&] {
    markup.fields.push_back(std::move(cap->field));
    cap.reset();
  };
  for (;;) {
    auto ev = tok.next();
    if (!ev) return err(ev.take_error());
    switch (ev->kind) {
      case EventKind::StartTag:
      case EventKind::EmptyTag: {
        // Remembers whether a capture was open before this tag, because the call below may open
        // one. An empty tag closes only the capture it started itself; without this, an empty
        // inline element would end the field around it.
        const bool was_open = cap.has_value();
        QUVEX_TRY(start_po_detail_capture(markup, cap, *ev, tok.decoder()));
        if (ev->kind == EventKind::EmptyTag) {
          if (!was_open && cap) close();
          break;
        }
        // Raised before the group's depth is recorded, so that its end tag, compared before the
        // depth is lowered, meets the same number. In a unit at depth 1 a context group is
        // recorded at 2; its contexts rise to 3 and fall back to 2 before it ends.
        ++depth;
        if (!was_open && xml::element_local_name(ev->name) == "context-group") {
          auto purpose = xml::find_xml_attribute(ev->data, "purpose", tok.decoder());
          if (!purpose) return err(std::move(purpose).error());
          if (*purpose && interchange::is_location_group("context-group", &**purpose))
            locations.emplace_back(depth, markup.fields.size());
        }
        break;
      }
      case EventKind::EndTag:
        // The capture must close before the location test, so that its field is already in the
        // list when the group's fields are combined.
        if (cap && xml::element_local_name(ev->name) == cap->element) close();
        if (!locations.empty() && locations.back().first == depth) {
          interchange::add_location_field(markup.fields, locations.back().second);
          locations.pop_back();
        }
        if (depth > 0) --depth;
        break;
      case EventKind::Eof: return po_unit_detail_of(std::move(markup));
      default:
        if (!is_text_event(ev->kind)) break;
        // Text is decoded even when no capture is open, so a fault anywhere in the fragment fails
        // the unit. One field may arrive as several events, for example "a", a reference and "b",
        // and is put together piece by piece.
        scratch.clear();
        QUVEX_TRY(append_event_text(*ev, tok.decoder(), scratch, "cannot decode interchange text: ",
                                    "cannot decode interchange CDATA: "));
        if (cap) {
          QUVEX_TRY(xml::check_xml_chars(scratch, kFieldLabel));
          cap->field.text += scratch;
        }
        break;
    }
  }
}

}  // namespace quvex::gettext_interchange
