#include "core/Xml/XmlDocument.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include <expat_config.h>
#include <expat.h>

#include "core/MemoryBlocks.hpp"
#include "core/OfficeExceptions.hpp"

namespace Quvex::Office::Core {

namespace {
struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
}  // namespace

// Bump allocation of characters; text never moves once stored, except that the newest string
// may grow in place (or be moved once into a roomier block).
class CharArena {
public:
    char* Alloc(std::size_t n, std::size_t reserve = 0) {
        if (n > left_) NewBlock(std::max(n, reserve));
        char* p = cur_;
        cur_ += n;
        left_ -= n;
        used_ += n;
        return p;
    }
    std::string_view Store(std::string_view s) {
        if (s.empty()) return {};
        char* p = Alloc(s.size());
        std::memcpy(p, s.data(), s.size());
        return {p, s.size()};
    }
    std::string_view Append(std::string_view v, const char* s, std::size_t n) {
        if (!v.empty() && v.data() + v.size() == cur_ && n <= left_) {
            std::memcpy(cur_, s, n);
            cur_ += n;
            left_ -= n;
            used_ += n;
            return std::string_view(v.data(), v.size() + n);
        }
        std::size_t total = v.size() + n;
        char* p = Alloc(total, 2 * total);
        std::memcpy(p, v.data(), v.size());
        std::memcpy(p + v.size(), s, n);
        return std::string_view(p, total);
    }
    std::size_t Used() const noexcept { return used_; }

private:
    void NewBlock(std::size_t atLeast) {
        std::size_t size = std::max(atLeast, next_);
        next_ = std::min<std::size_t>(next_ * 2, HugePageBytes);
        blocks_.emplace_back(static_cast<char*>(AllocateBlock(size)));
        cur_ = blocks_.back().get();
        left_ = size;
    }
    std::vector<std::unique_ptr<char[], FreeBlock>> blocks_;
    char* cur_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_ = 4096;
    std::size_t used_ = 0;
};

// Typed bump allocation for attribute and declaration arrays (plain aggregates).
template <typename T>
class ArrayArena {
    static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>);

public:
    T* Alloc(std::size_t n) {
        if (n > left_) {
            std::size_t count = std::max(n, next_);
            next_ = std::min<std::size_t>(next_ * 2, HugePageBytes / sizeof(T));
            std::size_t bytes = count * sizeof(T);
            void* mem = AllocateBlock(bytes);
            blocks_.emplace_back(mem);
            cur_ = static_cast<T*>(mem);
            left_ = bytes / sizeof(T);
        }
        T* p = cur_;
        std::uninitialized_default_construct_n(p, n);
        cur_ += n;
        left_ -= n;
        return p;
    }

private:
    std::vector<std::unique_ptr<void, FreeBlock>> blocks_;
    T* cur_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_ = 16;
};

struct XmlDocument::Impl {
    // Nodes are carved from chunks that grow to 2 MiB; the large ones ask for transparent huge
    // pages, since a big part is mostly page faults otherwise. Addresses stay stable.
    struct Chunk {
        XmlNode* nodes;
        std::size_t capacity;
        std::size_t used;
    };
    static_assert(std::is_trivially_destructible_v<XmlNode>);
    static_assert(sizeof(XmlNode) <= 64);
    std::vector<Chunk> chunks;
    CharArena text;
    ArrayArena<XmlAttribute> attributes;
    ArrayArena<XmlNamespaceDeclaration> declarations;
    ArrayArena<XmlNode::Declared> declared;
    std::unordered_set<std::string, Hash, std::equal_to<>> interned;
    // Keyed by "uri\x01local\x01prefix" views of interned strings.
    std::unordered_map<std::string, XmlName, Hash, std::equal_to<>> names;
    XmlNode* document = nullptr;
    int standalone = -1;

    ~Impl() {
        for (auto& c : chunks) std::free(c.nodes);
    }

    void Grow() {
        std::size_t capacity = chunks.empty() ? 64 : std::min(chunks.back().capacity * 2, HugePageBytes / sizeof(XmlNode));
        std::size_t bytes = capacity * sizeof(XmlNode);
        void* mem = AllocateBlock(bytes);
        chunks.push_back({static_cast<XmlNode*>(mem), capacity, 0});
    }

    XmlNode* New(XmlNodeKind kind) {
        if (chunks.empty() || chunks.back().used == chunks.back().capacity) Grow();
        Chunk& c = chunks.back();
        XmlNode* n = new (&c.nodes[c.used]) XmlNode();
        ++c.used;
        n->Kind = kind;
        if (kind == XmlNodeKind::Element) n->attributes_ = nullptr;
        return n;
    }
    XmlSpan<XmlAttribute> Attributes(std::size_t n) {
        return {n ? attributes.Alloc(n) : nullptr, static_cast<std::uint32_t>(n)};
    }
    // Gives the element its declarations (after its name is set).
    void Declare(XmlNode* e, const XmlNamespaceDeclaration* from, std::size_t n) {
        if (n == 0) return;
        XmlNamespaceDeclaration* d = declarations.Alloc(n);
        std::copy(from, from + n, d);
        XmlNode::Declared* slot = declared.Alloc(1);
        *slot = {e->Name(), {d, static_cast<std::uint32_t>(n)}};
        e->name_ = slot;
        e->declared_ = true;
    }
};

// ---- node helpers ----

const XmlName XmlNode::kNoName{};

const std::string_view* XmlNode::Attribute(std::string_view namespaceUri, std::string_view localName) const noexcept {
    for (const auto& a : Attributes())
        if (a.Name->LocalName == localName && a.Name->NamespaceUri == namespaceUri) return &a.Value;
    return nullptr;
}

XmlNode* XmlNode::FirstChildElement() const noexcept {
    for (XmlNode* c = FirstChild; c; c = c->NextSibling)
        if (c->Kind == XmlNodeKind::Element) return c;
    return nullptr;
}

XmlNode* XmlNode::NextSiblingElement() const noexcept {
    for (XmlNode* c = NextSibling; c; c = c->NextSibling)
        if (c->Kind == XmlNodeKind::Element) return c;
    return nullptr;
}

bool XmlNode::IsAttached() const noexcept {
    const XmlNode* n = this;
    while (n->Parent) n = n->Parent;
    return n->Kind == XmlNodeKind::Document;
}

bool XmlNode::HasAncestor(std::string_view namespaceUri, std::string_view localName) const noexcept {
    for (const XmlNode* p = Parent; p; p = p->Parent)
        if (p->Is(namespaceUri, localName)) return true;
    return false;
}

std::string XmlNode::TextContent() const {
    if (Kind == XmlNodeKind::Text) return std::string(Value());
    std::string out;
    for (const XmlNode* n = FirstChild ? NextInOrder(this) : nullptr; n; n = n->NextInOrder(this))
        if (n->Kind == XmlNodeKind::Text) out += n->Value();
    return out;
}

XmlNode* XmlNode::NextInOrder(const XmlNode* scope) const noexcept {
    if (FirstChild) return FirstChild;
    return NextSkippingChildren(scope);
}

XmlNode* XmlNode::NextSkippingChildren(const XmlNode* scope) const noexcept {
    const XmlNode* n = this;
    while (n && n != scope) {
        if (n->NextSibling) return n->NextSibling;
        n = n->Parent;
    }
    return nullptr;
}

XmlElementRange::XmlElementRange(const XmlNode* scope) : first_(nullptr), scope_(scope) {
    XmlNode* n = scope ? scope->FirstChild : nullptr;
    while (n && n->Kind != XmlNodeKind::Element) n = n->NextInOrder(scope);
    first_ = n;
}

XmlElementRange::Iterator& XmlElementRange::Iterator::operator++() noexcept {
    do {
        node_ = node_->NextInOrder(scope_);
    } while (node_ && node_->Kind != XmlNodeKind::Element);
    return *this;
}

// ---- document ----

XmlDocument::XmlDocument() : impl_(std::make_unique<Impl>()) { impl_->document = impl_->New(XmlNodeKind::Document); }
XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;

XmlNode* XmlDocument::DocumentNode() const noexcept { return impl_->document; }

bool XmlDocument::Replay(XmlContentHandler& handler) const {
    const XmlNode* top = impl_->document;
    const XmlNode* n = top->FirstChild;
    while (n) {
        if (n->Kind == XmlNodeKind::Text) {
            handler.Text(n->Value().data(), n->Value().size());
        } else if (n->Kind == XmlNodeKind::Element) {
            XmlSpan<XmlAttribute> a = n->Attributes();
            if (!handler.StartElement(*n->Name(), {a.Data, a.Size})) return false;
            if (n->FirstChild) {
                n = n->FirstChild;
                continue;
            }
            handler.EndElement();
        }
        // Up past the finished elements to the next sibling.
        while (n != top && !n->NextSibling) {
            n = n->Parent;
            if (n != top) handler.EndElement();
        }
        if (n == top) break;
        n = n->NextSibling;
    }
    return true;
}
XmlNode* XmlDocument::Root() const noexcept { return impl_->document->FirstChildElement(); }
int XmlDocument::Standalone() const noexcept { return impl_->standalone; }
std::size_t XmlDocument::StoredBytes() const noexcept { return impl_->text.Used(); }

std::string_view XmlDocument::Intern(std::string_view text) {
    auto it = impl_->interned.find(text);
    if (it == impl_->interned.end()) it = impl_->interned.emplace(text).first;
    return *it;
}

const XmlName* XmlDocument::InternName(std::string_view namespaceUri, std::string_view localName,
                                       std::string_view prefix) {
    std::string key;
    key.reserve(namespaceUri.size() + localName.size() + prefix.size() + 2);
    key.append(namespaceUri).append(1, '\x01').append(localName).append(1, '\x01').append(prefix);
    auto it = impl_->names.find(key);
    if (it == impl_->names.end())
        it = impl_->names.emplace(std::move(key), XmlName{Intern(namespaceUri), Intern(localName), Intern(prefix)})
                 .first;
    return &it->second;
}

void XmlDocument::SetValue(XmlNode* node, std::string_view value) {
    if (value.size() > UINT32_MAX) throw XmlParseException("a text node exceeds 4 GiB");
    node->value_ = value.data();
    node->size_ = static_cast<std::uint32_t>(value.size());
}

XmlNode* XmlDocument::CreateElement(std::string_view namespaceUri, std::string_view localName,
                                    std::string_view prefix) {
    XmlNode* n = impl_->New(XmlNodeKind::Element);
    n->name_ = InternName(namespaceUri, localName, prefix);
    return n;
}

XmlNode* XmlDocument::CreateText(std::string_view text) {
    XmlNode* n = impl_->New(XmlNodeKind::Text);
    SetValue(n, impl_->text.Store(text));
    return n;
}

XmlNode* XmlDocument::DeepCopy(const XmlNode* node) {
    auto copyOne = [&](const XmlNode* src) {
        // Same document: interned names and stored text are shared, never written through.
        XmlNode* n = impl_->New(src->Kind);
        // Declarations are never changed once given, so the copy shares them.
        n->name_ = src->name_;
        n->declared_ = src->declared_;
        n->size_ = src->size_;
        if (src->Kind == XmlNodeKind::Element) {
            XmlSpan<XmlAttribute> from = src->Attributes();
            XmlSpan<XmlAttribute> to = impl_->Attributes(from.size());
            std::copy(from.begin(), from.end(), to.begin());
            n->attributes_ = to.Data;
        } else {
            n->value_ = src->value_;
        }
        return n;
    };
    XmlNode* top = copyOne(node);
    // Walk the source in order, keeping the copy of the current source parent.
    XmlNode* parentCopy = top;
    const XmlNode* src = node->FirstChild;
    while (src) {
        XmlNode* c = copyOne(src);
        AppendChild(parentCopy, c);
        if (src->FirstChild) {
            parentCopy = c;
            src = src->FirstChild;
            continue;
        }
        while (src != node && !src->NextSibling) {
            src = src->Parent;
            parentCopy = parentCopy->Parent;
        }
        if (src == node) break;
        src = src->NextSibling;
        if (src->Parent == node) parentCopy = top;
    }
    return top;
}

void XmlDocument::AppendChild(XmlNode* parent, XmlNode* child) { InsertBefore(parent, child, nullptr); }

void XmlDocument::InsertBefore(XmlNode* parent, XmlNode* child, XmlNode* reference) {
    Detach(child);
    child->Parent = parent;
    if (!reference) {
        child->PreviousSibling = parent->LastChild;
        if (parent->LastChild)
            parent->LastChild->NextSibling = child;
        else
            parent->FirstChild = child;
        parent->LastChild = child;
        return;
    }
    child->NextSibling = reference;
    child->PreviousSibling = reference->PreviousSibling;
    if (reference->PreviousSibling)
        reference->PreviousSibling->NextSibling = child;
    else
        parent->FirstChild = child;
    reference->PreviousSibling = child;
}

void XmlDocument::Detach(XmlNode* node) {
    XmlNode* p = node->Parent;
    if (!p) return;
    if (node->PreviousSibling)
        node->PreviousSibling->NextSibling = node->NextSibling;
    else
        p->FirstChild = node->NextSibling;
    if (node->NextSibling)
        node->NextSibling->PreviousSibling = node->PreviousSibling;
    else
        p->LastChild = node->PreviousSibling;
    node->Parent = node->PreviousSibling = node->NextSibling = nullptr;
}

void XmlDocument::Remove(XmlNode* node) {
    Detach(node);
    for (XmlNode* n = node; n; n = n->NextInOrder(node)) n->Removed = true;
}

void XmlDocument::SetTextContent(XmlNode* element, std::string_view text) {
    while (element->FirstChild) Remove(element->FirstChild);
    if (!text.empty()) AppendChild(element, CreateText(text));
}

void XmlDocument::SetAttribute(XmlNode* element, std::string_view namespaceUri, std::string_view localName,
                               std::string_view prefix, std::string_view value) {
    std::string_view stored = impl_->text.Store(value);
    XmlSpan<XmlAttribute> old = element->Attributes();
    for (auto& a : old) {
        if (a.Name->LocalName == localName && a.Name->NamespaceUri == namespaceUri) {
            a.Value = stored;
            return;
        }
    }
    // The old array stays in the arena; attributes are added rarely.
    XmlSpan<XmlAttribute> grown = impl_->Attributes(old.size() + 1);
    std::copy(old.begin(), old.end(), grown.begin());
    grown[old.size()] = {InternName(namespaceUri, localName, prefix), stored};
    element->attributes_ = grown.Data;
    element->size_ = grown.Size;
}

std::optional<std::string_view> XmlDocument::LookupPrefix(const XmlNode* element, std::string_view namespaceUri) {
    if (namespaceUri == XmlNamespace) return std::string_view("xml");
    // A prefix counts only if no nearer declaration rebinds it.
    std::vector<std::string_view> shadowed;
    for (const XmlNode* n = element; n && n->Kind == XmlNodeKind::Element; n = n->Parent) {
        for (const auto& d : n->NamespaceDeclarations()) {
            bool hidden = false;
            for (auto s : shadowed) hidden |= s == d.Prefix;
            if (hidden) continue;
            if (d.Uri == namespaceUri) return d.Prefix;
            shadowed.push_back(d.Prefix);
        }
    }
    return std::nullopt;
}

// ---- loading with expat ----

namespace {

// Expat's UTF-16 and single-byte decoders class U+0080..U+00FF by a Latin-1 table that takes
// U+00AA, U+00B5 and U+00BA as letters, where its UTF-8 decoder does not: such a part would load
// and then not read back once written as UTF-8. Names are held to the UTF-8 decoder's rule, which
// below U+00C0 admits only U+00B7 (as a name character); above, every decoder classes alike.
constexpr bool IsUtf8NameCharBelowC0(unsigned char second) { return second == 0xB7; }

bool NameReadsBackAsUtf8(std::string_view name) {
    for (std::size_t i = 0; i + 1 < name.size(); ++i)
        if (name[i] == '\xC2' && !IsUtf8NameCharBelowC0(static_cast<unsigned char>(name[i + 1]))) return false;
    return true;
}

}  // namespace

struct XmlLoader {
    XML_Parser parser = nullptr;
    XmlDocument doc;
    XmlDocument::Impl& impl;
    XmlNode* current;
    // Set when the content goes to a handler instead of into the tree.
    XmlContentHandler* handler = nullptr;
    bool handlerStopped = false;
    // Bytes of the text node the tree would be growing now (handler mode), for its size bound.
    std::uint64_t textRun = 0;
    std::vector<XmlNamespaceDeclaration> pending;
    std::vector<XmlAttribute> handlerAttributes;
    std::exception_ptr failure;
    std::string stopReason;
    std::uint64_t maxExpansion;
    std::uint64_t expanded = 0;
    // Internal entities and the references in their values, for the nesting check.
    std::unordered_map<std::string, std::vector<std::string>> entityRefs;
    std::unordered_map<std::string, int> entityDepth;

    explicit XmlLoader(std::uint64_t maxExp) : impl(*doc.impl_), current(doc.impl_->document), maxExpansion(maxExp) {}

    static constexpr char kSep = '\x01';
    static constexpr int kMaxEntityDepth = 64;

    void Stop(std::string reason) {
        if (stopReason.empty()) stopReason = std::move(reason);
        XML_StopParser(parser, XML_FALSE);
    }
    bool Halted() const noexcept { return failure || !stopReason.empty() || handlerStopped; }
    void Catch() {
        failure = std::current_exception();
        XML_StopParser(parser, XML_FALSE);
    }
    // The one bound of the tree's nodes, kept in handler mode too so both fail alike.
    static void CheckNodeSize(std::uint64_t size) {
        if (size > UINT32_MAX) throw XmlParseException("a text node exceeds 4 GiB");
    }
    // False (and the load stopped) when the name would not read back as UTF-8.
    bool CheckName(std::string_view name) {
        if (NameReadsBackAsUtf8(name)) return true;
        Stop(XML_ErrorString(XML_ERROR_INVALID_TOKEN));
        return false;
    }

    // Expat hands names as "uri\x01local\x01prefix"; each distinct one is split (and checked) once.
    // A part repeats a handful of names, so a small direct-mapped cache in front of the map answers
    // most lookups by their length and last bytes (the URI in front is shared).
    std::unordered_map<std::string, const XmlName*, Hash, std::equal_to<>> names;
    struct CacheSlot {
        std::string key;
        const XmlName* name = nullptr;
    };
    static constexpr std::size_t kCacheSlots = 64;
    std::array<CacheSlot, kCacheSlots> recent;

    static std::size_t SlotOf(std::string_view key) noexcept {
        std::uint64_t tail = 0;
        std::size_t n = std::min<std::size_t>(key.size(), 8);
        std::memcpy(&tail, key.data() + key.size() - n, n);
        return static_cast<std::size_t>(((tail ^ key.size()) * 0x9E3779B97F4A7C15ull) >> 58);
    }

    const XmlName* SplitName(const char* name) {
        std::string_view key(name);
        CacheSlot& slot = recent[SlotOf(key)];
        if (slot.name && slot.key == key) return slot.name;
        const XmlName* n = LookupName(key);
        if (n) {
            slot.key.assign(key);
            slot.name = n;
        }
        return n;
    }

    const XmlName* LookupName(std::string_view key) {
        auto it = names.find(key);
        if (it != names.end()) return it->second;
        std::string_view uri, local = key, prefix;
        auto a = key.find(kSep);
        if (a != std::string_view::npos) {
            uri = key.substr(0, a);
            local = key.substr(a + 1);
            auto b = local.find(kSep);
            if (b != std::string_view::npos) {
                prefix = local.substr(b + 1);
                local = local.substr(0, b);
            }
        }
        if (!CheckName(local) || !CheckName(prefix)) return nullptr;
        const XmlName* n = doc.InternName(uri, local, prefix);
        names.emplace(std::string(key), n);
        return n;
    }

    // Attribute values repeat (xml:space="preserve" on every run's text): a value equal to the
    // last one stored for its name shares it. Stored text is never written through.
    struct LastValue {
        const XmlName* name = nullptr;
        std::string_view value;
    };
    std::array<LastValue, 16> lastValues{};

    std::string_view StoreValue(const XmlName* name, const char* value) {
        std::string_view v(value);
        LastValue& last = lastValues[(reinterpret_cast<std::uintptr_t>(name) >> 4) % lastValues.size()];
        if (last.name == name && last.value == v) return last.value;
        std::string_view stored = impl.text.Store(v);
        last = {name, stored};
        return stored;
    }

    // Whether the current event comes out of a (non-predefined) entity reference.
    bool FromEntity() const {
        // Content comes out of an entity only when the document declared one with a value.
        if (entityRefs.empty()) return false;
        int offset = 0, size = 0;
        const char* ctx = XML_GetInputContext(parser, &offset, &size);
        int count = XML_GetCurrentByteCount(parser);
        if (!ctx || offset < 0 || count < 3 || offset + count > size) return false;
        std::string_view raw(ctx + offset, static_cast<std::size_t>(count));
        if (raw[0] != '&' || raw[1] == '#') return false;
        return raw != "&amp;" && raw != "&lt;" && raw != "&gt;" && raw != "&quot;" && raw != "&apos;";
    }

    bool CountExpansion(std::uint64_t n) {
        expanded += n;
        if (expanded > maxExpansion) {
            Stop("entity expansion exceeds " + std::to_string(maxExpansion) + " characters");
            return false;
        }
        return true;
    }

    static void OnStart(void* ud, const XML_Char* name, const XML_Char** atts) {
        auto* L = static_cast<XmlLoader*>(ud);
        if (L->Halted()) return;
        try {
            const XmlName* elementName = L->SplitName(name);
            if (!elementName) return;
            std::uint64_t attrBytes = 0;
            int count = 0;
            while (atts[count]) count += 2;
            XmlNode* e = nullptr;
            if (L->handler) {
                // One array reused for every element: as large as the element with most attributes.
                L->handlerAttributes.clear();
                for (int i = 0; i < count; i += 2) {
                    const XmlName* attributeName = L->SplitName(atts[i]);
                    if (!attributeName) return;
                    std::string_view value(atts[i + 1]);
                    attrBytes += value.size();
                    L->handlerAttributes.push_back({attributeName, value});
                }
                L->pending.clear();
                L->textRun = 0;
            } else {
                e = L->impl.New(XmlNodeKind::Element);
                e->name_ = elementName;
                if (count) {
                    XmlSpan<XmlAttribute> attributes = L->impl.Attributes(static_cast<std::size_t>(count / 2));
                    for (int i = 0; i < count; i += 2) {
                        XmlAttribute& a = attributes[static_cast<std::size_t>(i / 2)];
                        a.Name = L->SplitName(atts[i]);
                        if (!a.Name) return;
                        a.Value = L->StoreValue(a.Name, atts[i + 1]);
                        attrBytes += a.Value.size();
                    }
                    e->attributes_ = attributes.Data;
                    e->size_ = attributes.Size;
                }
                if (!L->pending.empty()) {
                    L->impl.Declare(e, L->pending.data(), L->pending.size());
                    L->pending.clear();
                }
                XmlDocument::AppendChild(L->current, e);
                L->current = e;
            }
            auto raw = static_cast<std::uint64_t>(XML_GetCurrentByteCount(L->parser));
            bool within = true;
            if (L->FromEntity())
                within = L->CountExpansion(attrBytes + std::string_view(name).size() + 1);
            else if (attrBytes > raw)
                within = L->CountExpansion(attrBytes - raw);
            if (within && L->handler &&
                !L->handler->StartElement(*elementName, {L->handlerAttributes.data(),
                                                         static_cast<std::uint32_t>(L->handlerAttributes.size())})) {
                L->handlerStopped = true;
                XML_StopParser(L->parser, XML_FALSE);
            }
        } catch (...) {
            L->Catch();
        }
    }
    static void OnEnd(void* ud, const XML_Char*) {
        auto* L = static_cast<XmlLoader*>(ud);
        if (L->handler) {
            if (L->Halted()) return;
            L->textRun = 0;
            L->handler->EndElement();
            return;
        }
        if (L->current->Parent) L->current = L->current->Parent;
    }
    static void OnText(void* ud, const XML_Char* s, int len) {
        auto* L = static_cast<XmlLoader*>(ud);
        if (L->Halted()) return;
        try {
            if (L->FromEntity() && !L->CountExpansion(static_cast<std::uint64_t>(len)))
                return;
            auto n = static_cast<std::size_t>(len);
            if (L->handler) {
                L->textRun += n;
                CheckNodeSize(L->textRun);
                L->handler->Text(s, n);
                return;
            }
            XmlNode* last = L->current->LastChild;
            if (last && last->Kind == XmlNodeKind::Text) {
                XmlDocument::SetValue(last, L->impl.text.Append(last->Value(), s, n));
            } else {
                XmlNode* t = L->impl.New(XmlNodeKind::Text);
                XmlDocument::SetValue(t, L->impl.text.Store(std::string_view(s, n)));
                XmlDocument::AppendChild(L->current, t);
            }
        } catch (...) {
            L->Catch();
        }
    }
    static void OnComment(void* ud, const XML_Char* data) {
        auto* L = static_cast<XmlLoader*>(ud);
        if (L->Halted()) return;
        try {
            if (L->handler) {
                L->textRun = 0;
                CheckNodeSize(std::strlen(data));
                return;
            }
            XmlNode* c = L->impl.New(XmlNodeKind::Comment);
            XmlDocument::SetValue(c, L->impl.text.Store(data));
            XmlDocument::AppendChild(L->current, c);
        } catch (...) {
            L->Catch();
        }
    }
    static void OnPi(void* ud, const XML_Char* target, const XML_Char* data) {
        auto* L = static_cast<XmlLoader*>(ud);
        if (L->Halted()) return;
        try {
            if (!L->CheckName(target)) return;
            const XmlName* name = L->doc.InternName({}, target, {});
            if (L->handler) {
                L->textRun = 0;
                CheckNodeSize(data ? std::strlen(data) : 0);
                return;
            }
            XmlNode* c = L->impl.New(XmlNodeKind::ProcessingInstruction);
            c->name_ = name;
            XmlDocument::SetValue(c, L->impl.text.Store(data ? data : ""));
            XmlDocument::AppendChild(L->current, c);
        } catch (...) {
            L->Catch();
        }
    }
    static void OnNsStart(void* ud, const XML_Char* prefix, const XML_Char* uri) {
        auto* L = static_cast<XmlLoader*>(ud);
        if (L->Halted()) return;
        try {
            if (prefix && !L->CheckName(prefix)) return;
            L->pending.push_back({L->doc.Intern(prefix ? prefix : ""), L->doc.Intern(uri ? uri : "")});
        } catch (...) {
            L->Catch();
        }
    }
    static void OnXmlDecl(void* ud, const XML_Char*, const XML_Char*, int standalone) {
        static_cast<XmlLoader*>(ud)->impl.standalone = standalone;
    }
    static int OnExternalEntity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        return XML_STATUS_ERROR;  // never fetched
    }
    static void OnSkippedEntity(void* ud, const XML_Char* name, int) {
        static_cast<XmlLoader*>(ud)->Stop(std::string("reference to undeclared entity '") + name + "'");
    }

    // Depth of an entity's reference chain, iteratively; a cycle counts as too deep.
    int Depth(const std::string& root) {
        struct Frame {
            const std::string* name;
            std::size_t next;
            int best;
        };
        std::vector<Frame> stack;
        std::unordered_set<std::string_view> onStack;
        auto push = [&](const std::string& n) {
            stack.push_back({&n, 0, 0});
            onStack.insert(n);
        };
        push(root);
        while (!stack.empty()) {
            if (static_cast<int>(stack.size()) > kMaxEntityDepth) return kMaxEntityDepth + 1;
            Frame& f = stack.back();
            auto it = entityRefs.find(*f.name);
            const std::vector<std::string>* refs = it == entityRefs.end() ? nullptr : &it->second;
            if (refs && f.next < refs->size()) {
                const std::string& child = (*refs)[f.next++];
                auto known = entityDepth.find(child);
                if (known != entityDepth.end()) {
                    f.best = std::max(f.best, known->second);
                    continue;
                }
                if (onStack.count(child)) return kMaxEntityDepth + 1;
                if (entityRefs.count(child)) push(child);
                continue;
            }
            int d = f.best + 1;
            entityDepth[*f.name] = d;
            onStack.erase(*f.name);
            stack.pop_back();
            if (!stack.empty()) stack.back().best = std::max(stack.back().best, d);
        }
        return entityDepth[root];
    }

    static void OnEntityDecl(void* ud, const XML_Char* name, int isParameter, const XML_Char* value, int valueLen,
                             const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* L = static_cast<XmlLoader*>(ud);
        try {
            if (isParameter || !value) return;
            std::vector<std::string> refs;
            std::string_view v(value, static_cast<std::size_t>(valueLen));
            for (std::size_t i = v.find('&'); i != std::string_view::npos; i = v.find('&', i + 1)) {
                if (i + 1 < v.size() && v[i + 1] == '#') continue;
                auto semi = v.find(';', i);
                if (semi == std::string_view::npos) break;
                refs.emplace_back(v.substr(i + 1, semi - i - 1));
            }
            L->entityRefs[name] = std::move(refs);
            L->entityDepth.clear();
            if (L->Depth(name) > kMaxEntityDepth) L->Stop("entity references nest too deeply");
        } catch (...) {
            L->Catch();
        }
    }
    static void OnEndDoctype(void* ud) {
        auto* L = static_cast<XmlLoader*>(ud);
        try {
            L->entityDepth.clear();
            for (const auto& [name, refs] : L->entityRefs)
                if (L->Depth(name) > kMaxEntityDepth) return L->Stop("entity references nest too deeply");
        } catch (...) {
            L->Catch();
        }
    }

    void Setup() {
        parser = XML_ParserCreate_MM(nullptr, nullptr, "\x01");
        if (!parser) throw std::bad_alloc();
        // A handler is given no prefixes, which only writing needs: expat then spells out less
        // per element. (A prefix in use was declared, and its declaration is checked.)
        if (!handler) XML_SetReturnNSTriplet(parser, 1);
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, OnStart, OnEnd);
        XML_SetCharacterDataHandler(parser, OnText);
        XML_SetCommentHandler(parser, OnComment);
        XML_SetProcessingInstructionHandler(parser, OnPi);
        XML_SetStartNamespaceDeclHandler(parser, OnNsStart);
        XML_SetXmlDeclHandler(parser, OnXmlDecl);
        XML_SetExternalEntityRefHandler(parser, OnExternalEntity);
        XML_SetSkippedEntityHandler(parser, OnSkippedEntity);
        XML_SetEntityDeclHandler(parser, OnEntityDecl);
        XML_SetEndDoctypeDeclHandler(parser, OnEndDoctype);
        XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
        // Our own count bounds expansion; expat's ratio guard stays as a backstop above it.
        XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, 32ull * 1024 * 1024);
    }
    ~XmlLoader() {
        if (parser) XML_ParserFree(parser);
    }

    [[noreturn]] void Fail() {
        if (failure) std::rethrow_exception(failure);
        std::string msg = stopReason.empty() ? XML_ErrorString(XML_GetErrorCode(parser)) : stopReason;
        msg += " (line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
               std::to_string(XML_GetCurrentColumnNumber(parser) + 1) + ")";
        throw XmlParseException(msg);
    }

    void Feed(const char* data, std::size_t n, bool final) {
        while (n > 0 || final) {
            int chunk = static_cast<int>(std::min<std::size_t>(n, 1 << 30));
            bool last = final && static_cast<std::size_t>(chunk) == n;
            if (XML_Parse(parser, data, chunk, last) != XML_STATUS_OK || Halted()) Fail();
            data += chunk;
            n -= static_cast<std::size_t>(chunk);
            if (last) break;
        }
    }

    // Reads the whole input; false when the handler stopped the read.
    bool Run(ReadStream& input) {
        // One small buffer, reused: the inflated text is parsed while it is still in the cache,
        // and a large buffer only costs fresh pages.
        constexpr int chunk = 64 << 10;
        for (;;) {
            void* buf = XML_GetBuffer(parser, chunk);
            if (!buf) throw std::bad_alloc();
            std::size_t n = input.Read(static_cast<char*>(buf), static_cast<std::size_t>(chunk));
            if (XML_ParseBuffer(parser, static_cast<int>(n), n == 0) != XML_STATUS_OK || Halted()) {
                if (!failure && stopReason.empty() && handlerStopped) return false;
                Fail();
            }
            if (n == 0) return true;
        }
    }
};

XmlDocument XmlDocument::Load(ReadStream& input, std::uint64_t maxEntityExpansion) {
    XmlLoader L(maxEntityExpansion);
    L.Setup();
    L.Run(input);
    return std::move(L.doc);
}

bool XmlDocument::Stream(ReadStream& input, XmlContentHandler& handler, std::uint64_t maxEntityExpansion) {
    XmlLoader L(maxEntityExpansion);
    L.handler = &handler;
    L.Setup();
    return L.Run(input);
}

XmlDocument XmlDocument::Parse(std::string_view text, std::uint64_t maxEntityExpansion) {
    XmlLoader L(maxEntityExpansion);
    L.Setup();
    L.Feed(text.data(), text.size(), true);
    return std::move(L.doc);
}

}  // namespace Quvex::Office::Core
