// Finishing a unit: its fragment or markup, its record, and where it goes.
#include <memory>
#include <unordered_map>

#include "base/random.hpp"
#include "ids/claim.hpp"
#include "interchange/reader_state.hpp"
#include "model/retained_size.hpp"
#include "xml/chars.hpp"

namespace quvex::interchange {
namespace {

// The declarations of the open elements, outermost first, an inner one in the outer's place;
// past a few names they are found through an index.
StringMap declarations_in_scope(const std::vector<std::unique_ptr<ContextElement>>& stack) {
  constexpr std::size_t kLinear = 16;
  // Views into the open elements until the end, so that the index never sees a moved string.
  std::vector<std::pair<std::string_view, std::string_view>> seen;
  std::unordered_map<std::string_view, std::size_t, KeyedStringHash, std::equal_to<>> index;
  for (const auto& a : stack)
    for (const auto& [n, v] : a->attributes) {
      if (!is_namespace_declaration(n)) continue;
      std::size_t found = seen.size();
      if (seen.size() <= kLinear) {
        for (std::size_t i = 0; i < seen.size() && found == seen.size(); ++i)
          if (seen[i].first == n) found = i;
      } else {
        if (index.empty()) {
          index = decltype(index)(4 * kLinear, KeyedStringHash{random_sip_key()});
          for (std::size_t i = 0; i < seen.size(); ++i) index.emplace(seen[i].first, i);
        }
        if (auto it = index.find(n); it != index.end()) found = it->second;
      }
      if (found < seen.size()) {
        seen[found].second = v;
        continue;
      }
      if (!index.empty()) index.emplace(n, seen.size());
      seen.emplace_back(n, v);
    }
  StringMap decls;
  decls.reserve(seen.size());
  for (const auto& [n, v] : seen) decls.emplace_back(n, v);
  return decls;
}

// `size` is the fragment's size, reserved at once; `element` the element's XML when it is written
// already, else `element_size` its size.
std::string unit_fragment(const StringMap& decls, const ContextElement& el, std::optional<std::string_view> element,
                          std::uint64_t element_size, std::uint64_t size) {
  std::string frag;
  frag.reserve(static_cast<std::size_t>(size));
  frag += "<quvex-fragment";
  for (const auto& [n, v] : decls) {
    frag += ' ';
    frag += n;
    frag += "=\"";
    xml::append_xml_escaped(frag, v);
    frag += '"';
  }
  frag += '>';
  if (element)
    frag += *element;
  else
    write_element_xml_sized(el, element_size, frag);
  frag += "</quvex-fragment>";
  return frag;
}

}  // namespace

InterchangeResult<void> InterchangeReader::State::assemble_record(const ContextElement& el, CapturedUnit& u,
                                                                 bool charged) {
  auto record = assemble_unit(stack_, el, opt_.is_xliff, record_source_language(), record_target_language(), opt_.mode,
                              lim_.expanded_budget, charged ? nullptr : xliff2_unit_budget(),
                              opt_.original_data_entries);
  if (!record) return err(std::move(record).error());
  u.record = std::move(*record);
  return {};
}

// Family members always get their record, so a waiting unit without one is the last unit
// finished, and nothing was read since: the ancestors and the file context it was finished in
// are still those of the stack.
void InterchangeReader::State::set_build_records(bool on) {
  build_records_ = on;
  if (!on) return;
  auto build = [&](std::optional<CapturedUnit>& u) {
    if (!u || !u->lossy || u->record || !last_unit_) return;
    if (last_bare_) {
      attach_bare_children(last_unit_bytes_, *last_unit_, last_closed_);
      last_bare_ = false;
    }
    auto r = assemble_record(*last_unit_, *u, true);
    if (!r) {
      u.reset();
      held_error_ = std::move(r).error();
    }
  };
  if (!queue_.empty() && queue_.back().lossy && !queue_.back().record) {
    std::optional<CapturedUnit> last{std::move(queue_.back())};
    queue_.pop_back();
    build(last);
    if (last) queue_.push_back(std::move(*last));
  }
  recycle_last_unit();
}

void InterchangeReader::State::attach_bare_children(std::string_view bytes, ContextElement& unit,
                                                    std::vector<std::unique_ptr<ContextElement>>& closed) {
  xml::SpanSource source(bytes);
  xml::Tokenizer tok(source);
  struct Open {
    ContextElement* element;
    std::size_t slot;
  };
  std::vector<Open> open;
  std::size_t next = 0;
  auto top = [&]() -> ContextElement& { return open.empty() ? unit : *open.back().element; };
  auto add_text = [&](std::string_view t) {
    ContextElement& e = top();
    if (!e.children.empty() && !e.children.back().element)
      e.children.back().text.append(t);
    else
      pool_.assign_pooled(e.children.emplace_back().text, t);
  };
  // Past the unit's own start tag; the bytes were read once already, as they are.
  bool own = true;
  for (;;) {
    auto ev = tok.next();
    if (!ev || ev->kind == xml::EventKind::Eof) break;
    using K = xml::EventKind;
    if (own) {
      own = false;
      if (ev->kind == K::EmptyTag) break;
      continue;
    }
    if (ev->kind == K::StartTag || ev->kind == K::EmptyTag) {
      const std::size_t slot = next++;
      if (ev->kind == K::EmptyTag) {
        top().children.emplace_back().element = std::move(closed[slot]);
        continue;
      }
      ContextElement* e = closed[slot] ? closed[slot].get() : stack_[unit_level_ + open.size()].get();
      open.push_back({e, slot});
    } else if (ev->kind == K::EndTag) {
      if (open.empty()) break;
      const std::size_t slot = open.back().slot;
      open.pop_back();
      top().children.emplace_back().element = std::move(closed[slot]);
    } else if (ev->kind == K::Text) {
      add_text(ev->data);
    } else if (ev->kind == K::Reference) {
      const char c = xml::predefined_entity(ev->name);
      add_text(std::string_view(&c, 1));
    }
  }
  closed.clear();
}

InterchangeError InterchangeReader::State::doubled_element(const Capture& c) const {
  // Named by the id its key gives, before a claim makes a repeated one unique: a lean reading
  // claims none, and every route names the unit alike.
  const ContextElement& unit = *stack_[unit_level_ - 1];
  const std::string_view raw = attr_or(unit, opt_.is_xliff ? "id" : "tuid", "");
  std::string name;
  if (opt_.is_xliff) {
    const std::string_view parent = xliff_.v2 && xliff_.unit.id ? std::string_view(*xliff_.unit.id) : "";
    name = ids::xliff_unit_key(raw, parent, xliff_.file ? xliff_.file->index : 0, xliff_.v2);
  } else if (raw.empty()) {
    name = "auto_";
    append_decimal(name, auto_ids_ - 1);
  } else {
    name = raw;
  }
  std::string text = "translation unit " + quoted_text(name);
  if (c.doubled == kSourceVariant) {
    text += " has more than one ";
    text += kSourceVariant;
    text += ' ';
    text += quoted_text(source_language());
    return message(std::move(text));
  }
  text += opt_.is_xliff ? " has more than one " : " has a tuv with more than one ";
  text += c.doubled;
  text += " element";
  return message(std::move(text));
}

InterchangeReader::State::Step InterchangeReader::State::check_target_choice(const std::string& unit_id) {
  const LocaleChoice& choice = tmx_.target_choice;
  const std::string& chosen = *locales_.target_filter;
  if (choice.tied()) return err(message(locale_tie_message(unit_id, choice.best_tag(), choice.tie_tag(), chosen)));
  // Each unit takes its closest match; the document's must be one language.
  TakenLocales& taken = locales_.taken;
  if (choice.found() && !taken.offer(choice.best_tag()))
    return err(message(document_locale_tie_message(taken.longest(), taken.refused(), chosen)));
  return {};
}

InterchangeReader::State::Step InterchangeReader::State::finish_unit() {
  Capture c = std::move(*unit_);
  unit_.reset();
  // The bytes copied are the unit's own: a unit element nested in it ends it otherwise.
  const bool copied = bytes_exact_ && stack_.size() == unit_level_;
  if (copied)
    tok_.keep_stop();
  else
    tok_.keep_drop();
  bytes_exact_ = false;
  // Read bare, the unit's children are kept aside until its element is walked (if ever).
  bool bare = bare_;
  bare_ = false;
  auto attach = [&](ContextElement& unit) {
    if (!bare) return;
    attach_bare_children(unit_bytes_, unit, bare_closed_);
    bare = false;
  };
  if (!opt_.is_xliff && locales_.target_filter) QUVEX_TRY(check_target_choice(c.id));
  std::unique_ptr<ContextElement> el = std::move(stack_.back());
  stack_.pop_back();
  drop_closed_bindings();
  retained_ -= std::min(retained_, el->size);
  using C = ElementCode;
  bool full_path = c.rich || el->code == C::Ignorable;
  for (const auto& a : stack_) {
    if (full_path) break;
    if (a->code != C::Group && a->code != C::File && a->code != C::Unit) continue;
    if (!a->children.empty()) full_path = true;
    for (const auto& [n, v] : a->attributes)
      if (!(is(n, "id") || is(n, "xmlns") || is(n, "original") || is(n, "datatype") || is(n, "source-language") ||
            is(n, "target-language") || n.starts_with("xmlns:")))
        full_path = true;
  }
  // Filled in place: the spare unit (see recycle_units) whose lists begin_unit took, when there
  // is one. Every field is set below.
  const bool spare = !xliff_.family && !spare_records_.empty();
  std::optional<CapturedUnit> fresh;
  CapturedUnit& u = spare ? spare_records_.back() : fresh.emplace();
  u.fragment.reset();
  u.markup.reset();
  u.record.reset();
  if (full_path && retain_unit_xml_) {
    StringMap decls = declarations_in_scope(stack_);
    // A fragment's element is written once, into room of the size the element was charged (which
    // holds its XML unless much of it is escaped), its size then known without a walk of its own.
    const bool fragment = !opt_.tmx_fields_only && !opt_.gettext_markup;
    std::optional<std::string_view> written;
    if (fragment && copied) {
      written = std::string_view(unit_bytes_);
    } else if (fragment && el->size <= lim_.event_budget) {
      if (fragment_room_.size() < el->size) fragment_room_.resize(static_cast<std::size_t>(el->size));
      if (auto n = write_element_xml_within(*el, fragment_room_.data(), fragment_room_.size()))
        written = std::string_view(fragment_room_.data(), *n);
    }
    const std::uint64_t element_size = written ? written->size() : element_xml_size(*el);
    std::uint64_t size = saturating_add(33, element_size);
    for (const auto& [n, v] : decls) size = saturating_add(size, saturating_add(n.size() + 4, xml::xml_escaped_size(v)));
    if (size > lim_.event_budget) {
      std::string().swap(fragment_room_);
      std::string().swap(unit_bytes_);
      return err(message(expanded_budget_message(lim_.event_budget)));
    }
    if (opt_.tmx_fields_only) {
      // A conversion to TMX never reads the fragment: only its size limit applies.
    } else if (opt_.gettext_markup) {
      capture_unit_markup(*el, u.markup.emplace());
      u.markup->fragment_size = size;
    } else {
      u.fragment = unit_fragment(decls, *el, written, element_size, size);
    }
    if (fragment_room_.size() > kKeptFragmentRoom) std::string().swap(fragment_room_);
  }
  if (full_path) {
    if (build_records_ || xliff_.family) {
      attach(*el);
      QUVEX_TRY(assemble_record(*el, u));
    } else {
      // The check walks the element only past this bound (a bare unit has no original data).
      if (bare) {
        std::uint64_t retained = el->size;
        for (const auto& a : stack_) retained = saturating_add(retained, a->size);
        if (expansion_bound(retained) > lim_.expanded_budget) attach(*el);
      }
      QUVEX_TRY(check_unit_expansion(stack_, *el, opt_.is_xliff, record_source_language(), record_target_language(),
                                     opt_.mode, lim_.expanded_budget, xliff2_unit_budget()));
      recycle_last_unit();
      last_unit_ = std::move(el);
      if (bare) {
        // Kept for a record asked for before the next unit is read.
        last_bare_ = true;
        bare = false;
        last_unit_bytes_.swap(unit_bytes_);
        last_closed_.swap(bare_closed_);
      }
    }
  }
  if (bare) recycle_bare(bare_closed_);
  // Texts are copied out (into a recycled unit's room, or at their size); the grown buffers serve
  // the next unit. The targets list is the capture's TMX one, which held the recycled unit's.
  bool single_target = false;
  if (opt_.is_xliff) {
    if (c.has_target) {
      if (xliff_.file && xliff_.file->target)
        set_pair(c.tmx_targets, c.tmx_target_count++, *xliff_.file->target, c.target);
      else
        single_target = true;
    }
  } else if (locales_.target_filter) {
    single_target = c.has_target;
  }
  if (single_target)
    u.target = c.target;
  else
    u.target.reset();
  c.tmx_targets.erase(c.tmx_targets.begin() + static_cast<std::ptrdiff_t>(c.tmx_target_count), c.tmx_targets.end());
  u.targets = std::move(c.tmx_targets);
  u.id = std::move(c.id);
  u.source = c.source;
  keep_text_buffer(spare_source_, c.source);
  keep_text_buffer(spare_target_, c.target);
  u.status = std::move(c.status);
  u.extensions = std::move(c.extensions);
  u.lossy = full_path;
  if (el) pool_.recycle(std::move(el));
  if (xliff_.family) {
    QUVEX_TRY(xliff_.family->add(std::move(u)));
  } else if (batch_) {
    batch_->push_back(std::move(u));
  } else {
    queue_.push_back(std::move(u));
  }
  if (spare) spare_records_.pop_back();
  return {};
}

}  // namespace quvex::interchange
