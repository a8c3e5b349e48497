/*
 * Searches, edits, copies and replays an XML tree whose nodes are joined by plain pointers, while
 * the document owns their names and text. Moving a node goes through Unlink and Link, which only
 * set pointers; Detach and InsertBefore wrap them and record the edit with MarkChanged, so that a
 * save knows which elements no longer match the source. Text is stored in the document's arena and
 * names are interned, so nodes hold just views and addresses. LookupPrefix finds a prefix by
 * climbing from an element through its ancestors' declarations, with a shortcut for parts read in
 * pieces.
 */
#include "core/Xml/XmlDocument.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>

#include "core/OfficeExceptions.hpp"
#include "core/Xml/XmlDocumentImpl.hpp"

namespace Quvex::Office::Core {

// Nodes point here until they are given a name, so Name() can be followed on a text or document
// node too.
const XmlName XmlNode::kNoName{};

// Compares the texts and not the XmlName addresses, because the same name under another prefix is
// a different XmlName. The result points into the attribute array, which SetAttribute replaces
// when it adds an attribute.
const std::string_view* XmlNode::Attribute(std::string_view namespaceUri, std::string_view localName) const noexcept {
    for (const auto& a : Attributes())
        if (a.Name->LocalName == localName && a.Name->NamespaceUri == namespaceUri) return &a.Value;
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
    // Text in nested elements is joined in document order: x, then an element holding y, then z
    // gives xyz.
    for (const XmlNode* n = FirstChild ? NextInOrder(this) : nullptr; n; n = n->NextInOrder(this))
        if (n->Kind == XmlNodeKind::Text) out += n->Value();
    return out;
}

// Moves to the first element up front, so begin() never yields a text or comment; a null scope
// gives an empty range.
XmlElementRange::XmlElementRange(const XmlNode* scope) : first_(nullptr), scope_(scope) {
    XmlNode* n = scope ? scope->FirstChild : nullptr;
    while (n && n->Kind != XmlNodeKind::Element) n = n->NextInOrder(scope);
    first_ = n;
}

XmlElementRange::Iterator& XmlElementRange::Iterator::operator++() noexcept {
    do {
        // The step uses the current node's links, so detaching that node inside the loop cuts the
        // walk off from the rest of the scope.
        node_ = node_->NextInOrder(scope_);
    } while (node_ && node_->Kind != XmlNodeKind::Element);
    return *this;
}

// ---- document ----

XmlDocument::XmlDocument() : impl_(std::make_unique<Impl>()) { impl_->document = impl_->New(XmlNodeKind::Document); }
// Defaulted here, where Impl is a complete type, as unique_ptr needs that to delete it.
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
            // A stop returns at once, with no EndElement for the elements still open.
            if (!handler.StartElement(*n->Name(), {a.Data, a.Size})) return false;
            if (n->FirstChild) {
                n = n->FirstChild;
                continue;
            }
            // An element without children ends here, since the climb below ends only parents.
            handler.EndElement();
        }
        // Up past the finished elements to the next sibling.
        while (n != top && !n->NextSibling) {
            // For a holding b and d, with c inside b, the calls are start a, b, c, end c, b, start
            // d, end d, a. The document node had no start, so it gets no end.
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
std::optional<std::uint64_t> XmlDocument::CopyableSourceBytes() const noexcept {
    if (!impl_->copyable) return std::nullopt;
    return impl_->sourceBytes;
}

std::string_view XmlDocument::Intern(std::string_view text) {
    auto it = impl_->interned.find(text);
    if (it == impl_->interned.end()) it = impl_->interned.emplace(text).first;
    return *it;
}

const XmlName* XmlDocument::InternName(std::string_view namespaceUri, std::string_view localName,
                                       std::string_view prefix) {
    std::string key;
    key.reserve(namespaceUri.size() + localName.size() + prefix.size() + 2);
    // The separators keep the parts apart: without them "ab" + "c" and "a" + "bc" would share a
    // key. The prefix is part of the key, so each prefix has its own XmlName.
    key.append(namespaceUri).append(1, '\x01').append(localName).append(1, '\x01').append(prefix);
    auto it = impl_->names.find(key);
    if (it == impl_->names.end())
        it = impl_->names.emplace(std::move(key), XmlName{Intern(namespaceUri), Intern(localName), Intern(prefix)})
                 .first;
    // Nodes and attributes keep this address, so an entry must stay in place as long as they are
    // used.
    return &it->second;
}

void XmlDocument::SetValue(XmlNode* node, std::string_view value) {
    // The length is kept in 32 bits, and the cast below would cut a longer one. Only the view is
    // kept, so the bytes must outlive the node.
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
        // The flag must go with the pointer: it tells whether name_ is read as a Declared or as an
        // XmlName.
        n->declared_ = src->declared_;
        n->size_ = src->size_;
        if (src->Kind == XmlNodeKind::Element) {
            XmlSpan<XmlAttribute> from = src->Attributes();
            // Attributes get an array of their own because SetAttribute overwrites values in
            // place, which would otherwise show in the source node too.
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
        // parentCopy is the copy of src's parent here, and both climb together below to keep it
        // so.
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

void XmlDocument::MarkChanged(XmlNode* element) noexcept {
    element->changes_ |= XmlNode::kChanged;
    // Stops at the first ancestor already marked, so repeated edits in one place don't climb to
    // the top each time: a second change in a row's cell ends at the row.
    for (XmlNode* a = element->Parent; a && !(a->changes_ & XmlNode::kChangedBelow); a = a->Parent)
        a->changes_ |= XmlNode::kChangedBelow;
}

void XmlDocument::AppendChild(XmlNode* parent, XmlNode* child) { InsertBefore(parent, child, nullptr); }

void XmlDocument::InsertBefore(XmlNode* parent, XmlNode* child, XmlNode* reference) {
    // Detach comes first so that the old parent is marked as changed too, which Link alone would
    // not do. The child must be neither `reference` nor an ancestor of `parent`.
    Detach(child);
    Link(parent, child, reference);
    MarkChanged(parent);
}

void XmlDocument::Link(XmlNode* parent, XmlNode* child, XmlNode* reference) {
    Unlink(child);
    if (!reference) {
        LinkLast(parent, child);
        return;
    }
    child->Parent = parent;
    child->NextSibling = reference;
    child->PreviousSibling = reference->PreviousSibling;
    if (reference->PreviousSibling)
        reference->PreviousSibling->NextSibling = child;
    else
        parent->FirstChild = child;
    // Set last, because the lines above still need the old previous sibling. LastChild stays as it
    // is, since `reference` follows the child.
    reference->PreviousSibling = child;
}

void XmlDocument::Detach(XmlNode* node) {
    // Must come before Unlink, which clears Parent.
    if (node->Parent) MarkChanged(node->Parent);
    Unlink(node);
}

void XmlDocument::Unlink(XmlNode* node) {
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
    // LinkLast does not set NextSibling, so it relies on this reset. The node's own children stay
    // linked to it.
    node->Parent = node->PreviousSibling = node->NextSibling = nullptr;
}

void XmlDocument::Remove(XmlNode* node) {
    Detach(node);
    // The nodes stay in memory, so code that still holds one can see from the flag that it was
    // taken out; linking it again does not clear the flag.
    for (XmlNode* n = node; n; n = n->NextInOrder(node)) n->Removed = true;
}

void XmlDocument::SetTextContent(XmlNode* element, std::string_view text) {
    while (element->FirstChild) Remove(element->FirstChild);
    // Removal frees nothing, so `text` may be a view of a value the old children held.
    if (!text.empty()) AppendChild(element, CreateText(text));
}

void XmlDocument::SetAttribute(XmlNode* element, std::string_view namespaceUri, std::string_view localName,
                               std::string_view prefix, std::string_view value) {
    MarkChanged(element);
    std::string_view stored = impl_->text.Store(value);
    XmlSpan<XmlAttribute> old = element->Attributes();
    for (auto& a : old) {
        if (a.Name->LocalName == localName && a.Name->NamespaceUri == namespaceUri) {
            // The attribute keeps its name as it was, so `prefix` counts only when a new attribute
            // is added.
            a.Value = stored;
            return;
        }
    }
    // The old array stays in the arena; attributes are added rarely.
    XmlSpan<XmlAttribute> grown = impl_->Attributes(old.size() + 1);
    std::copy(old.begin(), old.end(), grown.begin());
    grown[old.size()] = {InternName(namespaceUri, localName, prefix), stored};
    // The array and its size must change together; spans taken earlier still show the old array.
    element->attributes_ = grown.Data;
    element->size_ = grown.Size;
}

// While this is set on a thread, LookupPrefix asks it first; null leaves the plain climb through
// the tree.
thread_local OpenScopes* tOpenScopes = nullptr;

namespace {
// Below the nearest open container of a part read in pieces, as LookupPrefix walks; at it, its
// scope. None when the walk must go on as for any tree (no container, or many declarations or
// a rebinding on the way).
std::optional<std::optional<std::string_view>> PrefixBelowContainer(const XmlNode* element,
                                                                     std::string_view namespaceUri) {
    constexpr std::size_t kFew = 32;
    const XmlNamespaceDeclaration* nearer[kFew];
    std::size_t count = 0;
    for (const XmlNode* n = element; n && n->Kind == XmlNodeKind::Element; n = n->Parent) {
        if (OpenScopes::Level* level = tOpenScopes->Find(n)) {
            auto rebound = [&](std::string_view prefix, std::size_t before) {
                // Entries are gathered from the element outward, so an earlier one with the same
                // prefix hides a later one.
                for (std::size_t j = 0; j < before; ++j)
                    if (nearer[j]->Prefix == prefix) return true;
                return false;
            };
            for (std::size_t i = 0; i < count; ++i)
                if (nearer[i]->Uri == namespaceUri && !rebound(nearer[i]->Prefix, i)) return std::optional(nearer[i]->Prefix);
            std::optional<std::string_view> outer = tOpenScopes->PrefixAt(*level, namespaceUri);
            // The container's prefix is hidden by a nearer declaration, but another prefix may
            // still be bound to the namespace, so the full walk decides.
            if (outer && rebound(*outer, count)) return std::nullopt;
            // An empty `outer` is passed on as a definite answer, no prefix, unlike nullopt, which
            // asks for the full walk.
            return outer;
        }
        for (const auto& d : n->NamespaceDeclarations()) {
            if (count == kFew) return std::nullopt;
            nearer[count++] = &d;
        }
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::string_view> XmlDocument::LookupPrefix(const XmlNode* element, std::string_view namespaceUri) {
    // XML binds this prefix by definition, so no declaration is needed.
    if (namespaceUri == XmlNamespace) return std::string_view("xml");
    if (tOpenScopes)
        if (auto below = PrefixBelowContainer(element, namespaceUri)) return *below;
    // A prefix counts only if no nearer declaration rebinds it. As a rule the first binding of the
    // namespace is not rebound nearer: checking it walks the nearer declarations once. Only when
    // several bindings were rebound does one walk with a set of the prefixes passed take over, so
    // that many declarations cost linear time either way.
    auto nearerBinds = [&](const XmlNode* at, const XmlNamespaceDeclaration* stop) {
        for (const XmlNode* n = element; n; n = n->Parent) {
            for (const auto& d : n->NamespaceDeclarations()) {
                if (&d == stop) return false;
                if (d.Prefix == stop->Prefix) return true;
            }
            if (n == at) break;
        }
        return false;
    };
    int rebound = 0;
    for (const XmlNode* n = element; n && n->Kind == XmlNodeKind::Element && rebound < 4; n = n->Parent) {
        for (const auto& d : n->NamespaceDeclarations()) {
            if (d.Uri != namespaceUri) continue;
            // If the element binds p to another namespace and its parent binds both p and q to
            // this one, p is rebound and q is returned. The result may be "", the default
            // namespace, which does not apply to attributes.
            if (!nearerBinds(n, &d)) return d.Prefix;
            if (++rebound == 4) break;
        }
    }
    // Fewer than four means that the climb reached the top and every binding of the namespace was
    // hidden.
    if (rebound < 4) return std::nullopt;
    std::unordered_set<std::string_view> shadowed;
    for (const XmlNode* n = element; n && n->Kind == XmlNodeKind::Element; n = n->Parent) {
        for (const auto& d : n->NamespaceDeclarations()) {
            if (shadowed.contains(d.Prefix)) continue;
            if (d.Uri == namespaceUri) return d.Prefix;
            // The first declaration met for a prefix is the nearest one, so it hides those further
            // out whatever they bind.
            shadowed.insert(d.Prefix);
        }
    }
    return std::nullopt;
}

}  // namespace Quvex::Office::Core
