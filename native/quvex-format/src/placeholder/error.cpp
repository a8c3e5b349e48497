// Placeholder error values and their messages.
#include <string>

#include "placeholder/placeholder.hpp"

namespace quvex::placeholder {

using K = PlaceholderErrorKind;

namespace {

// Every factory below ends up here. Members that a variant doesn't use keep their defaults: zero
// numbers, empty strings and the zero syntax id. That matters because the defaulted operator==
// compares every member, so a stray value in an unused one would make two otherwise equal errors
// differ.
PlaceholderError make(K kind, std::uint64_t first = 0, std::uint64_t second = 0) {
  PlaceholderError e;
  e.kind = kind;
  e.first = first;
  e.second = second;
  return e;
}

std::string num(std::uint64_t v) { return std::to_string(v); }

}  // namespace

// The scan reports its configured input limit here, while detect_placeholder_spans passes
// kMaxSpanTextBytes for a text that its 32-bit offsets can't cover.
PlaceholderError PlaceholderError::input_too_large(std::uint64_t size, std::uint64_t limit) {
  return make(K::InputTooLarge, size, limit);
}
// Stored as size then limit, like input_too_large, although the message prints them the other way
// round: size 70 with limit 64 reads "exceeds the 64-byte limit at 70 bytes".
PlaceholderError PlaceholderError::output_too_large(std::uint64_t size, std::uint64_t limit) {
  return make(K::OutputTooLarge, size, limit);
}
// The limit is the only number here, so it goes into `first`, whereas the size and offset variants
// keep theirs in `second`. The scan raises this on the occurrence after the last permitted one:
// with a limit of 4096, on the 4097th.
PlaceholderError PlaceholderError::too_many_occurrences(std::uint64_t limit) {
  return make(K::TooManyOccurrences, limit);
}
// `offset` is the byte where the placeholder starts, not where it passes the limit. The scan
// compares with ">", so a placeholder of exactly `limit` bytes is still accepted.
PlaceholderError PlaceholderError::placeholder_too_large(std::uint64_t offset,
                                                         std::uint64_t limit) {
  return make(K::PlaceholderTooLarge, offset, limit);
}
PlaceholderError PlaceholderError::nesting_too_deep(std::uint64_t offset, std::uint64_t limit) {
  return make(K::NestingTooDeep, offset, limit);
}
PlaceholderError PlaceholderError::no_token_namespace() { return make(K::NoTokenNamespace); }
PlaceholderError PlaceholderError::text_parts_mismatch() { return make(K::TextPartsMismatch); }
// Returned by the scan when a stop check answers yes, either between search stretches or while
// polling at triggers.
PlaceholderError PlaceholderError::stopped() { return make(K::Stopped); }

// `kind` is not checked against the variants that carry a text. A kind whose message prints
// numbers would show zeros, since only `text` is filled.
PlaceholderError PlaceholderError::with_text(PlaceholderErrorKind kind, std::string text) {
  PlaceholderError e = make(kind);
  e.text = std::move(text);
  return e;
}
PlaceholderError PlaceholderError::projected_sequence_mismatch(std::uint64_t expected,
                                                               std::uint64_t found) {
  return make(K::ProjectedSequenceMismatch, expected, found);
}
PlaceholderError PlaceholderError::unknown_syntax(std::string name) {
  return with_text(K::UnknownSyntax, std::move(name));
}
// Both parameters are strings, so swapped arguments still compile; the message would then name
// each signature as the other.
PlaceholderError PlaceholderError::incompatible_signature(std::string candidate,
                                                          std::string query) {
  PlaceholderError e = with_text(K::IncompatibleSignature, std::move(candidate));
  e.other = std::move(query);
  return e;
}
PlaceholderError PlaceholderError::unmapped_target(std::string key, PlaceholderSyntax syntax) {
  PlaceholderError e = with_text(K::UnmappedTargetPlaceholder, std::move(key));
  // with_text leaves `syntax` at its zero value, CPrintf, so it has to be set here or the message
  // would name the wrong syntax.
  e.syntax = syntax;
  return e;
}
PlaceholderError PlaceholderError::incompatible_target(std::string key,
                                                       PlaceholderSyntax syntax) {
  PlaceholderError e = with_text(K::IncompatibleTargetPlaceholder, std::move(key));
  e.syntax = syntax;
  return e;
}

// Reads only the members that the factory for that kind fills, so a factory and its case must
// agree on what `first`, `second`, `text` and `other` hold.
std::string placeholder_error_message(const PlaceholderError& e) {
  const std::string& t = e.text;
  switch (e.kind) {
    case K::InputTooLarge:
      return "placeholder input is " + num(e.first) + " bytes; limit is " + num(e.second);
    case K::OutputTooLarge:  // the limit comes first in this message
      return "reformed placeholder output exceeds the " + num(e.second) + "-byte limit at " +
             num(e.first) + " bytes";
    case K::TooManyOccurrences:
      return "placeholder occurrence limit " + num(e.first) + " exceeded";
    case K::PlaceholderTooLarge:
      return "placeholder at byte " + num(e.first) + " exceeds the " + num(e.second) +
             "-byte limit";
    case K::NestingTooDeep:
      return "placeholder at byte " + num(e.first) + " exceeds the nesting limit " +
             num(e.second);
    case K::NoTokenNamespace:
      return "could not allocate a collision-free placeholder token namespace";
    case K::DuplicateTagMapKey: return "duplicate tag-map key " + t;
    case K::DuplicateCodePartReference: return "duplicate code-part reference " + t;
    case K::MissingTagMapEntry: return "code-part reference " + t + " has no tag-map entry";
    case K::MissingCodePartReference: return "tag-map entry " + t + " has no code-part reference";
    case K::TextPartsMismatch: return "text parts do not reproduce the associated plain text";
    case K::ProjectionMetadataPresent:
      return "tag-map entry " + t + " already contains Quvex placeholder projection metadata";
    case K::InvalidProjectedToken: return "invalid projected placeholder token " + t;
    case K::ProjectedSequenceMismatch:
      return "projected placeholder sequence expected " + num(e.first) + ", got " +
             num(e.second);
    case K::RuntimePlaceholderWithoutText:
      return "runtime placeholder " + t + " has no exact original text";
    case K::UnknownProjectedToken:
      return "translated target contains unknown projected placeholder token " + t;
    case K::RepeatedProjectedToken:
      return "translated target repeats projected placeholder token " + t;
    case K::MissingProjectedToken:
      return "translated target is missing projected placeholder token " + t;
    case K::InlineTokenOrder:
      return "translated target places projected inline token " + t + " in an invalid order";
    case K::UnknownSyntax: return "unknown placeholder syntax " + t;
    case K::IncompatibleSignature:
      return "candidate placeholder signature " + t + " is incompatible with query signature " +
             e.other;
    case K::UnmappedTargetPlaceholder:
      // syntax_name returns a string_view, which is copied into a std::string so that it can be
      // joined with "+".
      return "target placeholder " + t + " (" + std::string(syntax_name(e.syntax)) +
             ") does not map to the candidate source";
    case K::IncompatibleTargetPlaceholder:
      return "target placeholder " + t + " (" + std::string(syntax_name(e.syntax)) +
             ") has an incompatible role or value type";
    case K::Stopped: return "placeholder work was stopped";
  }
  // Each enumerator has a case that returns, so this is reached only when `kind` holds a value
  // outside the enumeration.
  return "placeholder error";
}

}  // namespace quvex::placeholder
