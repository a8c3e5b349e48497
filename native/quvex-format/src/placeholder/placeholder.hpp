// Placeholder engine: syntaxes, options, errors, detection, signatures and reform.
// Pure C++ on UTF-8 byte strings; offsets and sizes are byte counts.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace quvex::placeholder {

// Ids are stored as one byte and are part of the interface: do not reorder.
enum class PlaceholderSyntax : std::uint8_t {
  CPrintf, ObjectiveCPrintf, CxxPrintf, CxxStdFormat, PythonPercent, PythonBrace,
  JavaMessageFormat, JavaFormatter, IcuMessageFormat1, UnicodeMessageFormat2, DotnetComposite,
  JavascriptPrintf, EcmascriptTemplate, RustFormat, GoFormat, RubyFormat, PhpPrintf, ShellPrintf,
  AwkPrintf, LuaPrintf, ObjectPascal, Modula2Printf, DFormat, OcamlPrintf, QtArg, QtPlural, Kde,
  KdeKuit, Boost, TclPrintf, PerlPrintf, PerlBrace, Scheme, Lisp, Elisp, Librep, Smalltalk, Fluent,
  Mustache, Handlebars, ShellParameter, SwiftInterpolation, GccInternal, GfcInternal, Ycp,
};
inline constexpr std::size_t kSyntaxCount = 45;
inline constexpr std::uint8_t kNoSyntax = 255;

enum class PlaceholderFamily : std::uint8_t {
  Printf, Brace, Message, Message2, Qt, ObjectPascal, Boost, Tilde, Fluent, Mustache, Ecmascript,
  Shell, Swift, Compiler,
};
inline constexpr std::size_t kFamilyCount = 14;

enum class PlaceholderRole : std::uint8_t { Value, Width, Precision, Selector, Markup };

enum class PlaceholderValueType : std::uint8_t {
  Any, String, Integer, Number, Float, Character, Date, Time, Pointer, Count,
};

std::string_view syntax_name(PlaceholderSyntax s);
std::string_view family_name(PlaceholderFamily f);
std::string_view role_name(PlaceholderRole r);
std::string_view value_type_name(PlaceholderValueType v);
PlaceholderFamily syntax_family(PlaceholderSyntax s);

// ---------------------------------------------------------------------------------------------
// Errors

enum class PlaceholderErrorKind : std::uint8_t {
  InputTooLarge, OutputTooLarge, TooManyOccurrences, PlaceholderTooLarge, NestingTooDeep,
  NoTokenNamespace, DuplicateTagMapKey, DuplicateCodePartReference, MissingTagMapEntry,
  MissingCodePartReference, TextPartsMismatch, ProjectionMetadataPresent, InvalidProjectedToken,
  ProjectedSequenceMismatch, RuntimePlaceholderWithoutText, UnknownProjectedToken,
  RepeatedProjectedToken, MissingProjectedToken, InlineTokenOrder, UnknownSyntax,
  IncompatibleSignature, UnmappedTargetPlaceholder, IncompatibleTargetPlaceholder,
  // Not a fault of the input: the call was stopped (base/stop_check.hpp), and its caller raises
  // the reason instead.
  Stopped,
};

// One value type for every variant; each variant uses the members its constructor fills.
struct PlaceholderError {
  PlaceholderErrorKind kind{};
  std::uint64_t first = 0;   // size / offset / limit / expected, as the variant says
  std::uint64_t second = 0;  // limit / found
  std::string text;          // key, reference, token, name, candidate signature
  std::string other;         // query signature
  PlaceholderSyntax syntax{};

  static PlaceholderError input_too_large(std::uint64_t size, std::uint64_t limit);
  static PlaceholderError output_too_large(std::uint64_t size, std::uint64_t limit);
  static PlaceholderError too_many_occurrences(std::uint64_t limit);
  static PlaceholderError placeholder_too_large(std::uint64_t offset, std::uint64_t limit);
  static PlaceholderError nesting_too_deep(std::uint64_t offset, std::uint64_t limit);
  static PlaceholderError no_token_namespace();
  static PlaceholderError text_parts_mismatch();
  static PlaceholderError stopped();
  // The variants that carry one text (key, reference or token).
  static PlaceholderError with_text(PlaceholderErrorKind kind, std::string text);
  static PlaceholderError projected_sequence_mismatch(std::uint64_t expected, std::uint64_t found);
  static PlaceholderError unknown_syntax(std::string name);
  static PlaceholderError incompatible_signature(std::string candidate, std::string query);
  static PlaceholderError unmapped_target(std::string key, PlaceholderSyntax syntax);
  static PlaceholderError incompatible_target(std::string key, PlaceholderSyntax syntax);

  bool operator==(const PlaceholderError&) const = default;
};

std::string placeholder_error_message(const PlaceholderError& e);

// ---------------------------------------------------------------------------------------------
// Options

inline constexpr std::uint64_t kDefaultMaxInputBytes = 67108864;
inline constexpr std::uint64_t kDefaultMaxOccurrences = 4096;
inline constexpr std::uint64_t kDefaultMaxPlaceholderBytes = 65536;
inline constexpr std::uint64_t kDefaultMaxNesting = 64;

struct PlaceholderOptions {
  std::vector<PlaceholderSyntax> enabled;
  std::vector<PlaceholderSyntax> disabled;
  std::uint64_t max_input_bytes = kDefaultMaxInputBytes;
  std::uint64_t max_occurrences = kDefaultMaxOccurrences;
  std::uint64_t max_placeholder_bytes = kDefaultMaxPlaceholderBytes;
  std::uint64_t max_nesting = kDefaultMaxNesting;
  bool auto_detect = false;
  bool runtime_placeholders = false;
  bool inline_placeholders = false;
  bool project_targets = false;

  bool is_enabled(PlaceholderSyntax s) const;
  bool is_disabled(PlaceholderSyntax s) const;
};

Result<PlaceholderSyntax, PlaceholderError> parse_syntax_name(std::string_view name);
// `flag` is already lower-cased and stripped of any "no-"/"possible-"/"pass-" prefix.
std::optional<PlaceholderSyntax> gettext_flag_syntax(std::string_view flag);

// Applies gettext flag texts to the lists of an existing record, keeping what it holds (its
// limits and the syntaxes already listed), then sets auto_detect = requested && enabled empty.
void apply_gettext_flags(PlaceholderOptions& options, const std::vector<std::string>& flags,
                         bool auto_detect_requested);

// A fresh record: `syntaxes` without repeats, the flags applied, default limits.
PlaceholderOptions merge_gettext_flags(std::vector<PlaceholderSyntax> syntaxes,
                                       const std::vector<std::string>& flags,
                                       bool auto_detect_requested);

// Failure of build_placeholder_options; the host raises ValueError with message().
struct PlaceholderOptionError {
  std::optional<PlaceholderError> placeholder;  // set for an unknown syntax name
  std::string zero_option;                      // otherwise: the limit given as 0
  std::string message() const;
};

Result<PlaceholderOptions, PlaceholderOptionError> build_placeholder_options(
    const std::optional<std::vector<std::string>>& syntaxes,
    const std::optional<std::vector<std::string>>& gettext_flags, bool auto_detect,
    std::optional<std::uint64_t> max_input_bytes, std::optional<std::uint64_t> max_occurrences,
    std::optional<std::uint64_t> max_placeholder_bytes, std::optional<std::uint64_t> max_nesting);

// ---------------------------------------------------------------------------------------------
// Detection

// The key of a placeholder that names no argument: "@" and its number among the keyless
// placeholders of its family.
class GeneratedKey {
 public:
  explicit GeneratedKey(std::uint64_t n = 0) {
    bytes_[0] = '@';
    size_ = static_cast<std::size_t>(std::to_chars(bytes_ + 1, bytes_ + sizeof bytes_, n).ptr - bytes_);
  }
  std::string_view view() const { return {bytes_, size_}; }

 private:
  char bytes_[24];
  std::size_t size_;
};

struct PlaceholderOccurrence {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> key_span;
  std::string key;
  std::string text;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  PlaceholderRole role = PlaceholderRole::Value;
  PlaceholderValueType value_type = PlaceholderValueType::Any;
  PlaceholderSyntax syntax = PlaceholderSyntax::CPrintf;

  bool operator==(const PlaceholderOccurrence&) const = default;
};

Result<std::vector<PlaceholderOccurrence>, PlaceholderError> detect_text_placeholders(
    std::string_view text, const PlaceholderOptions& options);

// An occurrence as ranges of the scanned text, before any string is made: for callers that build
// their own records from the text (the host's tuples). The key is text[key_begin, key_end), or a
// generated key when that range is empty. Offsets take 32 bits, so spans are made for texts of
// at most kMaxSpanTextBytes.
struct OccurrenceSpan {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t key_begin = 0;
  std::uint32_t key_end = 0;
  bool has_key_span = false;
  PlaceholderRole role = PlaceholderRole::Value;
  PlaceholderValueType value_type = PlaceholderValueType::Any;
  PlaceholderSyntax syntax = PlaceholderSyntax::CPrintf;
};
inline constexpr std::uint64_t kMaxSpanTextBytes = UINT32_MAX;

// This thread's span list, kept between uses while it is small. Each holder takes the list for
// itself, so that a use started meanwhile on the same thread (a finalizer run while host objects
// are made) works on a list of its own.
class ThreadSpanList {
 public:
  ThreadSpanList() : spans(std::move(kept())) {}
  ~ThreadSpanList() {
    if (spans.capacity() > 4096) return;
    spans.clear();
    kept() = std::move(spans);
  }
  ThreadSpanList(const ThreadSpanList&) = delete;
  ThreadSpanList& operator=(const ThreadSpanList&) = delete;

  std::vector<OccurrenceSpan> spans;

 private:
  static std::vector<OccurrenceSpan>& kept();
};

// The same results as detect_text_placeholders, as spans in `out` (emptied first; a caller may
// keep it between calls so that its storage is reused). Gives the number of spans; after an
// error `out` holds a prefix only. A text within max_input_bytes but longer than
// kMaxSpanTextBytes is refused with InputTooLarge against that bound; detect_text_placeholders
// takes it.
Result<std::uint64_t, PlaceholderError> detect_placeholder_spans(std::string_view text,
                                                                 const PlaceholderOptions& options,
                                                                 std::vector<OccurrenceSpan>& out);

// Gives the keys of the spans of one text, visited in order from the first (generated keys are
// numbered per family in order of appearance).
class SpanKeys {
 public:
  explicit SpanKeys(std::string_view text) : text_(text) {}
  // Valid until the next call.
  std::string_view key(const OccurrenceSpan& span);
  PlaceholderOccurrence occurrence(const OccurrenceSpan& span);

 private:
  std::string_view text_;
  std::uint64_t next_[kFamilyCount] = {};
  GeneratedKey key_;
};

// The same scan handing each occurrence to a sink as it is accepted, for callers that need no
// list; gives the number of occurrences. After an error the sink has seen a prefix only.
class OccurrenceSink {
 public:
  virtual void accept(PlaceholderOccurrence&& occurrence) = 0;

 protected:
  ~OccurrenceSink() = default;
};
Result<std::uint64_t, PlaceholderError> visit_text_placeholders(std::string_view text,
                                                                const PlaceholderOptions& options,
                                                                OccurrenceSink& sink);

// ---------------------------------------------------------------------------------------------
// Signatures

struct CanonicalForm {
  std::string canonical_text;
  std::string signature;
};

std::vector<std::size_t> assign_placeholder_slots(const std::vector<PlaceholderOccurrence>& occ);
void append_canonical_literal(std::string& canonical, std::string_view literal);
CanonicalForm placeholder_signature(std::string_view text,
                                    const std::vector<PlaceholderOccurrence>& occurrences);
Result<CanonicalForm, PlaceholderError> canonicalize_text_placeholders(
    std::string_view text, const PlaceholderOptions& options);

// ---------------------------------------------------------------------------------------------
// Reform

struct ReformResult {
  std::string text;
  bool changed = false;
  std::string signature;
};

Result<ReformResult, PlaceholderError> reform_text_placeholders(
    std::string_view candidate_source, std::string_view candidate_target,
    std::string_view query_source, const PlaceholderOptions& options);

}  // namespace quvex::placeholder
