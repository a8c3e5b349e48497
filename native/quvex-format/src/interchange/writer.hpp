// XLIFF 1.2 and TMX 1.4 writers over a minimal XML event writer. The output goes through the
// XML writer's buffer into a new file beside the target that replaces it only when the document is
// finished, so a failure or an abandoned writer leaves an existing target as it was.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/replacing_file_writer.hpp"
#include "interchange/reader.hpp"
#include "model/interchange_error.hpp"
#include "model/records.hpp"

namespace quvex::interchange {

using BufferedFileWriter = ReplacingFileWriter;

// Opens the output for `target_path` (nothing is replaced until the writer is committed).
InterchangeResult<BufferedFileWriter> new_file_writer(const std::string& target_path);

// XML events without indentation. Text escapes < > & ' " and CR; attribute values also tab and
// LF, so that a reader gives the same characters back. Names are written verbatim. Events are
// gathered in one buffer of the writer's own, handed to the file in writes of at least
// kFlushBytes (a long text in slices), so an event costs copies and one compare.
class XmlWriter {
 public:
  static constexpr std::size_t kFlushBytes = 262144;

  explicit XmlWriter(BufferedFileWriter file);
  XmlWriter(XmlWriter&&) noexcept = default;
  XmlWriter& operator=(XmlWriter&&) = delete;

  InterchangeResult<void> declaration() { return raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"); }
  // A start tag is open_tag, any number of attribute, then close_start or close_empty.
  InterchangeResult<void> open_tag(std::string_view name) {
    put('<');
    return raw(name);
  }
  InterchangeResult<void> attribute(std::string_view name, std::string_view value) {
    put(' ');
    put(name);
    put("=\"");
    QUVEX_TRY(escaped(value, kInAttribute));
    return raw("\"");
  }
  InterchangeResult<void> close_start() { return raw(">"); }
  InterchangeResult<void> close_empty() { return raw("/>"); }
  // Without attributes.
  InterchangeResult<void> start(std::string_view name) {
    put('<');
    put(name);
    return raw(">");
  }
  InterchangeResult<void> text(std::string_view text) { return escaped(text, kInText); }
  // Markup already escaped, written as it is.
  InterchangeResult<void> markup(std::string_view bytes) { return raw(bytes); }
  InterchangeResult<void> end(std::string_view name) {
    put("</");
    put(name);
    return raw(">");
  }
  // <name>text</name>, never an empty-element tag.
  InterchangeResult<void> text_element(std::string_view name, std::string_view body) {
    put('<');
    put(name);
    put('>');
    QUVEX_TRY(escaped(body, kInText));
    return end(name);
  }
  // <name attr="value">text</name>.
  InterchangeResult<void> attributed_element(std::string_view name, std::string_view attr, std::string_view value,
                                             std::string_view body) {
    put('<');
    put(name);
    QUVEX_TRY(attribute(attr, value));
    put('>');
    QUVEX_TRY(escaped(body, kInText));
    return end(name);
  }
  // One line feed, then everything is written, the file closed and moved over the target.
  InterchangeResult<void> finish();

 private:
  static constexpr unsigned char kInText = 1, kInAttribute = 2;
  // A text is escaped straight into the buffer once room for its longest escaping is there.
  static constexpr std::size_t kEscapeSlice = 65536;
  static constexpr std::size_t kMaxReference = 6;

  void reserve(std::size_t more) {
    if (more > cap_ - used_) grow(more);
  }
  void put(char c) {
    reserve(1);
    buf_[used_++] = c;
  }
  void put(std::string_view bytes) {
    reserve(bytes.size());
    std::memcpy(buf_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  InterchangeResult<void> raw(std::string_view bytes) {
    put(bytes);
    return flush_if_full();
  }
  InterchangeResult<void> flush_if_full() {
    if (used_ < kFlushBytes) return {};
    return flush();
  }
  InterchangeResult<void> escaped(std::string_view text, unsigned char where) {
    if (text.size() > kEscapeSlice) return escaped_long(text, where);
    append_escaped(text, where);
    return flush_if_full();
  }
  void grow(std::size_t more);
  // At most kEscapeSlice bytes.
  void append_escaped(std::string_view text, unsigned char where);
  InterchangeResult<void> escaped_long(std::string_view text, unsigned char where);
  InterchangeResult<void> flush();

  BufferedFileWriter file_;
  std::unique_ptr<char[]> buf_;
  std::size_t used_ = 0;
  std::size_t cap_ = 0;
};

// The header locales' `<tuv xml:lang="..."><seg>`, escaped once for every TMX unit.
struct TmxOpenings {
  std::string source, target;
};

class InterchangeWriter {
 public:
  InterchangeWriter(bool is_xliff, XmlWriter xml, std::optional<std::string> wanted_target, TmxOpenings openings)
      : is_xliff_(is_xliff),
        xml_(std::move(xml)),
        wanted_target_(std::move(wanted_target)),
        tmx_openings_(std::move(openings)) {}
  bool is_xliff() const { return is_xliff_; }
  XmlWriter& xml() { return xml_; }
  // The header's target locale, normalised once for every unit's target matching.
  const std::optional<std::string>& wanted_target() const { return wanted_target_; }
  const TmxOpenings& tmx_openings() const { return tmx_openings_; }

 private:
  bool is_xliff_;
  XmlWriter xml_;
  std::optional<std::string> wanted_target_;
  TmxOpenings tmx_openings_;
};

// Writes the declaration and the document's opening elements. `datatype` is written by XLIFF only.
InterchangeResult<InterchangeWriter> write_interchange_header(BufferedFileWriter file, bool is_xliff,
                                                              const DocumentHeader& header, std::string_view datatype);
// `header` is the one given to write_interchange_header; include_empty_targets matters for TMX.
InterchangeResult<void> write_interchange_unit(InterchangeWriter& writer, const CapturedUnit& unit,
                                               bool include_empty_targets, const DocumentHeader& header);
// Closes the open elements, writes one line feed and replaces the target.
InterchangeResult<void> finish_interchange_document(InterchangeWriter writer);

// Element writers shared with the PO-flavoured writers.
InterchangeResult<void> write_segment_element(XmlWriter& xml, std::string_view name, std::string_view text,
                                              const char* state);
InterchangeResult<void> write_tmx_tuv(XmlWriter& xml, std::string_view locale, std::string_view text);

}  // namespace quvex::interchange
