// Hostile XML parts: what loads must serialize, measure exactly what it writes, read back, and
// survive a rewrite with translations for its first paragraphs.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Quvex.Office.Core/OfficeExceptions.hpp"
#include "Quvex.Office.Core/Reinsertion/PartRewriter.hpp"
#include "Quvex.Office.Core/Reinsertion/RewriteSizeControl.hpp"
#include "Quvex.Office.Core/Xml/XmlDocument.hpp"
#include "Quvex.Office.Core/Xml/XmlSerializer.hpp"

using namespace Quvex::Office::Core;

namespace {
struct Sink : WriteStream {
    std::string data;
    void Write(const char* d, std::size_t n) override { data.append(d, n); }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    XmlDocument doc;
    try {
        doc = XmlDocument::Parse(text, 100000);
    } catch (const XmlParseException&) {
        return 0;
    }
    Sink first;
    XmlSerializer::Save(doc, first);
    if (RewriteSizeControl::SerializedSize(doc, INT64_MAX, "part") != static_cast<std::int64_t>(first.data.size()))
        std::abort();
    try {
        XmlDocument::Parse(first.data, 1u << 30);
    } catch (const XmlParseException&) {
        // expat's UTF-16 and single-byte decoders accept some name characters that its UTF-8
        // decoder refuses, so a part read in another encoding may not read back as UTF-8.
        const bool other_encoding = text.find('\0') != std::string_view::npos ||
                                    text.starts_with("\xff\xfe") || text.starts_with("\xfe\xff") ||
                                    text.find("encoding") != std::string_view::npos;
        if (other_encoding) return 0;
        std::abort();  // we wrote something we cannot read
    }
    const char* parts[] = {"word/document.xml", "ppt/slides/slide1.xml", "ppt/comments/comment1.xml",
                           "docProps/core.xml", "docProps/custom.xml"};
    const char* formats[] = {"docx", "pptx", "pptx", "pptx", "pptx"};
    TranslationMap t;
    for (int i = 0; i < 4; ++i) {
        t["docx:body:p/" + std::to_string(i)] = "T\n<&>" + std::to_string(i);
        t["pptx:slide/1:p/" + std::to_string(i)] = "A\nB";
        t["pptx:slide/1:alt/" + std::to_string(i) + "/descr"] = "d";
        t["pptx:comment/comment1:comment/" + std::to_string(i)] = "c";
    }
    for (int k = 0; k < 5; ++k) {
        XmlDocument copy = XmlDocument::Parse(first.data, 1u << 30);
        AppliedSet applied;
        std::vector<OfficeWarning> warnings;
        OfficeOptions o;
        o.MissingTranslationPolicy = "warn";
        try {
            RewriteSizeControl::PreflightRewritePart(copy, parts[k], formats[k], t, o);
        } catch (const OfficeReinsertionException&) {
        }
        PartRewriter::RewritePart(copy, parts[k], formats[k], t, applied, o, warnings);
        Sink out;
        RewriteSizeControl::SaveBounded(copy, out, parts[k], INT64_MAX);
        XmlDocument::Parse(out.data, 1u << 30);
    }
    return 0;
}
