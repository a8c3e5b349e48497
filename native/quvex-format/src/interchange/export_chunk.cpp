#include "interchange/export_chunk.hpp"

#include "interchange/export_unit.hpp"
#include "placeholder/placeholder.hpp"
#include "placeholder/projection.hpp"

namespace quvex::interchange {

InterchangeResult<ChunkResult> export_interchange_documents(InterchangeWriter& writer, std::vector<UnitEntry>& chunk,
                                                            const DocumentHeader& header, bool is_xliff) {
  struct Clear {
    std::vector<UnitEntry>& c;
    ~Clear() { c.clear(); }  // keeps the capacity for the next chunk
  } clear{chunk};
  ChunkResult out;
  for (UnitEntry& entry : chunk) {
    auto resolved = placeholder::resolve_unit_placeholders(std::move(entry.data));
    if (!resolved) return err(InterchangeError::message(placeholder::placeholder_error_message(resolved.error())));
    // The format flag doubles as the Office flag: XLIFF takes the single-target rules.
    auto unit = build_export_unit(std::move(entry.unit_id), std::move(*resolved), header, is_xliff);
    if (!unit || !export_unit_is_xml_clean(*unit)) {
      out.go_on = false;
      return out;
    }
    // Empty target texts are kept: the host tells an empty translation from none.
    QUVEX_TRY(write_interchange_unit(writer, *unit, true, header));
    ++out.written;
  }
  return out;
}

}  // namespace quvex::interchange
