/*
 * Builds the three forms of a document fault and renders them as text. The form is told by which
 * optional error is set: open_error, process_error, or neither for a coded diagnostic with a span.
 * The factories set at most one of them, and text() relies on that.
 */
#include "quvex/document_diagnostic.hpp"

namespace quvex::document {

std::string_view diagnostic_code_text(DiagnosticCode code) {
  static constexpr std::string_view kCodes[] = {
      "QVX001", "QVX002", "QVX003", "QVX004", "QVX005", "QVX006", "QVX007", "QVX008", "QVX009",
      "QVX010", "QVX011", "QVX012", "QVX013", "QVX014", "QVX015", "QVX016", "QVX017"};
  // The enumerator's value is the index, so the table must keep the enum's order and gain an entry
  // with each new code; ReadFailure is 0 and gives "QVX001".
  return kCodes[static_cast<std::size_t>(code)];
}

DocumentDiagnostic DocumentDiagnostic::open_failure(std::string path, IoError error) {
  DocumentDiagnostic d;
  d.open_error = std::move(error);
  d.path = std::move(path);
  return d;
}

DocumentDiagnostic DocumentDiagnostic::at(DiagnosticCode code, std::string message, DocumentSpan span) {
  DocumentDiagnostic d;
  d.code = code;
  d.message = std::move(message);
  d.span = span;
  return d;
}

DocumentDiagnostic DocumentDiagnostic::read_failure(IoError error, DocumentSpan span, bool foreign) {
  if (foreign || error.condition == IoCondition::Interrupted) {
    DocumentDiagnostic d;
    d.process_error = std::move(error);
    d.span = span;
    return d;
  }
  // Only the message of the I/O error survives here; its condition is dropped.
  return at(DiagnosticCode::ReadFailure, std::move(error.message), span);
}

std::string DocumentDiagnostic::text() const {
  if (open_error) return open_error->text();
  if (process_error) return process_error->text();
  std::string out(diagnostic_code_text(code));
  out += " at line ";
  append_decimal(out, span.start.line);
  out += ", column ";
  append_decimal(out, span.start.column);
  out += ": ";
  out += message;
  return out;
}

}  // namespace quvex::document
