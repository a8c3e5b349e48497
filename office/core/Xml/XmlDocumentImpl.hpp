#pragma once

// The storage of a document, shared by the tree's operations and its loader.

#include <cstdlib>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/MemoryBlocks.hpp"
#include "core/Xml/XmlArenas.hpp"
#include "core/Xml/XmlDocument.hpp"

namespace Quvex::Office::Core {

// The namespaces in scope at the open containers of a part being read in pieces, outermost
// first: each container is a child of the one before, so its scope is its own declarations after
// the others'. What asks for the scope of a node inside a piece then walks up to the nearest
// open container only, whatever the depth of the part above it.
struct OpenScopes {
    struct Level {
        const XmlNode* node;
        std::size_t end;  // its declarations and those before
        std::vector<std::pair<std::string, std::optional<std::string_view>>> prefixes;  // asked of it
    };
    std::vector<Level> levels;
    std::vector<XmlNamespaceDeclaration> declarations;
    std::vector<std::size_t> ownerBegins;  // by declaration: where its element's own begin
    std::unordered_map<const XmlNode*, std::size_t> levelOf;

    void Open(const XmlNode* container) {
        const std::size_t begin = declarations.size();
        for (const auto& d : container->NamespaceDeclarations()) {
            declarations.push_back(d);
            ownerBegins.push_back(begin);
        }
        levelOf[container] = levels.size();
        levels.push_back({container, declarations.size(), {}});
    }
    void Close() {
        levelOf.erase(levels.back().node);
        levels.pop_back();
        declarations.resize(levels.empty() ? 0 : levels.back().end);
        ownerBegins.resize(declarations.size());
    }
    Level* Find(const XmlNode* n) {
        if (levels.empty()) return nullptr;
        if (levels.back().node == n) return &levels.back();
        auto it = levelOf.find(n);
        return it == levelOf.end() ? nullptr : &levels[it->second];
    }
    // The prefix bound to the namespace at the level, if any, as XmlDocument::LookupPrefix finds
    // it: on the nearest element that binds it, its first binding whose prefix no nearer element
    // rebinds.
    std::optional<std::string_view> PrefixAt(Level& level, std::string_view namespaceUri) {
        for (const auto& [uri, prefix] : level.prefixes)
            if (uri == namespaceUri) return prefix;
        std::optional<std::string_view> found;
        std::unordered_set<std::string_view> nearer;
        // Element by element, nearest first, over the declarations only (not the levels between).
        for (std::size_t end = level.end; end > 0 && !found;) {
            const std::size_t begin = ownerBegins[end - 1];
            for (std::size_t i = begin; i < end && !found; ++i)
                if (declarations[i].Uri == namespaceUri && !nearer.contains(declarations[i].Prefix))
                    found = declarations[i].Prefix;
            for (std::size_t i = begin; i < end; ++i) nearer.insert(declarations[i].Prefix);
            end = begin;
        }
        level.prefixes.emplace_back(std::string(namespaceUri), found);
        return found;
    }
};
// Those of the part being read in pieces on this thread, while its pieces are handed over.
extern thread_local OpenScopes* tOpenScopes;

struct XmlDocument::Impl {
    // Nodes are carved from chunks that grow to 2 MiB. Addresses stay stable.
    struct Chunk {
        XmlNode* nodes;
        std::size_t capacity;
        std::size_t used;
    };
    static_assert(std::is_trivially_destructible_v<XmlNode>);
    static_assert(sizeof(XmlNode) <= 72);
    std::vector<Chunk> chunks;
    std::size_t active = 0;  // chunks in use, from the front
    CharArena text;
    ArrayArena<XmlAttribute> attributes;
    ArrayArena<XmlNamespaceDeclaration> declarations;
    ArrayArena<XmlNode::Declared> declared;
    std::unordered_set<std::string, StringViewHash, std::equal_to<>> interned;
    // Keyed by "uri\x01local\x01prefix" views of interned strings.
    std::unordered_map<std::string, XmlName, StringViewHash, std::equal_to<>> names;
    XmlNode* document = nullptr;
    int standalone = -1;
    // Set by a load whose source a save may copy (see CopyableSourceBytes).
    bool copyable = false;
    std::uint64_t sourceBytes = 0;

    ~Impl() {
        for (auto& c : chunks) std::free(c.nodes);
    }

    void Grow() {
        // A chunk given back by a release is used again first.
        if (active < chunks.size()) {
            chunks[active++].used = 0;
            return;
        }
        std::size_t capacity = chunks.empty() ? 64 : std::min(chunks.back().capacity * 2, MaxBlockBytes / sizeof(XmlNode));
        std::size_t bytes = capacity * sizeof(XmlNode);
        void* mem = AllocateBlock(bytes);
        chunks.push_back({static_cast<XmlNode*>(mem), capacity, 0});
        ++active;
    }

    XmlNode* New(XmlNodeKind kind) {
        if (active == 0 || chunks[active - 1].used == chunks[active - 1].capacity) Grow();
        Chunk& c = chunks[active - 1];
        XmlNode* n = new (&c.nodes[c.used]) XmlNode();
        ++c.used;
        n->Kind = kind;
        if (kind == XmlNodeKind::Element) n->attributes_ = nullptr;
        return n;
    }

    // Everything allocated after a mark goes at its release (names stay: they are interned apart).
    struct Mark {
        std::size_t active, used;
        CharArena::Mark text;
        ArrayArena<XmlAttribute>::Mark attributes;
        ArrayArena<XmlNamespaceDeclaration>::Mark declarations;
        ArrayArena<XmlNode::Declared>::Mark declared;
    };
    Mark Take() const noexcept {
        return {active, active ? chunks[active - 1].used : 0, text.Take(), attributes.Take(), declarations.Take(),
                declared.Take()};
    }
    void Release(const Mark& m) noexcept {
        active = m.active;
        if (active) chunks[active - 1].used = m.used;
        text.Release(m.text);
        attributes.Release(m.attributes);
        declarations.Release(m.declarations);
        declared.Release(m.declared);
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

}  // namespace Quvex::Office::Core
