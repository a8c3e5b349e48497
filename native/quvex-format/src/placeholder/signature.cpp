// Slots, placeholder signatures and the canonical text.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "placeholder/placeholder.hpp"
#include "placeholder/scan.hpp"
#include "placeholder/slots.hpp"

namespace quvex::placeholder {

namespace {

// Reduces the placeholders of a text to keys, slot numbers and a canonical text that can be
// compared between texts. canonicalize_text_placeholders detects the occurrences and hands them to
// placeholder_signature, which numbers keys by first appearance and writes one item per occurrence
// into both the signature and the canonical text. argument_keys is a separate path that counts
// arguments, so a numbered and an unnumbered placeholder can share a key there; slots go by the
// key as recorded.
constexpr char kUnitSeparator = '\x1f';

void append_item(std::string& out, PlaceholderFamily family, std::size_t slot, PlaceholderRole role,
                 PlaceholderValueType value_type) {
  out += family_name(family);
  out += ':';
  out += std::to_string(slot);
  out += ':';
  out += role_name(role);
  out += ':';
  out += value_type_name(value_type);
}

}  // namespace

// The family byte comes first, so key "1" of a printf syntax and key "1" of a brace syntax stay
// apart, while two syntaxes of one family share keys.
std::string slot_key(const PlaceholderOccurrence& occ) {
  std::string k;
  k.reserve(occ.key.size() + 1);
  k.push_back(static_cast<char>(syntax_family(occ.syntax)));
  k += occ.key;
  return k;
}

namespace {

using S = PlaceholderSyntax;

// The number of the first argument where written positions and unnumbered placeholders name
// the same arguments, or -1.
int first_position(S syntax) {
  switch (syntax_family(syntax)) {
    case PlaceholderFamily::Printf:
      return syntax == S::PythonPercent ? -1 : 1;  // Python's keys are names
    case PlaceholderFamily::Boost: case PlaceholderFamily::Compiler:
      return 1;
    case PlaceholderFamily::ObjectPascal:
      return 0;
    case PlaceholderFamily::Brace:
      return syntax == S::CxxStdFormat || syntax == S::PythonBrace || syntax == S::RustFormat ? 0
                                                                                              : -1;
    default:
      return -1;
  }
}

// The index counts from 0 whatever the syntax writes: "%1$s" in C and "{0}" in Python both give
// index 0, under different family bytes.
std::string argument_key(PlaceholderFamily family, std::uint64_t index) {
  std::string k(1, static_cast<char>(family));
  k += '#';
  k += std::to_string(index);
  return k;
}

}  // namespace

std::vector<std::string> argument_keys(const std::vector<PlaceholderOccurrence>& occ) {
  std::vector<std::string> keys;
  keys.reserve(occ.size());
  // The next unnumbered argument of each family, counted from 0.
  std::uint64_t next[kFamilyCount] = {};
  for (const PlaceholderOccurrence& o : occ) {
    const int first = first_position(o.syntax);
    const PlaceholderFamily family = syntax_family(o.syntax);
    std::uint64_t& counter = next[static_cast<std::size_t>(family)];
    const bool written = o.key_span && o.key_span->first < o.key_span->second;
    if (first < 0) {
      keys.push_back(slot_key(o));
    } else if (!written) {
      // A "*" without a number takes the argument before the value's own.
      scan::for_each_star_argument(o.text, o.syntax, [&](const scan::StarArgument& star) {
        // In "%s %*d" the "%s" takes index 0, the star moves the counter from 1 to 2, and the
        // value gets index 2.
        if (star.key_begin == star.key_end) ++counter;
      });
      keys.push_back(argument_key(family, counter++));
    } else {
      // A position is the key's digits, also in Ruby's "%5$s" but not in its names "%<5>s".
      std::string_view k = o.key;
      const bool name = o.syntax == S::RubyFormat && o.key_span->first == o.start + 2;
      std::size_t zeros = 0;
      while (zeros < k.size() && k[zeros] == '0') ++zeros;
      const bool digits = std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; });
      // Eighteen digits always fit in 64 bits, so the sum below can't overflow; leading zeros
      // don't count, and "007" means 7.
      if (name || !digits || k.size() - zeros > 18) {
        keys.push_back(slot_key(o));
        continue;
      }
      std::uint64_t n = 0;
      for (char c : k.substr(zeros)) n = n * 10 + static_cast<std::uint64_t>(c - '0');
      // Position 0 where counting starts at 1 names no argument, and the subtraction below would
      // wrap.
      if (n < static_cast<std::uint64_t>(first)) {
        keys.push_back(slot_key(o));
        continue;
      }
      keys.push_back(argument_key(family, n - static_cast<std::uint64_t>(first)));
      // Go goes on after a written position with the argument that follows it.
      if (o.syntax == S::GoFormat) counter = n;
    }
  }
  return keys;
}

std::vector<std::size_t> assign_placeholder_slots(const std::vector<PlaceholderOccurrence>& occ) {
  std::vector<std::size_t> slots;
  slots.reserve(occ.size());
  std::unordered_map<std::string, std::size_t> seen;
  for (const PlaceholderOccurrence& o : occ) {
    // size() is read before the insertion, so a new key gets the next free number and a known key
    // keeps its own: keys a, b, a give 0, 1, 0.
    auto [it, inserted] = seen.try_emplace(slot_key(o), seen.size());
    slots.push_back(it->second);
  }
  return slots;
}

void append_canonical_literal(std::string& canonical, std::string_view literal) {
  std::size_t from = 0;
  while (true) {
    std::size_t us = literal.find(kUnitSeparator, from);
    if (us == std::string_view::npos) {
      canonical.append(literal.substr(from));
      return;
    }
    // Copies up to and including the separator, then adds a second one, since a single one opens
    // and closes a placeholder item.
    canonical.append(literal.substr(from, us + 1 - from));
    canonical.push_back(kUnitSeparator);
    from = us + 1;
  }
}

// Occurrences must be in text order, must not overlap and must hold offsets into this same text:
// the gap before each is an unsigned difference.
CanonicalForm placeholder_signature(std::string_view text,
                                    const std::vector<PlaceholderOccurrence>& occurrences) {
  // Slots by first appearance; an argument taken by a "*" gets the slot of its written number,
  // or one of its own.
  std::unordered_map<std::string, std::size_t> seen;
  // Kept apart from seen.size() because an unnumbered star uses up a slot without entering the
  // map.
  std::size_t next_slot = 0;
  auto slot_of = [&](std::string key) {
    auto [it, inserted] = seen.try_emplace(std::move(key), next_slot);
    if (inserted) ++next_slot;
    return it->second;
  };
  CanonicalForm out;
  out.canonical_text.reserve(text.size() + occurrences.size() * 32);
  out.signature = "v1|";
  std::string item;
  std::size_t literal = 0;
  for (std::size_t i = 0; i < occurrences.size(); ++i) {
    const PlaceholderOccurrence& occ = occurrences[i];
    append_canonical_literal(out.canonical_text, text.substr(literal, occ.start - literal));
    item.clear();
    const PlaceholderFamily family = syntax_family(occ.syntax);
    scan::for_each_star_argument(occ.text, occ.syntax, [&](const scan::StarArgument& star) {
      std::size_t slot;
      if (star.key_begin < star.key_end) {
        // Built like slot_key, so the star in "%1$*2$d" meets the slot of a "%2$s" elsewhere in
        // the text.
        std::string key(1, static_cast<char>(family));
        key.append(occ.text, star.key_begin, star.key_end - star.key_begin);
        slot = slot_of(std::move(key));
      } else {
        slot = next_slot++;
      }
      append_item(item, family, slot, star.role, star.value_type);
      item += ';';
    });
    // The value comes after its stars: "%*d" alone gives the star slot 0 and the value slot 1.
    append_item(item, family, slot_of(slot_key(occ)), occ.role, occ.value_type);
    out.canonical_text.push_back(kUnitSeparator);
    out.canonical_text += "quvex:";
    out.canonical_text += item;
    out.canonical_text.push_back(kUnitSeparator);
    if (i > 0) out.signature.push_back(';');
    out.signature += item;
    literal = occ.end;
  }
  append_canonical_literal(out.canonical_text, text.substr(literal));
  return out;
}

Result<CanonicalForm, PlaceholderError> canonicalize_text_placeholders(
    std::string_view text, const PlaceholderOptions& options) {
  auto occ = detect_text_placeholders(text, options);
  if (!occ) return err(std::move(occ).error());
  return placeholder_signature(text, occ.value());
}

}  // namespace quvex::placeholder
