// The error of the interchange readers, writers and conversions: a message the module made, an I/O
// error, or a syntax error reported by the XML pull parser.
#pragma once

#include <string>
#include <utility>

#include "base/io_error.hpp"
#include "base/result.hpp"

namespace quvex {

class InterchangeError {
 public:
  enum class Kind { Message, Io, Xml };

  static InterchangeError message(std::string text) { return InterchangeError(Kind::Message, std::move(text)); }
  static InterchangeError xml(std::string text) { return InterchangeError(Kind::Xml, std::move(text)); }
  static InterchangeError io(IoError error) { return InterchangeError(std::move(error)); }
  // So that an IoResult propagates into an InterchangeResult with QUVEX_TRY.
  InterchangeError(IoError error) : kind_(Kind::Io), io_(std::move(error)) {}

  Kind kind() const { return kind_; }
  bool is_message() const { return kind_ == Kind::Message; }
  bool is_io() const { return kind_ == Kind::Io; }
  bool is_xml() const { return kind_ == Kind::Xml; }

  // The message of a Message, the parser's description of an Xml error, the text of an Io error.
  const std::string& text() const { return kind_ == Kind::Io ? io_.message : text_; }
  const IoError& io_error() const { return io_; }
  IoError& io_error() { return io_; }

  // The text as the host will see it ("invalid XML: " before a parser description).
  std::string display() const { return kind_ == Kind::Xml ? "invalid XML: " + text_ : text(); }

  bool operator==(const InterchangeError&) const = default;

 private:
  InterchangeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  IoError io_;
};

template <class T>
using InterchangeResult = Result<T, InterchangeError>;

}  // namespace quvex
