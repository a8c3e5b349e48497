#include "interchange/reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "base/locale.hpp"
#include "base/random.hpp"
#include "base/siphash.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "ids/claim.hpp"
#include "interchange/context.hpp"
#include "interchange/element_pool.hpp"
#include "interchange/gettext_markup.hpp"
#include "interchange/plural_family.hpp"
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

InterchangeError message(std::string text) { return InterchangeError::message(std::move(text)); }

// Equality with a literal, inlined: the library's string_view compare is called out of line on
// these per-element paths.
template <std::size_t N>
inline bool is(std::string_view s, const char (&word)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), word, N - 1) == 0;
}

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

// Whether `s` holds `t` already: comparing costs less than assigning.
inline bool holds(const std::string& s, std::string_view t) { return equal_bytes(s, t); }

// One character (the usual reference) through push_back, whose room check is inline.
inline void append_text(std::string& s, std::string_view t) {
  if (t.size() == 1)
    s.push_back(t[0]);
  else
    s.append(t);
}

std::string_view attr_or(const ContextElement& e, std::string_view local, std::string_view fallback) {
  const std::string* v = find_attribute(e, local);
  return v ? std::string_view(*v) : fallback;
}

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

// A spare pair filled in its room. The first (a key, a locale) is mostly the one it held. Out of
// line, so that the reading paths around it stay as they are compiled without it.
[[gnu::noinline]] void refill_pair(std::pair<std::string, std::string>& pair, std::string_view first,
                                   std::string_view second) {
  if (std::string_view(pair.first) != first) refill(pair.first, first);
  refill(pair.second, second);
}

[[gnu::noinline]] void refill_pair(std::pair<std::string, Text>& pair, std::string_view first, std::string_view second) {
  if (std::string_view(pair.first) != first) refill(pair.first, first);
  if (pair.second.shared_text())
    pair.second = second;
  else
    refill(pair.second.edit(), second);
}

// Place `i` of a list of pairs, filled over the spare pair there if there is one.
inline void set_pair(std::vector<std::pair<std::string, std::string>>& list, std::size_t i, std::string_view first,
                     std::string_view second) {
  if (i == list.size())
    list.emplace_back(first, second);
  else
    refill_pair(list[i], first, second);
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

// `size` is the fragment's size, reserved at once; `element_size` the element's alone.
std::string unit_fragment(const StringMap& decls, const ContextElement& el, std::uint64_t element_size,
                          std::uint64_t size) {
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
  write_element_xml_sized(el, element_size, frag);
  frag += "</quvex-fragment>";
  return frag;
}

}  // namespace
namespace detail {

enum class TextTarget : std::uint8_t { None, Source, Target };

struct Capture {
  std::string id;
  StringMap extensions;
  std::string status = "unknown";
  std::string source, target;
  std::vector<std::pair<std::string, std::string>> tmx_targets;
  // The places of tmx_targets in use; the rest is a spare unit's room. XLIFF's one target with the
  // file's locale goes there too, on its way to the unit.
  std::size_t tmx_target_count = 0;
  std::optional<std::string> tmx_language;
  std::string prop_buffer;
  bool status_prop = false;
  TextTarget text_target = TextTarget::None;
  bool has_target = false;
  bool rich = false;
};

struct FileContext {
  std::string original;
  std::optional<std::string> datatype;
  std::optional<std::string> target;  // normalised when stored
  std::uint64_t index = 0;
};

}  // namespace detail
using namespace detail;
namespace {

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

class InterchangeReader::State {
 public:
  State(xml::BudgetedInput input, ReaderOptions options)
      : input_(std::move(input)), tok_(input_), opt_(std::move(options)), lim_(opt_.limits) {}

  InterchangeResult<void> construct();
  BatchResult read_batch(std::size_t n);
  void set_build_records(bool on);

  DocumentHeader header_;
  bool retain_unit_xml_ = true;
  bool build_records_ = true;
  bool lean_ended_ = false;
  // The last full-path unit finished without a record, and its error if building it later failed.
  std::unique_ptr<ContextElement> last_unit_;
  std::optional<InterchangeError> held_error_;
  std::optional<HeaderPropCapture> header_props_;
  bool header_feed_ = false;  // while creation reads and the capture is active
  // Empty, the units vector of a batch given back (see recycle_units).
  std::vector<CapturedUnit> spare_units_;
  // The units of the last batch given back, filled again from the back (see finish_unit).
  std::vector<CapturedUnit> spare_records_;
  void recycle_units(std::vector<CapturedUnit>&& units);
  std::optional<Capture> unit_;
  bool finished_ = false;
  std::deque<CapturedUnit> queue_;
  // While read_batch advances with an empty queue: where a finished unit goes.
  std::vector<CapturedUnit>* batch_ = nullptr;
  xml::BudgetedInput input_;
  xml::Tokenizer tok_;

 private:
  using Step = InterchangeResult<void>;

  Step advance();
  Step advance_to_unit(const std::vector<CapturedUnit>& units);
  Step step();
  Step on_start(const xml::Event& ev, bool empty);
  Step on_end();
  InterchangeResult<void> push_context(const xml::Event& ev);
  void pop_context();
  InterchangeResult<void> retain_text(std::string_view text);
  void append_unit_text(std::string_view text);
  // Decoded text inside the root: to the header capture while it reads, the retained context and
  // the open unit's fields.
  InterchangeResult<void> take_text(std::string_view text) {
    if (header_feed_) header_props_->text(text);
    QUVEX_TRY(retain_text(text));
    append_unit_text(text);
    return {};
  }
  InterchangeResult<void> check_root(const ContextElement& e);
  InterchangeResult<void> begin_unit(const ContextElement& e);
  void start_unit_child(const ContextElement& e);
  void start_outer(const ContextElement& e);
  void begin_xliff2_unit(const ContextElement& e);
  void clear_xliff2_unit();
  // `e` null: an end tag with nothing open.
  Step end_element(const ContextElement* e);
  Step finish_unit();
  // `charged`: the unit was checked before, its share of the XLIFF 2 unit's budget taken then.
  InterchangeResult<void> assemble_record(const ContextElement& el, CapturedUnit& u, bool charged = false);
  // What the segments of the open XLIFF 2 unit may still take of its original data, together.
  std::uint64_t* xliff2_unit_budget() { return in_xliff2_unit_ ? &xliff2_unit_budget_ : nullptr; }
  std::string_view record_source_language() const {
    return source_filter_ ? std::string_view(*source_filter_) : std::string_view(header_.source_locale);
  }
  const std::optional<std::string>& record_target_language() const {
    return opt_.is_xliff ? (file_ ? file_->target : no_language_) : target_filter_;
  }
  void set_document_source(std::string_view locale);
  // `spelling`: the locale as written (default `locale`), kept for the first target.
  void add_document_target(std::string_view locale, std::string_view spelling = {});
  // The file's own spelling of the caller's target locale replaces the caller's.
  void respell_option_target(std::string_view normalised, std::string_view spelling) {
    if (first_spelled_by_option_ && normalised == header_.target_locales.front()) {
      first_target_spelling_ = spelling;
      first_spelled_by_option_ = false;
    }
  }
  // Every TMX variant asks: past a few listed targets they are found through a set.
  bool is_listed_target(std::string_view locale) const {
    const auto& listed = header_.target_locales;
    if (listed.size() <= kLinearTargets) return std::find(listed.begin(), listed.end(), locale) != listed.end();
    return listed_targets_.find(locale) != listed_targets_.end();
  }
  std::string_view source_language() const {
    if (source_filter_) return *source_filter_;
    return header_.source_locale;
  }
  bool is_unit_code(ElementCode c) const {
    using C = ElementCode;
    if (!opt_.is_xliff) return c == C::Tu;
    return xliff2_ ? (c == C::Segment || c == C::Ignorable) : c == C::TransUnit;
  }
  bool full() const { return opt_.mode == CaptureMode::Full; }

 public:
  const ReaderOptions& options() const { return opt_; }
  std::string_view target_spelling() const {
    return header_.target_locale ? std::string_view(first_target_spelling_) : std::string_view();
  }

 private:

  ReaderOptions opt_;
  ReaderLimits lim_;
  std::optional<std::string> source_filter_, target_filter_;
  const std::optional<std::string> no_language_;
  bool xliff2_ = false;
  bool root_seen_ = false, root_closed_ = false, declaration_allowed_ = true, declaration_seen_ = false,
       doctype_seen_ = false;
  std::uint64_t depth_ = 0;
  ids::UnitIdRegistry registry_;
  std::uint64_t auto_ids_ = 0;
  std::vector<std::unique_ptr<ContextElement>> stack_;
  std::uint64_t retained_ = 0;
  std::uint64_t unit_start_ = 0;
  static constexpr std::size_t kLinearTargets = 16;
  using TargetSet = std::unordered_set<std::string, KeyedStringHash, std::equal_to<>>;
  TargetSet listed_targets_;
  std::uint64_t file_counter_ = 0;
  std::optional<FileContext> file_;
  bool in_header_ = false;
  std::optional<std::string> prop_element_;
  std::string prop_key_, prop_buffer_;
  bool prop_is_prop_ = false;
  bool in_xliff2_unit_ = false;
  std::optional<std::string> xliff2_unit_id_;
  std::uint64_t xliff2_unit_budget_ = 0;
  std::vector<std::string> xliff2_notes_;
  std::optional<std::string> note_buffer_;
  std::optional<PluralFamily> family_;
  std::optional<InterchangeError> sticky_;
  std::string scratch_, scratch2_;
  ElementPool pool_;
  // Empty, with the capacity the last unit's texts grew to.
  std::string spare_source_, spare_target_;
  // The last TMX variant's raw and normalised locale.
  std::string tuv_lang_raw_, tuv_lang_;
  bool tuv_lang_known_ = false;
  // How the first target was written, and whether only the caller's option has written it.
  std::string first_target_spelling_;
  bool first_spelled_by_option_ = false;
};

void InterchangeReader::State::set_document_source(std::string_view locale) {
  if (locale.empty() || locale == "*all*" || !header_.source_locale.empty()) return;
  header_.source_locale = normalize_locale(locale);
  header_.source_language = locale_language(header_.source_locale);
}

void InterchangeReader::State::add_document_target(std::string_view locale, std::string_view spelling) {
  if (locale.empty()) return;
  // A locale already listed changes nothing (every TMX variant asks again). Normalising is
  // idempotent, so one listed as given is found before it is normalised again.
  if (is_listed_target(locale)) return;
  std::string n = normalize_locale(locale);
  if (is_listed_target(n)) return;
  if (!listed_targets_.empty() || header_.target_locales.size() == kLinearTargets) {
    if (listed_targets_.empty()) {
      listed_targets_ = TargetSet(4 * kLinearTargets, KeyedStringHash{random_sip_key()});
      listed_targets_.insert(header_.target_locales.begin(), header_.target_locales.end());
    }
    listed_targets_.insert(n);
  }
  header_.target_languages.push_back(locale_language(n));
  header_.target_locales.push_back(std::move(n));
  if (header_.target_locales.size() == 1) {
    first_target_spelling_ = spelling.empty() ? locale : spelling;
    header_.target_locale = header_.target_locales[0];
    header_.target_language = header_.target_languages[0];
  } else {
    header_.target_locale.reset();
    header_.target_language.reset();
  }
}

InterchangeResult<void> InterchangeReader::State::construct() {
  header_.format_version.clear();
  set_in(header_.extensions, "input_format", opt_.is_xliff ? "xliff" : "tmx");
  if (opt_.source_language) {
    source_filter_ = normalize_locale(*opt_.source_language);
    set_document_source(*source_filter_);
  }
  if (opt_.target_language) {
    target_filter_ = normalize_locale(*opt_.target_language);
    add_document_target(*target_filter_, *opt_.target_language);
    first_spelled_by_option_ = true;
  }
  if (opt_.is_xliff && opt_.xliff_header_props) {
    header_props_.emplace();
    header_feed_ = true;
  }
  // A lean reading stops at a plural family: what it would meet past it is not what a full
  // reading meets, and the caller reads again in full.
  while (!unit_ && !finished_ && !lean_ended_) {
    auto r = advance();
    if (!r && !lean_ended_) return err(std::move(r).error());
  }
  if (header_props_ && header_props_->active() && !finished_) header_props_.reset();
  header_feed_ = false;
  if (!root_seen_) return err(message("XML document does not contain the expected root element"));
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

InterchangeResult<void> InterchangeReader::State::push_context(const xml::Event& ev) {
  if (stack_.size() >= lim_.max_nesting)
    return err(message("XML nesting exceeds " + std::to_string(lim_.max_nesting) + " elements"));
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
  while (cursor.next(a)) {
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
  el->size = size;
  retained_ = saturating_add(retained_, size);
  if (retained_ > lim_.context_budget) return err(message("XML retained context exceeds 64 MiB"));
  stack_.push_back(std::move(el));
  return {};
}

void InterchangeReader::State::pop_context() {
  if (stack_.empty()) return;
  std::unique_ptr<ContextElement> e = std::move(stack_.back());
  stack_.pop_back();
  if (e->container || stack_.empty()) {
    retained_ -= std::min(retained_, e->size);
    pool_.recycle(std::move(e));
    return;
  }
  ContextElement& parent = *stack_.back();
  parent.size = saturating_add(parent.size, e->size);
  // Built in place: a temporary would move its empty text too.
  parent.children.emplace_back().element = std::move(e);
}

InterchangeResult<void> InterchangeReader::State::retain_text(std::string_view text) {
  if (stack_.empty()) return {};
  ContextElement& e = *stack_.back();
  if (e.container && unicode_space_only(text)) return {};
  std::uint64_t charge = saturating_add(text.size(), 80);
  retained_ = saturating_add(retained_, charge);
  if (retained_ > lim_.context_budget) return err(message("XML retained context exceeds 64 MiB"));
  e.size = saturating_add(e.size, charge);
  if (!e.children.empty() && !e.children.back().element)
    append_text(e.children.back().text, text);
  else
    pool_.assign_pooled(e.children.emplace_back().text, text);
  return {};
}

void InterchangeReader::State::append_unit_text(std::string_view text) {
  if (note_buffer_) {
    append_text(*note_buffer_, text);
    return;
  }
  if (prop_element_) {
    append_text(prop_buffer_, text);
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
    return err(message(std::string(xml::kEventBudgetMessage)));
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
      return take_text(*t);
    }
    case K::CData: {
      if (outside) return err(message("XML document contains CDATA outside the root element"));
      auto t = dec.decode_view(ev.data, scratch_);
      if (!t) return err(message("cannot decode XML CDATA: " + dec.error_text()));
      QUVEX_TRY(xml::check_event_chars(*t, "XML CDATA"));
      return take_text(*t);
    }
    case K::Reference: {
      if (outside) return err(message("XML document contains an entity reference outside the root element"));
      // The usual references: in UTF-8 their raw names are their own decoding.
      if (dec.encoding() == xml::Encoding::Utf8) {
        if (const char c = xml::predefined_entity(ev.name)) {
          const std::string_view t(&c, 1);
          return take_text(t);
        }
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
    start_unit_child(e);
    if (empty) {
      auto r = end_element(&e);
      if (!r) return r;
    }
    return done_empty();
  }
  if (opt_.is_xliff && xliff2_ && code == ElementCode::Unit) {
    begin_xliff2_unit(e);
    if (empty) clear_xliff2_unit();
    return done_empty();
  }
  if (is_unit_code(code)) {
    unit_start_ = ev.offset;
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

InterchangeResult<void> InterchangeReader::State::check_root(const ContextElement& e) {
  const std::string_view expected = opt_.is_xliff ? "xliff" : "tmx";
  const std::string_view l = local_name(e.name);
  if (l != expected)
    return err(message(std::string("expected ") + (opt_.is_xliff ? "XLIFF" : "TMX") + " XML root, found " + std::string(l)));
  root_seen_ = true;
  const std::string* v = find_attribute(e, "version");
  header_.format_version = v ? *v : (opt_.is_xliff ? "1.2" : "1.4");
  if (!opt_.is_xliff) return {};
  xliff2_ = header_.format_version.empty() || header_.format_version[0] != '1';
  set_in(header_.extensions, "xliff_version", header_.format_version);
  if (xliff2_) {
    if (const std::string* s = find_attribute(e, "srcLang")) set_document_source(*s);
    if (const std::string* t = find_attribute(e, "trgLang")) {
      add_document_target(*t);
      if (first_spelled_by_option_) respell_option_target(normalize_locale(*t), *t);
    }
  }
  return {};
}

void InterchangeReader::State::begin_xliff2_unit(const ContextElement& e) {
  in_xliff2_unit_ = true;
  xliff2_unit_budget_ = lim_.expanded_budget;
  const std::string* id = find_attribute(e, "id");
  xliff2_unit_id_ = id ? std::optional<std::string>(*id) : std::nullopt;
  xliff2_notes_.clear();
  note_buffer_.reset();
}

void InterchangeReader::State::clear_xliff2_unit() {
  in_xliff2_unit_ = false;
  xliff2_unit_id_.reset();
  xliff2_notes_.clear();
  note_buffer_.reset();
}

void InterchangeReader::State::start_outer(const ContextElement& e) {
  using C = ElementCode;
  const C code = e.code;
  if (opt_.is_xliff) {
    if (in_xliff2_unit_ && code == C::Note) {
      note_buffer_.emplace();
    } else if (code == C::Group) {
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
    auto id = ids::claim_tmx_unit_id(registry_, auto_ids_, tuid);
    if (!id) {
      unit_.reset();
      return err(InterchangeError::io(std::move(id).error()));
    }
    c.id = std::move(*id);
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
      if (!listed && !is_namespace_declaration(n)) extra = true;
    }
    if (lean) {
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
      c.extensions.reserve(std::bit_ceil(keys));
      std::string parent = xliff2_ && xliff2_unit_id_ ? *xliff2_unit_id_ : std::string();
      auto id = ids::claim_xliff_unit_id(registry_, ids::xliff_unit_key(raw, parent, index, xliff2_), index);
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
        for (std::size_t i = 0; i < xliff2_notes_.size(); ++i)
          add("__quvex_native_xliff_unit_note." + std::to_string(i), xliff2_notes_[i]);
      } else {
        add("unit_id", std::move(raw));
      }
      if (data_type) add("data_type", *file_->datatype);
      if (space) add("space", *space);
    }
    if (xliff2_ && opt_.mode != CaptureMode::Text)
      c.status = status_from_xliff2_state(state ? std::string_view(*state) : std::string_view("initial"));
  }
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
      if (full() && has_unlisted_attribute(e, {})) c.rich = true;
      return;
    }
    if (code == C::Target) {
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
  if (c.text_target != TextTarget::None || full()) c.rich = true;
}

InterchangeReader::State::Step InterchangeReader::State::end_element(const ContextElement* e) {
  using C = ElementCode;
  const C code = e ? e->code : C::Other;
  if (unit_) {
    Capture& c = *unit_;
    if (opt_.is_xliff) {
      if (code == C::Source || code == C::Target) c.text_target = TextTarget::None;
    } else if (code == C::Tuv) {
      c.text_target = TextTarget::None;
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
      PluralFamily f = std::move(*family_);
      family_.reset();
      return f.close(queue_, *e);
    }
    return {};
  }
  if (prop_element_ && in_header_ && *prop_element_ == (e ? local_name(e->name) : std::string_view())) {
    if (prop_is_prop_ || !prop_buffer_.empty()) set_in(header_.extensions, prop_key_, std::move(prop_buffer_));
    prop_buffer_.clear();
    prop_element_.reset();
  } else if (code == C::Header) {
    in_header_ = false;
  }
  return {};
}

InterchangeResult<void> InterchangeReader::State::assemble_record(const ContextElement& el, CapturedUnit& u,
                                                                 bool charged) {
  auto record = assemble_unit(stack_, el, opt_.is_xliff, record_source_language(), record_target_language(), opt_.mode,
                              lim_.expanded_budget, charged ? nullptr : xliff2_unit_budget());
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
  if (last_unit_) pool_.recycle(std::move(last_unit_));
}

InterchangeReader::State::Step InterchangeReader::State::finish_unit() {
  Capture c = std::move(*unit_);
  unit_.reset();
  std::unique_ptr<ContextElement> el = std::move(stack_.back());
  stack_.pop_back();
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
  const bool spare = !family_ && !spare_records_.empty();
  std::optional<CapturedUnit> fresh;
  CapturedUnit& u = spare ? spare_records_.back() : fresh.emplace();
  u.fragment.reset();
  u.markup.reset();
  u.record.reset();
  if (full_path && retain_unit_xml_) {
    StringMap decls = declarations_in_scope(stack_);
    const std::uint64_t element_size = element_xml_size(*el);
    std::uint64_t size = saturating_add(33, element_size);
    for (const auto& [n, v] : decls) size = saturating_add(size, saturating_add(n.size() + 4, xml::xml_escaped_size(v)));
    if (size > lim_.event_budget) return err(message(std::string(kExpandedBudgetMessage)));
    if (opt_.tmx_fields_only) {
      // A conversion to TMX never reads the fragment: only its size limit applies.
    } else if (opt_.gettext_markup) {
      capture_unit_markup(*el, u.markup.emplace());
      u.markup->fragment_size = size;
    } else {
      u.fragment = unit_fragment(decls, *el, element_size, size);
    }
  }
  if (full_path) {
    if (build_records_ || family_) {
      QUVEX_TRY(assemble_record(*el, u));
    } else {
      QUVEX_TRY(check_unit_expansion(stack_, *el, opt_.is_xliff, record_source_language(), record_target_language(),
                                     opt_.mode, lim_.expanded_budget, xliff2_unit_budget()));
      if (last_unit_) pool_.recycle(std::move(last_unit_));
      last_unit_ = std::move(el);
    }
  }
  // Texts are copied out (into a recycled unit's room, or at their size); the grown buffers serve
  // the next unit. The targets list is the capture's TMX one, which held the recycled unit's.
  bool single_target = false;
  if (opt_.is_xliff) {
    if (c.has_target) {
      if (file_ && file_->target)
        set_pair(c.tmx_targets, c.tmx_target_count++, *file_->target, c.target);
      else
        single_target = true;
    }
  } else if (target_filter_) {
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
  if (family_) {
    QUVEX_TRY(family_->add(std::move(u)));
  } else if (batch_) {
    batch_->push_back(std::move(u));
  } else {
    queue_.push_back(std::move(u));
  }
  if (spare) spare_records_.pop_back();
  return {};
}

// The units stay in their vector to be filled again; one with a fragment, markup or a record, which no
// later unit reuses, or that holds much is let go, so that what is kept stays small.
// The spares left from before (normally none) are let go; their vector serves the next batch.
void InterchangeReader::State::recycle_units(std::vector<CapturedUnit>&& units) {
  if (units.capacity() > kRecycledUnits) {
    units.clear();
    return;
  }
  // Rebuilt rather than assigned: a string assigned a short one keeps its buffer.
  for (CapturedUnit& u : units)
    if (u.fragment || u.markup || u.record || holds_much(u)) {
      std::destroy_at(&u);
      std::construct_at(&u);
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
std::string_view InterchangeReader::target_spelling() const { return s_->target_spelling(); }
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
