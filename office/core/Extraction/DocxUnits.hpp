#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/Extraction/ParagraphText.hpp"
#include "core/OfficeOptions.hpp"
#include "core/OfficeRecords.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// The units of one DOCX part: one per paragraph that is not blank, in paragraph order.
class DocxPartSequence : public OfficeUnitSequence {
public:
    DocxPartSequence(const XmlDocument& doc, std::string part, std::string fingerprint, const OfficeOptions& options);
    DocxPartSequence(ParagraphTexts texts, std::string part, std::string fingerprint, const OfficeOptions& options);

    std::optional<OfficeUnit> Next() override;
    bool NextInto(OfficeUnit& u) override;

private:
    std::string part_, container_, fingerprint_;
    std::string idPrefix_ = "docx:" + container_ + ":p/";
    // The same for every unit of the part: built once, copied per unit.
    ExtensionMap extensions_ = OfficeExtractor::Extensions("docx", part_, container_, fingerprint_);
    std::int32_t limit_;
    ParagraphTexts texts_;
    std::size_t next_ = 0;
};

}  // namespace Quvex::Office::Core
