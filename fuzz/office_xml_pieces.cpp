// Hostile XML parts read in pieces: every byte is handed over once, failures are those of a whole
// load, and the DOCX rewrite made of the pieces gives what the rewrite of the whole tree gives.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/OfficeExceptions.hpp"
#include "core/Packaging/Crc32.hpp"
#include "core/Packaging/ZipArchive.hpp"
#include "core/Reinsertion/DocxPartStream.hpp"
#include "core/Reinsertion/OfficeReinserter.hpp"
#include "core/Xml/XmlDocument.hpp"

using namespace Quvex::Office::Core;

namespace {

// Tests reading in pieces against reading whole, at two levels. The raw text first goes through
// the piecewise loader, whose pieces must join up to the input and whose failure must match the
// whole load's. The text is then wrapped in a one-entry zip held in memory, and that entry is
// rewritten twice per size bound, once as a whole tree and once as a stream. Both routes get the
// same translations and options but their own applied set and warnings, and their results are
// reduced to Outcome values that must be equal.
struct Sink : DocxPartStream::Output {
    std::string data;
    void Write(const char* d, std::size_t n) override { data.append(d, n); }
    // Drops what was written so far, so only output after the last restart is compared.
    void Restart() override { data.clear(); }
};
struct Source : ReadStream {
    std::string_view data;
    std::size_t Read(char* buffer, std::size_t count) override {
        std::size_t n = std::min(count, data.size());
        std::memcpy(buffer, data.data(), n);
        data.remove_prefix(n);
        return n;
    }
};
// Rebuilds the input from the pieces. Each offset must equal the number of bytes already held:
// after 120 bytes the next piece must start at 120, so a gap, an overlap or a repeat aborts.
struct Bytes : XmlChunkSink {
    std::string bytes;
    bool Begin(XmlDocument&, const XmlNode*) override { return true; }
    // Goes by local name alone, so an element of that name in another namespace counts as a
    // container too.
    bool IsContainer(const XmlNode* e) override {
        return e->LocalName() == "body" || e->LocalName() == "tbl" || e->LocalName() == "tr" || e->LocalName() == "tc";
    }
    void Piece(XmlDocument&, XmlNode* container, XmlNode* first, std::string_view b, std::uint64_t offset) override {
        // The parent check comes before LastChild is followed: once first is known to be a child
        // of container, there is a last child to look at. That child must be an element, so no
        // piece ends in loose text.
        if (offset != bytes.size() || first->Parent != container || !container->LastChild->IsElement()) std::abort();
        bytes += b;
    }
    void End(XmlDocument&, std::string_view b, std::uint64_t offset) override {
        if (offset != bytes.size()) std::abort();
        bytes += b;
    }
};

// Appends the low n bytes of v, lowest first: 0x04034b50 with n = 4 gives 50 4b 03 04. Higher
// bytes are dropped without notice.
void Le(std::string& o, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// A package of one stored entry, in an in-memory file named through /proc.
class Package {
public:
    explicit Package(std::string_view xml) : fd_(memfd_create("office_xml_pieces", MFD_CLOEXEC)) {
        if (fd_ < 0) std::abort();
        const std::string name = "word/document.xml";
        std::uint32_t crc = Crc32(0, reinterpret_cast<const unsigned char*>(xml.data()), xml.size());
        std::string z, cd;
        // Writes the fields that the local header and the central directory entry share, in format
        // order; central adds the ones only the directory has.
        auto header = [&](std::string& o, bool central) {
            Le(o, central ? 0x02014b50 : 0x04034b50, 4);
            if (central) Le(o, 20, 2);
            Le(o, 20, 2);
            Le(o, 0, 2);
            Le(o, 0, 2);  // stored
            Le(o, 0, 4);  // time, date
            Le(o, crc, 4);
            // Compressed and uncompressed size are the same because the entry is stored.
            Le(o, xml.size(), 4);
            Le(o, xml.size(), 4);
            Le(o, name.size(), 2);
            Le(o, 0, 2);
            if (central) {
                Le(o, 0, 2);
                Le(o, 0, 2);
                Le(o, 0, 2);
                Le(o, 0, 4);
                Le(o, 0, 4);  // offset
            }
            o += name;
        };
        header(z, false);
        z += xml;
        header(cd, true);
        // The directory's offset has to be taken before the directory is appended. It is 30 header
        // bytes, 17 name bytes and the XML, so 147 for 100 bytes of XML.
        std::size_t at = z.size();
        z += cd;
        // End of central directory record: disk numbers, entry counts, directory size and offset,
        // and an empty comment.
        Le(z, 0x06054b50, 4);
        Le(z, 0, 4);
        Le(z, 1, 2);
        Le(z, 1, 2);
        Le(z, cd.size(), 4);
        Le(z, at, 4);
        Le(z, 0, 2);
        // A short write aborts, so the archive is never tested half written.
        if (::write(fd_, z.data(), z.size()) != static_cast<ssize_t>(z.size())) std::abort();
    }
    ~Package() { ::close(fd_); }
    // Opening this path gives a new file position at the start, although fd_ itself stands at the
    // end after the write. It works only while the Package lives.
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

struct Outcome {
    bool streamed = true;
    int applied = 0;
    std::string bytes, failure;
    std::vector<std::string> warnings;
    // Compares each field, so one added later joins the check by itself.
    bool operator==(const Outcome&) const = default;
};

void Finish(Outcome& o, const std::vector<OfficeWarning>& warnings) {
    if (!o.failure.empty()) {
        // A failure ends the request: nothing else of it is seen.
        o.applied = 0;
        o.bytes.clear();
        return;
    }
    // The whole-tree route saves nothing when no translation was applied, while the stream may
    // have written output by then, so both are reduced to empty.
    if (o.applied == 0) o.bytes.clear();
    for (const auto& w : warnings) o.warnings.push_back(w.Code + w.Message + w.UnitId.value_or(""));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string whole;
    try {
        XmlDocument::Parse(text, 100000);
    } catch (const XmlParseException& e) {
        whole = e.what();
    }
    Bytes pieces;
    Source in;
    in.data = text;
    try {
        // A false result means there is nothing to compare. On true, the whole load must have
        // succeeded too, and the pieces must equal the input, which also catches a missing tail.
        if (XmlDocument::LoadInPieces(in, pieces, 100000) && (!whole.empty() || pieces.bytes != text)) std::abort();
    } catch (const XmlParseException& e) {
        if (whole != e.what()) std::abort();
    }

    // Declared before archive and so destroyed after it, which keeps the descriptor open for the
    // reader's whole life.
    Package package(text);
    std::unique_ptr<ZipReader> archive;
    try {
        archive = std::make_unique<ZipReader>(package.Path());
    } catch (const PlatformException&) {
        return 0;
    }
    if (archive->Entries().empty()) return 0;
    const ZipEntry& entry = archive->Entries()[0];
    TranslationMap t;
    // Paragraphs 0 and 3 get both a text and a control translation, 1 and 4 only the text, 2 and 5
    // only the control.
    for (int i = 0; i < 6; ++i) {
        if (i % 3 != 2)
            t["docx:body:p/" + std::to_string(i)] =
                i % 2 ? std::string("T\t\n<&>\xEF\xBF\xBC") : "x" + std::to_string(i) + "\xE2\x80\x91\xC2\xAD\xEF\x83\xBE\n";
        // The bound controls of the paragraphs, their own units.
        if (i % 3 != 1) t["docx:body:p/" + std::to_string(i) + "/control/" + std::to_string(i % 2)] = "C\xEF\xBF\xBC\n";
    }
    // The second bound is close to the input's size: 1000 bytes give 1064, which growth from the
    // translations can exceed. That run also uses the "error" policy, so both routes have failures
    // to agree on.
    for (std::int64_t bound : {std::int64_t{1} << 30, static_cast<std::int64_t>(size) + 64}) {
        OfficeOptions o;
        o.MissingTranslationPolicy = bound > (1 << 29) ? "warn" : "error";
        o.MaxUnitBytes = bound;
        Outcome a, b;
        {
            AppliedSet applied;
            std::vector<OfficeWarning> warnings;
            try {
                OfficeReinserter::WholePart w =
                    OfficeReinserter::RewriteWhole(*archive, entry, "docx", t, applied, o, warnings, nullptr);
                a.applied = w.Applied;
                if (w.Applied > 0) {
                    Sink out;
                    OfficeReinserter::SaveWhole(*archive, entry, w.Document, out, o);
                    a.bytes = out.data;
                }
            } catch (const std::runtime_error& e) {
                a.failure = e.what();
            }
            Finish(a, warnings);
        }
        {
            AppliedSet applied;
            std::vector<OfficeWarning> warnings;
            try {
                Sink out;
                DocxPartStream::Outcome r = DocxPartStream::Rewrite(*archive, entry, out, "docx", t, applied, o, warnings, nullptr);
                if (!r.Streamed) {
                    // A part that was not streamed must leave no output, count or warning behind.
                    // This bound is then skipped, as there is no second result to compare.
                    if (!out.data.empty() || r.Applied != 0 || !warnings.empty()) std::abort();
                    continue;
                }
                b.applied = r.Applied;
                b.bytes = out.data;
            } catch (const std::runtime_error& e) {
                b.failure = e.what();
            }
            Finish(b, warnings);
        }
        if (!(a == b)) std::abort();
    }
    return 0;
}
