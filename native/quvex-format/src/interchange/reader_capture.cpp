// Unit capture: the elements around and inside a unit, as they start and end.
#include <bit>

#include "base/locale.hpp"
#include "ids/claim.hpp"
#include "interchange/gettext_markup.hpp"
#include "interchange/reader_state.hpp"
#include "xml/chars.hpp"

namespace quvex::interchange {
namespace {

// Turns start and end tags into the fields of a unit and the state around it. Outside a unit,
// start_outer and end_element keep the open file, plural family, unit notes and header property.
// begin_unit copies that context into a new Capture as extensions, so it must be in place before
// the unit's start tag. Inside a unit, start_unit_child picks through text_target the field that
// text belongs to, and end_element ends that choice. c.rich gathers on the way whether the unit
// holds more than its plain fields show.
void capture_po_header_properties(const ContextElement& e, StringMap& extensions) {
  if (local_name(e.name) == "prop")
    if (const std::string* t = exact_attribute(e, "prop-type")) {
      for (const auto& p : gettext_markup::kHeaderLists)
        if (*t == p.type) set_in(extensions, p.key, element_text_content(e));
      if (*t == gettext_markup::kMetadataJson.type)
        set_in(extensions, gettext_markup::kMetadataJson.key, element_text_content(e));
    }
  for (const auto& c : e.children)
    if (c.element) capture_po_header_properties(*c.element, extensions);
}

}  // namespace

// Opens what the segments of one unit share. The budget is refilled here, so what one unit spends
// never counts against the next.
void InterchangeReader::State::begin_xliff2_unit(const ContextElement& e) {
  in_xliff2_unit_ = true;
  xliff2_unit_budget_ = lim_.expanded_budget;
  const std::string* id = find_attribute(e, "id");
  xliff2_unit_id_ = id ? std::optional<std::string>(*id) : std::nullopt;
  xliff2_notes_.clear();
  note_buffer_.reset();
}

// Drops the id and notes so that nothing read later takes them for its own. The budget stays as it
// is, since begin_xliff2_unit sets it again.
void InterchangeReader::State::clear_xliff2_unit() {
  in_xliff2_unit_ = false;
  xliff2_unit_id_.reset();
  xliff2_notes_.clear();
  note_buffer_.reset();
}

// Takes the start tags around the units. The XLIFF branch returns before the TMX one, so the
// header and property state below is only set for TMX.
void InterchangeReader::State::start_outer(const ContextElement& e) {
  using C = ElementCode;
  const C code = e.code;
  if (opt_.is_xliff) {
    // The presence of the buffer, even empty, is what tells end_element that a note is open.
    if (in_xliff2_unit_ && code == C::Note) {
      note_buffer_.emplace();
    } else if (code == C::Group) {
      // A group inside an open family starts no second one. The family keeps depth_ so that
      // end_element closes it at its own end tag and not at that of an inner group.
      if (!family_) {
        const std::string* restype = find_attribute(e, "restype");
        if (restype && *restype == gettext_markup::kPluralGroupRestype) {
          family_.emplace(std::string(attr_or(e, "id", "")), depth_, lim_.family_budget);
          if (opt_.tmx_fields_only) lean_ended_ = true;
        }
      }
    } else if (code == C::File) {
      FileContext f;
      f.index = file_counter_++;
      if (const std::string* s = find_attribute(e, "source-language"))
        set_document_source(*s);
      else
        set_document_source(header_.source_locale);
      // A written target-language wins even when it is empty, and the file then has no target.
      // Without the attribute the caller's target is used, then the header's single one. After
      // files in "de" and "fr" the header has no single target, so a third file without the
      // attribute gets none.
      std::optional<std::string> target;
      const std::string* written = find_attribute(e, "target-language");
      if (written)
        target = *written;
      else if (target_filter_)
        target = target_filter_;
      else if (header_.target_locale)
        target = header_.target_locale;
      if (target && !target->empty()) {
        add_document_target(*target);
        f.target = normalize_locale(*target);
        if (written) respell_option_target(*f.target, *written);
      }
      if (const std::string* o = find_attribute(e, "original"))
        f.original = *o;
      else
        f.original = attr_or(e, "id", "");
      if (const std::string* d = find_attribute(e, "datatype")) f.datatype = *d;
      file_ = std::move(f);
    }
    return;
  }
  if (code == C::Header) {
    in_header_ = true;
    if (!source_filter_)
      if (const std::string* s = find_attribute(e, "srclang")) set_document_source(*s);
    if (!target_filter_)
      if (const std::string* t = find_attribute(e, "tgtlang")) add_document_target(*t);
    if (first_spelled_by_option_)
      if (const std::string* t = find_attribute(e, "tgtlang")) respell_option_target(normalize_locale(*t), *t);
    std::string tool(attr_or(e, "creationtool", "unknown_origin"));
    std::string version(attr_or(e, "creationtoolversion", ""));
    // The trim removes the joining space when there is no version: "ToolA" and "" give "ToolA",
    // not "ToolA ".
    header_.export_origin = trim_unicode(tool + " " + version);
    header_.export_timestamp = attr_or(e, "creationdate", "");
    constexpr std::pair<std::string_view, std::string_view> kHeaderAttributes[] = {
        {"adminlang", "admin_locale"}, {"datatype", "data_type"}, {"segtype", "segmentation"},
        {"o-tmf", "translation_memory_format"}};
    for (const auto& [attr, key] : kHeaderAttributes)
      if (const std::string* v = find_attribute(e, attr)) set_in(header_.extensions, key, *v);
    set_in(header_.extensions, "tool_name", tool);
    if (!version.empty()) set_in(header_.extensions, "tool_version", version);
    return;
  }
  // A direct child of the header opens a property. Elements nested in it find prop_element_ set
  // and leave its key and buffer alone. A prop is keyed by its type, another element by its own
  // name.
  if (in_header_ && !prop_element_) {
    const std::string_view l = local_name(e.name);
    prop_is_prop_ = code == C::Prop;
    prop_key_ = "property.";
    prop_key_ += xml::normalize_name_key(prop_is_prop_ ? attr_or(e, "type", "unknown") : l);
    prop_element_ = std::string(l);
    prop_buffer_.clear();
  }
}

// The keys of a new unit's map are distinct by construction, so they are appended without a
// search; the unit attributes are found in one pass.
InterchangeResult<void> InterchangeReader::State::begin_unit(const ContextElement& e) {
  Capture& c = unit_.emplace();
  // The lists of the spare unit finish_unit will fill serve the capture's own meanwhile. Family
  // members are sized against the family's budget: they never carry a spare's room.
  if (!family_ && !spare_records_.empty()) {
    c.extensions.swap(spare_records_.back().extensions);
    c.tmx_targets.swap(spare_records_.back().targets);
  }
  // Each pair filled over a spare one, or made in place with its value moved or copied straight in.
  // Inlined, as the plain emplace was: a call per key costs the fresh units that fill no spare.
  std::size_t keys_set = 0;
  auto add = [&c, &keys_set](std::string_view key, auto&& value) __attribute__((always_inline)) {
    if (keys_set < c.extensions.size())
      refill_pair(c.extensions[keys_set], key, value);
    else
      c.extensions.emplace_back(key, std::forward<decltype(value)>(value));
    ++keys_set;
  };
  bool extra = false;
  const bool lean = opt_.tmx_fields_only;
  if (!opt_.is_xliff && lean) {
    add("unit_id", attr_or(e, "tuid", ""));
    extra = has_unlisted_attribute(e, {"tuid"});
  } else if (!opt_.is_xliff) {
    std::string tuid(attr_or(e, "tuid", ""));
    auto id = claim_tmx_unit_id(registry_, auto_ids_, tuid);
    if (!id) {
      unit_.reset();
      return err(InterchangeError::io(std::move(id).error()));
    }
    c.id = std::move(*id);
    // The claim reads tuid, so its text may be moved away only after it.
    add("unit_id", std::move(tuid));
    extra = has_unlisted_attribute(e, {"tuid"});
  } else {
    // By local name, the first of each (declarations included), as find_attribute answers.
    const std::string *raw_id = nullptr, *space = nullptr, *state = nullptr;
    for (const auto& [n, v] : e.attributes) {
      const std::string_view l = xml::attribute_local_name(n);
      bool listed = true;
      if (is(l, "id")) {
        if (!raw_id) raw_id = &v;
      } else if (is(l, "space")) {
        if (!space) space = &v;
      } else if (xliff2_ && is(l, "state")) {
        if (!state) state = &v;
      } else {
        listed = xliff2_ && (is(l, "subState") || is(l, "canResegment"));
      }
      // An attribute that no field holds marks the unit as having extras. In XLIFF 2, subState and
      // canResegment are let through, while in 1.2 a state on the unit itself counts as an extra.
      if (!listed && !is_namespace_declaration(n)) extra = true;
    }
    if (lean) {
      // In XLIFF 2 the captured element is a segment, so "unit_id" comes from the unit around it
      // and not from the segment's own id.
      const std::string* unit_id = xliff2_ ? (xliff2_unit_id_ ? &*xliff2_unit_id_ : nullptr) : raw_id;
      c.extensions.reserve(1);
      add("unit_id", unit_id ? std::string_view(*unit_id) : std::string_view());
    } else {
      const std::string_view original = file_ ? std::string_view(file_->original) : std::string_view();
      const std::uint64_t index = file_ ? file_->index : 0;
      std::string raw = raw_id ? *raw_id : std::string();
      const bool data_type = file_ && file_->datatype && !file_->datatype->empty();
      // The capacity growth one key at a time would reach, without the steps.
      const std::size_t keys =
          3 + (xliff2_ ? 1 + !raw.empty() + xliff2_notes_.size() : 0) + data_type + (space != nullptr);
      // Three keys are common to both versions. An XLIFF 2 segment with an id and no notes, data
      // type or space has 3 + 1 + 1 = 5 and reserves 8; a 1.2 unit with a data type has 3 + 1 = 4
      // and reserves 4. A key added below has to be counted above as well.
      c.extensions.reserve(std::bit_ceil(keys));
      std::string parent = xliff2_ && xliff2_unit_id_ ? *xliff2_unit_id_ : std::string();
      // raw and parent are copied into the key here and moved into the extensions further down, so
      // the claim must stay ahead of those adds.
      auto id = claim_xliff_unit_id(registry_, xliff_unit_key(raw, parent, index, xliff2_), index);
      if (!id) {
        unit_.reset();
        return err(InterchangeError::io(std::move(id).error()));
      }
      c.id = std::move(*id);
      add("resource", original);
      std::string index_text;
      append_decimal(index_text, index);
      add("resource_index", std::move(index_text));
      if (xliff2_) {
        add("unit_id", std::move(parent));
        if (!raw.empty()) add("segment_id", std::move(raw));
        add("xliff_version", header_.format_version);
        // Each segment gets its own copy of the notes read so far in its unit, numbered from 0 in
        // document order.
        for (std::size_t i = 0; i < xliff2_notes_.size(); ++i)
          add("__quvex_native_xliff_unit_note." + std::to_string(i), xliff2_notes_[i]);
      } else {
        add("unit_id", std::move(raw));
      }
      if (data_type) add("data_type", *file_->datatype);
      if (space) add("space", *space);
    }
    // A segment without a state counts as "initial". Text mode leaves the status at "unknown".
    if (xliff2_ && opt_.mode != CaptureMode::Text)
      c.status = status_from_xliff2_state(state ? std::string_view(*state) : std::string_view("initial"));
  }
  // A spare list may be longer than this unit needs. If it held 6 pairs and 4 were set, the last 2
  // still belong to an earlier unit and would show up in this one.
  c.extensions.erase(c.extensions.begin() + static_cast<std::ptrdiff_t>(keys_set), c.extensions.end());
  c.rich = full() && (extra || (xliff2_ && !xliff2_notes_.empty()));
  c.source = std::move(spare_source_);
  c.target = std::move(spare_target_);
  return {};
}

void InterchangeReader::State::start_unit_child(const ContextElement& e) {
  using C = ElementCode;
  const C code = e.code;
  Capture& c = *unit_;
  if (opt_.is_xliff) {
    if (code == C::Source) {
      c.text_target = TextTarget::Source;
      // Only full mode looks at extra attributes. The early return keeps the element itself from
      // reaching the last line, which would make every unit rich.
      if (full() && has_unlisted_attribute(e, {})) c.rich = true;
      return;
    }
    if (code == C::Target) {
      // Set at the start tag, so a target without text is recorded too.
      c.has_target = true;
      c.text_target = TextTarget::Target;
      if (full() && has_unlisted_attribute(e, {"state"})) c.rich = true;
      if (!xliff2_ && opt_.mode != CaptureMode::Text) c.status = status_from_xliff12_state(attr_or(e, "state", ""));
      return;
    }
    if (code == C::Note) {
      if (full()) c.rich = true;
      return;
    }
  } else {
    if (code == C::Tuv) {
      // One pass: the first attribute of local name "lang" (as find_attribute answers), and
      // whether another one that is not a declaration is there.
      const std::string* lang = nullptr;
      bool extra = false;
      for (const auto& [n, v] : e.attributes) {
        if (is(xml::attribute_local_name(n), "lang")) {
          if (!lang) lang = &v;
        } else if (!is_namespace_declaration(n)) {
          extra = true;
        }
      }
      if (!lang) {
        // Without a language the variant can't be matched by locale, so the unit is rich in every
        // mode and the language of the variant before must not linger.
        c.rich = true;
        c.tmx_language.reset();
        return;
      }
      // Variants repeat the same few locales: the last one is normalised once.
      if (*lang != tuv_lang_raw_ || !tuv_lang_known_) {
        tuv_lang_raw_ = *lang;
        tuv_lang_ = normalize_locale(*lang);
        tuv_lang_known_ = true;
      }
      const std::string& n = tuv_lang_;
      // Without a source from the caller or the header, the first variant names it. With "en"
      // first and "de" next, "en" becomes the source and "de" is added as a target.
      if (header_.source_locale.empty() && !source_filter_)
        set_document_source(n);
      else if (!target_filter_ && !same_language(n, source_language()))
        add_document_target(n, *lang);
      else if (first_spelled_by_option_)
        respell_option_target(n, *lang);
      if (full() && extra) c.rich = true;
      c.tmx_language = n;
      return;
    }
    if (code == C::Seg) {
      std::string_view lang = c.tmx_language ? std::string_view(*c.tmx_language) : std::string_view();
      // The source test comes first, so a variant in the source language is never taken as a
      // target. With a target filter, variants in other languages get None and their text is left
      // out.
      if (same_language(lang, source_language())) {
        c.text_target = TextTarget::Source;
      } else if (!target_filter_ || same_language(lang, *target_filter_)) {
        c.text_target = TextTarget::Target;
        c.has_target = true;
      } else {
        c.text_target = TextTarget::None;
      }
      return;
    }
    if (code == C::Prop) {
      if (full()) c.rich = true;
      c.status_prop = is_status_property_name(ascii_lower(attr_or(e, "type", "")));
      c.prop_buffer.clear();
      return;
    }
    if (code == C::Note) {
      if (full()) c.rich = true;
      return;
    }
  }
  // Reached by children not dealt with above. One inside text being read, such as an inline code,
  // makes the unit rich in any mode; elsewhere it does so only in full mode.
  if (c.text_target != TextTarget::None || full()) c.rich = true;
}

InterchangeReader::State::Step InterchangeReader::State::end_element(const ContextElement* e) {
  using C = ElementCode;
  const C code = e ? e->code : C::Other;
  // While a unit is open its end tags touch only the capture, and the outer state below stays
  // untouched.
  if (unit_) {
    Capture& c = *unit_;
    if (opt_.is_xliff) {
      if (code == C::Source || code == C::Target) c.text_target = TextTarget::None;
    } else if (code == C::Tuv) {
      c.text_target = TextTarget::None;
      // Without a target filter each variant outside the source language gets its own place: "en",
      // "de", "fr" with source "en" fill places 0 and 1. Clearing c.target lets the next variant
      // start empty. With a filter the text stays in c.target.
      if (!target_filter_ && c.tmx_language && !c.tmx_language->empty() &&
          !same_language(*c.tmx_language, source_language())) {
        set_pair(c.tmx_targets, c.tmx_target_count++, *c.tmx_language, c.target);
        c.target.clear();
      }
      c.tmx_language.reset();
    } else if (code == C::Prop) {
      if (c.status_prop && opt_.mode != CaptureMode::Text) c.status = status_from_status_property(trim_unicode(c.prop_buffer));
      c.status_prop = false;
      c.prop_buffer.clear();
    } else if (code == C::Seg) {
      c.text_target = TextTarget::None;
    }
    return {};
  }
  if (opt_.is_xliff) {
    if (code == C::Header && !stack_.empty()) {
      // The props are read from the retained tree, at any depth. When a type occurs again, its
      // later value replaces the earlier one.
      capture_po_header_properties(*stack_.back(), header_.extensions);
    } else if (code == C::Note && in_xliff2_unit_ && note_buffer_) {
      std::string text = std::move(*note_buffer_);
      note_buffer_.reset();
      if (!text.empty()) xliff2_notes_.push_back(trim_unicode(text));
    } else if (code == C::File) {
      file_.reset();
    } else if (code == C::Unit && xliff2_) {
      clear_xliff2_unit();
    } else if (code == C::Group && family_ && depth_ == family_->depth()) {
      // The family is taken out of the state before it closes, so none stays open even if closing
      // fails. The Group code also proves that e is not null here.
      PluralFamily f = std::move(*family_);
      family_.reset();
      return f.close(queue_, *e);
    }
    return {};
  }
  if (prop_element_ && in_header_ && *prop_element_ == (e ? local_name(e->name) : std::string_view())) {
    // A prop is stored even when empty, other header children only when they held text. The clear
    // that follows is needed in both cases, as a moved-from string has no certain content.
    if (prop_is_prop_ || !prop_buffer_.empty()) set_in(header_.extensions, prop_key_, std::move(prop_buffer_));
    prop_buffer_.clear();
    prop_element_.reset();
  } else if (code == C::Header) {
    in_header_ = false;
  }
  return {};
}

}  // namespace quvex::interchange
