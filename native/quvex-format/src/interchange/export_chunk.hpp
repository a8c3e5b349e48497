// One chunk of a host document's units written by the native export, run with the GIL released.
#pragma once

#include <cstdint>
#include <vector>

#include "interchange/writer.hpp"
#include "model/interchange_error.hpp"
#include "model/records.hpp"

namespace quvex::interchange {

struct ChunkResult {
  std::uint64_t written = 0;
  // False when a unit cannot be carried by the writer or holds a character outside XML 1.0: the
  // export ends without a document and the caller's fallback takes over.
  bool go_on = true;
};

// Resolves, builds, checks and writes each entry in order; consumes and empties the chunk.
InterchangeResult<ChunkResult> export_interchange_documents(InterchangeWriter& writer, std::vector<UnitEntry>& chunk,
                                                            const DocumentHeader& header, bool is_xliff);

}  // namespace quvex::interchange
