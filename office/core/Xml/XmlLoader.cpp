#include "core/Xml/XmlDocument.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <expat_config.h>
#include <expat.h>

#include "core/OfficeExceptions.hpp"
#include "core/Xml/XmlDocumentImpl.hpp"

namespace Quvex::Office::Core {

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
    // Set when the tree is handed over in pieces.
    XmlChunkSink* sink = nullptr;
    // The open containers, outermost first, each with the mark its next piece is freed to.
    struct Container {
        XmlNode* node;
        XmlDocument::Impl::Mark mark;
    };
    std::vector<Container> containers;
    std::string raw;              // the source from rawBase on
    std::uint64_t rawBase = 0, pieceStart = 0;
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
    std::unordered_map<std::string, const XmlName*, StringViewHash, std::equal_to<>> names;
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
                XmlDocument::LinkLast(L->current, e);
                L->Place(e);
                L->current = e;
                if (L->sink && !L->Contain(e)) return;
            }
            bool within = true;
            if (L->FromEntity()) {
                within = L->CountExpansion(attrBytes + std::string_view(name).size() + 1);
            } else if (attrBytes > 0) {
                auto raw = static_cast<std::uint64_t>(XML_GetCurrentByteCount(L->parser));
                if (attrBytes > raw) within = L->CountExpansion(attrBytes - raw);
            }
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
        XmlNode* e = L->current;
        L->Close(e);
        if (e->Parent) L->current = e->Parent;
        if (!L->sink || L->Halted() || L->containers.empty()) return;
        try {
            if (e == L->containers.back().node) {
                // What stayed of a container goes with its parent's pieces.
                L->containers.pop_back();
                L->scopes.Close();
                if (!L->containers.empty()) L->HandOver();
            } else if (e->Parent == L->containers.back().node) {
                L->HandOver();
            }
        } catch (...) {
            L->Catch();
        }
    }

    // Piece mode: the document element and the containers the sink names below it stay while
    // they are open; false when the read ends here (the sink or the source wants the part whole).
    bool Contain(XmlNode* e) {
        if (e->Parent == impl.document) {
            if (utf16 || !copyable || doctype || !sink->Begin(doc, e)) {
                Decline();
                return false;
            }
        } else if (containers.empty() || e->Parent != containers.back().node || !sink->IsContainer(e)) {
            return true;
        }
        // A container's children are all taken by its pieces, so it has none at its marks.
        containers.push_back({e, impl.Take()});
        scopes.Open(e);
        return true;
    }
    void Decline() {
        handlerStopped = true;
        XML_StopParser(parser, XML_FALSE);
    }
    void HandOver() {
        Container& c = containers.back();
        XmlNode* container = c.node;
        container->changes_ |= XmlNode::kGavePieces;
        auto end = static_cast<std::uint64_t>(XML_GetCurrentByteIndex(parser) + XML_GetCurrentByteCount(parser));
        sink->Piece(doc, container, container->FirstChild,
                    std::string_view(raw).substr(pieceStart - rawBase, end - pieceStart), pieceStart);
        // What the piece took is given back.
        impl.Release(c.mark);
        container->FirstChild = container->LastChild = nullptr;
        lastValues = {};
        pieceStart = end;
        // The bytes handed over go once they are half of what is kept.
        std::size_t done = static_cast<std::size_t>(pieceStart - rawBase);
        if (done > (64u << 10) && done * 2 > raw.size()) {
            raw.erase(0, done);
            rawBase = pieceStart;
        }
        c.mark = impl.Take();
    }
    OpenScopes scopes;  // of the containers
    bool doctype = false;
    static void OnDoctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<XmlLoader*>(ud)->doctype = true;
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
                XmlDocument::LinkLast(L->current, t);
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
            XmlDocument::Link(L->current, c, nullptr);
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
            XmlDocument::Link(L->current, c, nullptr);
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
    static void OnXmlDecl(void* ud, const XML_Char*, const XML_Char* encoding, int standalone) {
        auto* L = static_cast<XmlLoader*>(ud);
        L->impl.standalone = standalone;
        // Copied bytes and written ones must be of one encoding.
        if (encoding && !EqualsIgnoringAsciiCase(encoding, "UTF-8")) L->copyable = false;
    }
    static bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
        return true;
    }

    // Where each element lies in the source, for a save that copies what did not change: its
    // start tag's first byte, and past its end tag (an empty element's end event is its tag's).
    bool copyable = true;
    void Place(XmlNode* e) {
        XML_Index at = XML_GetCurrentByteIndex(parser);
        if (at < 0 || static_cast<std::uint64_t>(at) >= (std::uint64_t{1} << (64 - XmlNode::kLengthBits))) {
            copyable = false;
            return;
        }
        e->source_ = static_cast<std::uint64_t>(at) << XmlNode::kLengthBits;
    }
    void Close(XmlNode* e) {
        if (e->Kind != XmlNodeKind::Element || !copyable) return;
        XML_Index end = XML_GetCurrentByteIndex(parser) + XML_GetCurrentByteCount(parser);
        std::uint64_t begin = e->source_ >> XmlNode::kLengthBits;
        if (end <= 0 || static_cast<std::uint64_t>(end) <= begin) {
            copyable = false;
            return;
        }
        e->source_ |= std::min<std::uint64_t>(static_cast<std::uint64_t>(end) - begin, XmlNode::kLongElement);
    }
    void Finish(std::uint64_t bytes, bool utf16) {
        // Content that came out of the document's own entities has no place of its own.
        impl.copyable = copyable && !utf16 && entityRefs.empty() && !handler;
        impl.sourceBytes = bytes;
    }
    static bool LooksUtf16(const char* data, std::size_t n) {
        // A UTF-16 byte order mark, or a NUL among the first bytes (UTF-16 without one).
        if (n >= 2 && ((data[0] == '\xFE' && data[1] == '\xFF') || (data[0] == '\xFF' && data[1] == '\xFE'))) return true;
        for (std::size_t i = 0; i < std::min<std::size_t>(n, 4); ++i)
            if (data[i] == '\0') return true;
        return false;
    }
    bool utf16 = false;
    std::uint64_t fed = 0;
    void Saw(const char* data, std::size_t n) {
        if (fed == 0 && n > 0) utf16 = LooksUtf16(data, n);
        fed += n;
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
        if (sink) XML_SetStartDoctypeDeclHandler(parser, OnDoctype);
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
        Saw(data, n);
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
        constexpr std::size_t chunk = 64 << 10;
        std::size_t want = chunk;
        for (;;) {
            void* buf = XML_GetBuffer(parser, static_cast<int>(want));
            if (!buf) throw std::bad_alloc();
            std::size_t n = 0;
            for (std::size_t got = 1; n < want && got > 0; n += got)
                got = input.Read(static_cast<char*>(buf) + n, want - n);
            Saw(static_cast<const char*>(buf), n);
            if (sink) raw.append(static_cast<const char*>(buf), n);
            if (XML_ParseBuffer(parser, static_cast<int>(n), n == 0) != XML_STATUS_OK || Halted()) {
                if (!failure && stopReason.empty() && handlerStopped) return false;
                Fail();
            }
            if (n == 0) return true;
            // The parser scans a token that has not ended again from its start at each read (a
            // start tag with many attributes): the next read is as long as what waits, so that
            // the scans of one token add up to a few times its length.
            XML_Index at = XML_GetCurrentByteIndex(parser);
            std::uint64_t waiting = at < 0 ? fed : fed - static_cast<std::uint64_t>(at);
            want = static_cast<std::size_t>(std::clamp<std::uint64_t>(waiting, chunk, 1u << 30));
        }
    }
};

XmlDocument XmlDocument::Load(ReadStream& input, std::uint64_t maxEntityExpansion) {
    XmlLoader L(maxEntityExpansion);
    L.Setup();
    L.Run(input);
    L.Finish(L.fed, L.utf16);
    return std::move(L.doc);
}

bool XmlDocument::Stream(ReadStream& input, XmlContentHandler& handler, std::uint64_t maxEntityExpansion) {
    XmlLoader L(maxEntityExpansion);
    L.handler = &handler;
    L.Setup();
    return L.Run(input);
}

bool XmlDocument::LoadInPieces(ReadStream& input, XmlChunkSink& sink, std::uint64_t maxEntityExpansion) {
    XmlLoader L(maxEntityExpansion);
    L.sink = &sink;
    L.Setup();
    // While the pieces are handed over, scopes stop at the open containers.
    struct Scoped {
        OpenScopes* before;
        explicit Scoped(OpenScopes* s) : before(tOpenScopes) { tOpenScopes = s; }
        ~Scoped() { tOpenScopes = before; }
    } scoped(&L.scopes);
    if (!L.Run(input)) return false;
    L.Finish(L.fed, L.utf16);
    sink.End(L.doc, std::string_view(L.raw).substr(L.pieceStart - L.rawBase), L.pieceStart);
    return true;
}

XmlDocument XmlDocument::Parse(std::string_view text, std::uint64_t maxEntityExpansion) {
    XmlLoader L(maxEntityExpansion);
    L.Setup();
    L.Feed(text.data(), text.size(), true);
    L.Finish(L.fed, L.utf16);
    return std::move(L.doc);
}

}  // namespace Quvex::Office::Core
