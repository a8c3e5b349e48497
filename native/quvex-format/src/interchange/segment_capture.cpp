#include "interchange/segment_capture.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "interchange/assembly_support.hpp"

namespace quvex::interchange {
using namespace assembly_detail;

namespace {

constexpr std::uint64_t kHalfRange = std::uint64_t{1} << 63;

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

// An empty `s` set to a one-letter prefix and a number, written in place (a short string's
// push_back is inline), as nearly every segment's tag ids and pair ids are.
void set_numbered(std::string& s, char prefix, std::uint64_t n) {
  s.push_back(prefix);
  if (n < 10)
    s.push_back(static_cast<char>('0' + n));
  else
    append_decimal(s, n);
}

bool take_twice(ExpandedBudget& b, std::uint64_t size) { return size < kHalfRange && b.take(2 * size); }

// The budget that ran out, or null when both took the element; `unit`, when given, is charged the
// original data as well.
ExpandedBudget* charge_expanded_size(const ContextElement& e, const OriginalData& od, std::uint64_t ns_size,
                                     ExpandedBudget& b, ExpandedBudget* unit) {
  std::uint64_t element_size = saturating_add(e.name.size(), 424);
  for (const auto& [n, v] : e.attributes) {
    const std::uint64_t a = saturating_add(saturating_add(n.size(), v.size()), 48);
    if (is_declaration(n)) ns_size = saturating_add(ns_size, a);
    element_size = saturating_add(element_size, a);
  }
  if (!take_twice(b, ns_size) || !take_twice(b, element_size)) return &b;
  if (!e.attributes.empty() && !od.empty())
    for (std::string_view ref : {"dataRef", "dataRefStart", "dataRefEnd"})
      if (const std::string* v = find_attribute(e, ref))
        if (auto it = od.find(*v); it != od.end()) {
          if (!take_twice(b, it->second.size())) return &b;
          if (unit && !take_twice(*unit, it->second.size())) return unit;
        }
  for (const auto& c : e.children) {
    if (c.element) {
      if (ExpandedBudget* out = charge_expanded_size(*c.element, od, ns_size, b, unit)) return out;
    } else if (!b.take(saturating_add(saturating_mul(2, c.text.size()), 64))) {
      return &b;
    }
  }
  return nullptr;
}

struct Kinds {
  TieType open, close;
};

Kinds xliff_paired_kinds(const ContextElement& e) {
  const std::string* v = find_attribute(e, "ctype");
  if (!v) v = find_attribute(e, "type");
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
  SegmentWalker(SegmentCapture& capture, bool tmx, bool code_points, const OriginalData& od)
      : c_(capture), tmx_(tmx), code_points_(code_points), od_(od), s_(segment_scratch()) {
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
        text(child.text);
        continue;
      }
      const ContextElement& x = *child.element;
      const C l = code_of(x);
      if (code_points_ && l == C::Cp)
        if (const auto ch = code_point_of(x)) {
          std::string character;  // held in place: at most four bytes
          utf8::append(character, *ch);
          text(character);
          continue;
        }
      Namespaces declared;
      const Namespaces& own = scoped(namespaces, x, declared);
      if (is_paired(x, l)) {
        const std::size_t pair = pairing_number(x, true);
        const Kinds kinds = tmx_ ? Kinds{TieType::CustomOpen, TieType::CustomClose} : xliff_paired_kinds(x);
        emit(x, kinds.open, pair, original(x, "dataRefStart"), own);
        walk(x, own);
        emit(x, kinds.close, pair, original(x, "dataRefEnd"), own);
      } else {
        const std::size_t pair = pairing_number(x, false);
        std::optional<std::string> text = original(x, "dataRef");
        if (!text && !x.children.empty()) {
          if (x.children.size() == 1 && !x.children.front().element)
            text = x.children.front().text;
          else
            nested_code_text(x, text);
        }
        emit(x, standalone_kind(x, l), pair, std::move(text), own);
      }
    }
  }

  // A text joins the text part before it, which a code point's character may have ended.
  void text(std::string_view t) {
    if (!s_.marks.empty() && !s_.marks.back().code && s_.marks.back().begin + s_.marks.back().size == c_.text.size())
      s_.marks.back().size += t.size();
    else
      s_.marks.push_back({c_.text.size(), t.size(), false});
    c_.text += t;
    counter_ += char_count(t);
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
      if (const std::string* pos = find_attribute(x, "pos")) {
        if (*pos == "begin") return TieType::CustomOpen;
        if (*pos == "end") return TieType::CustomClose;
      }
    return TieType::CustomStandalone;
  }

  // A standalone code's own text is all the text inside it, in document order (a `sub` holding
  // an attribute's text is part of it); none when it holds no text.
  [[gnu::noinline]] static void nested_code_text(const ContextElement& x, std::optional<std::string>& text) {
    if (holds_text(x)) text = element_text_content(x);
  }
  static bool holds_text(const ContextElement& x) {
    for (const auto& c : x.children)
      if (!c.element || holds_text(*c.element)) return true;
    return false;
  }

  std::optional<std::string> original(const ContextElement& x, std::string_view ref) const {
    if (od_.empty()) return std::nullopt;
    const std::string* v = find_attribute(x, ref);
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
      if (const std::string* v = find_attribute(x, name)) return s_.pairs.number(*v);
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
      } else if (code_points_ && code_of(*child.element) == C::Cp && code_point_of(*child.element)) {
        z.text += 4;
      } else if (is_paired(*child.element, code_of(*child.element))) {
        z.codes += 2;
        measure(*child.element, z);
      } else {
        ++z.codes;
      }
    }
  }

  SegmentCapture& c_;
  bool tmx_, code_points_;
  const OriginalData& od_;
  SegmentScratch& s_;
  std::uint64_t counter_ = 0;
};

}  // namespace

InterchangeResult<void> assembly_detail::segment_of(SegmentCapture& capture, const ContextElement* element, bool tmx,
                                   bool code_points, const Namespaces& namespaces, const OriginalData& od, ExpandedBudget& budget,
                                   bool build, ExpandedBudget* unit_budget) {
  if (!element) return {};
  std::uint64_t ns_size = 0;
  for (const auto& [n, v] : namespaces) ns_size = saturating_add(ns_size, saturating_add(n.size() + 48, v.size()));
  if (const ExpandedBudget* spent =
          charge_expanded_size(*element, od, ns_size, budget, od.empty() ? nullptr : unit_budget))
    return err(spent->overrun());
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
  SegmentWalker walker(capture, tmx, code_points, od);
  walker.reserve(*element);
  walker.walk(*element, scoped(namespaces, *element, declared));
  walker.finish();
  return {};
}

InterchangeResult<SegmentCapture> capture_segment(const ContextElement* element, bool tmx, const StringMap& namespaces,
                                                  const OriginalData& od, ExpandedBudget& budget) {
  Namespaces views;
  views.reserve(namespaces.size());
  for (const auto& [n, v] : namespaces) views.emplace_back(n, v);
  SegmentCapture capture;
  QUVEX_TRY(segment_of(capture, element, tmx, false, views, od, budget, true));
  return capture;
}

}  // namespace quvex::interchange
