// The reader's state, shared by the files that implement it: the streaming core (reader.cpp), the
// document header (reader_header.cpp), XLIFF and TMX capture (reader_xliff.cpp, reader_tmx.cpp)
// and finishing units (reader_units.cpp). Internal to interchange/.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "base/locale.hpp"
#include "base/siphash.hpp"
#include "base/text.hpp"
#include "interchange/context.hpp"
#include "interchange/element_pool.hpp"
#include "interchange/keyed_map.hpp"
#include "interchange/locale_places.hpp"
#include "interchange/plural_family.hpp"
#include "interchange/reader.hpp"
#include "xml/input.hpp"

namespace quvex::interchange {

inline InterchangeError message(std::string text) { return InterchangeError::message(std::move(text)); }

inline std::string_view attr_or(const ContextElement& e, std::string_view local, std::string_view fallback) {
  const std::string* v = find_attribute(e, local);
  return v ? std::string_view(*v) : fallback;
}

// A spare pair filled in its room. The first (a key, a locale) is mostly the one it held. Out of
// line, so that the reading paths around it stay as they are compiled without it.
[[gnu::noinline]] inline void refill_pair(std::pair<std::string, std::string>& pair, std::string_view first,
                                   std::string_view second) {
  if (std::string_view(pair.first) != first) refill(pair.first, first);
  refill(pair.second, second);
}

[[gnu::noinline]] inline void refill_pair(std::pair<std::string, Text>& pair, std::string_view first, std::string_view second) {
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

enum class TextTarget : std::uint8_t { None, Source, Target };

// The unit being read, of either format.
struct Capture {
  std::string id;
  StringMap extensions;
  std::string status = "unknown";
  std::string source, target;
  std::vector<std::pair<std::string, std::string>> tmx_targets;
  // The places of tmx_targets in use; the rest is a spare unit's room. XLIFF's one target with the
  // file's locale goes there too, on its way to the unit.
  std::size_t tmx_target_count = 0;
  LocalePlaces target_places;
  std::optional<std::string> tmx_language;
  std::string prop_buffer;
  bool status_prop = false;
  TextTarget text_target = TextTarget::None;
  bool has_target = false;
  bool rich = false;
  // Between a TMX variant's start and its first seg: that seg's text replaces what an earlier
  // variant of the same role left, so two variants are never joined.
  bool fresh_variant = false;
  // The unit's own source and target (XLIFF), the open variant's seg (TMX), once met: a second
  // one refuses the unit, as no reading can tell which of the two holds its text.
  bool own_source = false, own_target = false, variant_seg = false;
  std::string_view doubled;  // the element met a second time, or kSourceVariant
};

// Capture::doubled of a TMX unit with two variants of the source locale.
inline constexpr std::string_view kSourceVariant = "tuv of the source locale";

// The keys of a new unit's map, each pair filled over a spare one or made in place with its value
// moved or copied straight in. Inlined: a call per key costs the fresh units that fill no spare.
struct UnitKeys {
  StringMap& extensions;
  std::size_t count = 0;
  template <class V>
  [[gnu::always_inline]] void operator()(std::string_view key, V&& value) {
    if (count < extensions.size())
      refill_pair(extensions[count], key, value);
    else
      extensions.emplace_back(key, std::forward<V>(value));
    ++count;
  }
};

// The locales the caller asked for and how the header's targets are kept.
struct LocaleState {
  std::optional<std::string> source_filter, target_filter;
  static constexpr std::size_t kLinearTargets = 16;
  using TargetSet = std::unordered_set<std::string, KeyedStringHash, std::equal_to<>>;
  TargetSet listed;
  // With a target language, the locales the units took for it.
  TakenLocales taken;
};

struct FileContext {
  std::string original;
  std::optional<std::string> datatype;
  std::optional<std::string> target;  // normalised when stored
  std::uint64_t index = 0;
};

// The XLIFF 2 unit element open around its segments and ignorables.
struct Xliff2Unit {
  bool open = false;
  std::optional<std::string> id;
  // What the segments may still take of its original data, together.
  ExpandedBudget budget;
  std::vector<std::string> notes;
  std::optional<std::string> note_buffer;
};

struct XliffState {
  bool v2 = false;
  std::uint64_t file_counter = 0;
  std::optional<FileContext> file;
  std::optional<PluralFamily> family;
  Xliff2Unit unit;
};

// A namespace declaration of an open XLIFF element. Only whether its URI is XLIFF's is kept: that
// is all the reader asks of an element's namespace.
struct NamespaceBinding {
  std::string prefix;  // empty for the default namespace
  std::size_t level = 0;  // the stack place of the element that declares it
  bool xliff = false;
};

// The declarations of the open elements, innermost last; `count` are in use, the rest keep their
// room.
struct NamespaceScope {
  std::vector<NamespaceBinding> bindings;
  std::size_t count = 0;
  std::size_t foreign = 0;  // of those in use, the ones not XLIFF's: with none, every name is
  std::string root;  // the root element's namespace URI; empty when it has none
};

// A TMX variant's locale as written, normalised, and how it stands to the source locale it was
// compared with last.
struct VariantLocale {
  std::string raw, normalized, source;
  std::uint64_t used = 0;
  bool source_known = false;
  bool same_as_source = false;     // same_language(normalized, source)
  bool looser_than_source = false; // match_locale(normalized, source) == Looser
  bool shortens_source = false;    // locale_shortens(normalized, source)
  bool listed = false;             // given to add_document_target already
};

struct TmxState {
  bool in_header = false;
  // The header child whose text is read as a property.
  std::optional<std::string> prop_element;
  std::string prop_key, prop_buffer;
  bool prop_is_prop = false;
  // The document's extensions while a header is open: a header may hold many properties.
  std::optional<KeyedMap> header_keys;
  // The variants' locales met last, each normalised once and compared with the source once;
  // the least recently met gives its place to a new one.
  std::array<VariantLocale, 4> langs;
  std::size_t lang_count = 0;
  std::uint64_t lang_clock = 0;
  // Of the open tu: its open variant's role; whether a variant of the source locale itself was
  // met; the locale of a variant taken as the source by its language alone until one is (empty
  // for none); with a target language, the best variant for it.
  TextTarget variant_role = TextTarget::None;
  bool variant_skipped = false;  // the open variant is neither source nor target
  bool exact_source_seen = false;
  bool own_source_variant = false;  // a variant of the source locale itself began
  std::string loose_source_locale;
  LocaleChoice target_choice;
};

class InterchangeReader::State {
 public:
  State(xml::BudgetedInput input, ReaderOptions options)
      : input_(std::move(input)), tok_(input_), opt_(std::move(options)), lim_(opt_.limits) {
    input_.set_limit(lim_.event_budget);
  }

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

  // The streaming core (reader.cpp).
  Step advance();
  Step advance_to_unit(const std::vector<CapturedUnit>& units);
  Step step();
  Step on_start(const xml::Event& ev, bool empty);
  Step on_end();
  InterchangeResult<void> push_context(const xml::Event& ev);
  // A unit's fragment holds its element as writing it gives. Where every event of the unit reads
  // as that writing would put it, the fragment takes the unit's input bytes instead of a walk of
  // its element: begin_unit_bytes at the unit's start tag; the event steps stop the copy at the
  // first event that does not (a comment, CDATA, a character reference, a text with a byte to
  // escape, a tag not laid out as written, an end tag of an element that holds nothing).
  bool copies_unit_bytes() const { return retain_unit_xml_ && !opt_.tmx_fields_only && !opt_.gettext_markup; }
  void begin_unit_bytes(const xml::Event& ev) {
    bytes_exact_ = tag_exact_;
    bare_ = false;
    if (!bytes_exact_) return;
    if (unit_bytes_.capacity() > kKeptFragmentRoom) std::string().swap(unit_bytes_);
    unit_bytes_.assign(ev.raw);
    tok_.keep_start(unit_bytes_);
    open_empty_ = true;
    bare_ = !opt_.is_xliff && !build_records_;
  }
  // At the event `ev`, which the copy does not take.
  void stop_unit_bytes(const xml::Event& ev);
  // A TMX unit whose bytes are copied while no record is asked for is read bare: its closed
  // children are kept aside in start-tag order (bare_closed_) and its texts only charged, and
  // both are put in place from its bytes when its element is walked after all (a record, a walk
  // of its expansion) or when the copy stops. `bytes` end at the end of an event; the children
  // not in `closed` are the open elements above the unit.
  void attach_bare_children(std::string_view bytes, ContextElement& unit,
                            std::vector<std::unique_ptr<ContextElement>>& closed);
  // Closed children kept aside, given back to the pool as the unit's own recycling would.
  void recycle_bare(std::vector<std::unique_ptr<ContextElement>>& closed) {
    for (auto e = closed.rbegin(); e != closed.rend(); ++e)
      if (*e) pool_.recycle(std::move(*e));
    closed.clear();
  }
  void recycle_last_unit() {
    recycle_bare(last_closed_);
    last_bare_ = false;
    if (last_unit_) pool_.recycle(std::move(last_unit_));
  }
  // Whether a name of that prefix (empty for none), on an element about to be pushed, is in an
  // XLIFF namespace: 1.2's, 2's, the root's own, or none (no prefix and no default namespace in
  // scope, as in a file that declares none). A prefix no declaration binds is read by its local
  // name as before.
  bool in_xliff_namespace(std::string_view prefix) const;
  void bind_namespace(std::string_view attribute, std::string_view uri);
  // After an element left the stack: its declarations go out of scope.
  void drop_closed_bindings() {
    NamespaceScope& scope = namespaces_;
    while (scope.count > 0 && scope.bindings[scope.count - 1].level >= stack_.size())
      scope.foreign -= !scope.bindings[--scope.count].xliff;
  }
  // The element's declarations recorded and its code made Other when its name is in no XLIFF
  // namespace; the element is about to be pushed.
  void resolve_namespace(ContextElement& el);
  bool is_xliff_uri(std::string_view uri) const;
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
  // Dispatch by format to the functions below.
  InterchangeResult<void> begin_unit(const ContextElement& e);
  // Fails for a unit's second own source or target, or a variant's second seg.
  InterchangeResult<void> start_unit_child(const ContextElement& e);
  // The refusal of a unit that holds the element `doubled` twice.
  InterchangeError doubled_element(const Capture& c) const;
  void start_outer(const ContextElement& e);
  // `e` null: an end tag with nothing open.
  Step end_element(const ContextElement* e);

  // The document header (reader_header.cpp).
  InterchangeResult<void> check_root(const ContextElement& e);
  void set_document_source(std::string_view locale);
  void add_document_target(std::string_view locale);
  // Every TMX variant asks: past a few listed targets they are found through a set.
  bool is_listed_target(std::string_view locale) const {
    const auto& listed = header_.target_locales;
    if (listed.size() <= LocaleState::kLinearTargets) return std::find(listed.begin(), listed.end(), locale) != listed.end();
    return locales_.listed.find(locale) != locales_.listed.end();
  }
  std::string_view source_language() const {
    if (locales_.source_filter) return *locales_.source_filter;
    return header_.source_locale;
  }

  // XLIFF 1.2 and 2 (reader_xliff.cpp). A unit's begin gives whether it is rich from the start.
  void start_xliff_outer(const ContextElement& e);
  InterchangeResult<bool> begin_xliff_unit(const ContextElement& e, Capture& c, UnitKeys& add);
  // Whether the child was dealt with whole (else it may make the unit rich). Only the unit's own
  // children are its source and target: those of a child (an alt-trans match) are not.
  bool start_xliff_unit_child(const ContextElement& e, Capture& c);
  // `e` null: an end tag with nothing open.
  void end_xliff_unit_child(const ContextElement* e, Capture& c);
  Step end_xliff_outer(const ContextElement* e);
  void begin_xliff2_unit(const ContextElement& e);
  void clear_xliff2_unit();

  // TMX (reader_tmx.cpp).
  void start_tmx_outer(const ContextElement& e);
  InterchangeResult<bool> begin_tmx_unit(const ContextElement& e, Capture& c, UnitKeys& add);
  bool start_tmx_unit_child(const ContextElement& e, Capture& c);
  void end_tmx_unit_child(ElementCode code, Capture& c);
  void end_tmx_outer(const ContextElement* e);
  // The memo entry of a variant's raw locale, made (normalised) at its first sight.
  VariantLocale& variant_locale_memo(std::string_view raw);
  // A source taken by its language gives way to the source locale itself: it is a target again.
  void demote_loose_source(Capture& c);

  // Finishing units (reader_units.cpp).
  Step finish_unit();
  // With a TMX target language: the unit's best target refused when another ties with it, or
  // when it is of another language than those the units before took.
  [[gnu::noinline]] Step check_target_choice(const std::string& unit_id);
  // `charged`: the unit was checked before, its share of the XLIFF 2 unit's budget taken then.
  InterchangeResult<void> assemble_record(const ContextElement& el, CapturedUnit& u, bool charged = false);
  // What the segments of the open XLIFF 2 unit may still take of its original data, together.
  ExpandedBudget* xliff2_unit_budget() { return xliff_.unit.open ? &xliff_.unit.budget : nullptr; }
  std::string_view record_source_language() const {
    return locales_.source_filter ? std::string_view(*locales_.source_filter) : std::string_view(header_.source_locale);
  }
  const std::optional<std::string>& record_target_language() const {
    return opt_.is_xliff ? (xliff_.file ? xliff_.file->target : no_language_) : locales_.target_filter;
  }

  bool is_unit_code(ElementCode c) const {
    using C = ElementCode;
    if (!opt_.is_xliff) return c == C::Tu;
    return xliff_.v2 ? (c == C::Segment || c == C::Ignorable) : c == C::TransUnit;
  }
  bool full() const { return opt_.mode == CaptureMode::Full; }

 public:
  const ReaderOptions& options() const { return opt_; }

 private:
  ReaderOptions opt_;
  ReaderLimits lim_;
  LocaleState locales_;
  const std::optional<std::string> no_language_;
  XliffState xliff_;
  NamespaceScope namespaces_;
  TmxState tmx_;
  bool root_seen_ = false, root_closed_ = false, declaration_allowed_ = true, declaration_seen_ = false,
       doctype_seen_ = false;
  std::uint64_t depth_ = 0;
  ids::UnitIdRegistry registry_;
  std::uint64_t auto_ids_ = 0;
  std::vector<std::unique_ptr<ContextElement>> stack_;
  std::uint64_t retained_ = 0;
  std::uint64_t unit_start_ = 0;
  // The open unit's place on the stack: its own children stand just above it.
  std::size_t unit_level_ = 0;
  bool is_unit_own_child() const { return stack_.size() == unit_level_ + 1; }
  std::optional<InterchangeError> sticky_;
  std::string scratch_, scratch2_;
  ElementPool pool_;
  // Empty, with the capacity the last unit's texts grew to.
  std::string spare_source_, spare_target_;
  // Where a unit's element is written on its way into the fragment; kept up to a modest size.
  static constexpr std::size_t kKeptFragmentRoom = 65536;
  std::string fragment_room_;
  // The open unit's input bytes, gathered by the tokenizer while they are its written element's
  // (see begin_unit_bytes); kept up to the same size.
  std::string unit_bytes_;
  bool bytes_exact_ = false;
  // While bytes_exact_: the last event was a start tag (its element holds nothing yet).
  bool open_empty_ = false;
  bool bare_ = false;
  std::vector<std::unique_ptr<ContextElement>> bare_closed_;
  // By level above the unit element, the open element's place in bare_closed_.
  std::vector<std::size_t> bare_slots_;
  // Of last_unit_ when it was read bare: its bytes and its closed children.
  std::string last_unit_bytes_;
  std::vector<std::unique_ptr<ContextElement>> last_closed_;
  bool last_bare_ = false;
  // Of the tag pushed last: read with a copy of the unit's bytes on, and written back as read
  // (single spaces, double quotes, no byte its value's writing escapes).
  bool tag_exact_ = false;
};

}  // namespace quvex::interchange
