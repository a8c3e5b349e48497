#include "core/Xml/XmlSerializer.hpp"

#include "core/Xml/XmlDocumentImpl.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/OfficeExceptions.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Quvex::Office::Core {

namespace {

constexpr std::size_t kBuffer = 64 * 1024;

// Copies a short string with a few moves instead of a call: names, brackets and attribute
// values are a few bytes each.
[[gnu::always_inline]] inline void CopySmall(char* to, const char* from, std::size_t n) {
    if (n >= 8) {
        if (n > 16) {
            std::memcpy(to, from, n);
            return;
        }
        std::uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

// Gathers output into blocks. A measuring writer keeps only the count, in the same blocks a
// writing one would hand on, so both meet the counter's limit at the same point; what it puts
// goes into a scratch block of its thread, never read.
class Writer {
public:
    explicit Writer(WriteStream& out) : out_(&out), own_(new char[kBuffer]) { Open(own_.get()); }
    explicit Writer(XmlSerializer::ByteCounter& counter) : counter_(&counter) { Open(Scratch()); }
    // Bytes put so far.
    std::uint64_t Total() const noexcept { return emitted_ + static_cast<std::uint64_t>(at_ - block_); }
    // Called for every name, value and bracket: the common case is a copy into the block.
    [[gnu::always_inline]] void Put(std::string_view s) {
        if (s.size() <= static_cast<std::size_t>(end_ - at_) && s.size() < kBuffer) {
            CopySmall(at_, s.data(), s.size());
            at_ += s.size();
            return;
        }
        PutPastBlock(s);
    }
    void Put(char c) {
        if (at_ == end_) Drain();
        *at_++ = c;
    }
    void Drain() {
        if (at_ == block_) return;
        Emit(block_, static_cast<std::size_t>(at_ - block_));
        at_ = block_;
    }

private:
    static char* Scratch() {
        thread_local std::unique_ptr<char[]> scratch(new char[kBuffer]);
        return scratch.get();
    }
    void Open(char* block) {
        block_ = at_ = block;
        end_ = block + kBuffer;
    }
    [[gnu::noinline]] void PutPastBlock(std::string_view s) {
        if (s.size() > static_cast<std::size_t>(end_ - at_)) Drain();
        if (s.size() >= kBuffer) {
            Emit(s.data(), s.size());
        } else {
            std::memcpy(at_, s.data(), s.size());
            at_ += s.size();
        }
    }
    void Emit(const char* data, std::size_t n) {
        if (out_)
            out_->Write(data, n);
        else
            counter_->Count(n);
        emitted_ += n;
    }
    WriteStream* out_ = nullptr;
    XmlSerializer::ByteCounter* counter_ = nullptr;
    std::unique_ptr<char[]> own_;  // none when only counting
    char* block_ = nullptr;
    char* at_ = nullptr;
    char* end_ = nullptr;
    std::uint64_t emitted_ = 0;  // bytes handed on
};

[[noreturn]] void Refuse(std::string_view what, std::uint32_t cp) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", cp);
    throw XmlSerializeException(std::string("XML cannot hold the character ") + hex + " in " + std::string(what));
}

// Per byte: 0 copied as is, 1 escaped, 2 refused, 3 the lead of a multi-byte sequence.
struct ByteClasses {
    unsigned char text[256];
    unsigned char attribute[256];
    constexpr ByteClasses() : text(), attribute() {
        for (int c = 0; c < 256; ++c) {
            unsigned char k = c >= 0x80 ? 3 : (c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? 2 : 0;
            if (c == '&' || c == '<' || c == '>' || c == '\r') k = 1;
            text[c] = k;
            attribute[c] = (c == '"' || c == '\t' || c == '\n') ? 1 : k;
        }
    }
};
constexpr ByteClasses kClasses;

std::string_view Replacement(unsigned char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '\r': return "&#xD;";
        case '"': return "&quot;";
        case '\t': return "&#x9;";
        default: return "&#xA;";
    }
}


// Writes text escaped for content (attribute=false) or a double-quoted attribute value,
// refusing what XML 1.0 forbids. Unescaped runs are copied in one piece.
// True when the text was written as it is.
bool Escaped(Writer& w, std::string_view s, bool attribute, std::string_view what) {
    const unsigned char* cls = attribute ? kClasses.attribute : kClasses.text;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t size = s.size();
    std::size_t run = 0, i = 0;
    while (i < size) {
        i = XmlSerializer::PastPlainAscii(p, i, size, attribute);
        while (i < size && cls[p[i]] == 0) ++i;
        if (i == size) break;
        unsigned char c = p[i];
        switch (cls[c]) {
            case 1:
                if (i > run) w.Put(s.substr(run, i - run));
                w.Put(Replacement(c));
                run = ++i;
                continue;
            case 2: Refuse(what, c);
            default: break;
        }
        // Multi-byte: validate, and refuse surrogates and U+FFFE/U+FFFF.
        std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (len == 0 || c > 0xF4 || i + len > size) Refuse(what, 0xFFFD);
        std::uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char d = p[i + k];
            if ((d & 0xC0) != 0x80) Refuse(what, 0xFFFD);
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) Refuse(what, 0xFFFD);
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) Refuse(what, cp);
        i += len;
    }
    if (size > run) w.Put(s.substr(run));
    return run == 0;
}

// Checked but unescaped (comments and processing instructions).
void Raw(Writer& w, std::string_view s, std::string_view what) {
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') Refuse(what, c);
    }
    w.Put(s);
}

struct Binding {
    std::string_view prefix;
    std::string_view uri;
    std::size_t outer = 0;  // the place of the binding of the same prefix it hides, plus one (0: none)
};

class Serializer {
public:
    explicit Serializer(WriteStream& out) : w_(out) {}
    explicit Serializer(XmlSerializer::ByteCounter& counter) : w_(counter) {}

    void Document(const XmlDocument& doc) {
        w_.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"");
        if (doc.Standalone() == 1) w_.Put(" standalone=\"yes\"");
        if (doc.Standalone() == 0) w_.Put(" standalone=\"no\"");
        w_.Put("?>");
        const XmlNode* top = doc.DocumentNode();
        for (const XmlNode* n = top->FirstChild; n; n = n->NextSibling) Subtree(n);
        w_.Drain();
    }
    void Element(const XmlNode* e) {
        Subtree(e);
        w_.Drain();
    }
    void ElementWithin(const XmlNode* e, const XmlNode* parent) {
        InScopeOf(parent);
        Element(e);
    }
    // The element in its own place, after what was put before it; the output is drained only at
    // the end.
    void InPlace(const XmlNode* e) {
        InScopeOf(e->Parent);
        KeepNames();
        Subtree(e);
    }
    void Copy(std::string_view bytes) { w_.Put(bytes); }
    void Children(const XmlNode* parent, const XmlNode* first) {
        InScopeOf(parent);
        for (const XmlNode* n = first; n; n = n->NextSibling) Subtree(n);
        w_.Drain();
    }
    void Finish() { w_.Drain(); }

private:
    void InScopeOf(const XmlNode* parent) {
        plainValue_ = {};
        PopTo(0);
        chain_.clear();
        // Of a part read in pieces, up to its nearest open container, whose scope is kept.
        OpenScopes::Level* level = nullptr;
        for (const XmlNode* n = parent; n && n->IsElement(); n = n->Parent) {
            if (tOpenScopes && (level = tOpenScopes->Find(n))) break;
            chain_.push_back(n);
        }
        if (level)
            for (std::size_t i = 0; i < level->end; ++i)
                Push(tOpenScopes->declarations[i].Prefix, tOpenScopes->declarations[i].Uri);
        for (auto it = chain_.rbegin(); it != chain_.rend(); ++it)
            for (const auto& d : (*it)->NamespaceDeclarations()) Push(d.Prefix, d.Uri);
    }
    std::vector<const XmlNode*> chain_;
    struct Frame {
        const XmlNode* node;
        std::size_t bindings;
        std::string_view prefix;
        std::size_t tracked;  // its place among the elements whose sizes are taken, or kUntracked
        std::uint64_t begin;
    };
    static constexpr std::size_t kUntracked = static_cast<std::size_t>(-1);
    // The elements whose own sizes a measure takes (in the order it meets them), and their sizes.
    const std::vector<const XmlNode*>* tracked_ = nullptr;
    std::vector<std::uint64_t>* sizes_ = nullptr;
    std::size_t next_ = 0;
    std::size_t TrackedIndex(const XmlNode* e) {
        if (!tracked_ || next_ == tracked_->size() || (*tracked_)[next_] != e) return kUntracked;
        return next_++;
    }

public:
    void Track(const std::vector<const XmlNode*>& sorted, std::vector<std::uint64_t>& sizes) {
        tracked_ = &sorted;
        sizes_ = &sizes;
        sizes.assign(sorted.size(), 0);
    }

private:
    Writer w_;
    std::vector<Binding> scope_;  // innermost last
    // Once the scope is large, each prefix's innermost place in it (plus one): a lookup then costs
    // the same however many declarations are in scope.
    std::unordered_map<std::string_view, std::size_t> innermost_;
    bool indexed_ = false;
    static constexpr std::size_t kIndexed = 64;
    std::vector<Frame> stack_;
    std::vector<Binding> added_;
    unsigned generated_ = 0;

    // Changes with every change of the scope; a remembered binding holds while it stays.
    std::uint64_t scopeVersion_ = 0;
    struct BoundName {
        std::uint64_t version = UINT64_MAX;
        std::string_view prefix, uri;
    };
    // Names are interned, so the prefix and URI of the last name found bound are met again by
    // address, element after element.
    BoundName lastBound_;

    void Push(std::string_view prefix, std::string_view uri) {
        ++scopeVersion_;
        scope_.push_back({prefix, uri});
        if (indexed_) {
            std::size_t& at = innermost_[prefix];
            scope_.back().outer = at;
            at = scope_.size();
        } else if (scope_.size() > kIndexed) {
            indexed_ = true;
            innermost_.reserve(2 * scope_.size());
            for (std::size_t i = 0; i < scope_.size(); ++i) {
                std::size_t& at = innermost_[scope_[i].prefix];
                scope_[i].outer = at;
                at = i + 1;
            }
        }
    }
    void PopTo(std::size_t size) {
        if (size < scope_.size()) ++scopeVersion_;
        if (!indexed_) {
            scope_.resize(std::min(size, scope_.size()));
            return;
        }
        while (scope_.size() > size) {
            innermost_[scope_.back().prefix] = scope_.back().outer;
            scope_.pop_back();
        }
    }
    // Called for every element and attribute: a small scope is looked through in place.
    std::optional<std::string_view> Lookup(std::string_view prefix) const {
        if (prefix == "xml") return XmlDocument::XmlNamespace;
        if (indexed_) return LookupIndexed(prefix);
        for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
            if (it->prefix == prefix) return it->uri;
        if (prefix.empty()) return std::string_view();
        return std::nullopt;
    }
    std::optional<std::string_view> LookupIndexed(std::string_view prefix) const {
        auto it = innermost_.find(prefix);
        if (it != innermost_.end() && it->second > 0) return scope_[it->second - 1].uri;
        if (prefix.empty()) return std::string_view();
        return std::nullopt;
    }
    bool DeclaredHere(std::size_t from, std::string_view prefix) const {
        for (std::size_t i = from; i < scope_.size(); ++i)
            if (scope_[i].prefix == prefix) return true;
        return false;
    }
    // Whether the element's name is the last one found bound, under a scope that stayed as it was.
    bool BoundAsLast(std::string_view prefix, std::string_view uri) const {
        const BoundName& last = lastBound_;
        return last.version == scopeVersion_ && last.prefix.data() == prefix.data() &&
               last.prefix.size() == prefix.size() && last.uri.data() == uri.data() && last.uri.size() == uri.size();
    }
    // The prefix under which `uri` can be written here, declaring it when needed. The view stays
    // valid for the whole serialization.
    std::string_view Bind(std::size_t from, std::string_view prefix, std::string_view uri, bool attribute) {
        if (uri == XmlDocument::XmlNamespace) return "xml";
        if (attribute && prefix.empty()) {
            for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
                if (!it->prefix.empty() && it->uri == uri && Lookup(it->prefix) == uri) return it->prefix;
        }
        if (!(attribute && prefix.empty())) {
            const BoundName& last = lastBound_;
            if (last.version == scopeVersion_ && last.prefix.data() == prefix.data() &&
                last.prefix.size() == prefix.size() && last.uri.data() == uri.data() && last.uri.size() == uri.size())
                return prefix;
            auto bound = Lookup(prefix);
            if (bound && *bound == uri) {
                lastBound_ = {scopeVersion_, prefix, uri};
                return prefix;
            }
            if (!DeclaredHere(from, prefix)) {
                Declare(prefix, uri);
                return prefix;
            }
        }
        for (;;) {
            std::string p = "ns" + std::to_string(generated_++);
            if (!Lookup(p) && !DeclaredHere(from, p)) {
                scratchPrefixes_.push_back(std::move(p));
                Declare(scratchPrefixes_.back(), uri);
                return scratchPrefixes_.back();
            }
        }
    }
    void Declare(std::string_view prefix, std::string_view uri) {
        Push(prefix, uri);
        added_.push_back({prefix, uri});
    }
    // An attribute value written as it is in the walk under way (a part read in pieces reuses
    // the memory of pieces it let go).
    std::string_view plainValue_;
    std::deque<std::string> scratchPrefixes_;
    std::vector<std::string_view> attrPrefixes_;

    void Name(std::string_view prefix, std::string_view local) {
        if (!prefix.empty()) {
            w_.Put(prefix);
            w_.Put(':');
        }
        w_.Put(local);
    }

    // An element's tags as written under a prefix, "<p:l" and "</p:l>", made once per name: a
    // part repeats a handful of names.
    struct Tags {
        const XmlName* name = nullptr;  // none kept while null: the rest is set with it
        const char* prefix;
        std::uint8_t prefixSize, open, close;
        char text[62];
    };
    static constexpr std::size_t kTagSlots = 64;
    // " p:l=\"" of an attribute under its prefix, made once per name.
    struct Head {
        const XmlName* name = nullptr;
        const char* prefix;
        std::uint8_t prefixSize, size;
        char text[46];
    };
    // Kept by the walks of many elements only: one element's measure does without.
    struct Names {
        std::array<Tags, kTagSlots> tags;
        std::array<Head, kTagSlots> heads;
    };
    std::unique_ptr<Names> names_;
    void KeepNames() {
        if (!names_) names_.reset(new Names);  // not zeroed: a slot is read once its name is set
    }
    // Null when there are none kept, or the name is too long to be kept so.
    const Tags* TagsOf(const XmlNode* e, std::string_view prefix) {
        if (!names_) return nullptr;
        const XmlName* name = &e->InternedName();
        Tags& t = names_->tags[(reinterpret_cast<std::uintptr_t>(name) >> 4) % kTagSlots];
        if (t.name == name && t.prefix == prefix.data() && t.prefixSize == prefix.size()) return &t;
        std::string_view local = e->LocalName();
        std::size_t qualified = local.size() + (prefix.empty() ? 0 : prefix.size() + 1);
        if (2 * qualified + 4 > sizeof t.text) return nullptr;
        char* at = t.text;
        auto put = [&](std::string_view s) {
            std::memcpy(at, s.data(), s.size());
            at += s.size();
        };
        auto qualifiedName = [&] {
            if (!prefix.empty()) {
                put(prefix);
                put(":");
            }
            put(local);
        };
        put("<");
        qualifiedName();
        put("</");
        qualifiedName();
        put(">");
        t.name = name;
        t.prefix = prefix.data();
        t.prefixSize = static_cast<std::uint8_t>(prefix.size());
        t.open = static_cast<std::uint8_t>(qualified + 1);
        t.close = static_cast<std::uint8_t>(qualified + 3);
        return &t;
    }
    void AttributeHead(const XmlAttribute& a, std::string_view prefix) {
        Head* kept = names_ ? &names_->heads[(reinterpret_cast<std::uintptr_t>(a.Name) >> 4) % kTagSlots] : nullptr;
        if (kept && kept->name == a.Name && kept->prefix == prefix.data() && kept->prefixSize == prefix.size())
            return w_.Put({kept->text, kept->size});
        std::string_view local = a.LocalName();
        std::size_t size = local.size() + (prefix.empty() ? 0 : prefix.size() + 1) + 3;
        if (!kept || size > sizeof kept->text) {
            w_.Put(' ');
            Name(prefix, local);
            w_.Put("=\"");
            return;
        }
        Head& h = *kept;
        char* at = h.text;
        *at++ = ' ';
        if (!prefix.empty()) {
            std::memcpy(at, prefix.data(), prefix.size());
            at += prefix.size();
            *at++ = ':';
        }
        std::memcpy(at, local.data(), local.size());
        at += local.size();
        *at++ = '=';
        *at++ = '"';
        h.name = a.Name;
        h.prefix = prefix.data();
        h.prefixSize = static_cast<std::uint8_t>(prefix.size());
        h.size = static_cast<std::uint8_t>(size);
        w_.Put({h.text, h.size});
    }
    void OpenTag(const XmlNode* e, std::string_view prefix) {
        if (const Tags* t = TagsOf(e, prefix)) return w_.Put({t->text, t->open});
        w_.Put('<');
        Name(prefix, e->LocalName());
    }
    void CloseTag(const XmlNode* e, std::string_view prefix) {
        if (const Tags* t = TagsOf(e, prefix)) return w_.Put({t->text + t->open, t->close});
        w_.Put("</");
        Name(prefix, e->LocalName());
        w_.Put('>');
    }

    void Start(const XmlNode* e) {
        const std::size_t tracked = TrackedIndex(e);
        const std::uint64_t begin = w_.Total();
        std::size_t from = scope_.size();
        for (const auto& d : e->NamespaceDeclarations()) Push(d.Prefix, d.Uri);
        added_.clear();
        std::string_view prefix = BoundAsLast(e->Prefix(), e->NamespaceUri()) ? e->Prefix()
                                                                              : Bind(from, e->Prefix(), e->NamespaceUri(), false);
        XmlSpan<XmlAttribute> attributes = e->Attributes();
        std::vector<std::string_view>& attrPrefixes = attrPrefixes_;
        attrPrefixes.clear();
        for (const auto& a : attributes)
            attrPrefixes.push_back(a.NamespaceUri().empty()                   ? std::string_view()
                                   : a.NamespaceUri() == XmlDocument::XmlNamespace ? std::string_view("xml")
                                                                                   : Bind(from, a.Prefix(), a.NamespaceUri(), true));
        OpenTag(e, prefix);
        auto decl = [&](const Binding& b) {
            w_.Put(b.prefix.empty() ? " xmlns" : " xmlns:");
            w_.Put(b.prefix);
            w_.Put("=\"");
            Escaped(w_, b.uri, true, "a namespace name");
            w_.Put('"');
        };
        for (const auto& d : e->NamespaceDeclarations()) decl({d.Prefix, d.Uri});
        for (const auto& b : added_) decl(b);
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            const auto& a = attributes[i];
            AttributeHead(a, attrPrefixes[i]);
            // Stored values are shared (xml:space="preserve" on every text element) and never
            // written through: one found plain is met again by address within one walk.
            if (a.Value.data() == plainValue_.data() && a.Value.size() == plainValue_.size())
                w_.Put(a.Value);
            else if (Escaped(w_, a.Value, true, "an attribute value"))
                plainValue_ = a.Value;
            w_.Put('"');
        }
        if (!e->FirstChild) {
            if (e->GavePieces()) {
                w_.Put('>');
                CloseTag(e, prefix);
            } else {
                w_.Put("/>");
            }
            PopTo(from);
            if (tracked != kUntracked) (*sizes_)[tracked] = w_.Total() - begin;
            return;
        }
        w_.Put('>');
        stack_.push_back({e, from, prefix, tracked, begin});
    }
    void End() {
        Frame& f = stack_.back();
        CloseTag(f.node, f.prefix);
        if (f.tracked != kUntracked) (*sizes_)[f.tracked] = w_.Total() - f.begin;
        PopTo(f.bindings);
        stack_.pop_back();
    }
    void Leaf(const XmlNode* n) {
        switch (n->Kind) {
            case XmlNodeKind::Text: Escaped(w_, n->Value(), false, "text"); break;
            case XmlNodeKind::Comment:
                w_.Put("<!--");
                Raw(w_, n->Value(), "a comment");
                w_.Put("-->");
                break;
            case XmlNodeKind::ProcessingInstruction:
                w_.Put("<?");
                w_.Put(n->LocalName());
                if (!n->Value().empty()) {
                    w_.Put(' ');
                    Raw(w_, n->Value(), "a processing instruction");
                }
                w_.Put("?>");
                break;
            default: break;
        }
    }
    void Subtree(const XmlNode* top) {
        if (top->Kind != XmlNodeKind::Element) return Leaf(top);
        const XmlNode* n = top;
        for (;;) {
            if (n->Kind == XmlNodeKind::Element) {
                Start(n);
                if (n->FirstChild) {
                    n = n->FirstChild;
                    continue;
                }
            } else {
                Leaf(n);
            }
            // Close finished elements while climbing to the next sibling.
            while (n != top && !n->NextSibling) {
                n = n->Parent;
                End();
            }
            if (n == top) return;
            n = n->NextSibling;
        }
    }
};

}  // namespace

void XmlSerializer::Save(const XmlDocument& document, WriteStream& output) { Serializer(output).Document(document); }

std::optional<std::vector<const XmlNode*>> XmlSerializer::ChangedElements(const XmlDocument& document) {
    if (!document.CopyableSourceBytes()) return std::nullopt;
    const XmlNode* top = document.DocumentNode();
    // A node added or taken away beside the root has no source place to be written in.
    if (top->Changed()) return std::nullopt;
    std::vector<const XmlNode*> changed;
    for (const XmlNode* n = top->FirstChild; n;) {
        if (n->IsElement() && n->Changed()) {
            if (!n->SourceRange()) return std::nullopt;
            changed.push_back(n);
        } else if (n->IsElement() && n->ChangedBelow() && n->FirstChild) {
            n = n->FirstChild;
            continue;
        }
        n = n->NextSkippingChildren(top);
    }
    return changed;
}

bool XmlSerializer::SaveCopying(const XmlDocument& document, ReadStream& source, WriteStream& output) {
    std::optional<std::vector<const XmlNode*>> changed = ChangedElements(document);
    if (!changed) return false;
    Serializer out(output);
    std::unique_ptr<char[]> buffer(new char[kBuffer]);  // read into before use: not zeroed
    std::uint64_t at = 0;  // of the source read so far
    // Copies (or, with `keep` false, passes over) the source up to `end`, or to its end.
    auto advance = [&](std::uint64_t end, bool keep) {
        while (at < end) {
            std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, end - at));
            std::size_t n = source.Read(buffer.get(), ask);
            if (n == 0) {
                if (end == UINT64_MAX) return;
                throw XmlSerializeException("the source ends before the place of a changed element");
            }
            if (keep) out.Copy({buffer.get(), n});
            at += n;
        }
    };
    for (const XmlNode* e : *changed) {
        auto [begin, end] = *e->SourceRange();
        advance(begin, true);
        advance(end, false);
        out.InPlace(e);
    }
    advance(UINT64_MAX, true);
    out.Finish();
    return true;
}

void XmlSerializer::MeasureChildren(const XmlNode* parent, const XmlNode* first, ByteCounter& counter,
                                    const std::vector<const XmlNode*>& sorted, std::vector<std::uint64_t>& sizes) {
    Serializer s(counter);
    s.Track(sorted, sizes);
    s.Children(parent, first);
}

struct XmlSerializer::CopyingWriter::State {
    Serializer out;
};

XmlSerializer::CopyingWriter::CopyingWriter(WriteStream& output) : state_(new State{Serializer(output)}) {}
XmlSerializer::CopyingWriter::~CopyingWriter() = default;
void XmlSerializer::CopyingWriter::Copy(std::string_view bytes) { state_->out.Copy(bytes); }
void XmlSerializer::CopyingWriter::InPlace(const XmlNode* element) { state_->out.InPlace(element); }
void XmlSerializer::CopyingWriter::Finish() { state_->out.Finish(); }

void XmlSerializer::SaveElement(const XmlNode* element, WriteStream& output) { Serializer(output).Element(element); }

void XmlSerializer::Measure(const XmlDocument& document, ByteCounter& counter) { Serializer(counter).Document(document); }

void XmlSerializer::Measure(const XmlDocument& document, ByteCounter& counter, const std::vector<const XmlNode*>& sorted,
                            std::vector<std::uint64_t>& sizes) {
    Serializer s(counter);
    s.Track(sorted, sizes);
    s.Document(document);
}

void XmlSerializer::MeasureElement(const XmlNode* element, ByteCounter& counter) {
    Serializer(counter).Element(element);
}

void XmlSerializer::MeasureElementWithin(const XmlNode* element, const XmlNode* parent, ByteCounter& counter) {
    Serializer(counter).ElementWithin(element, parent);
}

std::size_t XmlSerializer::PastPlainAscii(const unsigned char* p, std::size_t i, std::size_t end, bool attribute) {
#if defined(__SSE2__)
    const __m128i controls = _mm_set1_epi8(0x1F);
    const __m128i quote = _mm_set1_epi8(attribute ? '"' : '&');
    while (end - i >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Signed: bytes of 0x80 and above are negative, so not above 0x1F either.
        __m128i plain = _mm_cmpgt_epi8(v, controls);
        __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
                                       _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, quote)));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(special, plain)));
        if (mask != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~mask));
        i += 16;
    }
#else
    (void)p;
    (void)end;
    (void)attribute;
#endif
    return i;
}

}  // namespace Quvex::Office::Core
