// A JSON resource file read as a stream of string members: every member whose value is a string,
// reached from the top-level object through objects only, with the names that lead to it. The
// whole document is checked strictly (RFC 8259) while memory stays bounded by one 64 KiB buffer,
// the open objects and one token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_reader.hpp"
#include "base/io_error.hpp"
#include "base/result.hpp"
#include "base/text.hpp"
#include "ids/unit_id_registry.hpp"

namespace quvex::json {

struct JsonLimits {
  std::uint64_t max_token_bytes = k64MiB;  // a string token, quotes included, or a scalar
  std::size_t max_depth = 256;               // open objects, and the level a skipped value may reach
  std::size_t max_object_roots = 4096;       // discovery only
  std::size_t max_root_name_bytes = 32;      // longer root names are not recorded in discovery
};

inline constexpr std::string_view kRootNotObject = "Expected JSON object at translation root";
// "JSON locale discovery exceeds 4096 object roots; ..." at the default.
inline std::string discovery_exceeded_message(std::size_t limit) {
  return limit_message("JSON locale discovery exceeds ", limit,
                       " object roots; specify monolingual target files to bypass discovery", LimitUnit::Count);
}

// A failure of the JSON layer: a parse failure (ValueError, offset included in its text), the
// top value that is not an object (TypeError), or an I/O error.
struct JsonError {
  enum class Kind { Value, Type, Io };
  Kind kind = Kind::Value;
  std::string message;     // Value and Type
  std::optional<IoError> io;  // Io

  static JsonError value(std::string message) { return JsonError{Kind::Value, std::move(message), {}}; }
  static JsonError from_io(IoError e) { return JsonError{Kind::Io, {}, std::move(e)}; }
  const std::string& text() const { return io ? io->message : message; }
};

template <class T>
using JsonResult = Result<T, JsonError>;

// One string member: the names of the open objects above it (the top-level object contributes
// none), its own name and its decoded text. Valid until the next read step.
struct JsonMember {
  std::span<const std::string> parents;
  std::uint64_t parents_version = 0;  // changes whenever the document's parents change
  std::string name;
  std::string text;
};

class JsonResourceFile {
 public:
  // Opens the file and reads up to the top-level object's opening brace.
  static JsonResult<JsonResourceFile> open(const std::string& path, const JsonLimits& limits = {});

  JsonResourceFile(JsonResourceFile&&) noexcept = default;
  JsonResourceFile& operator=(JsonResourceFile&&) noexcept = default;

  // Reads on to the next string member: true with `out` filled, false at the end of the document
  // (and on every call after it). After an error the document must not be used again.
  JsonResult<bool> next_string_member(JsonMember& out);

  // Discovery: names of the top-level members whose values are objects (short names only).
  void set_discovery(bool on) { discovery_ = on; }
  std::vector<std::string>& object_roots() { return object_roots_; }

  std::uint64_t offset() const { return offset_; }
  bool finished() const { return finished_; }

  // JSON's white space between tokens.
  static bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

 private:
  struct Frame {
    ids::UnitIdRegistry names;
    bool first = true;
  };

  JsonResourceFile(FileReader input, const JsonLimits& limits) : input_(std::move(input)), limits_(limits) {}

  // The next byte without consuming it, or -1 at the end of input.
  JsonResult<int> peek_byte();
  // Skips white space and answers the next byte (not consumed), or -1 at the end of input. The
  // buffer mostly holds the next token: it is found there without a call.
  JsonResult<int> peek_token() {
    const std::string_view view = input_.buffered();
    std::size_t i = 0;
    while (i < view.size() && is_json_space(view[i])) ++i;
    if (i == view.size()) return peek_token_past_buffer();
    input_.consume(i);
    offset_ += i;
    return static_cast<unsigned char>(view[i]);
  }
  JsonResult<int> peek_token_past_buffer();
  void bump() {
    input_.consume(1);
    ++offset_;
  }
  JsonResult<void> expect(char c) {
    const std::string_view view = input_.buffered();
    if (!view.empty() && view[0] == c) {
      bump();
      return {};
    }
    return expect_token(c);
  }
  JsonResult<void> expect_token(char c);
  JsonResult<void> read_string(std::string& out);
  JsonResult<void> register_name(ids::UnitIdRegistry& names, std::string_view name);
  JsonResult<void> skip_value(std::size_t level);
  JsonResult<void> skip_scalar();
  Err<JsonError> error_at(std::string_view message) const;

  FileReader input_;
  JsonLimits limits_;
  std::uint64_t offset_ = 0;
  std::vector<Frame> objects_;
  std::vector<std::string> path_;
  std::uint64_t path_version_ = 1;
  std::vector<std::string> object_roots_;
  std::string raw_;      // the current string token or scalar, reused
  std::string scratch_;  // texts and names of skipped values
  bool discovery_ = false;
  bool finished_ = false;
};

// The structural path text: the names as a compact JSON array of strings.
std::string structural_path_text(std::span<const std::string> names);

// The embedded JSON parser's checks, with its texts and the position " at line {} column {}"
// inside the token. Exposed for the tests.
std::optional<std::string> decode_string_token(std::string_view raw, std::string& out);
std::optional<std::string> check_scalar(std::string_view scalar);

}  // namespace quvex::json
