// XLIFF 1.2 and TMX 1.4 writers over a minimal XML event writer. The output goes through a
// 64 KiB buffer into a new file beside the target that replaces it only when the document is
// finished, so a failure or an abandoned writer leaves an existing target as it was.
#pragma once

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
// LF, so that a reader gives the same characters back. Names are written verbatim.
class XmlWriter {
 public:
  explicit XmlWriter(BufferedFileWriter file) : file_(std::move(file)) {}

  InterchangeResult<void> declaration() { return raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"); }
  // A start tag is open_tag, any number of attribute, then close_start or close_empty.
  InterchangeResult<void> open_tag(std::string_view name);
  InterchangeResult<void> attribute(std::string_view name, std::string_view value);
  InterchangeResult<void> close_start() { return put('>'); }
  InterchangeResult<void> close_empty() { return raw("/>"); }
  InterchangeResult<void> start(std::string_view name);  // without attributes
  InterchangeResult<void> text(std::string_view text);
  InterchangeResult<void> end(std::string_view name);
  // <name>text</name>, never an empty-element tag.
  InterchangeResult<void> text_element(std::string_view name, std::string_view text);
  // <name attr="value">text</name>.
  InterchangeResult<void> attributed_element(std::string_view name, std::string_view attr, std::string_view value,
                                             std::string_view text);
  // One line feed, then the file is flushed, closed and moved over the target.
  InterchangeResult<void> finish();

 private:
  InterchangeResult<void> raw(std::string_view bytes) {
    QUVEX_TRY(file_.write(bytes));
    return {};
  }
  InterchangeResult<void> put(char c) {
    QUVEX_TRY(file_.put(c));
    return {};
  }
  InterchangeResult<void> escaped(std::string_view text, bool in_attribute);

  BufferedFileWriter file_;
};

class InterchangeWriter {
 public:
  InterchangeWriter(bool is_xliff, XmlWriter xml) : is_xliff_(is_xliff), xml_(std::move(xml)) {}
  bool is_xliff() const { return is_xliff_; }
  XmlWriter& xml() { return xml_; }

 private:
  bool is_xliff_;
  XmlWriter xml_;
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
