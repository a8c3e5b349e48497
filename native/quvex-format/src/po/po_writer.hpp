// Gettext catalog text from the PO model: the header entry and one entry per PoEntry, LF line
// ends, no wrapping. Flags and references are written without escaping, so a line break inside
// one is written as a separator (flags) or a space (references), never raw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/interchange_error.hpp"
#include "po/po_entry.hpp"
#include "po/po_pages.hpp"
#include "base/copy_short.hpp"
#include "base/replacing_file_writer.hpp"

namespace quvex::po {

std::string escape_po_string(std::string_view text);
void append_escaped_po_string(std::string& out, std::string_view text);
std::string format_po_references(const std::vector<PoReference>& references);
void append_po_references(std::string& out, const std::vector<PoReference>& references);

// Writers append to `out`; callers hand it to the sink when it grows large (see PoCatalogWriter).
void write_po_comment_lines(std::string& out, std::string_view prefix, const std::vector<std::string>& texts);
void write_po_header(std::string& out, const PoHeader& header);
void write_po_entry(std::string& out, const PoEntry& entry);

// Whether every text of the entry or header can be written as one well-formed field: gettext
// truncates a text at U+0000, refuses U+0004 in messages and reads the "#|" lines as PO syntax,
// and a header field is one line whose name holds no colon. A Message naming the field otherwise.
InterchangeResult<void> check_po_entry_fields(const PoEntry& entry);
// write_po_entry, then the outcome of check_po_entry_fields, found mostly while the message
// texts are escaped rather than in a pass of its own.
InterchangeResult<void> write_checked_po_entry(std::string& out, const PoEntry& entry);

// Catalog text in one buffer that grows by doubling: a short piece is put by a few moves, not a
// call, which the many short pieces of an entry (keywords, quotes, line ends) add up to.
class PoTextBuffer {
 public:
  explicit PoTextBuffer(std::size_t capacity = 4096);
  PoTextBuffer(PoTextBuffer&& o) noexcept
      : data_(std::move(o.data_)), size_(std::exchange(o.size_, 0)), capacity_(std::exchange(o.capacity_, 0)) {}
  PoTextBuffer& operator=(PoTextBuffer&& o) noexcept {
    data_ = std::move(o.data_);
    size_ = std::exchange(o.size_, 0);
    capacity_ = std::exchange(o.capacity_, 0);
    return *this;
  }
  void append(const char* s, std::size_t n) {
    if (n > capacity_ - size_) grow(n);
    char* to = data_.get() + size_;
    if (n <= 16)
      copy_short(to, s, n);
    else
      std::memcpy(to, s, n);
    size_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  PoTextBuffer& operator+=(std::string_view s) {
    append(s.data(), s.size());
    return *this;
  }
  PoTextBuffer& operator+=(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
    return *this;
  }
  std::string_view view() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  void clear() { size_ = 0; }

 private:
  void grow(std::size_t more);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};
// The same into the buffer.
InterchangeResult<void> write_checked_po_entry(PoTextBuffer& out, const PoEntry& entry);
InterchangeResult<void> check_po_header_fields(const PoHeader& header);

// Catalog text held in memory until its file is written: appended to blocks of their own pages
// (a catalog's text is held whole), then handed to the sink in order.
class PoTextBlocks {
 public:
  void append(std::string_view text);
  InterchangeResult<void> write_to(ReplacingFileWriter& sink) const;
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kFirstBlock = std::size_t{1} << 20, kLastBlock = std::size_t{64} << 20;
  std::vector<PoPages> blocks_;
  std::size_t used_ = 0;  // of the last block
  std::size_t size_ = 0;
};

// A catalog written through the 64 KiB buffered sink, entry by entry.
class PoCatalogWriter {
 public:
  explicit PoCatalogWriter(ReplacingFileWriter& sink) : sink_(sink) { scratch_.reserve(4096); }
  InterchangeResult<void> header(const PoHeader& header);
  InterchangeResult<void> entry(const PoEntry& entry);
  // Hands what is held to the sink (the caller then commits the sink).
  InterchangeResult<void> finish();

 private:
  InterchangeResult<void> drain();
  ReplacingFileWriter& sink_;
  std::string scratch_;
};

}  // namespace quvex::po
