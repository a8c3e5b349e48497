// Streaming parser of the Quvex document format. It holds one logical line and the unit being
// read, never the whole document; every fault is one DocumentDiagnostic that ends the parse.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quvex/document_diagnostic.hpp"
#include "base/file_reader.hpp"
#include "model/records.hpp"
#include "base/result.hpp"

namespace quvex::document {

template <class T>
using ParseResult = Result<T, DocumentDiagnostic>;
// A small value or a diagnostic kept on the heap. The parser returns one of these per line and
// per line item; a whole diagnostic in the success path would be built and torn down each time.
template <class T>
class [[nodiscard]] SmallParseResult {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  SmallParseResult(T value) noexcept : value_(value) {}
  template <class U>
  SmallParseResult(Err<U> e) : error_(new DocumentDiagnostic(std::move(e.error))) {}
  SmallParseResult(SmallParseResult&& o) noexcept : value_(o.value_), error_(o.error_) { o.error_ = nullptr; }
  SmallParseResult& operator=(SmallParseResult&&) = delete;
  ~SmallParseResult() {
    if (error_) [[unlikely]] drop();
  }

  bool ok() const { return error_ == nullptr; }
  explicit operator bool() const { return ok(); }
  const T& operator*() const { return value_; }
  DocumentDiagnostic&& error() && { return std::move(*error_); }
  const DocumentDiagnostic& error() const& { return *error_; }

 private:
  [[gnu::noinline, gnu::cold]] void drop() { delete error_; }

  T value_{};
  DocumentDiagnostic* error_ = nullptr;
};

// Success or a diagnostic.
using ParseStatus = SmallParseResult<std::monostate>;

// One physical line that carries content.
struct LogicalLine {
  std::string_view text;  // without its line feed and one final carriage return
  std::uint64_t line = 0;
  std::uint64_t start_offset = 0;
  std::uint32_t indent = 0;
  std::uint32_t depth = 0;
  std::size_t content_length = 0;

  std::string_view content() const { return text.substr(indent, content_length); }
  // The position of byte `p` of the content.
  DocumentPosition position_at(std::size_t p) const;
  DocumentSpan content_span() const;
};

// The longest valid UTF-8 prefix of `bytes` and the column after it.
struct PrefixPosition {
  std::size_t length;
  std::uint64_t column;
};
PrefixPosition prefix_position(std::string_view bytes);

class DocumentSource {
 public:
  static constexpr std::uint64_t kLineLimit = 1048576;
  static constexpr std::uint32_t kNestingLimit = 16;

  explicit DocumentSource(FileReader reader);

  // The next line with content (comment and blank lines are skipped); false at end of input.
  // The line's text stays valid until the next call.
  SmallParseResult<bool> read_logical_line(LogicalLine& line);

  // Offset = bytes consumed, line = lines consumed + 1, column 1.
  DocumentPosition end_position() const;
  void close() { reader_.close(); }

 private:
  SmallParseResult<bool> read_physical_line(std::string_view& text);

  FileReader reader_;
  std::string line_buf_;
  std::uint64_t line_counter_ = 0;
  std::uint64_t offset_ = 0;
};

enum class ItemShape : std::uint8_t { Property, NamedProperty, Block, NamedBlock };
enum class ValueKind : std::uint8_t { QuotedString, DecimalInteger, EnumIdentifier, StringArray };

struct DocumentValue {
  ValueKind kind = ValueKind::QuotedString;
  std::string text;  // quoted string or enum identifier
  std::int64_t integer = 0;
  std::vector<std::string> items;
};

struct LineItem {
  std::string_view name;  // into the line; valid until the next line is read
  ItemShape shape = ItemShape::Property;
  std::string key;
  DocumentValue value;
  LogicalLine line;

  DocumentSpan span() const { return line.content_span(); }
};

// Parses the content of one logical line into `item` (whose buffers are reused).
ParseStatus parse_line_item(const LogicalLine& line, LineItem& item);

// Reads a document: the magic line and header on open, then one unit at a time.
class DocumentParser {
 public:
  // Opens the file and reads it up to the end of the document block.
  static ParseResult<DocumentParser> open(const std::string& path);
  // Same over an open reader (a pipe, a test buffer).
  static ParseResult<DocumentParser> from_reader(FileReader reader);

  const DocumentHeader& header() const { return header_; }

  // The opening line of the next unit: its id, or nullopt at the end of the document.
  ParseResult<std::optional<std::string>> read_unit_opening();
  // The same into `id`; false at the end of the document.
  SmallParseResult<bool> read_unit_opening(std::string& id);
  // The span of the last opening line (for faults found by the caller about the id).
  const DocumentSpan& unit_opening_span() const { return opening_span_; }
  // The body of the unit whose opening line was just read, up to its closing brace.
  ParseResult<Data> read_unit_body();
  // The same into a default record (left partly filled on a fault).
  ParseStatus read_unit_body(Data& out);
  // Both steps at once, without any check of the id.
  ParseResult<std::optional<UnitEntry>> next_unit();
  // The same into a default entry; false at the end of the document.
  SmallParseResult<bool> next_unit(UnitEntry& out);

  void close() { source_.close(); }

 private:
  explicit DocumentParser(FileReader reader) : source_(std::move(reader)) {}
  ParseStatus read_prologue();

  DocumentSource source_;
  DocumentHeader header_;
  DocumentSpan opening_span_;
  bool at_end_ = false;
};

}  // namespace quvex::document
