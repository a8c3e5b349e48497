/*
 * Turns the metadata around a unit's text into comments, extensions, status and neighbouring
 * context on its record. XLIFF elements are walked recursively: notes, groups and known contexts
 * become fields, and the rest is kept as XML charged to the expanded budget. For TMX, one pass
 * over the children of a `tu` or `tuv` stores what stands alone and gathers in a scratch struct
 * what concerns all comments or the adjacent units. The scratch is applied after that pass, and
 * plain comments that repeat a gettext comment are removed last.
 */
#include "interchange/unit_metadata.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "base/text.hpp"
#include "interchange/assembly_support.hpp"
#include "interchange/gettext_markup.hpp"
#include "interchange/unit_markup.hpp"
#include "interchange/unit_status.hpp"
#include "xml/chars.hpp"
#include "xml/reader_helpers.hpp"

namespace quvex::interchange {
using namespace assembly_detail;

namespace {

// Repeated `po_previous` values are joined by a line feed, so "a" followed by "b" is held as
// "a\nb".
void set_gettext_extension(KeyedMap& extensions, std::string_view key, std::string value) {
  if (key == "po_previous")
    if (std::string* v = extensions.find(key)) {
      *v += '\n';
      *v += value;
      return;
    }
  extensions.set(key, std::move(value));
}

// Built where it stays, at the end of `comments`.
void add_kind_comment(CommentList& comments, std::string context, std::string_view kind) {
  Comment& c = comments.emplace_back();
  c.context = std::move(context);
  c.extensions.emplace_back("po_comment_kind", std::string(kind));
}

// Values that wait until all children are read, since a property may follow the comments it
// applies to. The two flags record that an adjacent property was seen, so a record's context is
// replaced only then.
struct TmxScratch {
  std::optional<std::string> system, project, creator_id, context_key;
  AdjacentContext previous, next;
  bool previous_set = false, next_set = false;
};

void apply_tmx_property(std::string_view type, std::string value, Data& record, KeyedMap& keys, TmxScratch& s) {
  // The value is copied here, not moved, because the chain below still uses it: one type can set a
  // gettext extension and also make a comment.
  if (auto key = gettext_key_for_property(type)) set_gettext_extension(keys, *key, value);
  auto adjacent = [&](AdjacentContext& a, bool& set, std::optional<std::string> AdjacentContext::*field) {
    a.*field = std::move(value);
    set = true;
  };
  if (one_of(type, {"note", "x-note", "comment", "x-comment"})) {
    record.comments.emplace_back().context = std::move(value);
  } else if (same(type, gettext_markup::kExtractedComment)) {
    add_kind_comment(record.comments, std::move(value), "extracted");
  } else if (same(type, gettext_markup::kTranslatorComment)) {
    add_kind_comment(record.comments, std::move(value), "translator");
  } else if (same(type, "x-key") || same(type, gettext_markup::kContextAlias)) {
    s.context_key = std::move(value);
  } else if (same(type, "x-system")) {
    s.system = std::move(value);
  } else if (same(type, "x-project")) {
    s.project = std::move(value);
  } else if (same(type, "x-domain")) {
    keys.set("domain", std::move(value));
  } else if (same(type, "x-previous-id")) {
    adjacent(s.previous, s.previous_set, &AdjacentContext::unit_id);
  } else if (same(type, "x-previous-source") || same(type, "x-previous-source-text")) {
    adjacent(s.previous, s.previous_set, &AdjacentContext::source);
  } else if (same(type, "x-previous-target") || same(type, "x-previous-target-text")) {
    adjacent(s.previous, s.previous_set, &AdjacentContext::target);
  } else if (same(type, "x-next-id")) {
    adjacent(s.next, s.next_set, &AdjacentContext::unit_id);
  } else if (same(type, "x-next-source") || same(type, "x-next-source-text")) {
    adjacent(s.next, s.next_set, &AdjacentContext::source);
  } else if (same(type, "x-next-target") || same(type, "x-next-target-text")) {
    // What no branch knows is kept under "property." with its normalised name. Status types are
    // left out, as the caller reads them separately.
    adjacent(s.next, s.next_set, &AdjacentContext::target);
  } else if (!is_status_property_name(type)) {
    keys.set("property." + xml::normalize_name_key(type), std::move(value));
  }
}

// Accepts an optional sign and decimal digits only. "+5" gives 5 and "-0" gives 0, while "", "+",
// "-3", "5 " and a number above the int64 maximum give none.
std::optional<std::int64_t> parse_usage_count(std::string_view v) {
  std::size_t i = 0;
  bool negative = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    negative = v[0] == '-';
    i = 1;
  }
  if (i == v.size()) return std::nullopt;
  std::uint64_t n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(v[i] - '0');
    // Checked before multiplying, so `n` cannot overflow: after 922337203685477580 a digit 7 still
    // fits and reaches the int64 maximum exactly, and an 8 is refused.
    if (n > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  if (negative && n != 0) return std::nullopt;
  return static_cast<std::int64_t>(n);
}

// The attributes of a `tu` or `tuv` that metadata capture reads, found in one pass. Names within
// an element are distinct, so the first of each is the only one.
struct TmxAttributes {
  const std::string *usage_count = nullptr, *last_used = nullptr, *changed = nullptr, *created = nullptr,
                    *creation_id = nullptr;
  // Zero lets read_tmx_meta skip its second pass over the attributes.
  std::size_t other = 0;  // attributes that become meta extensions
};

TmxAttributes tmx_attributes(const ContextElement& e) {
  TmxAttributes a;
  for (const auto& [name, v] : e.attributes) {
    const std::string_view n = name;
    const std::string** slot = nullptr;
    if (same(n, "usagecount"))
      slot = &a.usage_count;
    else if (same(n, "lastusagedate"))
      slot = &a.last_used;
    else if (same(n, "changedate"))
      slot = &a.changed;
    else if (same(n, "creationdate"))
      slot = &a.created;
    else if (!one_of(n, {"tuid", "lang", "xml:lang"}) && !is_declaration(n))
      ++a.other;
    // `creationid` has no slot and so is also counted in `other`: it serves as the comments'
    // creator and is kept as a meta extension too.
    if (same(n, "creationid") && !a.creation_id) a.creation_id = &v;
    if (slot && !*slot) *slot = &v;
  }
  return a;
}

void read_tmx_meta(const ContextElement& e, const TmxAttributes& a, Meta& meta) {
  // Starts from an empty Meta, so nothing from an earlier capture survives.
  meta = Meta{};
  if (a.usage_count) meta.usage_count = parse_usage_count(*a.usage_count);
  if (a.last_used) meta.last_used = *a.last_used;
  if (a.changed) meta.updated = *a.changed;
  if (a.created && !a.created->empty()) meta.created = *a.created;
  if (a.other == 0) return;
  // The names skipped here must match those tmx_attributes leaves out of `other`; otherwise the
  // return above could drop an attribute that belongs in the extensions.
  for (const auto& [n, v] : e.attributes) {
    if (n.starts_with("xmlns:") ||
        one_of(n, {"tuid", "lang", "xml:lang", "xmlns", "usagecount", "changedate", "creationdate", "lastusagedate"}))
      continue;
    meta.extensions.emplace_back(xml::normalize_name_key(n), v);
  }
}

}  // namespace

// Stores each attribute that is no declaration under "prefix.name", as `lang` under
// "tmx.note.lang". An entry of that key from before the call gets the new value in place;
// otherwise one is appended. Up to 16 earlier entries are scanned in turn, and more are indexed by
// attribute name first.
void assembly_detail::set_prefixed_attributes(StringMap& extensions, std::string_view prefix, const ContextElement& e) {
  constexpr std::size_t kLinear = 16;
  // The size test comes first and keeps the index in range. The dot test rejects a longer prefix,
  // such as "tmx.notes." for "tmx.note".
  auto has_prefix = [&](const std::string& k) {
    return k.size() > prefix.size() && k[prefix.size()] == '.' && k.starts_with(prefix);
  };
  std::vector<std::size_t> earlier;
  for (std::size_t i = 0; i < extensions.size(); ++i)
    if (has_prefix(extensions[i].first)) earlier.push_back(i);
  std::optional<std::unordered_map<std::string, std::size_t>> index;  // attribute name -> entry
  if (earlier.size() > kLinear) {
    index.emplace();
    // emplace keeps the first entry of a repeated key, the same one the linear scan stops at.
    for (std::size_t i : earlier) index->emplace(extensions[i].first.substr(prefix.size() + 1), i);
  }
  for (const auto& [n, v] : e.attributes) {
    if (is_declaration(n)) continue;
    // The current size means "not found". Entries are only appended, so the positions collected
    // before the loop stay good.
    std::size_t found = extensions.size();
    if (index) {
      if (auto it = index->find(n); it != index->end()) found = it->second;
    } else {
      for (std::size_t i : earlier)
        if (std::string_view(extensions[i].first).substr(prefix.size() + 1) == n) {
          found = i;
          break;
        }
    }
    if (found < extensions.size()) {
      extensions[found].second = v;
      continue;
    }
    // Made at their size: the key in one piece, the value copied rather than assigned.
    std::string key(prefix.size() + 1 + n.size(), '.');
    // The string is filled with dots and the copies leave one standing: "xliff.note" and `from`
    // make 15 bytes, with the separator at index 10.
    std::memcpy(key.data(), prefix.data(), prefix.size());
    std::memcpy(key.data() + prefix.size() + 1, n.data(), n.size());
    extensions.emplace_back(std::move(key), v);
  }
}

void assembly_detail::set_prefixed_attributes(KeyedMap& keys, std::string_view prefix, const ContextElement& e) {
  // A prefix that no key has yet, the usual case, makes every attribute a new key: the names of
  // one element are distinct, so none is looked up.
  const bool fresh = !keys.may_hold_prefix(prefix);
  // `fresh` has to be settled before this loop, since the first key set below already carries the
  // prefix.
  for (const auto& [n, v] : e.attributes) {
    if (is_declaration(n)) continue;
    std::string key(prefix.size() + 1 + n.size(), '.');
    std::memcpy(key.data(), prefix.data(), prefix.size());
    std::memcpy(key.data() + prefix.size() + 1, n.data(), n.size());
    keys.set(std::move(key), v, fresh);
  }
}

namespace {

// The element's XML, charged to the budget: made once and shared when `share` keeps it.
InterchangeResult<Text> metadata_xml(const ContextElement& e, ExpandedBudget& budget, bool build,
                                     SerializedShare* share) {
  // With `build` false the text comes back empty but the budget is charged in full. Nothing is
  // looked up or remembered on this path.
  if (!share || !build) {
    auto xml = serialize_budgeted(e, budget, build);
    if (!xml) return err(std::move(xml).error());
    return Text(std::move(*xml));
  }
  // Entries are keyed by the element's address, so they hold only while the element stays alive
  // and in place.
  auto& made_before = share->shared().serialized;
  if (auto it = made_before.find(&e); it != made_before.end()) {
    // The XML's length is what serialising it charges.
    if (!budget.take(it->second->size())) return err(budget.overrun());
    return Text::shared(it->second);
  }
  auto xml = serialize_budgeted(e, budget, true);
  if (!xml) return err(std::move(xml).error());
  Text::Shared made = Text::Shared::make(std::move(*xml));
  // Remembered only after the charge succeeded, so a refused element leaves no entry behind.
  made_before.emplace(&e, made);
  return Text::shared(std::move(made));
}

}  // namespace

// The size is computed and charged before a byte is written, so an element that does not fit is
// refused without building its XML. With `build` false only the charge is made and the string is
// empty.
InterchangeResult<std::string> assembly_detail::serialize_budgeted(const ContextElement& e, ExpandedBudget& budget, bool build) {
  const std::uint64_t size = element_xml_size(e);
  if (!budget.take(size)) return err(budget.overrun());
  std::string out;
  if (!build) return out;
  out.reserve(static_cast<std::size_t>(size));
  write_element_xml(e, out);
  return out;
}

// The extra place reserved is for `po_comment_kind`. A note without `from`, or with a value other
// than the translator marker, counts as extracted.
void assembly_detail::note_comment(const ContextElement& e, Comment& c) {
  c.context = element_text_content(e);
  c.extensions.reserve(e.attributes.size() + 1);
  set_prefixed_attributes(c.extensions, "xliff.note", e);
  const std::string* from = find_attribute(e, "from");
  c.extensions.emplace_back("po_comment_kind", from && *from == gettext_markup::kTranslatorNote ? "translator" : "extracted");
}

// True for a note, and for a notes element whose element children are all notes, including one
// with none. Text between them is ignored, and a nested notes element makes it false.
bool assembly_detail::holds_notes_only(const ContextElement& e) {
  const C code = code_of(e);
  if (code == C::Note) return true;
  if (code != C::Notes) return false;
  for (const auto& c : e.children)
    if (c.element && code_of(*c.element) != C::Note) return false;
  return true;
}

// A null `record` makes this a charging pass: the same elements are visited and the same budget is
// taken, but nothing is stored. `keys` may be null only then, as the storing branches use it
// unchecked. The first overrun ends the walk, and what was stored before it stays in the record.
InterchangeResult<void> assembly_detail::xliff_metadata(const ContextElement& e, Data* record, KeyedMap* keys,
                                                        ExpandedBudget& budget, SerializedShare* share) {
  const C code = code_of(e);
  if (code == C::Note) {
    if (record) note_comment(e, record->comments.emplace_back());
    return {};
  }
  if (code == C::Notes || code == C::PropGroup || code == C::ContextGroup) {
    for (const auto& c : e.children)
      if (c.element) QUVEX_TRY(xliff_metadata(*c.element, record, keys, budget, share));
    // A location group (po2xliff writes one per "#:" reference) is also the unit's reference.
    if (record && code == C::ContextGroup && is_location_group(local_name(e.name), find_attribute(e, "purpose")))
      if (auto reference = location_reference(e)) {
        // Several groups share one key: "a.c:1" and then "b.c:2" give "a.c:1, b.c:2". An empty
        // held value is replaced, which avoids a leading comma.
        if (std::string* held = keys->find("references"); held && !held->empty()) {
          *held += ", ";
          *held += *reference;
        } else {
          keys->set("references", Text(std::move(*reference)));
        }
      }
    return {};
  }
  // A context with a gettext key or the extracted-comment type becomes a plain value and costs no
  // budget. Any other, including one without a type, is kept as XML and charged.
  if (code == C::Context) {
    const std::string* type = find_attribute(e, "context-type");
    if (type)
      if (auto key = gettext_key_for_property(*type)) {
        if (record) set_gettext_extension(*keys, *key, element_text_content(e));
        return {};
      }
    if (type && same(*type, gettext_markup::kExtractedCommentAlias)) {
      if (record) add_kind_comment(record->comments, element_text_content(e), "extracted");
      return {};
    }
    auto xml = metadata_xml(e, budget, record != nullptr, share);
    if (!xml) return err(std::move(xml).error());
    // Numbered by the count of all extensions, not of contexts, so the numbers can have gaps.
    if (record) record->extensions.emplace_back(numbered("xliff.context.", record->extensions.size()), std::move(*xml));
    return {};
  }
  auto xml = metadata_xml(e, budget, record != nullptr, share);
  if (!xml) return err(std::move(xml).error());
  if (!record) return {};
  // The number is the extension count before the entry is added: a `glossary` element on a record
  // with 2 extensions gets "xliff.module.glossary.2". Elements of the same name thus get different
  // keys as the list grows.
  std::string key = "xliff.module.";
  key += local_name(e.name);
  key += '.';
  append_decimal(key, record->extensions.size());
  record->extensions.emplace_back(std::move(key), std::move(*xml));
  return {};
}

std::optional<std::string_view> gettext_key_for_property(std::string_view name) {
  for (const auto& [p, k] : gettext_markup::kExtensionFields)
    if (p == name) return k;
  return std::nullopt;
}

// Ranks run from 1 for "new" to 6 for "approved". An unlisted word gets 0, so it cannot outrank
// another status.
int status_rank(std::string_view w) {
  static constexpr std::string_view kRanked[] = {"new", "rejected", "draft", "translated", "reviewed", "approved"};
  for (int i = 0; i < 6; ++i)
    if (kRanked[i] == w) return i + 1;
  return 0;
}

InterchangeResult<void> capture_xliff_metadata(const ContextElement& e, Data& record, ExpandedBudget& budget) {
  KeyedMap keys(record.extensions);
  return xliff_metadata(e, &record, &keys, budget);
}

// Only Full reads the meta, notes and general properties, and Text alone leaves the status
// untouched. `creationid` and the removal of repeated comments apply in every mode.
void capture_tmx_metadata(const ContextElement& e, Data& record, CaptureMode mode) {
  const bool full = mode == CaptureMode::Full;
  const TmxAttributes attributes = tmx_attributes(e);
  if (full) read_tmx_meta(e, attributes, record.meta);
  TmxScratch s;
  KeyedMap keys(record.extensions);
  if (attributes.creation_id) s.creator_id = *attributes.creation_id;
  const std::string* changedate = attributes.changed;
  for (const auto& child : e.children) {
    if (!child.element) continue;
    const ContextElement& x = *child.element;
    const C l = code_of(x);
    if (l == C::Note) {
      if (!full) continue;
      // The note's own `changedate` takes precedence over that of the enclosing element.
      Comment& c = record.comments.emplace_back();
      c.context = element_text_content(x);
      if (const std::string* d = find_attribute(x, "changedate"))
        c.timestamp = *d;
      else if (changedate)
        c.timestamp = *changedate;
      c.extensions.reserve(x.attributes.size());
      set_prefixed_attributes(c.extensions, "tmx.note", x);
      continue;
    }
    if (l != C::Prop) continue;  // the segments and anything else carry no unit metadata
    const std::string* type_attr = find_attribute(x, "type");
    // Lowered into a copy only when it has upper case, which property types seldom have.
    std::string lowered;
    // Views the attribute itself or `lowered`, which is declared outside the branch so that the
    // view does not outlive it.
    std::string_view type;
    if (type_attr) {
      type = *type_attr;
      if (std::any_of(type.begin(), type.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; })) {
        lowered = ascii_lower(type);
        type = lowered;
      }
    }
    if (mode != CaptureMode::Text && is_status_property_name(type)) {
      std::string_view word = status_from_status_property(trim_unicode(element_text_content(x)));
      // The status is only ever raised, so the order of the properties does not matter: "draft"
      // (3) leaves an approved record (6) as it is, while "reviewed" (5) replaces "translated"
      // (4).
      if (status_rank(word) > status_rank(status_word(record.status)))
        record.status = parse_unit_status(word).value_or(TranslationStatus::Unknown);
    }
    if (full) apply_tmx_property(type, element_text_content(x), record, keys, s);
  }
  if (s.system || s.project || s.creator_id || s.context_key) {
    // Origin and context key live on comments, so a record without any gets a blank one to carry
    // them.
    if (record.comments.empty()) record.comments.emplace_back();
    const bool origin = s.system || s.project || s.creator_id;
    for (Comment& c : record.comments.edit()) {
      // Runs over all the record's comments, also those present before this call. The origin is
      // replaced as a whole, but the element's change date fills only a missing timestamp.
      if (origin) c.origin = Origin{s.system, s.project, s.creator_id, {}};
      c.context_key = s.context_key;
      if (!c.timestamp && changedate) c.timestamp = *changedate;
    }
  }
  if (s.previous_set) record.previous_context = std::move(s.previous);
  if (s.next_set) record.next_context = std::move(s.next);
  // Drop plain comments that repeat the text of a gettext comment, in whichever order they came:
  // all are decided before any is moved.
  std::vector<std::string_view> kinded;
  for (const Comment& c : record.comments)
    if (find_in(c.extensions, "po_comment_kind")) kinded.push_back(c.context);
  if (kinded.empty()) return;
  // Sorted for the binary search below, so each plain comment is not compared with every gettext
  // one.
  std::sort(kinded.begin(), kinded.end());
  std::vector<Comment>& all = record.comments.edit();
  std::vector<bool> drop(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const Comment& c = all[i];
    // A plain "Check spelling" goes when a translator or extracted comment has exactly that text.
    // Comments with a kind are kept, even when two of them are alike.
    drop[i] = !find_in(c.extensions, "po_comment_kind") && std::binary_search(kinded.begin(), kinded.end(), c.context);
  }
  std::vector<Comment> kept;
  kept.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(all[i]));
  record.comments = std::move(kept);
}

}  // namespace quvex::interchange
