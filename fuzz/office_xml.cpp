// Hostile XML parts: what loads must serialize, measure exactly what it writes, read back, and
// survive a rewrite with translations for its first paragraphs.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/OfficeExceptions.hpp"
#include "core/Reinsertion/PartRewriter.hpp"
#include "core/Reinsertion/RewriteSizeControl.hpp"
#include "core/Xml/XmlDocument.hpp"
#include "core/Xml/XmlSerializer.hpp"

using namespace Quvex::Office::Core;

namespace {
// Checks that different routes over one XML text agree, and aborts where they do not. The text is
// streamed and then parsed as a tree; input the tree refuses ends the run once both failure
// messages match. Accepted input has its streamed units compared with the tree's, and its
// serialization becomes the base for five rewrite rounds. Each round rewrites two trees, one
// parsed from that serialization and one from the original text, because copying source bytes
// needs a tree that belongs to those bytes. An exception no handler catches also ends the run as a
// failure.
struct Sink : WriteStream {
    std::string data;
    void Write(const char* d, std::size_t n) override { data.append(d, n); }
};
// A Source is used up by reading: each call shortens the view, and 0 marks the end. Each pass
// therefore needs a new one, and the viewed text must outlive it.
struct Source : ReadStream {
    std::string_view data;
    std::size_t Read(char* buffer, std::size_t count) override {
        std::size_t n = std::min(count, data.size());
        std::memcpy(buffer, data.data(), n);
        data.remove_prefix(n);
        return n;
    }
};
struct Events : XmlContentHandler {
    std::size_t depth = 0, text = 0;
    bool StartElement(const XmlName&, XmlSpan<const XmlAttribute>) override { return ++depth > 0; }
    void EndElement() override {
        // The test sees the depth before the decrement: at 1 it passes and leaves 0, and one more
        // end element finds 0 and aborts instead of wrapping round.
        if (depth-- == 0) std::abort();
    }
    void Text(const char*, std::size_t n) override { text += n; }
};

// Flattens a sequence into comparable strings. A failure becomes the last entry, so two units and
// then an exception give three strings, and equal results mean the same units in the same order,
// with any failure at the same place.
std::vector<std::string> Drain(OfficeUnitSequence& seq) {
    std::vector<std::string> out;
    try {
        while (auto u = seq.Next()) out.push_back(u->UnitId + "=" + u->Source);
    } catch (const OfficeException& e) {
        out.push_back(e.what());
    }
    return out;
}

// Reading without a tree accepts and refuses exactly what the tree does, with the same message.
std::string StreamFailure(std::string_view text) {
    Source in;
    in.data = text;
    Events events;
    try {
        XmlDocument::Stream(in, events, 100000);
    } catch (const XmlParseException& e) {
        return e.what();
    }
    // Only reached when the stream ended without an exception, so each start element must have had
    // its end.
    if (events.depth != 0) std::abort();
    return {};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    XmlDocument doc;
    const std::string streamed = StreamFailure(text);
    try {
        doc = XmlDocument::Parse(text, 100000);
    } catch (const XmlParseException& e) {
        // The tree refused the text. An empty message from the stream, meaning it accepted,
        // differs here too and aborts.
        if (streamed != e.what()) std::abort();
        return 0;
    }
    if (!streamed.empty()) std::abort();
    {
        // DOCX units read without the tree are the tree's units.
        OfficeOptions o;
        // A low limit lets even short inputs reach it. Both extractions get the same options, as
        // the comparison would mean nothing otherwise.
        o.MaxTextUnitChars = 64;
        Source in;
        in.data = text;
        auto fast = OfficeExtractor::StreamDocxPart(in, "word/document.xml", "sha256:x", o);
        if (fast && Drain(*fast) != Drain(*OfficeExtractor::ExtractDocxPart(doc, "word/document.xml", "sha256:x", o)))
            std::abort();
    }
    // So are the PPTX units of every kind of part.
    for (const char* part : {"ppt/slides/slide1.xml", "ppt/comments/comment1.xml", "docProps/core.xml",
                             "docProps/custom.xml", "ppt/diagrams/data1.xml"}) {
        OfficeOptions o;
        o.MaxTextUnitChars = 64;
        // Index 4 is the first letter after "ppt/", or the 'r' of "docProps". Only
        // "ppt/slides/slide1.xml" has an 's' there, so only that part runs with hidden slides
        // excluded.
        o.IncludeHiddenSlides = part[4] != 's';
        Source in;
        in.data = text;
        auto fast = OfficeExtractor::StreamPptxPart(in, part, "sha256:x", o);
        if (fast && Drain(*fast) != Drain(*OfficeExtractor::ExtractPptxPart(doc, part, "sha256:x", o))) std::abort();
    }
    Sink first;
    XmlSerializer::Save(doc, first);
    // With INT64_MAX as the limit, what is tested is the measured size itself, which must equal
    // the written size to the byte.
    if (RewriteSizeControl::SerializedSize(doc, INT64_MAX, "part") != static_cast<std::int64_t>(first.data.size()))
        std::abort();
    try {
        XmlDocument::Parse(first.data, 1u << 30);
    } catch (const XmlParseException&) {
        std::abort();  // we wrote something we cannot read, whatever the input's encoding
    }
    // Paired by index with formats below; the loop over k relies on both having five entries.
    const char* parts[] = {"word/document.xml", "ppt/slides/slide1.xml", "ppt/comments/comment1.xml",
                           "docProps/core.xml", "docProps/custom.xml"};
    const char* formats[] = {"docx", "pptx", "pptx", "pptx", "pptx"};
    TranslationMap t;
    // For i = 3 the keys include "docx:body:p/3", whose text carries a 3 and three spaces, and
    // "docx:body:p/3/control/1". Later paragraphs have no translation.
    for (int i = 0; i < 4; ++i) {
        // Field marks (placed, surplus), hyphens and a symbol's character beside tabs and breaks.
        t["docx:body:p/" + std::to_string(i)] =
            "T\t\n<&>\t" + std::to_string(i) + std::string(i, ' ') + "\xEF\xBF\xBC\xE2\x80\x91\xC2\xAD\xEF\x83\xBE\xEF\xBF\xBC\n";
        // The bound controls of the paragraphs, their own units.
        t["docx:body:p/" + std::to_string(i) + "/control/" + std::to_string(i % 2)] = "C\t\xEF\xBF\xBC\xE2\x80\x91\n" + std::to_string(i);
        t["pptx:slide/1:p/" + std::to_string(i)] = i % 2 ? "A\nB" : "A\xEF\xBF\xBC\nB\xEF\xBF\xBC\xEF\xBF\xBC";
        t["pptx:slide/1:alt/" + std::to_string(i) + "/descr"] = "d";
        t["pptx:comment/comment1:comment/" + std::to_string(i)] = "c";
    }
    for (int k = 0; k < 5; ++k) {
        // The rewrite edits the tree in place, so each round starts from a new parse and sees
        // nothing of the round before.
        XmlDocument copy = XmlDocument::Parse(first.data, 1u << 30);
        AppliedSet applied;
        std::vector<OfficeWarning> warnings;
        OfficeOptions o;
        o.MissingTranslationPolicy = "warn";
        try {
            // A refusal here is ignored and the rewrite below still runs, so it is also exercised
            // on parts the preflight turns down.
            RewriteSizeControl::PreflightRewritePart(copy, parts[k], formats[k], t, o);
        } catch (const OfficeReinsertionException&) {
        }
        // The preflight's growths bound what the rewrite adds.
        std::int64_t bound = static_cast<std::int64_t>(first.data.size());
        // Growth is taken before RewritePart changes the tree. From 200 bytes, growths of 10 and 5
        // give a bound of 215; the saturating add avoids signed overflow.
        for (std::int64_t g : RewriteSizeControl::RewriteGrowth(copy, parts[k], formats[k], t, o))
            bound = RewriteSizeControl::AddSaturated(bound, g);
        int rewritten = PartRewriter::RewritePart(copy, parts[k], formats[k], t, applied, o, warnings);
        Sink out;
        RewriteSizeControl::SaveBounded(copy, out, parts[k], INT64_MAX);
        if (rewritten > 0 && static_cast<std::int64_t>(out.data.size()) > bound) std::abort();
        // The tree is thrown away; the call matters because a parse failure would escape and end
        // the run.
        XmlDocument::Parse(out.data, 1u << 30);

        // A save that copies the source's bytes writes the same document as a serialization, within
        // the bound its preflight takes.
        XmlDocument own = XmlDocument::Parse(text, 100000);
        // These pointers refer to nodes of own, so they are gathered and used for CopiedSize
        // before RewritePart edits that tree.
        std::vector<const XmlNode*> changed;
        // Stays empty when the growth or size calculation throws, which switches off the size
        // check at the end of the round but not the content check.
        std::optional<std::int64_t> copied;
        std::int64_t growth = 0;
        try {
            for (std::int64_t g : RewriteSizeControl::RewriteGrowth(own, parts[k], formats[k], t, o, nullptr, &changed))
                growth = RewriteSizeControl::AddSaturated(growth, g);
            copied = RewriteSizeControl::CopiedSize(own, changed, "part");
        } catch (const OfficeReinsertionException&) {
        }
        AppliedSet ownApplied;
        std::vector<OfficeWarning> ownWarnings;
        int ownRewritten = PartRewriter::RewritePart(own, parts[k], formats[k], t, ownApplied, o, ownWarnings);
        Sink full, kept, again;
        XmlSerializer::Save(own, full);
        Source source;
        // Must be the very text own was parsed from, not the serialization in first.data.
        source.data = text;
        RewriteSizeControl::SaveBounded(own, source, kept, parts[k], INT64_MAX);
        // Copied bytes may be laid out differently from serialized ones, so kept is parsed and
        // saved once more before it is compared with full.
        XmlSerializer::Save(XmlDocument::Parse(kept.data, 1u << 30), again);
        if (again.data != full.data) std::abort();
        if (ownRewritten > 0 && copied &&
            static_cast<std::int64_t>(kept.data.size()) > RewriteSizeControl::AddSaturated(*copied, growth))
            std::abort();
    }
    return 0;
}
