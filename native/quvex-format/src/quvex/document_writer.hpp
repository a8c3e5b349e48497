// The canonical Quvex document writer: every field in one fixed place, every value in one written
// form, defaults left out, each line measured before any of it is written. Lines go into a 64 KiB
// buffered sink over a file descriptor or a callback; nothing of a unit stays after its block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/io_error.hpp"
#include "base/process.hpp"
#include "base/result.hpp"
#include "ids/unit_id_registry.hpp"
#include "model/records.hpp"

namespace quvex::document {

// ---- errors -----------------------------------------------------------------------------------

struct WriterDuplicateKey {
  std::string path;  // the container, e.g. unit "u1".extensions
  std::string key;
};
struct WriterLineTooLong {
  std::uint64_t length;
  std::uint64_t maximum;
};
struct WriterInvalidState {
  std::string_view operation;  // "write a unit", "finish"
  std::string_view state;      // "new", "finished", "failed"
};

struct WriterError {
  std::variant<IoError, WriterDuplicateKey, WriterLineTooLong, WriterInvalidState> error;

  // The message the host sees; for Io, the I/O error's own text.
  std::string message() const;
};

template <class T>
using WriterResult = Result<T, WriterError>;

// ---- the sink -----------------------------------------------------------------------------------

// Bytes gathered in a 64 KiB buffer and handed on when it fills and at `flush`. The first failure
// of the destination is kept: later bytes are dropped and every later `flush` answers it.
class OutputSink {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  using Consume = IoResult<void> (*)(void* context, std::string_view bytes);

  // Writes to `fd` (not owned, not closed), retrying interrupted and partial writes. The
  // descriptor belongs to the process of the running call (base/stop_check.hpp): in a fork child
  // nothing is written to it, and the sink fails with the fork error of `what` (a static text).
  static OutputSink to_fd(int fd, std::string_view what = "output file");
  OutputSink(Consume consume, void* context);
  OutputSink(OutputSink&&) noexcept = default;
  OutputSink& operator=(OutputSink&&) noexcept = default;

  void put(std::string_view bytes) {
    if (bytes.size() <= kBufferSize - used_) [[likely]] {
      __builtin_memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
      return;
    }
    put_slow(bytes);
  }
  void put(char c) {
    if (used_ == kBufferSize) [[unlikely]] drain();
    buffer_[used_++] = c;
  }
  // Hands on what the buffer holds; the kept failure, if any.
  IoResult<void> flush();
  bool failed() const { return failure_ != nullptr; }
  const IoError* failure() const { return failure_.get(); }

 private:
  void put_slow(std::string_view bytes);
  void drain();
  void consume(std::string_view bytes);

  Consume consume_;
  void* context_;
  int fd_ = -1;
  ProcessOwner owner_;
  std::string_view what_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  std::unique_ptr<IoError> failure_;
};

// ---- the writer ---------------------------------------------------------------------------------

inline constexpr std::uint64_t kCanonicalLineLimit = 1048576;

// Bytes of the document's quoted form of `text` (JSON escaping, lower-case \u00xx), saturating.
std::uint64_t quoted_length(std::string_view text);
void write_quoted_string(OutputSink& sink, std::string_view text);

// The magic line and the document block. Run check_header_keys first.
WriterResult<void> write_document_header(OutputSink& sink, const DocumentHeader& header);
// One empty line and the unit block. Run check_unit_keys first. A failure leaves the lines
// before the failing one in the sink.
WriterResult<void> write_unit_block(OutputSink& sink, std::string_view unit_id, const Data& data);

// The first repeated key of the first failing container, in the fixed order of the checks; the
// path is built only for the container that fails.
WriterResult<void> check_header_keys(const DocumentHeader& header);
WriterResult<void> check_unit_keys(std::string_view unit_id, const Data& data);

// A document in the making: the header, then units under ids not written before, then finish.
// Any failure leaves the writer failed; later calls answer InvalidState.
class DocumentWriter {
 public:
  // Checks and writes the header into the sink.
  static WriterResult<DocumentWriter> start(OutputSink sink, const DocumentHeader& header);

  // A repeated id is a duplicate key in document.units; then the unit's checks, then its block.
  WriterResult<void> write_unit(std::string_view unit_id, const Data& data);
  // Hands on every buffered byte; the writer is finished.
  WriterResult<void> finish();

  std::uint64_t units_written() const { return units_; }

  DocumentWriter(DocumentWriter&&) noexcept;
  DocumentWriter& operator=(DocumentWriter&&) noexcept;
  ~DocumentWriter();

 private:
  enum class State : std::uint8_t { Ready, Finished, Failed };
  explicit DocumentWriter(OutputSink sink);
  WriterResult<void> fail(WriterError e);
  WriterResult<void> refuse(std::string_view operation) const;

  OutputSink sink_;
  std::unique_ptr<ids::UnitIdRegistry> ids_;
  State state_ = State::Ready;
  std::uint64_t units_ = 0;
};

}  // namespace quvex::document
