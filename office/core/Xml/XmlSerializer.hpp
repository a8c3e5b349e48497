#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/Io/Streams.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// Writes UTF-8 XML with no added formatting. Escapes: & < > and CR in text; additionally " tab
// and LF in attribute values. Namespace declarations are written where they stood and added where
// a name's prefix would otherwise be unbound. A character XML 1.0 cannot hold (or invalid UTF-8)
// fails with XmlSerializeException.
class XmlSerializer {
public:
    // Takes the byte counts of a serialization that is measured, not kept.
    class ByteCounter {
    public:
        virtual ~ByteCounter() = default;
        virtual void Count(std::size_t bytes) = 0;
    };

    // From `i`, past the printable ASCII before `end` that is written as it is (in an attribute
    // value when `attribute`), sixteen bytes at a time where the processor allows; what stops it
    // is left to the caller's table.
    static std::size_t PastPlainAscii(const unsigned char* p, std::size_t i, std::size_t end, bool attribute);

    // Declaration, then the document's top-level nodes.
    static void Save(const XmlDocument& document, WriteStream& output);
    // One element and its subtree, with the declarations it needs, and no XML declaration.
    static void SaveElement(const XmlNode* element, WriteStream& output);
    // The same walks, handing `counter` the size of each block that Save would write, in order;
    // they fail where Save fails.
    static void Measure(const XmlDocument& document, ByteCounter& counter);
    static void MeasureElement(const XmlNode* element, ByteCounter& counter);
    // Measure, also taking the size of each element of `sorted` (in document order: no element
    // met out of that order is measured) as it is written there.
    static void Measure(const XmlDocument& document, ByteCounter& counter, const std::vector<const XmlNode*>& sorted,
                        std::vector<std::uint64_t>& sizes);
    // The element as a copy of it is written as a child of `parent`, under the namespaces in scope
    // there.
    static void MeasureElementWithin(const XmlNode* element, const XmlNode* parent, ByteCounter& counter);

    // The elements a copying save writes anew, in document order: those that changed since the
    // load below no changed ancestor. None when the document cannot be saved by copying.
    static std::optional<std::vector<const XmlNode*>> ChangedElements(const XmlDocument& document);
    // Writes the document as its source (`source` reads it again from its start), with each of
    // the changed elements serialized in its place under the namespaces in scope there: every
    // other byte, the XML declaration's included, is the source's. False, with nothing read or
    // written, when the document cannot be saved so.
    static bool SaveCopying(const XmlDocument& document, ReadStream& source, WriteStream& output);

    // Measures the children of `parent` from `first` on as they are written in their place, also
    // taking the sizes of the elements of `sorted` as Measure does.
    static void MeasureChildren(const XmlNode* parent, const XmlNode* first, ByteCounter& counter,
                                const std::vector<const XmlNode*>& sorted, std::vector<std::uint64_t>& sizes);

    // SaveCopying for a source that comes in pieces: the caller hands on its bytes and, in their
    // place, the changed elements. One serializer for the whole save, as SaveCopying has.
    class CopyingWriter {
    public:
        explicit CopyingWriter(WriteStream& output);
        ~CopyingWriter();
        CopyingWriter(const CopyingWriter&) = delete;
        CopyingWriter& operator=(const CopyingWriter&) = delete;
        void Copy(std::string_view bytes);
        // The element as it is now, under the namespaces in scope where it stands.
        void InPlace(const XmlNode* element);
        void Finish();

    private:
        struct State;
        std::unique_ptr<State> state_;
    };
};

}  // namespace Quvex::Office::Core
