#include "interchange/assembly.hpp"

#include <algorithm>
#include <cstring>

#include "base/locale.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "interchange/assembly_support.hpp"
#include "interchange/locale_places.hpp"
#include "interchange/unit_status.hpp"
#include "model/plural_extensions.hpp"
#include "xml/chars.hpp"
#include "xml/reader_helpers.hpp"

namespace quvex::interchange {
using namespace assembly_detail;

namespace {

// The provenance status of `attributes`; the declarations are copied only for an attribute that
// could be one (a prefixed "status").
const std::string* provenance_status(const xml::DecodedAttributes& attributes, const Namespaces& namespaces) {
  bool candidate = false;
  for (const auto& [n, v] : attributes) {
    const std::size_t c = n.find(':');
    candidate = candidate || (c != std::string::npos && std::string_view(n).substr(c + 1) == "status");
  }
  if (!candidate) return nullptr;
  xml::DecodedAttributes copy;
  copy.reserve(namespaces.size());
  for (const auto& [n, v] : namespaces) copy.emplace_back(n, v);
  return provenance_status_of(attributes, copy);
}

const ContextElement* first_child(const ContextElement& e, C code) {
  for (const auto& c : e.children)
    if (c.element && code_of(*c.element) == code) return c.element.get();
  return nullptr;
}

}  // namespace

void assembly_detail::add_declarations(Namespaces& namespaces, const ContextElement& e) {
  constexpr std::size_t kLinear = 16;
  const std::size_t before = namespaces.size();
  std::optional<std::unordered_map<std::string_view, std::size_t>> index;
  for (const auto& [n, v] : e.attributes) {
    if (!is_declaration(n)) continue;
    std::size_t found = before;
    if (before > kLinear) {
      if (!index) {
        index.emplace();
        for (std::size_t i = 0; i < before; ++i) index->emplace(namespaces[i].first, i);
      }
      if (auto it = index->find(n); it != index->end()) found = it->second;
    } else {
      for (std::size_t i = 0; i < before && found == before; ++i)
        if (namespaces[i].first == n) found = i;
    }
    if (found < before)
      namespaces[found].second = v;
    else
      namespaces.emplace_back(n, v);
  }
}

// Every retained element counts at least 80 bytes besides its name and attributes, an attribute
// 48 besides its texts, a text 80 besides itself (the reader's context charge), and escaping at
// most sextuples a byte. So with R retained bytes in the unit and its ancestors: serialised
// metadata takes at most 6R; a segment element at most 11 times its own retained bytes (424 per
// element and 48 per attribute, twice) plus, twice each, the namespaces in scope and three
// original-data values, each at most R; and there are at most R / 80 elements.
std::uint64_t expansion_bound(std::uint64_t retained) {
  const std::uint64_t per_element = saturating_mul(8, retained);
  return saturating_add(saturating_mul(17, retained), saturating_mul(per_element, retained / 80 + 1));
}

namespace {

std::optional<Tags> assemble_tags(SegmentCapture& source, SegmentCapture& target) {
  if (source.tag_map.empty() && target.tag_map.empty()) return std::nullopt;
  return Tags{std::move(source.tag_map), std::move(target.tag_map), std::move(source.parts), std::move(target.parts)};
}

std::optional<TargetTags> target_tags_of(const SegmentCapture& segment) {
  if (segment.tag_map.empty()) return std::nullopt;
  return TargetTags{segment.tag_map, segment.parts};
}

void finalize_unit(Data& unit) {
  // The keys read here in one pass, the first of each as a lookup finds it.
  const std::string *index = nullptr, *variant = nullptr, *flags = nullptr, *msgctxt = nullptr;
  for (const auto& [k, v] : unit.extensions) {
    const std::string** slot = same(k, "gettext_index")     ? &index
                               : same(k, "po_msgid_plural") ? &variant
                               : same(k, "flags")           ? &flags
                               : same(k, "po_msgctxt")      ? &msgctxt
                                                            : nullptr;
    if (slot && !*slot) *slot = &v.str();
  }
  unit.plural = index && variant ? plural_from_extensions(unit.extensions) : std::nullopt;
  if (flags) {
    std::string_view rest = *flags;
    while (true) {
      const auto comma = rest.find(',');
      if (trim_unicode(rest.substr(0, comma)) == "fuzzy") {
        unit.status = TranslationStatus::Draft;
        break;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (!msgctxt) return;
  auto extracted = [](const Comment& c) {
    const std::string* kind = find_in(c.extensions, "po_comment_kind");
    return kind && *kind == "extracted";
  };
  // The unit's context key is its own: comments shared with other units are copied first.
  if (std::none_of(unit.comments.begin(), unit.comments.end(), extracted)) return;
  for (Comment& c : unit.comments.edit())
    if (extracted(c)) c.context_key = *msgctxt;
}

// `normalize_locale`, the last two answers kept per thread (a unit's variants repeat the same
// few locales), in plain arrays so that reaching them needs no guard. Only answers short enough
// to be held inside the string object are kept, so a copy's capacity, which the retained-size
// estimate reads, is that of a fresh answer.
std::string normalized_locale(std::string_view raw) {
  constexpr std::size_t kRaw = 32, kNormal = 15;
  struct Entry {
    char raw[kRaw];
    char normal[kNormal];
    std::uint8_t raw_size, normal_size;
    bool set;
  };
  thread_local Entry entries[2];
  thread_local unsigned next = 0;
  for (const Entry& e : entries)
    if (e.set && e.raw_size == raw.size() && std::equal(raw.begin(), raw.end(), e.raw))
      return std::string(e.normal, e.normal_size);
  std::string normal = normalize_locale(raw);
  if (normal.size() > kNormal || normal.size() > std::string().capacity() || raw.size() > kRaw) return normal;
  Entry& e = entries[next];
  next ^= 1;
  std::copy(raw.begin(), raw.end(), e.raw);
  e.raw_size = static_cast<std::uint8_t>(raw.size());
  std::copy(normal.begin(), normal.end(), e.normal);
  e.normal_size = static_cast<std::uint8_t>(normal.size());
  e.set = true;
  return normal;
}

TranslationStatus status_of(std::string_view word) {
  return parse_unit_status(word).value_or(TranslationStatus::Unknown);
}

// The declarations in scope of `unit`, in a list kept per thread from unit to unit.
Namespaces& unit_namespaces(const std::vector<std::unique_ptr<ContextElement>>& ancestors, const ContextElement& unit) {
  thread_local Namespaces namespaces;
  namespaces.clear();
  for (const auto& a : ancestors) add_declarations(namespaces, *a);
  add_declarations(namespaces, unit);
  return namespaces;
}

// About as many entries as the unit's extensions get, so that the list is allocated once: its
// attributes and those of its relevant ancestors, their metadata elements (a note none, a group
// of them its members), the attributes of the source and the target.
std::size_t xliff_extension_estimate(const std::vector<std::unique_ptr<ContextElement>>& ancestors,
                                     const ContextElement& unit, bool original_data_entries) {
  auto metadata = [](const ContextElement& e, auto& self) -> std::size_t {
    const C l = code_of(e);
    if (l == C::Note) return 0;
    if (l == C::OriginalData) return e.children.size();
    if (l != C::Notes && l != C::PropGroup && l != C::ContextGroup) return 1;
    std::size_t n = 0;
    for (const auto& c : e.children)
      if (c.element) n += self(*c.element, self);
    return n;
  };
  std::size_t n = unit.attributes.size() + 2;
  for (const auto& c : unit.children)
    if (c.element) {
      const C l = code_of(*c.element);
      n += l == C::Source || l == C::Target ? c.element->attributes.size() : metadata(*c.element, metadata);
    }
  for (const auto& a : ancestors) {
    const C l = code_of(*a);
    if (l != C::Group && l != C::File && l != C::Unit) continue;
    n += (l == C::Group ? 2 : 1) * a->attributes.size();
    for (const auto& c : a->children)
      if (c.element && (original_data_entries || code_of(*c.element) != C::OriginalData))
        n += metadata(*c.element, metadata);
  }
  return n;
}

// "xliff." and a local name, made on the stack unless the name is long: no thread-local string
// to reach and reassign for every ancestor of every unit.
class XliffPrefix {
 public:
  std::string_view of(std::string_view local) {
    constexpr std::string_view kHead = "xliff.";
    if (kHead.size() + local.size() > sizeof short_) return long_.assign(kHead).append(local);
    std::memcpy(short_, kHead.data(), kHead.size());
    std::memcpy(short_ + kHead.size(), local.data(), local.size());
    return {short_, kHead.size() + local.size()};
  }

 private:
  char short_[64];
  std::string long_;
};

// What the metadata children of an ancestor charge a walk without a record, and whether it
// holds original data. Counted once per child while the ancestor is open: a large header or
// many notes before the units would otherwise be walked again for each of them.
const ContextElement::ChildrenMemo& ancestor_memo(const ContextElement& a) {
  constexpr std::uint64_t kRoom = ~std::uint64_t{0};
  ContextElement::ChildrenMemo& m = a.memo;
  if (m.counted > a.children.size()) m.clear();
  for (; m.counted < a.children.size(); ++m.counted) {
    const ContextElement* c = a.children[m.counted].element.get();
    if (!c) continue;
    if (code_of(*c) == C::OriginalData) {
      m.original_data = true;
      continue;
    }
    // The same walk as with a budget, which a retained element's size cannot exhaust.
    ExpandedBudget room(kRoom);
    if (!xliff_metadata(*c, nullptr, nullptr, room)) room.left = 0;
    m.charge = saturating_add(m.charge, kRoom - room.left);
  }
  return m;
}

using SharedOriginalData = ContextElement::ChildrenMemo::OriginalData;

// The text of a data element and its descendants, a code point as its character.
void append_data_text(const ContextElement& e, std::string& out) {
  for (const auto& c : e.children) {
    if (!c.element) {
      out += c.text;
    } else if (code_of(*c.element) != C::Cp) {
      append_data_text(*c.element, out);
    } else if (const auto ch = code_point_of(*c.element)) {
      utf8::append(out, *ch);
    }
  }
}

// The data of an ancestor's originalData child, read once for all the units below the ancestor.
const SharedOriginalData& original_data_of(const ContextElement& ancestor, const ContextElement& child) {
  auto& slot = ancestor.memo.shared().original[&child];
  if (slot) return *slot;
  auto made = std::make_shared<SharedOriginalData>();
  for (const auto& dc : child.children) {
    if (!dc.element || code_of(*dc.element) != C::Data) continue;
    const std::string* id = find_attribute(*dc.element, "id");
    if (!id) continue;
    std::string text;
    append_data_text(*dc.element, text);
    Text::Shared content = Text::Shared::make(std::move(text));
    made->entries.emplace_back(*id, content);
    made->by_id.insert_or_assign(*id, *content);
  }
  slot = std::move(made);
  return *slot;
}

bool is_note_run_child(const ContextNode& c) { return !c.element || holds_notes_only(*c.element); }

// Whether an ancestor's child starts a run of notes; a `notes` element an earlier unit found to be
// one is not looked through again.
bool starts_note_run(const ContextElement& ancestor, const ContextElement& child) {
  const C code = code_of(child);
  if (code == C::Note) return true;
  if (code != C::Notes) return false;
  const auto& shares = ancestor.memo.shares;
  return (shares && shares->notes.contains(&child)) || holds_notes_only(child);
}

// The comments of the run of notes that starts at an ancestor's child `first` (none of which
// charges the budget), made once for all the units below the ancestor; `end` is set past the
// run's last element. Children are only appended, so a later unit looks only past the run an
// earlier one saw; texts after the last element may yet be joined by more notes.
const CommentList::Block& note_run(const ContextElement& ancestor, std::size_t first, std::size_t& end) {
  ContextElement::ChildrenMemo::NoteRun& run = ancestor.memo.shared().notes[ancestor.children[first].element.get()];
  end = first + std::max<std::size_t>(run.children, 1);
  for (std::size_t j = end; j < ancestor.children.size() && is_note_run_child(ancestor.children[j]); ++j)
    if (ancestor.children[j].element) end = j + 1;
  if (run.comments && run.children == end - first) return run.comments;
  auto made = std::make_shared<std::vector<Comment>>();
  auto add = [&](const ContextElement& note) { note_comment(note, made->emplace_back()); };
  for (std::size_t i = first; i < end; ++i) {
    const ContextElement* e = ancestor.children[i].element.get();
    if (!e) continue;
    if (code_of(*e) == C::Note) {
      add(*e);
      continue;
    }
    for (const auto& c : e->children)
      if (c.element) add(*c.element);
  }
  run = {end - first, std::move(made)};
  return run.comments;
}

// Without `build` the walk only charges the budget and the record stays empty.
InterchangeResult<void> assemble_xliff(const std::vector<std::unique_ptr<ContextElement>>& ancestors,
                                       const ContextElement& unit, const std::optional<std::string>& target_language,
                                       ExpandedBudget& budget, ExpandedBudget* unit_budget, bool build,
                                       bool original_data_entries, Data& d) {
  Data* record = build ? &d : nullptr;
  KeyedMap keys(d.extensions);
  Namespaces& namespaces = unit_namespaces(ancestors, unit);
  if (build) d.extensions.reserve(xliff_extension_estimate(ancestors, unit, original_data_entries));
  // The original data in scope: one ancestor's own map when only one has any (the usual case),
  // else the maps merged in document order.
  const OriginalData* od = nullptr;
  OriginalData merged;
  std::uint64_t groups = 0;
  XliffPrefix prefix;
  for (const auto& a : ancestors) {
    const C code = code_of(*a);
    if (code != C::Group && code != C::File && code != C::Unit) continue;
    if (build) {
      if (code == C::Group) set_prefixed_attributes(keys, numbered("xliff.group.", groups++), *a);
      set_prefixed_attributes(keys, prefix.of(local_name(a->name)), *a);
    } else {
      // The budget is the only thing that can fail here, so charging an ancestor's children at
      // once fails exactly where charging them one by one would.
      const ContextElement::ChildrenMemo& m = ancestor_memo(*a);
      if (!budget.take(m.charge)) return err(budget.overrun());
      if (!m.original_data) continue;
    }
    for (std::size_t i = 0; i < a->children.size(); ++i) {
      const ContextNode& c = a->children[i];
      if (!c.element) continue;
      if (build && starts_note_run(*a, *c.element)) {
        std::size_t end = 0;
        d.comments.append_shared(note_run(*a, i, end));
        i = end - 1;
        continue;
      }
      if (code_of(*c.element) != C::OriginalData) {
        if (build) QUVEX_TRY(xliff_metadata(*c.element, record, &keys, budget, &a->memo));
        continue;
      }
      const SharedOriginalData& data = original_data_of(*a, *c.element);
      if (build && original_data_entries)
        for (const auto& [id, content] : data.entries)
          d.extensions.emplace_back("xliff.originalData." + id, Text::shared(content));
      if (data.entries.empty()) continue;
      if (!od) {
        od = &data.by_id;
        continue;
      }
      if (od != &merged) {
        merged = *od;
        od = &merged;
      }
      for (const auto& [id, content] : data.by_id) merged.insert_or_assign(id, content);
    }
  }
  const OriginalData no_original_data;
  if (!od) od = &no_original_data;
  const std::string_view ul = local_name(unit.name);
  if (build) {
    set_prefixed_attributes(keys, prefix.of(ul), unit);
    if (const std::string* r = find_attribute(unit, "restype")) d.extensions.emplace_back("xliff_restype", *r);
  }
  const ContextElement* source_el = nullptr;
  const ContextElement* target_el = nullptr;
  for (const auto& c : unit.children)
    if (c.element) {
      const C l = code_of(*c.element);
      if (l == C::Source) {
        if (!source_el) source_el = c.element.get();
      } else if (l == C::Target) {
        if (!target_el) target_el = c.element.get();
      } else {
        QUVEX_TRY(xliff_metadata(*c.element, record, &keys, budget));
      }
    }
  const C unit_code = code_of(unit);
  const bool xliff2 = unit_code == C::Segment || unit_code == C::Ignorable;
  SegmentCapture source, target;
  QUVEX_TRY(segment_of(source, source_el, false, xliff2, namespaces, *od, budget, build, unit_budget));
  QUVEX_TRY(segment_of(target, target_el, false, xliff2, namespaces, *od, budget, build, unit_budget));
  if (!build) return {};
  if (source_el) set_prefixed_attributes(keys, "xliff.source", *source_el);
  if (target_el) set_prefixed_attributes(keys, "xliff.target", *target_el);
  d.source = std::move(source.text);
  if (xliff2) {
    const std::string* state = find_attribute(unit, "state");
    d.status = status_of(status_from_xliff2_state(state ? std::string_view(*state) : "initial"));
  } else if (target_el) {
    const std::string* state = state_attribute_of(target_el->attributes);
    d.status = status_of(status_from_xliff12_state(state ? std::string_view(*state) : ""));
  }
  if (unit_code == C::Ignorable) d.extensions.emplace_back("xliff.ignorable", "true");
  const std::string* provenance = target_el ? provenance_status(target_el->attributes, namespaces) : nullptr;
  if (!provenance) provenance = provenance_status(unit.attributes, namespaces);
  if (provenance)
    if (auto s = parse_unit_status(*provenance)) d.status = *s;
  if (target_el) {
    if (target_language) {
      TargetData& t = d.targets.emplace_back();
      t.locale = normalized_locale(*target_language);
      t.text = std::move(target.text);
      t.status = d.status;
      t.tags = target_tags_of(target);
    } else {
      d.target = std::move(target.text);
    }
  }
  d.tags = assemble_tags(source, target);
  finalize_unit(d);
  return {};
}

// An earlier variant's target, emptied for the later one of its locale.
[[gnu::noinline]] TargetData& refill_target(TargetData& t) { return t = TargetData{}; }

InterchangeResult<void> assemble_tmx(const std::vector<std::unique_ptr<ContextElement>>& ancestors,
                                     const ContextElement& unit, std::string_view source_language,
                                     const std::optional<std::string>& target_language, CaptureMode mode,
                                     ExpandedBudget& budget, bool build, Data& d) {
  const Namespaces& namespaces = unit_namespaces(ancestors, unit);
  const OriginalData no_original_data;
  if (build) capture_tmx_metadata(unit, d, mode);
  const TranslationStatus unit_status = d.status;
  SegmentCapture source, target;
  LocalePlaces places;
  auto locale_at = [&d](std::size_t i) -> std::string_view { return d.targets[i].locale; };
  auto locale_of = [](const ContextElement& tuv) {
    const std::string* lang = variant_locale(tuv);
    return normalized_locale(lang ? std::string_view(*lang) : std::string_view());
  };
  // The source: the variants of the source locale itself, else the first of its language. With
  // a target language, the variants of its best match are the matched target (the reader refuses
  // two locales that match it alike).
  bool exact_source = false;
  const ContextElement* loose_source = nullptr;
  for (const auto& c : unit.children) {
    if (!c.element || code_of(*c.element) != C::Tuv) continue;
    const std::string locale = locale_of(*c.element);
    if (same_language(locale, source_language)) {
      exact_source = true;
      break;
    }
    if (!loose_source && match_locale(locale, source_language) == LocaleMatch::Looser) loose_source = c.element.get();
  }
  auto source_role = [&](const ContextElement& tuv, std::string_view locale) {
    return exact_source ? same_language(locale, source_language) : &tuv == loose_source;
  };
  // Neither source nor target: the source's language ("en" beside "en-US"), or the locale that
  // stands in for the source again.
  const std::string loose_locale = loose_source && !exact_source ? locale_of(*loose_source) : std::string();
  auto skipped = [&](const ContextElement& tuv, std::string_view locale) {
    if (locale_shortens(locale, source_language)) return true;
    return loose_source && !exact_source && &tuv != loose_source && same_language(locale, loose_locale);
  };
  LocaleChoice choice(target_language ? std::string_view(*target_language) : std::string_view());
  if (target_language)
    for (const auto& c : unit.children)
      if (c.element && code_of(*c.element) == C::Tuv) {
        const std::string locale = locale_of(*c.element);
        if (!source_role(*c.element, locale) && !skipped(*c.element, locale)) choice.offer(locale);
      }
  for (const auto& c : unit.children) {
    if (!c.element || code_of(*c.element) != C::Tuv) continue;
    const ContextElement& tuv = *c.element;
    std::string locale = locale_of(tuv);
    const bool is_source = source_role(tuv, locale);
    if (!is_source && skipped(tuv, locale)) continue;
    const bool matched = !is_source && target_language && choice.found() && same_language(locale, choice.best_tag());
    if (!is_source && target_language && !matched) continue;
    Namespaces declared;
    SegmentCapture segment;
    QUVEX_TRY(segment_of(segment, first_child(tuv, C::Seg), true, false, scoped(namespaces, tuv, declared), no_original_data,
                         budget, build));
    if (is_source) {
      source = std::move(segment);
      if (mode != CaptureMode::Full) continue;
      if (build)
        for (const auto& [n, v] : tuv.attributes)
          if (!same(n, "lang") && !same(n, "xml:lang"))
            d.extensions.emplace_back("tmx.source." + n, v);
      std::uint64_t n = 0;
      for (const auto& tc : tuv.children) {
        if (!tc.element) continue;
        const C l = code_of(*tc.element);
        if (l != C::Prop && l != C::Note) continue;
        auto xml = serialize_budgeted(*tc.element, budget, build);
        if (!xml) return err(std::move(xml).error());
        if (build) d.extensions.emplace_back(numbered("tmx.source.metadata.", n++), std::move(*xml));
      }
      continue;
    }
    if (locale.empty() || !build) continue;
    Data per_tuv;
    capture_tmx_metadata(tuv, per_tuv, mode);
    const TranslationStatus status = per_tuv.status == TranslationStatus::Unknown ? unit_status : per_tuv.status;
    std::optional<std::string> text;
    if (!segment.text.empty()) text = std::move(segment.text);
    // The matched target's text and codes are the unit's; it is listed among the targets as well
    // only when it carries something of its own.
    const bool listed = !matched || !per_tuv.meta.is_default() || !per_tuv.comments.empty() ||
                        !per_tuv.extensions.empty() || status != unit_status;
    // One target per locale: a later variant takes the place of an earlier one of its locale.
    // With a target language every listed target is a matched one.
    const std::size_t count = d.targets.size();
    const std::size_t place = count == 0 ? 0 : matched ? count - 1 : places.find(locale, count, locale_at);
    const bool again = place < d.targets.size();
    if (matched) {
      if (!listed) {
        if (again) d.targets.pop_back();
        d.target = std::move(text);
        target = std::move(segment);
        continue;
      }
      d.target = text;
    }
    if (!matched && !again) places.add(locale, count, locale_at);
    TargetData& t = again ? refill_target(d.targets[place]) : d.targets.emplace_back();
    t.locale = std::move(locale);
    t.text = std::move(text);
    t.status = status;
    if (matched) {
      t.tags = target_tags_of(segment);
      target = std::move(segment);
    } else if (!segment.tag_map.empty()) {
      t.tags = TargetTags{std::move(segment.tag_map), std::move(segment.parts)};
    }
    t.meta = std::move(per_tuv.meta);
    t.comments = std::move(per_tuv.comments);
    t.extensions = std::move(per_tuv.extensions);
  }
  d.source = std::move(source.text);
  d.tags = assemble_tags(source, target);
  finalize_unit(d);
  return {};
}

}  // namespace

InterchangeResult<std::unique_ptr<Data>> assemble_unit(const std::vector<std::unique_ptr<ContextElement>>& ancestors,
                                                       const ContextElement& unit, bool is_xliff,
                                                       std::string_view source_language,
                                                       const std::optional<std::string>& target_language,
                                                       CaptureMode mode, std::uint64_t expanded_budget,
                                                       ExpandedBudget* unit_budget, bool original_data_entries) {
  auto d = std::make_unique<Data>();
  ExpandedBudget budget(expanded_budget);
  QUVEX_TRY(is_xliff ? assemble_xliff(ancestors, unit, target_language, budget, unit_budget, true,
                                      original_data_entries, *d)
                     : assemble_tmx(ancestors, unit, source_language, target_language, mode, budget, true, *d));
  return d;
}

InterchangeResult<void> check_unit_expansion(const std::vector<std::unique_ptr<ContextElement>>& ancestors,
                                             const ContextElement& unit, bool is_xliff, std::string_view source_language,
                                             const std::optional<std::string>& target_language, CaptureMode mode,
                                             std::uint64_t expanded_budget, ExpandedBudget* unit_budget) {
  std::uint64_t retained = unit.size;
  for (const auto& e : ancestors) retained = saturating_add(retained, e->size);
  // The unit's budget is charged by the walk only, where there is original data to take.
  bool original_data = false;
  if (unit_budget)
    for (const auto& a : ancestors) {
      const C code = code_of(*a);
      if ((code == C::Group || code == C::File || code == C::Unit) && ancestor_memo(*a).original_data)
        original_data = true;
    }
  if (!original_data && expansion_bound(retained) <= expanded_budget) return {};
  Data unused;
  ExpandedBudget budget(expanded_budget);
  return is_xliff ? assemble_xliff(ancestors, unit, target_language, budget, unit_budget, false, false, unused)
                  : assemble_tmx(ancestors, unit, source_language, target_language, mode, budget, false, unused);
}

}  // namespace quvex::interchange
