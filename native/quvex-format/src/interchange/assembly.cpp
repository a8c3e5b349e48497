#include "interchange/assembly.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "base/locale.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "model/plural_extensions.hpp"
#include "xml/chars.hpp"
#include "xml/reader_helpers.hpp"

namespace quvex::interchange {

namespace {

constexpr std::string_view kExpandedBudgetMessage = "XML expanded semantic data exceeds 64 MiB";
constexpr std::uint64_t kHalfRange = std::uint64_t{1} << 63;

InterchangeError budget_error() { return InterchangeError::message(std::string(kExpandedBudgetMessage)); }

// `is_namespace_declaration` without a comparison call: every attribute of every element asks.
inline bool is_declaration(std::string_view n) {
  return n.size() >= 5 && std::memcmp(n.data(), "xmlns", 5) == 0 && (n.size() == 5 || n[5] == ':');
}



// Characters of UTF-8 text: the bytes that are not continuation bytes, eight at a time.
std::uint64_t char_count(std::string_view text) {
  constexpr std::uint64_t kLow = 0x0101010101010101ull;
  std::uint64_t continuations = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // Bit 7 set and bit 6 clear (10xxxxxx) as one bit per byte, summed into the top byte.
    continuations += ((((w & ~(w << 1)) >> 7) & kLow) * kLow) >> 56;
  }
  for (; i < text.size(); ++i) continuations += utf8::is_continuation(static_cast<unsigned char>(text[i]));
  return text.size() - continuations;
}

std::string numbered(std::string_view prefix, std::uint64_t n) {
  std::string s(prefix);
  append_decimal(s, n);
  return s;
}

// An empty `s` set to a one-letter prefix and a number, written in place (a short string's
// push_back is inline), as nearly every segment's tag ids and pair ids are.
void set_numbered(std::string& s, char prefix, std::uint64_t n) {
  s.push_back(prefix);
  if (n < 10)
    s.push_back(static_cast<char>('0' + n));
  else
    append_decimal(s, n);
}

// Every attribute except namespace declarations, as "{prefix}.{name}" by the set rule. An
// element's attribute names are distinct (the tokenizer refuses a repeated one), so only keys
// that were there before, and begin with the prefix, can be replaced; beyond a few they are found
// through an index.
void set_prefixed_attributes(StringMap& extensions, std::string_view prefix, const ContextElement& e) {
  constexpr std::size_t kLinear = 16;
  auto has_prefix = [&](const std::string& k) {
    return k.size() > prefix.size() && k[prefix.size()] == '.' && k.starts_with(prefix);
  };
  std::vector<std::size_t> earlier;
  for (std::size_t i = 0; i < extensions.size(); ++i)
    if (has_prefix(extensions[i].first)) earlier.push_back(i);
  std::optional<std::unordered_map<std::string, std::size_t>> index;  // attribute name -> entry
  if (earlier.size() > kLinear) {
    index.emplace();
    for (std::size_t i : earlier) index->emplace(extensions[i].first.substr(prefix.size() + 1), i);
  }
  for (const auto& [n, v] : e.attributes) {
    if (is_declaration(n)) continue;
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
    std::memcpy(key.data(), prefix.data(), prefix.size());
    std::memcpy(key.data() + prefix.size() + 1, n.data(), n.size());
    extensions.emplace_back(std::move(key), v);
  }
}

// Declarations in scope, outermost first, a later one of the same name in the earlier's place:
// views into the retained elements, which outlive the assembly.
using Namespaces = std::vector<std::pair<std::string_view, std::string_view>>;

// Names within one element are distinct (the tokenizer refuses a repeated attribute), so only the
// entries from before `e` can be replaced; beyond a few they are found through an index.
void add_declarations(Namespaces& namespaces, const ContextElement& e) {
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
  return xml::provenance_status_of(attributes, copy);
}

using xml::code_of;
using C = xml::ElementCode;

const ContextElement* first_child(const ContextElement& e, C code) {
  for (const auto& c : e.children)
    if (c.element && code_of(*c.element) == code) return c.element.get();
  return nullptr;
}

// Without `build` only the budget is charged and the text stays empty.
InterchangeResult<std::string> serialize_budgeted(const ContextElement& e, std::uint64_t& budget, bool build = true) {
  const std::uint64_t size = element_xml_size(e);
  if (size > budget) return err(budget_error());
  budget -= size;
  std::string out;
  if (!build) return out;
  out.reserve(static_cast<std::size_t>(size));
  write_element_xml(e, out);
  return out;
}

// One map's keys set by the set rule of `set_in`, found through an index of first places once the
// map is long; entries appended to the map in between are indexed when next asked.
class KeyedMap {
 public:
  explicit KeyedMap(StringMap& map) : map_(map) {}
  std::string* find(std::string_view key) {
    if (map_.size() <= kLinear && indexed_ == 0) {
      for (auto& [k, v] : map_)
        if (k == key) return &v;
      return nullptr;
    }
    for (; indexed_ < map_.size(); ++indexed_) index_.emplace(map_[indexed_].first, indexed_);
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &map_[it->second].second;
  }
  void set(std::string_view key, std::string value) {
    if (std::string* v = find(key))
      *v = std::move(value);
    else
      map_.emplace_back(std::string(key), std::move(value));
  }

 private:
  static constexpr std::size_t kLinear = 16;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  StringMap& map_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
  std::size_t indexed_ = 0;
};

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
void add_kind_comment(std::vector<Comment>& comments, std::string context, std::string_view kind) {
  Comment& c = comments.emplace_back();
  c.context = std::move(context);
  c.extensions.emplace_back("po_comment_kind", std::string(kind));
}

// ---- segment capture ----

class BudgetCharge {
 public:
  explicit BudgetCharge(std::uint64_t& budget) : budget_(budget) {}
  bool charge(std::uint64_t c) {
    if (budget_ < c) return false;
    budget_ -= c;
    return true;
  }
  bool charge_twice(std::uint64_t size) { return size < kHalfRange && charge(2 * size); }

 private:
  std::uint64_t& budget_;
};

bool charge_expanded_size(const ContextElement& e, const OriginalData& od, std::uint64_t ns_size, BudgetCharge& b) {
  std::uint64_t element_size = saturating_add(e.name.size(), 424);
  for (const auto& [n, v] : e.attributes) {
    const std::uint64_t a = saturating_add(saturating_add(n.size(), v.size()), 48);
    if (is_declaration(n)) ns_size = saturating_add(ns_size, a);
    element_size = saturating_add(element_size, a);
  }
  if (!b.charge_twice(ns_size) || !b.charge_twice(element_size)) return false;
  if (!e.attributes.empty() && !od.empty())
    for (std::string_view ref : {"dataRef", "dataRefStart", "dataRefEnd"})
      if (const std::string* v = exact_attribute(e, ref))
        if (auto it = od.find(*v); it != od.end() && !b.charge_twice(it->second.size())) return false;
  for (const auto& c : e.children) {
    if (c.element) {
      if (!charge_expanded_size(*c.element, od, ns_size, b)) return false;
    } else if (!b.charge(saturating_add(saturating_mul(2, c.text.size()), 64))) {
      return false;
    }
  }
  return true;
}

struct Kinds {
  TieType open, close;
};

Kinds xliff_paired_kinds(const ContextElement& e) {
  const std::string* v = exact_attribute(e, "ctype");
  if (!v) v = exact_attribute(e, "type");
  if (v) {
    static constexpr struct {
      std::string_view words[4];
      Kinds kinds;
    } kTable[] = {
        {{"b", "bold", "x-bold", "fmt:bold"}, {TieType::BOpen, TieType::BClose}},
        {{"i", "italic", "x-italic", "fmt:italic"}, {TieType::IOpen, TieType::IClose}},
        {{"em", "emphasis", "fmt:emphasis", {}}, {TieType::EmOpen, TieType::EmClose}},
        {{"strong", "fmt:strong", {}, {}}, {TieType::StrongOpen, TieType::StrongClose}},
    };
    // ASCII case ignored; the words are lower case.
    auto matches = [&](std::string_view word) {
      if (word.empty() || word.size() != v->size()) return false;
      for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = (*v)[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
      }
      return true;
    };
    for (const auto& row : kTable)
      for (std::string_view word : row.words)
        if (matches(word)) return row.kinds;
  }
  return {TieType::CustomOpen, TieType::CustomClose};
}

// Sizes first, so that a name of another length costs no comparison call.
inline bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), b.size()) == 0;
}

inline bool one_of(std::string_view l, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (same(l, n)) return true;
  return false;
}

// `outer` itself when `e` declares nothing, else a copy with its declarations in `storage`.
const Namespaces& scoped(const Namespaces& outer, const ContextElement& e, Namespaces& storage) {
  for (const auto& [n, v] : e.attributes)
    if (is_declaration(n)) {
      storage = outer;
      add_declarations(storage, e);
      return storage;
    }
  return outer;
}

// The pairing keys of one segment in the order first seen, a key's place giving its pair id: a
// flat list while there are few, a hash index beyond.
class PairKeys {
 public:
  void clear() {
    used_ = 0;
    if (index_.bucket_count() > kKeptBuckets)
      index_ = {};
    else
      index_.clear();
  }
  std::size_t size() const { return used_; }
  std::size_t number(std::string_view key) {
    if (used_ > kFlat) {
      auto [it, inserted] = index_.try_emplace(std::string(key), used_);
      used_ += inserted;
      return it->second;
    }
    for (std::size_t i = 0; i < used_; ++i)
      if (keys_[i] == key) return i;
    if (used_ == keys_.size()) keys_.emplace_back();
    keys_[used_].assign(key);
    if (++used_ > kFlat)
      for (std::size_t i = 0; i < used_; ++i) index_.emplace(keys_[i], i);
    return used_ - 1;
  }

 private:
  static constexpr std::size_t kFlat = 16;
  static constexpr std::size_t kKeptBuckets = 1024;
  std::vector<std::string> keys_;
  std::unordered_map<std::string, std::size_t> index_;
  std::size_t used_ = 0;
};

// A text child's range of the segment text, or (`code`) the place of a code in its tag map.
struct PartMark {
  std::size_t begin, size;
  bool code;
};

// Kept per thread from segment to segment so that its containers are allocated once.
struct SegmentScratch {
  PairKeys pairs;
  std::vector<PartMark> marks;
  std::vector<std::string_view> prefixes;

  void reset() {
    pairs.clear();
    if (marks.capacity() > kKeptMarks) marks = {};
    marks.clear();
    if (prefixes.capacity() > kKeptMarks) prefixes = {};
    prefixes.clear();
  }
  static constexpr std::size_t kKeptMarks = 4096;
};

SegmentScratch& segment_scratch() {
  thread_local SegmentScratch scratch;
  return scratch;
}

class SegmentWalker {
 public:
  SegmentWalker(SegmentCapture& capture, bool tmx, const OriginalData& od)
      : c_(capture), tmx_(tmx), od_(od), s_(segment_scratch()) {
    s_.reset();
  }

  // Sizes the text, tag map and part marks of the segment below `e`, so each is allocated once.
  void reserve(const ContextElement& e) {
    Sizes z;
    measure(e, z);
    c_.text.reserve(z.text);
    c_.tag_map.reserve(z.codes);
    s_.marks.reserve(z.codes + z.texts);
  }

  void walk(const ContextElement& e, const Namespaces& namespaces) {
    for (const auto& child : e.children) {
      if (!child.element) {
        s_.marks.push_back({c_.text.size(), child.text.size(), false});
        c_.text += child.text;
        counter_ += char_count(child.text);
        continue;
      }
      const ContextElement& x = *child.element;
      Namespaces declared;
      const Namespaces& own = scoped(namespaces, x, declared);
      const C l = code_of(x);
      if (is_paired(x, l)) {
        const std::size_t pair = pairing_number(x, true);
        const Kinds kinds = tmx_ ? Kinds{TieType::CustomOpen, TieType::CustomClose} : xliff_paired_kinds(x);
        emit(x, kinds.open, pair, original(x, "dataRefStart"), own);
        walk(x, own);
        emit(x, kinds.close, pair, original(x, "dataRefEnd"), own);
      } else {
        const std::size_t pair = pairing_number(x, false);
        std::optional<std::string> text = original(x, "dataRef");
        if (!text && !x.children.empty() && !x.children.front().element) text = x.children.front().text;
        emit(x, standalone_kind(x, l), pair, std::move(text), own);
      }
    }
  }

  // The parts, built only for a segment that has codes.
  void finish() {
    if (c_.tag_map.empty()) return;
    c_.parts.reserve(s_.marks.size());
    for (const PartMark& m : s_.marks) {
      if (m.code)
        c_.parts.emplace_back(CodePart{c_.tag_map[m.begin].first});
      else
        c_.parts.emplace_back(TextPart{c_.text.substr(m.begin, m.size)});
    }
  }

 private:
  bool is_paired(const ContextElement& x, C l) const {
    if (tmx_) return l == C::Hi || l == C::Sub;
    switch (l) {
      case C::G: case C::Pc: case C::Mrk: case C::Sub: return true;
      case C::X: case C::Bx: case C::Ex: case C::Ph: case C::It: case C::Bpt: case C::Ept: case C::Sc: case C::Ec:
      case C::Cp: case C::Sm: case C::Em: case C::Ut: return false;
      default: return !x.children.empty();
    }
  }

  static TieType standalone_kind(const ContextElement& x, C l) {
    if (l == C::Bpt || l == C::Bx || l == C::Sc) return TieType::CustomOpen;
    if (l == C::Ept || l == C::Ex || l == C::Ec) return TieType::CustomClose;
    if (l == C::It)
      if (const std::string* pos = exact_attribute(x, "pos")) {
        if (*pos == "begin") return TieType::CustomOpen;
        if (*pos == "end") return TieType::CustomClose;
      }
    return TieType::CustomStandalone;
  }

  std::optional<std::string> original(const ContextElement& x, std::string_view ref) const {
    if (od_.empty()) return std::nullopt;
    const std::string* v = exact_attribute(x, ref);
    if (!v) return std::nullopt;
    auto it = od_.find(*v);
    if (it == od_.end()) return std::nullopt;
    return it->second;
  }

  static constexpr std::size_t kNoPair = static_cast<std::size_t>(-1);

  // The number of the code's pair id ("p{n}"), or kNoPair.
  std::size_t pairing_number(const ContextElement& x, bool paired) {
    static constexpr std::string_view kTmx[] = {"i", "id"};
    static constexpr std::string_view kXliff[] = {"rid", "startRef", "id", "xid", "ctype"};
    for (std::string_view name : tmx_ ? std::span<const std::string_view>(kTmx) : std::span<const std::string_view>(kXliff))
      if (const std::string* v = exact_attribute(x, name)) return s_.pairs.number(*v);
    if (!paired) return kNoPair;
    return s_.pairs.number(numbered("__generated_", s_.pairs.size()));
  }

  void emit(const ContextElement& x, TieType kind, std::size_t pair, std::optional<std::string> original_text,
            const Namespaces& namespaces) {
    const std::size_t n = c_.tag_map.size();
    auto& [key, t] = c_.tag_map.emplace_back();
    t.order = static_cast<std::int64_t>(n);
    set_numbered(t.id, 'c', n);
    t.type = kind;
    // The prefixes used, sorted and distinct once all are in (an element may have very many).
    std::vector<std::string_view>& prefixes = s_.prefixes;
    prefixes.clear();
    auto use_prefix = [&](std::string_view name) {
      std::size_t p = 0;
      while (p < name.size() && name[p] != ':') ++p;
      if (p == name.size()) return;
      std::string_view prefix = name.substr(0, p);
      if (prefix != "xml") prefixes.push_back(prefix);
    };
    use_prefix(x.name);
    std::size_t kept = 0;
    for (const auto& [an, av] : x.attributes) kept += !is_declaration(an);
    t.attributes.reserve(kept);
    for (const auto& [an, av] : x.attributes) {
      if (is_declaration(an)) continue;
      t.attributes.emplace_back(an, av);
      use_prefix(an);
    }
    if (!prefixes.empty()) {
      std::sort(prefixes.begin(), prefixes.end());
      prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
      t.attribute_data = "quvex:xml-namespaces\n";
      bool first = true;
      for (const auto& [dn, uri] : namespaces) {
        if (!dn.starts_with("xmlns:")) continue;
        std::string_view declared = dn.substr(6);
        if (!std::binary_search(prefixes.begin(), prefixes.end(), declared)) continue;
        if (!first) t.attribute_data += '\n';
        first = false;
        t.attribute_data += declared;
        t.attribute_data += '=';
        t.attribute_data += uri;
      }
    }
    t.position = static_cast<std::int64_t>(counter_);
    if (pair != kNoPair) set_numbered(t.pair_id.emplace(), 'p', pair);
    t.original_name = x.name;
    t.original_text = std::move(original_text);
    set_numbered(key, 'c', n);
    s_.marks.push_back({n, 0, true});
  }

  struct Sizes {
    std::size_t text = 0, codes = 0, texts = 0;
  };
  void measure(const ContextElement& e, Sizes& z) const {
    for (const auto& child : e.children) {
      if (!child.element) {
        z.text += child.text.size();
        ++z.texts;
      } else if (is_paired(*child.element, code_of(*child.element))) {
        z.codes += 2;
        measure(*child.element, z);
      } else {
        ++z.codes;
      }
    }
  }

  SegmentCapture& c_;
  bool tmx_;
  const OriginalData& od_;
  SegmentScratch& s_;
  std::uint64_t counter_ = 0;
};

// ---- metadata ----

struct TmxScratch {
  std::optional<std::string> system, project, creator_id, context_key;
  AdjacentContext previous, next;
  bool previous_set = false, next_set = false;
};

void apply_tmx_property(std::string_view type, std::string value, Data& record, KeyedMap& keys, TmxScratch& s) {
  if (auto key = gettext_key_for_property(type)) set_gettext_extension(keys, *key, value);
  auto adjacent = [&](AdjacentContext& a, bool& set, std::optional<std::string> AdjacentContext::*field) {
    a.*field = std::move(value);
    set = true;
  };
  if (one_of(type, {"note", "x-note", "comment", "x-comment"})) {
    record.comments.emplace_back().context = std::move(value);
  } else if (same(type, "x-po-extracted-comment")) {
    add_kind_comment(record.comments, std::move(value), "extracted");
  } else if (same(type, "x-po-translator-comment")) {
    add_kind_comment(record.comments, std::move(value), "translator");
  } else if (same(type, "x-key") || same(type, "x-context")) {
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
    adjacent(s.next, s.next_set, &AdjacentContext::target);
  } else if (!xml::is_status_property_name(type)) {
    keys.set("property." + xml::normalize_name_key(type), std::move(value));
  }
}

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
    if (same(n, "creationid") && !a.creation_id) a.creation_id = &v;
    if (slot && !*slot) *slot = &v;
  }
  return a;
}

void read_tmx_meta(const ContextElement& e, const TmxAttributes& a, Meta& meta) {
  meta = Meta{};
  if (a.usage_count) meta.usage_count = parse_usage_count(*a.usage_count);
  if (a.last_used) meta.last_used = *a.last_used;
  if (a.changed) meta.updated = *a.changed;
  if (a.created && !a.created->empty()) meta.created = *a.created;
  if (a.other == 0) return;
  for (const auto& [n, v] : e.attributes) {
    if (n.starts_with("xmlns:") ||
        one_of(n, {"tuid", "lang", "xml:lang", "xmlns", "usagecount", "changedate", "creationdate", "lastusagedate"}))
      continue;
    meta.extensions.emplace_back(xml::normalize_name_key(n), v);
  }
}

}  // namespace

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

bool same_language(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c == '_' ? '-' : (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::string trim_unicode(std::string_view t) {
  std::size_t b = 0, e = t.size();
  while (b < e) {
    auto d = utf8::decode(t, b);
    if (!unicode::is_white_space(d.scalar)) break;
    b += d.length;
  }
  while (e > b) {
    std::size_t s = e - 1;
    while (s > b && utf8::is_continuation(static_cast<unsigned char>(t[s]))) --s;
    if (!unicode::is_white_space(utf8::decode(t, s).scalar)) break;
    e = s;
  }
  return std::string(t.substr(b, e - b));
}

std::optional<std::string_view> gettext_key_for_property(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"x-po-msgid", "po_msgid"},          {"x-po-msgctxt", "po_msgctxt"},
      {"x-po-msgid-plural", "po_msgid_plural"}, {"x-po-plural-index", "gettext_index"},
      {"x-po-entry-index", "po_entry_index"},   {"x-po-flags", "flags"},
      {"x-po-references", "references"},        {"x-po-previous", "po_previous"},
  };
  for (const auto& [p, k] : kTable)
    if (p == name) return k;
  return std::nullopt;
}

int status_rank(std::string_view w) {
  static constexpr std::string_view kRanked[] = {"new", "rejected", "draft", "translated", "reviewed", "approved"};
  for (int i = 0; i < 6; ++i)
    if (kRanked[i] == w) return i + 1;
  return 0;
}

namespace {

// Into `capture`, which is empty: built where the caller keeps it. Without `build` only the
// budget is charged and the capture stays empty.
InterchangeResult<void> segment_of(SegmentCapture& capture, const ContextElement* element, bool tmx,
                                   const Namespaces& namespaces, const OriginalData& od, std::uint64_t& budget,
                                   bool build) {
  if (!element) return {};
  std::uint64_t ns_size = 0;
  for (const auto& [n, v] : namespaces) ns_size = saturating_add(ns_size, saturating_add(n.size() + 48, v.size()));
  BudgetCharge charge(budget);
  if (!charge_expanded_size(*element, od, ns_size, charge)) return err(budget_error());
  if (!build) return {};
  // Text alone, the common segment, has no codes and so needs no walk: its text is reserved and
  // joined as the walker would.
  std::size_t text_size = 0;
  bool text_only = true;
  for (const auto& c : element->children) {
    if (c.element) {
      text_only = false;
      break;
    }
    text_size += c.text.size();
  }
  if (text_only) {
    capture.text.reserve(text_size);
    for (const auto& c : element->children) capture.text += c.text;
    return {};
  }
  Namespaces declared;
  SegmentWalker walker(capture, tmx, od);
  walker.reserve(*element);
  walker.walk(*element, scoped(namespaces, *element, declared));
  walker.finish();
  return {};
}

// With a null record only the budget is charged.
InterchangeResult<void> xliff_metadata(const ContextElement& e, Data* record, KeyedMap* keys, std::uint64_t& budget) {
  const C code = code_of(e);
  if (code == C::Note) {
    if (!record) return {};
    Comment& c = record->comments.emplace_back();
    c.context = element_text_content(e);
    c.extensions.reserve(e.attributes.size() + 1);
    set_prefixed_attributes(c.extensions, "xliff.note", e);
    const std::string* from = exact_attribute(e, "from");
    c.extensions.emplace_back("po_comment_kind", from && *from == "po-translator" ? "translator" : "extracted");
    return {};
  }
  if (code == C::Notes || code == C::PropGroup || code == C::ContextGroup) {
    for (const auto& c : e.children)
      if (c.element) QUVEX_TRY(xliff_metadata(*c.element, record, keys, budget));
    return {};
  }
  if (code == C::Context) {
    const std::string* type = exact_attribute(e, "context-type");
    if (type)
      if (auto key = gettext_key_for_property(*type)) {
        if (record) set_gettext_extension(*keys, *key, element_text_content(e));
        return {};
      }
    if (type && same(*type, "x-po-autocomment")) {
      if (record) add_kind_comment(record->comments, element_text_content(e), "extracted");
      return {};
    }
    auto xml = serialize_budgeted(e, budget, record != nullptr);
    if (!xml) return err(std::move(xml).error());
    if (record) record->extensions.emplace_back(numbered("xliff.context.", record->extensions.size()), std::move(*xml));
    return {};
  }
  auto xml = serialize_budgeted(e, budget, record != nullptr);
  if (!xml) return err(std::move(xml).error());
  if (!record) return {};
  std::string key = "xliff.module.";
  key += local_name(e.name);
  key += '.';
  append_decimal(key, record->extensions.size());
  record->extensions.emplace_back(std::move(key), std::move(*xml));
  return {};
}

}  // namespace

InterchangeResult<SegmentCapture> capture_segment(const ContextElement* element, bool tmx, const StringMap& namespaces,
                                                  const OriginalData& od, std::uint64_t& budget) {
  Namespaces views;
  views.reserve(namespaces.size());
  for (const auto& [n, v] : namespaces) views.emplace_back(n, v);
  SegmentCapture capture;
  QUVEX_TRY(segment_of(capture, element, tmx, views, od, budget, true));
  return capture;
}

InterchangeResult<void> capture_xliff_metadata(const ContextElement& e, Data& record, std::uint64_t& budget) {
  KeyedMap keys(record.extensions);
  return xliff_metadata(e, &record, &keys, budget);
}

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
      Comment& c = record.comments.emplace_back();
      c.context = element_text_content(x);
      if (const std::string* d = exact_attribute(x, "changedate"))
        c.timestamp = *d;
      else if (changedate)
        c.timestamp = *changedate;
      c.extensions.reserve(x.attributes.size());
      set_prefixed_attributes(c.extensions, "tmx.note", x);
      continue;
    }
    if (l != C::Prop) continue;  // the segments and anything else carry no unit metadata
    const std::string* type_attr = exact_attribute(x, "type");
    // Lowered into a copy only when it has upper case, which property types seldom have.
    std::string lowered;
    std::string_view type;
    if (type_attr) {
      type = *type_attr;
      if (std::any_of(type.begin(), type.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; })) {
        lowered = ascii_lower(type);
        type = lowered;
      }
    }
    if (mode != CaptureMode::Text && xml::is_status_property_name(type)) {
      std::string_view word = xml::status_from_status_property(trim_unicode(element_text_content(x)));
      if (status_rank(word) > status_rank(status_word(record.status)))
        record.status = parse_unit_status(word).value_or(TranslationStatus::Unknown);
    }
    if (full) apply_tmx_property(type, element_text_content(x), record, keys, s);
  }
  if (s.system || s.project || s.creator_id || s.context_key) {
    if (record.comments.empty()) record.comments.emplace_back();
    const bool origin = s.system || s.project || s.creator_id;
    for (Comment& c : record.comments) {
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
  std::sort(kinded.begin(), kinded.end());
  std::vector<bool> drop(record.comments.size());
  for (std::size_t i = 0; i < record.comments.size(); ++i) {
    const Comment& c = record.comments[i];
    drop[i] = !find_in(c.extensions, "po_comment_kind") && std::binary_search(kinded.begin(), kinded.end(), c.context);
  }
  std::vector<Comment> kept;
  kept.reserve(record.comments.size());
  for (std::size_t i = 0; i < record.comments.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(record.comments[i]));
  record.comments = std::move(kept);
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
    if (slot && !*slot) *slot = &v;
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
  if (msgctxt)
    for (Comment& c : unit.comments)
      if (const std::string* kind = find_in(c.extensions, "po_comment_kind"); kind && *kind == "extracted")
        c.context_key = *msgctxt;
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
                                     const ContextElement& unit) {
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
      if (c.element) n += metadata(*c.element, metadata);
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

// Without `build` the walk only charges the budget and the record stays empty.
InterchangeResult<void> assemble_xliff(const std::vector<std::unique_ptr<ContextElement>>& ancestors,
                                       const ContextElement& unit, const std::optional<std::string>& target_language,
                                       std::uint64_t budget, bool build, Data& d) {
  Data* record = build ? &d : nullptr;
  KeyedMap keys(d.extensions);
  Namespaces& namespaces = unit_namespaces(ancestors, unit);
  if (build) d.extensions.reserve(xliff_extension_estimate(ancestors, unit));
  OriginalData od;
  std::uint64_t groups = 0;
  XliffPrefix prefix;
  for (const auto& a : ancestors) {
    const C code = code_of(*a);
    if (code != C::Group && code != C::File && code != C::Unit) continue;
    if (build) {
      if (code == C::Group) set_prefixed_attributes(d.extensions, numbered("xliff.group.", groups++), *a);
      set_prefixed_attributes(d.extensions, prefix.of(local_name(a->name)), *a);
    }
    for (const auto& c : a->children) {
      if (!c.element) continue;
      if (code_of(*c.element) != C::OriginalData) {
        QUVEX_TRY(xliff_metadata(*c.element, record, &keys, budget));
        continue;
      }
      for (const auto& dc : c.element->children) {
        if (!dc.element || code_of(*dc.element) != C::Data) continue;
        const std::string* id = exact_attribute(*dc.element, "id");
        if (!id) continue;
        std::string content = element_text_content(*dc.element);
        if (build) d.extensions.emplace_back("xliff.originalData." + *id, content);
        od[*id] = std::move(content);
      }
    }
  }
  const std::string_view ul = local_name(unit.name);
  if (build) {
    set_prefixed_attributes(d.extensions, prefix.of(ul), unit);
    if (const std::string* r = exact_attribute(unit, "restype")) d.extensions.emplace_back("xliff_restype", *r);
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
  SegmentCapture source, target;
  QUVEX_TRY(segment_of(source, source_el, false, namespaces, od, budget, build));
  QUVEX_TRY(segment_of(target, target_el, false, namespaces, od, budget, build));
  if (!build) return {};
  if (source_el) set_prefixed_attributes(d.extensions, "xliff.source", *source_el);
  if (target_el) set_prefixed_attributes(d.extensions, "xliff.target", *target_el);
  d.source = std::move(source.text);
  const C unit_code = code_of(unit);
  if (unit_code == C::Segment || unit_code == C::Ignorable) {
    const std::string* state = exact_attribute(unit, "state");
    d.status = status_of(status_from_xliff2_state(state ? std::string_view(*state) : "initial"));
  } else if (target_el) {
    const std::string* state = xml::state_attribute_of(target_el->attributes);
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

InterchangeResult<void> assemble_tmx(const std::vector<std::unique_ptr<ContextElement>>& ancestors,
                                     const ContextElement& unit, std::string_view source_language,
                                     const std::optional<std::string>& target_language, CaptureMode mode,
                                     std::uint64_t budget, bool build, Data& d) {
  const Namespaces& namespaces = unit_namespaces(ancestors, unit);
  const OriginalData no_original_data;
  if (build) capture_tmx_metadata(unit, d, mode);
  const TranslationStatus unit_status = d.status;
  SegmentCapture source, target;
  for (const auto& c : unit.children) {
    if (!c.element || code_of(*c.element) != C::Tuv) continue;
    const ContextElement& tuv = *c.element;
    const std::string* lang = exact_attribute(tuv, "xml:lang");
    if (!lang) lang = exact_attribute(tuv, "lang");
    std::string locale = normalized_locale(lang ? std::string_view(*lang) : std::string_view());
    const bool is_source = same_language(locale, source_language);
    const bool matched = !is_source && target_language && same_language(locale, *target_language);
    if (!is_source && target_language && !matched) continue;
    Namespaces declared;
    SegmentCapture segment;
    QUVEX_TRY(segment_of(segment, first_child(tuv, C::Seg), true, scoped(namespaces, tuv, declared), no_original_data,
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
    if (matched) {
      if (!listed) {
        d.target = std::move(text);
        target = std::move(segment);
        continue;
      }
      d.target = text;
    }
    TargetData& t = d.targets.emplace_back();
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
                                                       CaptureMode mode, std::uint64_t expanded_budget) {
  auto d = std::make_unique<Data>();
  QUVEX_TRY(is_xliff ? assemble_xliff(ancestors, unit, target_language, expanded_budget, true, *d)
                     : assemble_tmx(ancestors, unit, source_language, target_language, mode, expanded_budget, true, *d));
  return d;
}

InterchangeResult<void> check_unit_expansion(const std::vector<std::unique_ptr<ContextElement>>& ancestors,
                                             const ContextElement& unit, bool is_xliff, std::string_view source_language,
                                             const std::optional<std::string>& target_language, CaptureMode mode,
                                             std::uint64_t expanded_budget) {
  std::uint64_t retained = unit.size;
  for (const auto& e : ancestors) retained = saturating_add(retained, e->size);
  if (expansion_bound(retained) <= expanded_budget) return {};
  Data unused;
  return is_xliff ? assemble_xliff(ancestors, unit, target_language, expanded_budget, false, unused)
                  : assemble_tmx(ancestors, unit, source_language, target_language, mode, expanded_budget, false, unused);
}

}  // namespace quvex::interchange
