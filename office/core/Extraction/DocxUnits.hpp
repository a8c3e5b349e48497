#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/Paragraph/ParagraphText.hpp"
#include "core/OfficeOptions.hpp"
#include "core/OfficeRecords.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// The units of one DOCX part: one per paragraph that is not blank, in paragraph order, each
// followed by those of the bound controls inside it that are not blank.
class DocxPartSequence : public OfficeUnitSequence {
public:
    DocxPartSequence(const XmlDocument& doc, std::string part, std::string fingerprint, const OfficeOptions& options);
    DocxPartSequence(ParagraphTexts texts, std::string part, std::string fingerprint, const OfficeOptions& options);

    std::optional<OfficeUnit> Next() override;
    bool NextInto(OfficeUnit& u) override;

private:
    void SortControls();
    void Fill(OfficeUnit& u, std::string_view text) const;

    std::string part_, container_, fingerprint_;
    std::string idPrefix_ = "docx:" + container_ + ":p/";
    // The same for every unit of the part: built once, copied per unit.
    ExtensionMap extensions_ = OfficeExtractor::Extensions("docx", part_, container_, fingerprint_);
    std::int32_t limit_;
    ParagraphTexts texts_;
    std::size_t next_ = 0;
    std::size_t control_ = 0;  // the next control of texts_.Controls, which are by paragraph
    std::size_t controlParagraph_ = static_cast<std::size_t>(-1), controlIndex_ = 0;
};

}  // namespace Quvex::Office::Core
