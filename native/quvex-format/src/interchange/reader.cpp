#include "interchange/reader.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/locale.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "interchange/reader_state.hpp"
#include "model/retained_size.hpp"
#include "xml/chars.hpp"
#include "xml/input.hpp"

namespace quvex::interchange {

std::optional<CaptureMode> parse_capture_mode(std::string_view w) {
  if (w == "full") return CaptureMode::Full;
  if (w == "text") return CaptureMode::Text;
  if (w == "text_status") return CaptureMode::TextStatus;
  return std::nullopt;
}

namespace {

bool xml_space_only(std::string_view t) {
  return t.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

bool unicode_space_only(std::string_view t) {
  std::size_t ascii = 0;
  while (ascii < t.size() && static_cast<unsigned char>(t[ascii]) < 0x80) {
    const char c = t[ascii++];
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return false;  // White_Space below 0x80
  }
  for (std::size_t i = ascii; i < t.size();) {
    auto d = utf8::decode(t, i);
    if (!unicode::is_white_space(d.scalar)) return false;
    i += d.length;
  }
  return true;
}

// The UTF-8 form of a scalar value into `out`; its length.
inline std::size_t utf8_encode(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// is_namespace_declaration without a comparison call: every attribute of an XLIFF file asks.
inline bool is_declaration_name(std::string_view n) {
  return n.size() >= 5 && n[0] == 'x' && std::memcmp(n.data(), "xmlns", 5) == 0 && (n.size() == 5 || n[5] == ':');
}

// Whether `s` holds `t` already: comparing costs less than assigning.
inline bool holds(const std::string& s, std::string_view t) { return equal_bytes(s, t); }

// One character (the usual reference) through push_back, whose room check is inline.
inline void append_text(std::string& s, std::string_view t) {
  if (t.size() == 1)
    s.push_back(t[0]);
  else
    s.append(t);
}

// Whether the plain attribute stands at `at` as ` name="value"`, as writing it gives (bar the
// bytes of its value that writing escapes); `at` then moves past it.
inline bool attribute_written_as_read(const xml::RawAttribute& a, const char*& at) {
  const char* n = a.name.data();
  const char* v = a.value.data();
  const std::size_t nl = a.name.size(), vl = a.value.size();
  if (n != at + 1 || *at != ' ' || v != n + nl + 2 || n[nl] != '=' || n[nl + 1] != '"' || v[vl] != '"') return false;
  at = v + vl + 1;
  return true;
}

// Whether a plain tag's attribute region holds "<", ">" or "'": with its values laid out as
// written, those are the bytes of a value that writing escapes ('"' cannot stand in one).
inline bool region_has_escaped(std::string_view r) {
  const char* p = r.data();
  const std::size_t n = r.size();
#if defined(__SSE2__)
  auto hit = [](__m128i v) {
    const __m128i angle = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    return _mm_movemask_epi8(_mm_or_si128(angle, _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
  };
  auto at = [p](std::size_t i) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)); };
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 <= n; i += 16)
      if (hit(at(i))) return true;
    return hit(at(n - 16)) != 0;
  }
  // Shorter regions in two loads of their first and last 8 or 4 bytes, the rest of the vector
  // zero (no byte looked for).
  if (n >= 8) {
    std::uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    return hit(_mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a))) != 0;
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return hit(_mm_set_epi32(0, 0, static_cast<int>(b), static_cast<int>(a))) != 0;
  }
#endif
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] == '<' || p[i] == '>' || p[i] == '\'') return true;
  return false;
}

// Whether a unit given back holds more room than is worth keeping for a later one.
bool holds_much(const CapturedUnit& u) {
  constexpr std::size_t kKeptBytes = 4096, kKeptPairs = 16;
  if (u.targets.capacity() + u.extensions.capacity() > kKeptPairs) return true;
  std::size_t bytes = u.id.capacity() + u.source.capacity() + u.status.capacity() + (u.target ? u.target->capacity() : 0);
  for (const auto& [a, b] : u.targets) bytes += a.capacity() + b.capacity();
  for (const auto& [a, b] : u.extensions) bytes += a.capacity() + b.capacity();
  return bytes > kKeptBytes;
}

}  // namespace

std::uint64_t captured_unit_size(const CapturedUnit& u) {
  std::uint64_t s = 208;
  auto add = [&](std::uint64_t v) { s = saturating_add(s, v); };
  add(u.id.capacity());
  add(u.source.capacity());
  if (u.target) add(u.target->capacity());
  add(u.status.capacity());
  if (u.fragment) add(u.fragment->capacity());
  if (u.markup) add(u.markup->fragment_size);
  add(saturating_mul(48, u.targets.capacity()));
  add(saturating_mul(48, u.extensions.capacity()));
  for (const auto& [l, t] : u.targets) add(saturating_add(l.capacity(), t.capacity()));
  for (const auto& [k, v] : u.extensions) add(saturating_add(k.capacity(), v.capacity()));
  if (u.record) add(saturating_add(656, unit_retained_size(*u.record)));
  return s;
}

InterchangeResult<void> InterchangeReader::State::construct() {
  header_.format_version.clear();
  set_in(header_.extensions, "input_format", opt_.is_xliff ? "xliff" : "tmx");
  if (opt_.source_language) {
    locales_.source_filter = normalize_locale(*opt_.source_language);
    set_document_source(*locales_.source_filter);
  }
  if (opt_.target_language) {
    locales_.target_filter = normalize_locale(*opt_.target_language);
    add_document_target(*locales_.target_filter);
  }
  if (opt_.is_xliff && opt_.xliff_header_props) {
    header_props_.emplace(lim_.header_prop_budget);
    header_feed_ = true;
  }
  // A lean reading stops at a plural family: what it would meet past it is not what a full
  // reading meets, and the caller reads again in full.
  while (!unit_ && !finished_ && !lean_ended_) {
    auto r = advance();
    if (!r && !lean_ended_) return err(std::move(r).error());
  }
  if (!root_seen_) return err(message("XML document does not contain the expected root element"));
  // Header properties may still come past a unit the capture does not stop at (an ignorable):
  // read on for them. The units met wait in the queue, and an error waits, sticky, for the
  // batches, which reach it after those units as they would have.
  while (header_props_ && header_props_->active() && !finished_ && !lean_ended_)
    if (!advance()) break;
  if (header_props_ && header_props_->active() && lean_ended_) header_props_.reset();
  header_feed_ = false;
  tok_.trim_event_buffer();
  return {};
}

InterchangeReader::State::Step InterchangeReader::State::advance() {
  if (sticky_) return err(*sticky_);
  auto r = step();
  if (!r) sticky_ = r.error();
  return r;
}

// Steps until a unit lands in `units` or the queue, the input ends, or an error comes: the batch
// loop's checks are made once per unit instead of once per event.
InterchangeReader::State::Step InterchangeReader::State::advance_to_unit(const std::vector<CapturedUnit>& units) {
  if (sticky_) return err(*sticky_);
  const std::size_t before = units.size();
  for (;;) {
    auto r = step();
    if (!r) {
      sticky_ = r.error();
      return r;
    }
    if (finished_ || !queue_.empty() || units.size() != before || lean_ended_) return r;
  }
}

namespace {
constexpr std::string_view kXliff12Namespace = "urn:oasis:names:tc:xliff:document:1.2";
constexpr std::string_view kXliff2Namespace = "urn:oasis:names:tc:xliff:document:2.0";
}  // namespace

bool InterchangeReader::State::is_xliff_uri(std::string_view uri) const {
  return uri.empty() || uri == kXliff12Namespace || uri == kXliff2Namespace || uri == namespaces_.root;
}

void InterchangeReader::State::bind_namespace(std::string_view attribute, std::string_view uri) {
  std::vector<NamespaceBinding>& list = namespaces_.bindings;
  if (namespaces_.count == list.size()) list.emplace_back();
  NamespaceBinding& b = list[namespaces_.count++];
  const std::string_view prefix = declared_prefix(attribute);
  if (!holds(b.prefix, prefix)) b.prefix.assign(prefix);
  b.level = stack_.size();
  b.xliff = is_xliff_uri(uri);
  namespaces_.foreign += !b.xliff;
}

bool InterchangeReader::State::in_xliff_namespace(std::string_view prefix) const {
  for (std::size_t i = namespaces_.count; i-- > 0;) {
    const NamespaceBinding& b = namespaces_.bindings[i];
    if (equal_bytes(b.prefix, prefix)) return b.xliff;
  }
  return true;
}

// Out of line, so that the push of a TMX element and the rest of an XLIFF one are compiled as
// without it. The root's declarations wait until its own namespace is known.
[[gnu::noinline]] void InterchangeReader::State::resolve_namespace(ContextElement& el) {
  NamespaceScope& scope = namespaces_;
  const bool root = !root_seen_;
  if (!root)
    for (const auto& [n, v] : el.attributes)
      if (is_declaration_name(n)) bind_namespace(n, v);
  if (!root && (scope.foreign == 0 || el.code == ElementCode::Other)) return;
  const std::string_view local = local_name(el.name);
  const std::string_view prefix(el.name.data(), el.name.size() - local.size() - (local.size() < el.name.size()));
  if (root) {
    for (const auto& [n, v] : el.attributes)
      if (is_namespace_declaration(n) && declared_prefix(n) == prefix) scope.root = v;
    for (const auto& [n, v] : el.attributes)
      if (is_namespace_declaration(n)) bind_namespace(n, v);
  }
  if (el.code != ElementCode::Other && !in_xliff_namespace(prefix)) {
    el.code = ElementCode::Other;
    el.container = false;
  }
}

InterchangeResult<void> InterchangeReader::State::push_context(const xml::Event& ev) {
  if (stack_.size() >= lim_.max_nesting)
    return err(message(nesting_message(lim_.max_nesting)));
  const xml::Decoder& dec = tok_.decoder();
  const bool utf8 = dec.encoding() == xml::Encoding::Utf8;
  std::unique_ptr<ContextElement> el = pool_.new_element();
  // The usual tag is plain ASCII without "&" as a whole: then no name or value needs decoding,
  // normalisation or a character check, and one scan of the tag answers for all of them.
  const bool plain = utf8 && ev.plain;
  if (plain || (utf8 && xml::is_plain_ascii(ev.name, false, 0))) {
    if (!holds(el->name, ev.name)) {
      el->name.clear();  // clear and append: a shorter path than assign
      el->name.append(ev.name);
    }
  } else {
    auto name = dec.decode_view(ev.name, scratch_);
    if (!name) return err(message(dec.error_text()));
    el->name.assign(*name);
  }
  el->code = element_code(local_name(el->name));
  el->container = is_container_code(el->code);
  std::uint64_t size = el->name.size() + 80;
  xml::AttributeCursor cursor(ev.data);
  xml::RawAttribute a;
  // A spare element's attributes are overwritten in order; what is left over is cut after.
  auto& attrs = el->attributes;
  std::size_t count = 0;
  bool exact = plain && copies_unit_bytes();
  const char* at = ev.data.data();
  while (cursor.next(a)) {
    if (exact) exact = attribute_written_as_read(a, at);
    std::string_view attr_name = a.name, value = a.value;
    if (!plain && (!utf8 || !xml::is_plain_ascii(attr_name, false, 0))) {
      auto n = dec.decode_view(a.name, scratch_);
      if (!n) return err(message(dec.error_text()));
      attr_name = *n;
    }
    // Plain ASCII without "&" needs no decoding, normalisation or character check.
    if (!plain && (!utf8 || !xml::is_plain_ascii(value, false, '&'))) {
      auto v = xml::attribute_value(a.value, dec, scratch2_);
      if (!v) return err(std::move(v).error());
      QUVEX_TRY(xml::check_event_chars(*v, "XML attribute"));
      value = *v;
    }
    size = saturating_add(size, saturating_add(attr_name.size() + 48, value.size()));
    if (count == attrs.size()) attrs.emplace_back();
    auto& [n, v] = attrs[count++];
    if (!holds(n, attr_name)) pool_.assign_pooled(n, attr_name);
    if (!holds(v, value)) pool_.assign_pooled(v, value);
  }
  if (cursor.failed()) {
    pool_.recycle(std::move(el));
    return err(cursor.error());
  }
  while (attrs.size() > count) {
    pool_.spare_string(attrs.back().first);
    pool_.spare_string(attrs.back().second);
    attrs.pop_back();
  }
  tag_exact_ = exact && at == ev.data.data() + ev.data.size() && (count == 0 || !region_has_escaped(ev.data));
  // XLIFF names are read in their namespace. Most elements declare none, and most files bind no
  // foreign namespace: then there is nothing to do.
  if (opt_.is_xliff) {
    bool declares = !root_seen_;
    for (const auto& [n, v] : attrs) declares |= is_declaration_name(n);
    if (declares || (namespaces_.foreign > 0 && el->code != ElementCode::Other)) resolve_namespace(*el);
  }
  el->size = size;
  retained_ = saturating_add(retained_, size);
  if (retained_ > lim_.context_budget) return err(message(retained_context_message(lim_.context_budget)));
  stack_.push_back(std::move(el));
  return {};
}

void InterchangeReader::State::pop_context() {
  if (stack_.empty()) return;
  std::unique_ptr<ContextElement> e = std::move(stack_.back());
  stack_.pop_back();
  drop_closed_bindings();
  if (e->container || stack_.empty()) {
    retained_ -= std::min(retained_, e->size);
    pool_.recycle(std::move(e));
    return;
  }
  ContextElement& parent = *stack_.back();
  parent.size = saturating_add(parent.size, e->size);
  if (bare_) {
    bare_closed_[bare_slots_[stack_.size() - unit_level_]] = std::move(e);
    return;
  }
  // Built in place: a temporary would move its empty text too.
  parent.children.emplace_back().element = std::move(e);
}

void InterchangeReader::State::stop_unit_bytes(const xml::Event& ev) {
  bytes_exact_ = false;
  if (!bare_) {
    tok_.keep_drop();
    return;
  }
  tok_.keep_stop();
  bare_ = false;
  attach_bare_children(std::string_view(unit_bytes_).substr(0, static_cast<std::size_t>(ev.offset - unit_start_)),
                       *stack_[unit_level_ - 1], bare_closed_);
}

InterchangeResult<void> InterchangeReader::State::retain_text(std::string_view text) {
  if (stack_.empty()) return {};
  ContextElement& e = *stack_.back();
  if (e.container && unicode_space_only(text)) return {};
  std::uint64_t charge = saturating_add(text.size(), 80);
  retained_ = saturating_add(retained_, charge);
  if (retained_ > lim_.context_budget) return err(message(retained_context_message(lim_.context_budget)));
  e.size = saturating_add(e.size, charge);
  if (bare_) return {};
  if (!e.children.empty() && !e.children.back().element)
    append_text(e.children.back().text, text);
  else
    pool_.assign_pooled(e.children.emplace_back().text, text);
  return {};
}

void InterchangeReader::State::append_unit_text(std::string_view text) {
  if (xliff_.unit.note_buffer) {
    append_text(*xliff_.unit.note_buffer, text);
    return;
  }
  if (tmx_.prop_element) {
    append_text(tmx_.prop_buffer, text);
    return;
  }
  if (!unit_) return;
  switch (unit_->text_target) {
    case TextTarget::Source: append_text(unit_->source, text); break;
    case TextTarget::Target: append_text(unit_->target, text); break;
    case TextTarget::None:
      if (unit_->status_prop) append_text(unit_->prop_buffer, text);
      break;
  }
}

InterchangeReader::State::Step InterchangeReader::State::step() {
  const std::uint64_t limit = lim_.event_budget;
  // Counted from the event's start, or the unit's while one is open.
  const std::uint64_t end = saturating_add(unit_ ? unit_start_ : tok_.offset(), limit);
  input_.set_budget(end > tok_.offset() ? end - tok_.offset() : 0);
  auto next = tok_.next();
  if (!next) return err(next.take_error());
  const xml::Event& ev = *next;
  if (tok_.offset() - ev.offset > limit || (unit_ && tok_.offset() - unit_start_ > limit))
    return err(message(xml::event_budget_message(limit)));
  const xml::Decoder& dec = tok_.decoder();
  const bool outside = !root_seen_ || root_closed_;
  using K = xml::EventKind;
  switch (ev.kind) {
    case K::Declaration:
      if (root_seen_ || declaration_seen_ || !declaration_allowed_)
        return err(message("XML declaration must be the first token and appear only once"));
      declaration_allowed_ = false;
      declaration_seen_ = true;
      return {};
    case K::Doctype:
      if (root_seen_ || doctype_seen_) return err(message("XML doctype must appear before the root element and only once"));
      if (opt_.strict) {
        auto t = dec.decode_view(ev.data, scratch_);
        if (!t) return err(message("cannot decode XML doctype: " + dec.error_text()));
        QUVEX_TRY(xml::check_event_chars(*t, "XML doctype"));
      }
      doctype_seen_ = true;
      declaration_allowed_ = false;
      return {};
    case K::Comment:
    case K::ProcessingInstruction:
      if (opt_.strict) {
        const bool comment = ev.kind == K::Comment;
        auto t = dec.decode_view(ev.data, scratch_);
        if (!t)
          return err(message(std::string(comment ? "cannot decode XML comment: " : "cannot decode XML processing instruction: ") +
                             dec.error_text()));
        QUVEX_TRY(xml::check_event_chars(*t, comment ? "XML comment" : "XML processing instruction"));
      }
      if (!root_seen_) declaration_allowed_ = false;
      if (bytes_exact_) stop_unit_bytes(ev);
      return {};
    case K::Text: {
      std::optional<std::string_view> t = ev.data;
      if (dec.encoding() != xml::Encoding::Utf8 || !ev.plain) {
        t = dec.decode_view(ev.data, scratch_);
        if (!t) return err(message("cannot decode XML text: " + dec.error_text()));
        QUVEX_TRY(xml::check_event_chars(*t, "XML text"));
      }
      if (outside) {
        if (!root_seen_) declaration_allowed_ = false;
        if (!xml_space_only(*t)) return err(message("XML document contains text outside the root element"));
        return {};
      }
      // In UTF-8 the text is its bytes.
      if (bytes_exact_) {
        if (xml::next_escaped(*t, 0) != t->size()) stop_unit_bytes(ev);
        open_empty_ = false;
      }
      return take_text(*t);
    }
    case K::CData: {
      if (outside) return err(message("XML document contains CDATA outside the root element"));
      auto t = dec.decode_view(ev.data, scratch_);
      if (!t) return err(message("cannot decode XML CDATA: " + dec.error_text()));
      QUVEX_TRY(xml::check_event_chars(*t, "XML CDATA"));
      if (bytes_exact_) stop_unit_bytes(ev);
      return take_text(*t);
    }
    case K::Reference: {
      if (outside) return err(message("XML document contains an entity reference outside the root element"));
      // The usual references: in UTF-8 their raw names are their own decoding. A predefined
      // one is written back as read; no other is (a copy is only made in UTF-8).
      if (dec.encoding() == xml::Encoding::Utf8) {
        if (const char c = xml::predefined_entity(ev.name)) {
          open_empty_ = false;
          const std::string_view t(&c, 1);
          return take_text(t);
        }
        if (bytes_exact_) stop_unit_bytes(ev);
        // A character reference that parses names ASCII digits only, and a permitted character
        // needs no check of its text; any other takes the full path below for its message.
        if (ev.name.size() > 1 && ev.name[0] == '#') {
          const xml::CharReference r = xml::parse_char_reference(ev.name.substr(1));
          if (!r.fault && xml::is_xml_char(r.code_point)) {
            char bytes[4];
            const std::string_view t(bytes, utf8_encode(r.code_point, bytes));
            return take_text(t);
          }
        }
      }
      scratch_.clear();
      QUVEX_TRY(xml::unescape_xml_text(ev.name, dec, scratch_));
      if (ev.name.starts_with("#")) QUVEX_TRY(xml::check_event_chars(scratch_, "XML character reference"));
      return take_text(scratch_);
    }
    case K::StartTag:
    case K::EmptyTag: {
      QUVEX_TRY(push_context(ev));
      // The children of a structural container are not written.
      if (bytes_exact_) {
        if (!tag_exact_ || stack_.back()->container) {
          stop_unit_bytes(ev);
        } else {
          if (bare_) {
            const std::size_t level = stack_.size() - 1 - unit_level_;
            if (bare_slots_.size() <= level) bare_slots_.resize(level + 1);
            bare_slots_[level] = bare_closed_.size();
            bare_closed_.emplace_back();
          }
          open_empty_ = ev.kind == K::StartTag;
        }
      }
      if (header_feed_ && ev.kind == K::StartTag) header_props_->start_tag(ev.name, *stack_.back());
      if (root_closed_) return err(message("XML document contains an element after the root element"));
      declaration_allowed_ = false;
      const bool empty = ev.kind == K::EmptyTag;
      auto r = on_start(ev, empty);
      if (!r) return r;
      if (!empty) ++depth_;
      return r;
    }
    case K::EndTag:
      // An element that holds nothing is written "<name/>"; a unit element inside the unit ends
      // it with the inner element's fragment.
      if (bytes_exact_) {
        if (ev.raw.size() != ev.name.size() + 3 || open_empty_ ||
            (is_unit_code(stack_.back()->code) && stack_.size() != unit_level_))
          stop_unit_bytes(ev);
        open_empty_ = false;
      }
      if (header_feed_) header_props_->end_tag(ev.name);
      if (depth_ == 0 || root_closed_) return err(message("XML document contains an unexpected closing element"));
      if (--depth_ == 0) root_closed_ = true;
      return on_end();
    case K::Eof:
      if (unit_) return err(message("XML document ended inside a translation unit"));
      if (root_seen_ && !(root_closed_ && depth_ == 0))
        return err(message("XML document ended before the root element was closed"));
      finished_ = true;
      return {};
  }
  return {};
}

InterchangeReader::State::Step InterchangeReader::State::on_start(const xml::Event& ev, bool empty) {
  const ContextElement& e = *stack_.back();
  const ElementCode code = e.code;
  auto done_empty = [&]() -> Step {
    if (empty) pop_context();
    return {};
  };
  if (!root_seen_) {
    QUVEX_TRY(check_root(e));
    if (empty) {
      root_closed_ = true;
      pop_context();
    }
    return {};
  }
  if (unit_) {
    QUVEX_TRY(start_unit_child(e));
    if (empty) {
      auto r = end_element(&e);
      if (!r) return r;
    }
    return done_empty();
  }
  if (opt_.is_xliff && xliff_.v2 && code == ElementCode::Unit) {
    begin_xliff2_unit(e);
    if (empty) clear_xliff2_unit();
    return done_empty();
  }
  if (is_unit_code(code)) {
    unit_start_ = ev.offset;
    unit_level_ = stack_.size();
    begin_unit_bytes(ev);
    QUVEX_TRY(begin_unit(e));
    if (empty) return finish_unit();
    return {};
  }
  start_outer(e);
  if (empty) {
    auto r = end_element(&e);
    if (!r) return r;
    pop_context();
    return r;
  }
  return {};
}

InterchangeReader::State::Step InterchangeReader::State::on_end() {
  // The element stays on the stack (and its name alive) until pop_context or finish_unit.
  const ContextElement* e = stack_.empty() ? nullptr : stack_.back().get();
  if (unit_ && e && is_unit_code(e->code)) return finish_unit();
  auto r = end_element(e);
  pop_context();
  return r;
}

void InterchangeReader::State::start_outer(const ContextElement& e) {
  if (opt_.is_xliff)
    start_xliff_outer(e);
  else
    start_tmx_outer(e);
}

// The keys of a new unit's map are distinct by construction, so they are appended without a
// search; the unit attributes are found in one pass.
InterchangeResult<void> InterchangeReader::State::begin_unit(const ContextElement& e) {
  Capture& c = unit_.emplace();
  // The lists of the spare unit finish_unit will fill serve the capture's own meanwhile. Family
  // members are sized against the family's budget: they never carry a spare's room.
  if (!xliff_.family && !spare_records_.empty()) {
    c.extensions.swap(spare_records_.back().extensions);
    c.tmx_targets.swap(spare_records_.back().targets);
  }
  UnitKeys add{c.extensions};
  auto rich = opt_.is_xliff ? begin_xliff_unit(e, c, add) : begin_tmx_unit(e, c, add);
  if (!rich) {
    unit_.reset();
    return err(std::move(rich).error());
  }
  c.extensions.erase(c.extensions.begin() + static_cast<std::ptrdiff_t>(add.count), c.extensions.end());
  c.rich = full() && *rich;
  c.source = std::move(spare_source_);
  c.target = std::move(spare_target_);
  return {};
}

InterchangeResult<void> InterchangeReader::State::start_unit_child(const ContextElement& e) {
  Capture& c = *unit_;
  const bool known = opt_.is_xliff ? start_xliff_unit_child(e, c) : start_tmx_unit_child(e, c);
  if (!known && (c.text_target != TextTarget::None || full())) c.rich = true;
  if (!c.doubled.empty()) [[unlikely]]
    return err(doubled_element(c));
  return {};
}

InterchangeReader::State::Step InterchangeReader::State::end_element(const ContextElement* e) {
  if (unit_) {
    if (opt_.is_xliff)
      end_xliff_unit_child(e, *unit_);
    else
      end_tmx_unit_child(e ? e->code : ElementCode::Other, *unit_);
    return {};
  }
  if (opt_.is_xliff) return end_xliff_outer(e);
  end_tmx_outer(e);
  return {};
}


// The units stay in their vector to be filled again; one with markup or a record, which no later
// unit reuses, or that holds much is let go, so that what is kept stays small. A fragment is let
// go alone: the rest of its unit serves the next one like any other.
// The spares left from before (normally none) are let go; their vector serves the next batch.
void InterchangeReader::State::recycle_units(std::vector<CapturedUnit>&& units) {
  if (units.capacity() > kRecycledUnits) {
    units.clear();
    return;
  }
  // Rebuilt rather than assigned: a string assigned a short one keeps its buffer.
  for (CapturedUnit& u : units) {
    u.fragment.reset();
    if (u.markup || u.record || holds_much(u)) {
      std::destroy_at(&u);
      std::construct_at(&u);
    }
  }
  spare_records_.clear();
  if (spare_records_.capacity() > spare_units_.capacity()) spare_units_ = std::move(spare_records_);
  spare_records_ = std::move(units);
}

BatchResult InterchangeReader::State::read_batch(std::size_t n) {
  BatchResult out;
  out.units = std::move(spare_units_);
  out.units.reserve(std::min<std::size_t>(n, 256));
  std::uint64_t total = 0;
  while (out.units.size() < n && !lean_ended_) {
    if (held_error_) {
      out.error = std::move(held_error_);
      held_error_.reset();
      break;
    }
    if (queue_.empty()) {
      if (finished_) break;
      // A unit finished now goes straight into the batch (the queue is empty, so it is next in
      // order); one that does not fit goes back to wait at the front of the queue.
      const std::size_t before = out.units.size();
      batch_ = &out.units;
      auto r = advance_to_unit(out.units);
      batch_ = nullptr;
      if (out.units.size() > before) {
        total = saturating_add(total, captured_unit_size(out.units.back()));
        if (before > 0 && total > lim_.batch_budget) {
          queue_.push_front(std::move(out.units.back()));
          out.units.pop_back();
          break;
        }
      }
      if (!r) {
        out.error = std::move(r).error();
        break;
      }
      if (out.units.size() > before && total >= lim_.batch_budget) break;
      continue;
    }
    total = saturating_add(total, captured_unit_size(queue_.front()));
    // A unit that does not fit waits at the front for the next batch.
    if (!out.units.empty() && total > lim_.batch_budget) break;
    out.units.push_back(std::move(queue_.front()));
    queue_.pop_front();
    if (total >= lim_.batch_budget) break;
  }
  tok_.trim_event_buffer();
  out.exhausted = !held_error_ && finished_ && queue_.empty();
  return out;
}

InterchangeReader::InterchangeReader(std::unique_ptr<State> s) : s_(std::move(s)) {}
InterchangeReader::~InterchangeReader() = default;

namespace {
InterchangeResult<std::unique_ptr<InterchangeReader::State>> make_state(xml::BudgetedInput in,
                                                                       ReaderOptions options) {
  auto s = std::make_unique<InterchangeReader::State>(std::move(in), std::move(options));
  QUVEX_TRY(s->construct());
  return s;
}
}  // namespace

InterchangeResult<std::unique_ptr<InterchangeReader>> InterchangeReader::open(const std::string& path, ReaderOptions options) {
  auto in = xml::BudgetedInput::open_file(path);
  if (!in) return err(InterchangeError::io(std::move(in).error()));
  auto s = make_state(std::move(*in), std::move(options));
  if (!s) return err(std::move(s).error());
  return std::unique_ptr<InterchangeReader>(new InterchangeReader(std::move(*s)));
}

InterchangeResult<std::unique_ptr<InterchangeReader>> InterchangeReader::from_bytes(std::string bytes, ReaderOptions options) {
  auto s = make_state(xml::BudgetedInput::from_owned(std::move(bytes)), std::move(options));
  if (!s) return err(std::move(s).error());
  return std::unique_ptr<InterchangeReader>(new InterchangeReader(std::move(*s)));
}

InterchangeResult<std::unique_ptr<InterchangeReader>> InterchangeReader::from_borrowed(std::string_view bytes,
                                                                                    ReaderOptions options) {
  auto s = make_state(xml::BudgetedInput::from_borrowed(bytes), std::move(options));
  if (!s) return err(std::move(s).error());
  return std::unique_ptr<InterchangeReader>(new InterchangeReader(std::move(*s)));
}

BatchResult InterchangeReader::read_batch(std::size_t n) { return s_->read_batch(std::max<std::size_t>(n, 1)); }
void InterchangeReader::recycle_units(std::vector<CapturedUnit>&& units) { s_->recycle_units(std::move(units)); }
const DocumentHeader& InterchangeReader::header() const { return s_->header_; }
bool InterchangeReader::is_xliff() const { return s_->options().is_xliff; }
bool InterchangeReader::exhausted() const { return !s_->held_error_ && s_->finished_ && s_->queue_.empty(); }
void InterchangeReader::set_retain_unit_xml(bool on) { s_->retain_unit_xml_ = on; }
void InterchangeReader::set_build_records(bool on) { s_->set_build_records(on); }
HeaderPropCapture* InterchangeReader::xliff_header_props() {
  return s_->header_props_ ? &*s_->header_props_ : nullptr;
}
const StringMap* InterchangeReader::open_unit_extensions() const { return s_->unit_ ? &s_->unit_->extensions : nullptr; }
bool InterchangeReader::lean_reading_ended() const { return s_->lean_ended_; }
std::size_t InterchangeReader::event_buffer_capacity() const { return s_->tok_.event_buffer_capacity(); }

}  // namespace quvex::interchange
