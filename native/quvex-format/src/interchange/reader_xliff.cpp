// XLIFF 1.2 and 2 capture: files, plural groups and XLIFF 2 unit elements around the units, and
// the parts of a trans-unit, segment or ignorable.
#include <bit>

#include "base/locale.hpp"
#include "base/utf8.hpp"
#include "ids/claim.hpp"
#include "interchange/gettext_markup.hpp"
#include "interchange/reader_state.hpp"
#include "xml/chars.hpp"

namespace quvex::interchange {
namespace {

// Recurses through the whole subtree below `e`, so a matching `prop` is found at any nesting
// depth. The element's text is stored under the key paired with its `prop-type`; a `prop` without
// that attribute, or with an unknown one, adds nothing.
void capture_po_header_properties(const ContextElement& e, StringMap& extensions) {
  if (local_name(e.name) == "prop")
    if (const std::string* t = find_attribute(e, "prop-type")) {
      for (const auto& p : gettext_markup::kHeaderLists)
        if (*t == p.type) set_in(extensions, p.key, element_text_content(e));
      if (*t == gettext_markup::kMetadataJson.type)
        set_in(extensions, gettext_markup::kMetadataJson.key, element_text_content(e));
    }
  for (const auto& c : e.children)
    if (c.element) capture_po_header_properties(*c.element, extensions);
}

}  // namespace

// Starts the state that every segment of the unit shares. Notes and any half-read note are dropped
// here too, so nothing carries over from the unit before.
void InterchangeReader::State::begin_xliff2_unit(const ContextElement& e) {
  xliff_.unit.open = true;
  // A new budget for each unit, so what one unit spends does not shorten the allowance of the
  // next.
  xliff_.unit.budget = ExpandedBudget(lim_.expanded_budget);
  const std::string* id = find_attribute(e, "id");
  // An absent id stays nullopt, distinct from an id written as an empty string.
  xliff_.unit.id = id ? std::optional<std::string>(*id) : std::nullopt;
  xliff_.unit.notes.clear();
  xliff_.unit.note_buffer.reset();
}

// Once `open` is false, start_xliff_outer buffers no further notes. The budget is left as it is,
// because begin_xliff2_unit replaces it.
void InterchangeReader::State::clear_xliff2_unit() {
  xliff_.unit.open = false;
  xliff_.unit.id.reset();
  xliff_.unit.notes.clear();
  xliff_.unit.note_buffer.reset();
}

void InterchangeReader::State::start_xliff_outer(const ContextElement& e) {
  using C = ElementCode;
  const C code = e.code;
  if (xliff_.unit.open && code == C::Note) {
    // An engaged buffer means a note is being read; end_xliff_outer moves its text into the unit's
    // notes when the element closes.
    xliff_.unit.note_buffer.emplace();
  } else if (code == C::Group) {
    // While a family is open, a group nested in it starts no second one.
    if (!xliff_.family) {
      const std::string* restype = find_attribute(e, "restype");
      if (restype && *restype == gettext_markup::kPluralGroupRestype) {
        // The depth is kept so that end_xliff_outer can tell the close of this group from that of
        // a group nested inside it.
        xliff_.family.emplace(std::string(attr_or(e, "id", "")), depth_, lim_.family_budget);
        if (opt_.tmx_fields_only) lean_ended_ = true;
      }
    }
  } else if (code == C::File) {
    FileContext f;
    // Each file element takes the next number, so two files with the same `original` still differ
    // by index.
    f.index = xliff_.file_counter++;
    if (const std::string* s = find_attribute(e, "source-language"))
      set_document_source(*s);
    else
      set_document_source(header_.source_locale);
    std::optional<std::string> target;
    // The attribute wins, then the target filter, then the header's target. A `target-language`
    // written as an empty string still counts as written: it blocks both fallbacks, and the check
    // below then leaves the file without a target.
    const std::string* written = find_attribute(e, "target-language");
    if (written)
      target = *written;
    else if (locales_.target_filter)
      target = locales_.target_filter;
    else if (header_.target_locale)
      target = header_.target_locale;
    if (target && !target->empty()) {
      add_document_target(*target);
      f.target = normalize_locale(*target);
    }
    if (const std::string* o = find_attribute(e, "original"))
      f.original = *o;
    else
      f.original = attr_or(e, "id", "");
    if (const std::string* d = find_attribute(e, "datatype")) f.datatype = *d;
    xliff_.file = std::move(f);
  }
}

// Fills the capture's id, extensions and, for XLIFF 2, its status. The result is true when the
// unit has an attribute outside the handled list or its XLIFF 2 unit has collected notes; the only
// error comes from claiming the id.
InterchangeResult<bool> InterchangeReader::State::begin_xliff_unit(const ContextElement& e, Capture& c, UnitKeys& add) {
  bool extra = false;
  // In one pass, as find_attribute names them: a tool's "t:id" or "t:state" is another attribute.
  const std::string *raw_id = nullptr, *space = nullptr, *state = nullptr;
  for (const auto& [n, v] : e.attributes) {
    bool listed = true;
    if (xml::is_attribute(n, "id"))
      raw_id = &v;
    else if (xml::is_attribute(n, "xml:space"))
      space = &v;
    else if (xliff_.v2 && xml::is_attribute(n, "state"))
      state = &v;
    else
      listed = xliff_.v2 && (xml::is_attribute(n, "subState") || xml::is_attribute(n, "canResegment"));
    if (!listed && !is_namespace_declaration(n)) extra = true;
  }
  // The lean mode adds one key and claims no id, so `c.id` is left untouched on this path.
  if (opt_.tmx_fields_only) {
    const std::string* unit_id = xliff_.v2 ? (xliff_.unit.id ? &*xliff_.unit.id : nullptr) : raw_id;
    c.extensions.reserve(1);
    add("unit_id", unit_id ? std::string_view(*unit_id) : std::string_view());
  } else {
    const std::string_view original = xliff_.file ? std::string_view(xliff_.file->original) : std::string_view();
    const std::uint64_t index = xliff_.file ? xliff_.file->index : 0;
    std::string raw = raw_id ? *raw_id : std::string();
    const bool data_type = xliff_.file && xliff_.file->datatype && !xliff_.file->datatype->empty();
    // The capacity growth one key at a time would reach, without the steps.
    const std::size_t keys =
        3 + (xliff_.v2 ? 1 + !raw.empty() + xliff_.unit.notes.size() : 0) + data_type + (space != nullptr);
    // An XLIFF 2 segment with an id, two unit notes, a data type and `xml:space` counts 3 + (1 + 1
    // + 2) + 1 + 1 = 9 keys, which reserves 16.
    c.extensions.reserve(std::bit_ceil(keys));
    std::string parent = xliff_.v2 && xliff_.unit.id ? *xliff_.unit.id : std::string();
    // The claim has to come before the `add` calls below, which move `raw` and `parent` away.
    auto id = ids::claim_xliff_unit_id(registry_, ids::xliff_unit_key(raw, parent, index, xliff_.v2), index);
    if (!id) return err(InterchangeError::io(std::move(id).error()));
    c.id = std::move(*id);
    add("resource", original);
    std::string index_text;
    append_decimal(index_text, index);
    add("resource_index", std::move(index_text));
    if (xliff_.v2) {
      add("unit_id", std::move(parent));
      // A segment without an id gets no `segment_id` key, whereas `unit_id` is added even when
      // empty.
      if (!raw.empty()) add("segment_id", std::move(raw));
      add("xliff_version", header_.format_version);
      for (std::size_t i = 0; i < xliff_.unit.notes.size(); ++i)
        add("__quvex_native_xliff_unit_note." + std::to_string(i), xliff_.unit.notes[i]);
    } else {
      add("unit_id", std::move(raw));
    }
    if (data_type) add("data_type", *xliff_.file->datatype);
    if (space) add("space", *space);
  }
  // An XLIFF 2 segment without a `state` is read as "initial". For XLIFF 1.2 the state sits on the
  // target, so start_xliff_unit_child sets the status.
  if (xliff_.v2 && opt_.mode != CaptureMode::Text)
    c.status = status_from_xliff2_state(state ? std::string_view(*state) : std::string_view("initial"));
  return extra || (xliff_.v2 && !xliff_.unit.notes.empty());
}

// True means the element was taken as part of the unit; false leaves it to the caller.
bool InterchangeReader::State::start_xliff_unit_child(const ContextElement& e, Capture& c) {
  using C = ElementCode;
  const C code = e.code;
  // Tested first, so that a source or target deeper inside the unit neither redirects the text nor
  // counts as a duplicate.
  if ((code == C::Source || code == C::Target) && !is_unit_own_child()) return false;
  if (code == C::Source) {
    // A repeated element is recorded in `doubled` by name and reading goes on.
    if (c.own_source) c.doubled = "source";
    c.own_source = true;
    c.text_target = TextTarget::Source;
    if (full() && has_unlisted_attribute(e, {})) c.rich = true;
    return true;
  }
  if (code == C::Target) {
    if (c.own_target) c.doubled = "target";
    c.own_target = true;
    c.has_target = true;
    c.text_target = TextTarget::Target;
    if (full() && has_unlisted_attribute(e, {"state"})) c.rich = true;
    if (!xliff_.v2 && opt_.mode != CaptureMode::Text) c.status = status_from_xliff12_state(attr_or(e, "state", ""));
    return true;
  }
  if (code == C::Note) {
    if (full()) c.rich = true;
    return true;
  }
  // A character written as its code point (XML's way for one it cannot hold): it joins the text
  // as the element closes, if by then the element holds nothing.
  if (code == C::Cp && xliff_.v2 && c.text_target != TextTarget::None) return code_point_of(e).has_value();
  return false;
}

void InterchangeReader::State::end_xliff_unit_child(const ContextElement* e, Capture& c) {
  const ElementCode code = e ? e->code : ElementCode::Other;
  // The same test as at the start: the close of a nested source or target must not end the capture
  // of the unit's own one.
  if ((code == ElementCode::Source || code == ElementCode::Target) && is_unit_own_child()) {
    c.text_target = TextTarget::None;
  } else if (code == ElementCode::Cp && xliff_.v2 && c.text_target != TextTarget::None) {
    // Checked again at the close, since content may have arrived after the start tag. If the
    // element no longer gives a code point, no character is added and the unit is marked rich.
    if (const auto ch = code_point_of(*e))
      utf8::append(c.text_target == TextTarget::Source ? c.source : c.target, *ch);
    else
      c.rich = true;
  }
}

// Undoes what start_xliff_outer and begin_xliff2_unit opened. A null `e` counts as Other, so no
// branch dereferences it; only the close of a plural group can return something other than an
// empty Step.
InterchangeReader::State::Step InterchangeReader::State::end_xliff_outer(const ContextElement* e) {
  using C = ElementCode;
  const C code = e ? e->code : C::Other;
  if (code == C::Header && !stack_.empty()) {
    capture_po_header_properties(*stack_.back(), header_.extensions);
  } else if (code == C::Note && xliff_.unit.open && xliff_.unit.note_buffer) {
    std::string text = std::move(*xliff_.unit.note_buffer);
    xliff_.unit.note_buffer.reset();
    if (!text.empty()) xliff_.unit.notes.push_back(trim_unicode(text));
  } else if (code == C::File) {
    xliff_.file.reset();
  } else if (code == C::Unit && xliff_.v2) {
    clear_xliff2_unit();
  } else if (code == C::Group && xliff_.family && depth_ == xliff_.family->depth()) {
    // Moved out and reset before `close` runs, so the reader holds no open family whatever `close`
    // returns, and a later group can start its own.
    PluralFamily f = std::move(*xliff_.family);
    xliff_.family.reset();
    return f.close(queue_, *e);
  }
  return {};
}

}  // namespace quvex::interchange
