#pragma once

#include <array>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Io/Streams.hpp"

namespace Quvex::Office::Core {

enum class XmlNodeKind : std::uint8_t { Document, Element, Text, Comment, ProcessingInstruction };

// A qualified name, interned once per document; nodes and attributes point at it.
struct XmlName {
    std::string_view NamespaceUri;
    std::string_view LocalName;
    std::string_view Prefix;
    // What a reader found the name to be, kept on it (names are interned, one per document) so
    // that each asks once per name: one byte per kind of reader, 0 while unset.
    mutable std::array<std::uint8_t, 2> Tags{};
};

struct XmlAttribute {
    const XmlName* Name;
    std::string_view Value;  // document-owned
    std::string_view NamespaceUri() const noexcept { return Name->NamespaceUri; }
    std::string_view LocalName() const noexcept { return Name->LocalName; }
    std::string_view Prefix() const noexcept { return Name->Prefix; }
};

struct XmlNamespaceDeclaration {
    std::string_view Prefix;  // "" for the default namespace
    std::string_view Uri;
};

// A view of an array owned by the document.
template <typename T>
class XmlSpan {
public:
    T* Data = nullptr;
    std::uint32_t Size = 0;
    T* begin() const noexcept { return Data; }
    T* end() const noexcept { return Data + Size; }
    std::size_t size() const noexcept { return Size; }
    bool empty() const noexcept { return Size == 0; }
    T& operator[](std::size_t i) const noexcept { return Data[i]; }
};

// A node of the tree. Nodes live in the document's arena until the document goes: a node taken
// out of the tree stays valid (detached). Every walk is iterative, so depth costs no stack.
class XmlNode {
public:
    XmlNodeKind Kind = XmlNodeKind::Element;
    bool Removed = false;  // set on every node of a subtree taken out with XmlDocument::Remove

private:
    // Whether name_ holds a Declared (an element with namespace declarations, which are rare).
    bool declared_ = false;
    // What changed since the load: the element itself (its children or attributes), or something
    // below it. A save copies the source bytes of what did not.
    std::uint8_t changes_ = 0;
    // Kept small: a big part has millions of nodes. The size counts attributes of an element and
    // bytes of the value otherwise.
    std::uint32_t size_ = 0;

public:
    XmlNode* Parent = nullptr;
    XmlNode* FirstChild = nullptr;
    XmlNode* LastChild = nullptr;
    XmlNode* PreviousSibling = nullptr;
    XmlNode* NextSibling = nullptr;

    std::string_view NamespaceUri() const noexcept { return Name()->NamespaceUri; }  // elements
    // Elements; the target of a processing instruction.
    std::string_view LocalName() const noexcept { return Name()->LocalName; }
    std::string_view Prefix() const noexcept { return Name()->Prefix; }  // elements
    // Text, comment and processing-instruction data (document-owned).
    std::string_view Value() const noexcept {
        return Kind == XmlNodeKind::Element ? std::string_view() : std::string_view(value_, size_);
    }
    XmlSpan<XmlAttribute> Attributes() const noexcept {
        return Kind == XmlNodeKind::Element ? XmlSpan<XmlAttribute>{attributes_, size_} : XmlSpan<XmlAttribute>{};
    }
    // As written on this element.
    XmlSpan<XmlNamespaceDeclaration> NamespaceDeclarations() const noexcept {
        return declared_ ? static_cast<const Declared*>(name_)->Declarations : XmlSpan<XmlNamespaceDeclaration>{};
    }

    bool IsElement() const noexcept { return Kind == XmlNodeKind::Element; }
    bool Is(std::string_view namespaceUri, std::string_view localName) const noexcept {
        return Kind == XmlNodeKind::Element && Name()->LocalName == localName && Name()->NamespaceUri == namespaceUri;
    }
    // The value of the attribute, or nullptr; "" as namespace means no namespace.
    const std::string_view* Attribute(std::string_view namespaceUri, std::string_view localName) const noexcept;
    XmlNode* FirstChildElement() const noexcept;
    XmlNode* NextSiblingElement() const noexcept;
    bool HasChildElements() const noexcept { return FirstChildElement() != nullptr; }
    // True while the node is connected to its document node.
    bool IsAttached() const noexcept;
    // Whether some ancestor is the element (namespace, local name).
    bool HasAncestor(std::string_view namespaceUri, std::string_view localName) const noexcept;
    // Concatenated text of every text node below (or of this node when it is one).
    std::string TextContent() const;

    // The element's interned name (of no element: an empty one).
    const XmlName& InternedName() const noexcept { return *Name(); }
    // Pre-order walk within the subtree of `scope` (exclusive): the node after this one, or nullptr.
    XmlNode* NextInOrder(const XmlNode* scope) const noexcept;
    // Like NextInOrder but passes over this node's descendants.
    XmlNode* NextSkippingChildren(const XmlNode* scope) const noexcept;

private:
    friend class XmlDocument;
    friend struct XmlLoader;
    static const XmlName kNoName;
    struct Declared {
        const XmlName* Name;
        XmlSpan<XmlNamespaceDeclaration> Declarations;
    };
    const XmlName* Name() const noexcept {
        return declared_ ? static_cast<const Declared*>(name_)->Name : static_cast<const XmlName*>(name_);
    }
    static constexpr std::uint8_t kChanged = 1, kChangedBelow = 2, kGavePieces = 4;
    static constexpr unsigned kLengthBits = 24;
    static constexpr std::uint64_t kLongElement = (std::uint64_t{1} << kLengthBits) - 1;
    // Kept small: a big part has millions of nodes.
    const void* name_ = &kNoName;
    union {
        const char* value_ = nullptr;
        XmlAttribute* attributes_;
    };
    // A loaded element's place in the source: offset << kLengthBits | length (kLongElement: too
    // long to say); 0 for none.
    std::uint64_t source_ = 0;

public:
    // Whether a container of a part read in pieces handed its content over (then it is written
    // with an end tag, as it stood, even when nothing of it stayed).
    bool GavePieces() const noexcept { return changes_ & kGavePieces; }
    // Whether the element or something below it changed since the load.
    bool Changed() const noexcept { return changes_ & kChanged; }
    bool ChangedBelow() const noexcept { return changes_ & kChangedBelow; }
    // The element's bytes in the source it was loaded from, when known.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> SourceRange() const noexcept {
        std::uint64_t length = source_ & kLongElement;
        if (length == 0 || length == kLongElement) return std::nullopt;
        std::uint64_t begin = source_ >> kLengthBits;
        return std::pair{begin, begin + length};
    }
    // Where a loaded element begins in its source, even when it is too long for SourceRange.
    std::optional<std::uint64_t> SourceStart() const noexcept {
        if (source_ == 0) return std::nullopt;
        return source_ >> kLengthBits;
    }
};

// Every walk steps through these: defined here so that they are inlined.
inline XmlNode* XmlNode::FirstChildElement() const noexcept {
    for (XmlNode* c = FirstChild; c; c = c->NextSibling)
        if (c->Kind == XmlNodeKind::Element) return c;
    return nullptr;
}

inline XmlNode* XmlNode::NextSiblingElement() const noexcept {
    for (XmlNode* c = NextSibling; c; c = c->NextSibling)
        if (c->Kind == XmlNodeKind::Element) return c;
    return nullptr;
}

inline XmlNode* XmlNode::NextSkippingChildren(const XmlNode* scope) const noexcept {
    const XmlNode* n = this;
    while (n && n != scope) {
        if (n->NextSibling) return n->NextSibling;
        n = n->Parent;
    }
    return nullptr;
}

inline XmlNode* XmlNode::NextInOrder(const XmlNode* scope) const noexcept {
    if (FirstChild) return FirstChild;
    return NextSkippingChildren(scope);
}

// The nodes of `scope`'s subtree (scope excluded) in document order, elements only.
class XmlElementRange {
public:
    class Iterator {
    public:
        Iterator(XmlNode* node, const XmlNode* scope) : node_(node), scope_(scope) {}
        XmlNode* operator*() const noexcept { return node_; }
        Iterator& operator++() noexcept;
        bool operator==(const Iterator& other) const noexcept { return node_ == other.node_; }

    private:
        XmlNode* node_;
        const XmlNode* scope_;
    };
    explicit XmlElementRange(const XmlNode* scope);
    Iterator begin() const noexcept { return {first_, scope_}; }
    Iterator end() const noexcept { return {nullptr, scope_}; }

private:
    XmlNode* first_;
    const XmlNode* scope_;
};
inline XmlElementRange DescendantElements(const XmlNode* scope) { return XmlElementRange(scope); }

// Takes a part's content as it is read, for a reader that needs no tree. Names are interned by the
// loader; read from a stream they carry no prefix. Comments and processing instructions are not
// passed on.
class XmlContentHandler {
public:
    virtual ~XmlContentHandler() = default;
    // False stops the read at once. The attributes (namespace declarations excluded) and their
    // values are valid only during the call.
    virtual bool StartElement(const XmlName& name, XmlSpan<const XmlAttribute> attributes) = 0;
    virtual void EndElement() = 0;
    virtual void Text(const char* data, std::size_t size) = 0;
};

class XmlDocument;

// Takes a part as it is read in pieces: the document element and the containers below it stay,
// and each other node below a container is handed over with the nodes before it, then freed, so a
// large part is never held whole. The source's bytes come with each piece, so that what did not
// change can be copied.
class XmlChunkSink {
public:
    virtual ~XmlChunkSink() = default;
    // At the document element's start, which is a container: false ends the read there (nothing
    // else is called), for a part to be read whole instead. Not called when the source is not
    // UTF-8 or declares a document type.
    virtual bool Begin(XmlDocument& document, const XmlNode* root) = 0;
    // Whether a child of a container is a container too.
    virtual bool IsContainer(const XmlNode* element) = 0;
    // The nodes added below `container` since the last piece, from `first` to its last child (an
    // element that just ended: a piece, or what stayed of a container that ended), and the source
    // from the end of the last piece to the end of that element; `offset` is where `bytes` begin
    // in the source. They are freed when this returns.
    virtual void Piece(XmlDocument& document, XmlNode* container, XmlNode* first, std::string_view bytes,
                       std::uint64_t offset) = 0;
    // The rest of the source, after the last piece; the document then holds what stayed.
    virtual void End(XmlDocument& document, std::string_view bytes, std::uint64_t offset) = 0;
};

// A loaded (or built) XML document. Load rules: white space kept, encoding from the BOM or the
// declaration, internal entities expanded within a bound, external entities and subsets refused
// (never fetched), exactly one root. Malformed input fails with XmlParseException; a failure of
// the input stream itself passes through unchanged.
class XmlDocument {
public:
    static constexpr std::uint64_t DefaultMaxEntityExpansion = 10'000'000;

    XmlDocument();
    ~XmlDocument();
    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    static XmlDocument Load(ReadStream& input, std::uint64_t maxEntityExpansion = DefaultMaxEntityExpansion);
    static XmlDocument Parse(std::string_view text, std::uint64_t maxEntityExpansion = DefaultMaxEntityExpansion);

    // Reads with the rules and failures of Load, handing the content to `handler` instead of
    // building a tree. False when the handler stopped the read (the rest of the input unread).
    static bool Stream(ReadStream& input, XmlContentHandler& handler,
                       std::uint64_t maxEntityExpansion = DefaultMaxEntityExpansion);

    // Reads with the rules and failures of Load, in pieces (XmlChunkSink). False when the sink's
    // Begin refused, or the source is not UTF-8 or declares a document type: then nothing was
    // handed over and the part is to be loaded whole.
    static bool LoadInPieces(ReadStream& input, XmlChunkSink& sink,
                             std::uint64_t maxEntityExpansion = DefaultMaxEntityExpansion);

    // Hands the tree's content to `handler` as Stream would have handed the source's (text in
    // one call per text node). False when the handler stopped.
    bool Replay(XmlContentHandler& handler) const;

    XmlNode* DocumentNode() const noexcept;
    XmlNode* Root() const noexcept;  // the document element, or nullptr
    // The standalone value of the source's XML declaration: -1 absent, 0 "no", 1 "yes".
    int Standalone() const noexcept;
    // The size of the source when a save may copy its bytes: UTF-8 with no entity of its own,
    // every element's place in it known.
    std::optional<std::uint64_t> CopyableSourceBytes() const noexcept;
    // Bytes of text, values and names stored so far: an upper bound on the text of the tree.
    std::size_t StoredBytes() const noexcept;

    std::string_view Intern(std::string_view text);
    const XmlName* InternName(std::string_view namespaceUri, std::string_view localName, std::string_view prefix);
    XmlNode* CreateElement(std::string_view namespaceUri, std::string_view localName, std::string_view prefix);
    XmlNode* CreateText(std::string_view text);
    // Copies the subtree (attributes and declarations too); the copy is detached.
    XmlNode* DeepCopy(const XmlNode* node);

    static void AppendChild(XmlNode* parent, XmlNode* child);
    // Inserts before `reference` (a child of parent), or appends when reference is nullptr.
    static void InsertBefore(XmlNode* parent, XmlNode* child, XmlNode* reference);
    static void Detach(XmlNode* node);
    // Detaches the node and marks it and its descendants Removed (cost: the subtree's size).
    static void Remove(XmlNode* node);
    // Notes that the element changed (every operation here notes what it changes), so that a save
    // that copies the source writes it anew.
    static void MarkChanged(XmlNode* element) noexcept;
    // Replaces every child of the element by one text node (none for an empty text).
    void SetTextContent(XmlNode* element, std::string_view text);
    void SetAttribute(XmlNode* element, std::string_view namespaceUri, std::string_view localName,
                      std::string_view prefix, std::string_view value);
    // The prefix bound to the namespace at the element (its own declarations first), if any.
    static std::optional<std::string_view> LookupPrefix(const XmlNode* element, std::string_view namespaceUri);

    static constexpr std::string_view XmlNamespace = "http://www.w3.org/XML/1998/namespace";

private:
    struct Impl;
    friend struct XmlLoader;
    static void SetValue(XmlNode* node, std::string_view value);
    // Links without noting a change: the load's own building.
    static void Link(XmlNode* parent, XmlNode* child, XmlNode* reference);
    // Links a node that is in no list last below `parent`: the load makes one per element and text.
    static void LinkLast(XmlNode* parent, XmlNode* child) noexcept {
        child->Parent = parent;
        child->PreviousSibling = parent->LastChild;
        if (parent->LastChild)
            parent->LastChild->NextSibling = child;
        else
            parent->FirstChild = child;
        parent->LastChild = child;
    }
    static void Unlink(XmlNode* node);
    std::unique_ptr<Impl> impl_;
};

}  // namespace Quvex::Office::Core
