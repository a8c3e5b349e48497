// Syntax vocabulary, syntax-name and gettext-flag parsing, and the options record.
#include <algorithm>
#include <array>

#include "base/char_classes.hpp"
#include "placeholder/placeholder.hpp"

namespace quvex::placeholder {

namespace {

using S = PlaceholderSyntax;
using F = PlaceholderFamily;

// Holds the table of placeholder syntaxes and turns syntax names and gettext flags into a
// PlaceholderOptions record. build_placeholder_options is the widest entry: it parses the names,
// passes them with the flags through merge_gettext_flags and apply_gettext_flags, then sets the
// limits. Lookups walk kSyntaxes and cast the row index to the enum, so the row order must follow
// the enum values. The smaller name tables are indexed by enum value in the same way.
struct SyntaxRow {
  std::string_view name;
  // Compared with a name already lower-cased and with "_" turned into "-", so an entry with
  // capitals or underscores would never match.
  std::array<std::string_view, 4> aliases;  // empty entries unused
  // The gettext flag without its "-format" ending, in lower case; modula2-printf answers to two
  // spellings.
  std::array<std::string_view, 2> flags;
  F family;
};

// Row i describes the syntax with id i.
constexpr std::array<SyntaxRow, kSyntaxCount> kSyntaxes = {{
    {"c-printf", {"c", "printf", "c-format"}, {"c"}, F::Printf},
    {"objective-c-printf", {"objc", "objc-format", "objective-c"}, {"objc"}, F::Printf},
    {"cxx-printf", {}, {}, F::Printf},
    {"cxx-std-format", {"c++-brace", "c++-format", "cxx-format", "std-format"}, {"c++"}, F::Brace},
    {"python-percent", {"python-format"}, {"python"}, F::Printf},
    {"python-brace", {"python-brace-format"}, {"python-brace"}, F::Brace},
    {"java-message-format", {"java-format"}, {"java"}, F::Message},
    {"java-formatter", {"java-printf-format"}, {"java-printf"}, F::Printf},
    {"icu-message-format-1", {"icu", "icu-message-format"}, {}, F::Message},
    {"unicode-message-format-2", {"mf2", "message-format-2"}, {}, F::Message2},
    {"dotnet-composite", {"dotnet", "csharp-format"}, {"csharp"}, F::Brace},
    {"javascript-printf", {"javascript-format"}, {"javascript"}, F::Printf},
    {"ecmascript-template", {"javascript-template"}, {}, F::Ecmascript},
    {"rust-format", {}, {"rust"}, F::Brace},
    {"go-format", {}, {"go"}, F::Printf},
    {"ruby-format", {}, {"ruby"}, F::Printf},
    {"php-printf", {"php-format"}, {"php"}, F::Printf},
    {"shell-printf", {"sh-printf-format"}, {"sh-printf"}, F::Printf},
    {"awk-printf", {"awk-format"}, {"awk"}, F::Printf},
    {"lua-printf", {"lua-format"}, {"lua"}, F::Printf},
    {"object-pascal", {"object-pascal-format"}, {"object-pascal"}, F::ObjectPascal},
    {"modula2-printf", {"modula2-format", "modula-2-format"}, {"modula2", "modula-2"}, F::Printf},
    {"d-format", {}, {"d"}, F::Printf},
    {"ocaml-printf", {"ocaml-format"}, {"ocaml"}, F::Printf},
    {"qt-arg", {"qt-format"}, {"qt"}, F::Qt},
    {"qt-plural", {"qt-plural-format"}, {"qt-plural"}, F::Qt},
    {"kde", {"kde-format"}, {"kde"}, F::Qt},
    {"kde-kuit", {"kuit", "kde-kuit-format"}, {"kuit", "kde-kuit"}, F::Qt},
    {"boost", {"boost-format"}, {"boost"}, F::Boost},
    {"tcl-printf", {"tcl-format"}, {"tcl"}, F::Printf},
    {"perl-printf", {"perl-format"}, {"perl"}, F::Printf},
    {"perl-brace", {"perl-brace-format"}, {"perl-brace"}, F::Brace},
    {"scheme", {"scheme-format"}, {"scheme"}, F::Tilde},
    {"lisp", {"lisp-format"}, {"lisp"}, F::Tilde},
    {"elisp", {"elisp-format"}, {"elisp"}, F::Printf},
    {"librep", {"librep-format"}, {"librep"}, F::Printf},
    {"smalltalk", {"smalltalk-format"}, {"smalltalk"}, F::Qt},
    {"fluent", {}, {}, F::Fluent},
    {"mustache", {}, {}, F::Mustache},
    {"handlebars", {}, {}, F::Mustache},
    {"shell-parameter", {"shell", "sh-format"}, {"sh"}, F::Shell},
    {"swift-interpolation", {"swift"}, {}, F::Swift},
    {"gcc-internal", {"gcc-internal-format"}, {"gcc-internal"}, F::Compiler},
    {"gfc-internal", {"gfc-internal-format"}, {"gfc-internal"}, F::Compiler},
    {"ycp", {"ycp-format"}, {"ycp"}, F::Qt},
}};

// Entries must keep the order of the enum. The names also go into signatures and canonical texts,
// so a changed spelling makes new results differ from earlier ones.
constexpr std::array<std::string_view, kFamilyCount> kFamilyNames = {
    "printf", "brace", "message", "message2", "qt", "object-pascal", "boost",
    "tilde", "fluent", "mustache", "ecmascript", "shell", "swift", "compiler",
};
constexpr std::array<std::string_view, 5> kRoleNames = {"value", "width", "precision", "selector",
                                                       "markup"};
constexpr std::array<std::string_view, 10> kValueTypeNames = {
    "any", "string", "integer", "number", "float", "character", "date", "time", "pointer", "count",
};

// Changes A to Z only and leaves other bytes, such as those of UTF-8 sequences, as they are,
// whatever the locale.
void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

// Keeps the order of first mention, which matters for enabled: detection tries the syntaxes of one
// group in that order.
void push_unique(std::vector<S>& list, S s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

bool is_flag_separator(char c) {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',';
}

}  // namespace

std::string_view syntax_name(PlaceholderSyntax s) {
  auto i = static_cast<std::size_t>(s);
  // An id past the table gives an empty view; the lookups below index directly and need a valid
  // enum value.
  return i < kSyntaxCount ? kSyntaxes[i].name : std::string_view{};
}
std::string_view family_name(PlaceholderFamily f) {
  return kFamilyNames[static_cast<std::size_t>(f)];
}
std::string_view role_name(PlaceholderRole r) { return kRoleNames[static_cast<std::size_t>(r)]; }
std::string_view value_type_name(PlaceholderValueType v) {
  return kValueTypeNames[static_cast<std::size_t>(v)];
}
PlaceholderFamily syntax_family(PlaceholderSyntax s) {
  return kSyntaxes[static_cast<std::size_t>(s)].family;
}

// Looks at one list only. A syntax can be in both lists at once, and detection then leaves it out.
bool PlaceholderOptions::is_enabled(PlaceholderSyntax s) const {
  return std::find(enabled.begin(), enabled.end(), s) != enabled.end();
}
bool PlaceholderOptions::is_disabled(PlaceholderSyntax s) const {
  return std::find(disabled.begin(), disabled.end(), s) != disabled.end();
}

// Takes the first row whose name or alias equals the normalized input: " C_Printf " becomes
// "c-printf" and gives row 0. On failure the error carries the name as the caller wrote it.
Result<PlaceholderSyntax, PlaceholderError> parse_syntax_name(std::string_view name) {
  std::string norm(text::trim(name));
  if (norm.empty()) return err(PlaceholderError::unknown_syntax(std::string(name)));
  lower_ascii(norm);
  std::replace(norm.begin(), norm.end(), '_', '-');
  for (std::size_t i = 0; i < kSyntaxCount; ++i) {
    const SyntaxRow& row = kSyntaxes[i];
    if (row.name == norm) return static_cast<S>(i);
    for (std::string_view alias : row.aliases)
      if (!alias.empty() && alias == norm) return static_cast<S>(i);
  }
  return err(PlaceholderError::unknown_syntax(std::string(name)));
}

// Expects lower case, as apply_gettext_flags passes it. The ending is optional: "c-format" and "c"
// both find c-printf.
std::optional<PlaceholderSyntax> gettext_flag_syntax(std::string_view flag) {
  constexpr std::string_view kSuffix = "-format";
  if (flag.size() >= kSuffix.size() && flag.substr(flag.size() - kSuffix.size()) == kSuffix)
    flag.remove_suffix(kSuffix.size());
  if (flag.empty()) return std::nullopt;
  for (std::size_t i = 0; i < kSyntaxCount; ++i)
    for (std::string_view f : kSyntaxes[i].flags)
      if (!f.empty() && f == flag) return static_cast<S>(i);
  return std::nullopt;
}

// Each string may hold several flags, as in "fuzzy, c-format". Flags are applied in order, and one
// that names no known syntax, such as "fuzzy", changes nothing.
void apply_gettext_flags(PlaceholderOptions& options, const std::vector<std::string>& flags,
                         bool auto_detect_requested) {
  std::string item;
  for (const std::string& flag_text : flags) {
    std::string_view rest = flag_text;
    while (true) {
      std::size_t cut = 0;
      while (cut < rest.size() && !is_flag_separator(rest[cut])) ++cut;
      std::string_view raw = rest.substr(0, cut);
      item.assign(text::trim(raw));
      if (!item.empty()) {
        lower_ascii(item);
        std::string_view v = item;
        if (starts_with(v, "no-")) {
          if (auto s = gettext_flag_syntax(v.substr(3))) {
            push_unique(options.disabled, *s);
            // Removing it here matters for auto-detection too: the last line of the function looks
            // at whether enabled is empty.
            std::erase(options.enabled, *s);
          }
        } else {
          // "possible-c-format" and "pass-c-format" enable just as "c-format" does; 9 and 5 are
          // the prefix lengths.
          if (starts_with(v, "possible-"))
            v.remove_prefix(9);
          else if (starts_with(v, "pass-"))
            v.remove_prefix(5);
          // A later positive flag enables again what a "no-" flag removed; it stays disabled.
          if (auto s = gettext_flag_syntax(v)) push_unique(options.enabled, *s);
        }
      }
      if (cut >= rest.size()) break;
      rest.remove_prefix(cut + 1);
    }
  }
  // Tested after all flags: "c-format" turns auto-detection off, while "no-c-format" alone leaves
  // it on, if requested, with C printf disabled. This overwrites any earlier value.
  options.auto_detect = auto_detect_requested && options.enabled.empty();
}

// Listed syntaxes go in before the flags, so a "no-" flag also removes a syntax the caller listed.
PlaceholderOptions merge_gettext_flags(std::vector<PlaceholderSyntax> syntaxes,
                                       const std::vector<std::string>& flags,
                                       bool auto_detect_requested) {
  PlaceholderOptions options;
  for (S s : syntaxes) push_unique(options.enabled, s);
  apply_gettext_flags(options, flags, auto_detect_requested);
  return options;
}

std::string PlaceholderOptionError::message() const {
  if (placeholder) return placeholder_error_message(*placeholder);
  // Without a placeholder error, the cause is a limit given as 0, and zero_option holds its name.
  return zero_option + " must be greater than zero";
}

// Stops at the first error: names in their given order, then limits. An unknown syntax name fails
// the call, whereas an unknown gettext flag is ignored.
Result<PlaceholderOptions, PlaceholderOptionError> build_placeholder_options(
    const std::optional<std::vector<std::string>>& syntaxes,
    const std::optional<std::vector<std::string>>& gettext_flags, bool auto_detect,
    std::optional<std::uint64_t> max_input_bytes, std::optional<std::uint64_t> max_occurrences,
    std::optional<std::uint64_t> max_placeholder_bytes, std::optional<std::uint64_t> max_nesting) {
  std::vector<S> parsed;
  if (syntaxes) {
    parsed.reserve(syntaxes->size());
    for (const std::string& name : *syntaxes) {
      auto r = parse_syntax_name(name);
      if (!r) return err(PlaceholderOptionError{std::move(r).error(), {}});
      parsed.push_back(r.value());
    }
  }
  static const std::vector<std::string> kNoFlags;
  PlaceholderOptions options =
      merge_gettext_flags(std::move(parsed), gettext_flags ? *gettext_flags : kNoFlags, auto_detect);
  // Pairs each given limit with the field it sets; the pointers refer into the local options. If
  // several are 0, the first in this order is reported.
  const std::pair<const char*, std::pair<std::optional<std::uint64_t>, std::uint64_t*>> limits[] = {
      {"max_input_bytes", {max_input_bytes, &options.max_input_bytes}},
      {"max_occurrences", {max_occurrences, &options.max_occurrences}},
      {"max_placeholder_bytes", {max_placeholder_bytes, &options.max_placeholder_bytes}},
      {"max_nesting", {max_nesting, &options.max_nesting}},
  };
  for (const auto& [name, field] : limits) {
    // A limit not given keeps the default of PlaceholderOptions.
    if (!field.first) continue;
    if (*field.first == 0) return err(PlaceholderOptionError{std::nullopt, name});
    *field.second = *field.first;
  }
  return options;
}

}  // namespace quvex::placeholder
