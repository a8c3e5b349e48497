// Faults of the document parser: a code, a message and the span of the document it concerns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "base/text.hpp"

namespace quvex::document {

enum class DiagnosticCode : std::uint8_t {
  ReadFailure,        // QVX001
  InvalidUtf8,        // QVX002
  LineTooLong,        // QVX003
  Indentation,        // QVX004
  MagicLine,          // QVX005
  SchemaVersion,      // QVX006
  DocumentBlock,      // QVX007
  MissingField,       // QVX008
  Duplicate,          // QVX009
  UnknownField,       // QVX010
  BadString,          // QVX011
  BadInteger,         // QVX012
  BadEnumWord,        // QVX013
  Syntax,             // QVX014
  UnclosedBlock,      // QVX015
  NestingTooDeep,     // QVX016
  BadValue,           // QVX017
};

// "QVX001" .. "QVX017".
std::string_view diagnostic_code_text(DiagnosticCode code);

struct DocumentPosition {
  std::uint64_t offset = 0;
  std::uint64_t line = 1;
  std::uint64_t column = 1;
  bool operator==(const DocumentPosition&) const = default;
};

struct DocumentSpan {
  DocumentPosition start;
  DocumentPosition end;
  static DocumentSpan point(DocumentPosition p) { return {p, p}; }
  bool operator==(const DocumentSpan&) const = default;
};

struct DocumentDiagnostic {
  // I/O form: the document could not be opened.
  std::optional<IoError> open_error;
  std::string path;
  // Process form: a failure that is no fault of the document, raised as the error it is (a stop,
  // a fork child's use of the parent's registry).
  std::optional<IoError> process_error;
  // Diagnostic form.
  DiagnosticCode code = DiagnosticCode::ReadFailure;
  std::string message;
  DocumentSpan span;

  static DocumentDiagnostic open_failure(std::string path, IoError error);
  static DocumentDiagnostic at(DiagnosticCode code, std::string message, DocumentSpan span);
  // A failed read, of the document or of the unit-id registry, at `span`: "QVX001" with the
  // error's text; the process form for a stop (an interrupted read, EINTR itself being retried)
  // or when `foreign` (what failed belongs to another process).
  static DocumentDiagnostic read_failure(IoError error, DocumentSpan span, bool foreign = false);

  bool is_open_failure() const { return open_error.has_value(); }
  bool is_process_failure() const { return process_error.has_value(); }
  // "{code} at line {l}, column {c}: {message}" for the diagnostic form; the error's text otherwise.
  std::string text() const;
};

}  // namespace quvex::document
