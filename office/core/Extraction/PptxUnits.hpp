#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "core/OfficeOptions.hpp"
#include "core/OfficeRecords.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// The units of a PPTX part from its tree.
std::unique_ptr<OfficeUnitSequence> PptxPartFromTree(const XmlDocument& document, std::string part,
                                                     std::string fingerprint, const OfficeOptions& options);

// The same read as the part streams in through `read`, or nullptr when its paragraphs need the
// tree. `reserve` is about the part's size, for its paragraph texts.
std::unique_ptr<OfficeUnitSequence> PptxPartFromStream(const std::function<bool(XmlContentHandler&)>& read,
                                                       std::size_t reserve, std::string part,
                                                       std::string fingerprint, const OfficeOptions& options);

}  // namespace Quvex::Office::Core
