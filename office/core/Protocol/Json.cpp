/*
 * Parses JSON text into a tree of JsonValue nodes, offers checked lookups and conversions on it,
 * and writes a tree back as compact JSON. Json::Parse hands the text to a recursive-descent Parser
 * whose methods share one cursor; the same Add and Push that build a tree by hand fill it during
 * parsing. Numbers stay as their source text until a conversion asks for a numeric type, so
 * parsing loses no precision. Repeated member names pass the parser and raise an error at lookup.
 * Writing escapes strings and names down to ASCII, skipping over runs of plain bytes in bulk.
 */
#include "core/Protocol/Json.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/Text/Utf8.hpp"

namespace Quvex::Office::Core {

// The factories set the kind and the one field that belongs to it. The other fields keep their
// defaults, which operator== relies on, since it compares every payload field whatever the kind.
JsonValue JsonValue::Bool(bool b) {
    JsonValue v;
    v.kind_ = Kind::Bool;
    v.bool_ = b;
    return v;
}
// The lexeme is stored unchecked and Write later emits it verbatim, so a caller must pass valid
// JSON number text.
JsonValue JsonValue::Number(std::string lexeme) {
    JsonValue v;
    v.kind_ = Kind::Number;
    v.text_ = std::move(lexeme);
    return v;
}
JsonValue JsonValue::Int(std::int64_t i) { return Number(std::to_string(i)); }
JsonValue JsonValue::String(std::string s) {
    JsonValue v;
    v.kind_ = Kind::String;
    v.text_ = std::move(s);
    return v;
}
JsonValue JsonValue::Array() {
    JsonValue v;
    v.kind_ = Kind::Array;
    return v;
}
JsonValue JsonValue::Object() {
    JsonValue v;
    v.kind_ = Kind::Object;
    return v;
}

// Appends without looking for an existing member of that name; a repeat is caught later by
// CheckDuplicates. The returned reference lasts until the next Add, which may reallocate the
// storage.
JsonValue& JsonValue::Add(std::string name, JsonValue value) {
    if (members_.empty()) members_.reserve(4);  // payload objects are small: grow once, not twice
    members_.emplace_back(std::move(name), std::move(value));
    return members_.back().second;
}
// Treat the returned reference as good until the next Push, since growth may move the items.
JsonValue& JsonValue::Push(JsonValue value) {
    items_.push_back(std::move(value));
    return items_.back();
}

// Up to 16 members are compared pairwise, at most 120 comparisons and no allocation. Larger
// objects sort pointers to the names, which puts equal names side by side and leaves the members
// in their original order. A pass is remembered in checked_, so later lookups skip the work; a
// failure throws before the flag is set, so the next lookup throws again.
void JsonValue::CheckDuplicates() const {
    const std::string* dup = nullptr;
    if (members_.size() <= 16) {
        for (std::size_t i = 0; i < members_.size() && !dup; ++i)
            for (std::size_t j = i + 1; j < members_.size(); ++j)
                if (members_[i].first == members_[j].first) {
                    dup = &members_[i].first;
                    break;
                }
    } else {
        std::vector<const std::string*> names;
        names.reserve(members_.size());
        for (const auto& m : members_) names.push_back(&m.first);
        std::sort(names.begin(), names.end(), [](auto a, auto b) { return *a < *b; });
        for (std::size_t i = 1; i < names.size(); ++i)
            if (*names[i] == *names[i - 1]) {
                dup = names[i];
                break;
            }
    }
    if (dup) throw OfficeException("Office protocol object repeats member name: " + *dup);
    checked_ = true;
}

// Returns null both for a missing name and for a value that is not an object. The duplicate check
// covers the whole object, so a repeated name throws even when a different one is being looked up.
const JsonValue* JsonValue::Find(std::string_view name) const {
    if (kind_ != Kind::Object) return nullptr;
    if (!checked_) CheckDuplicates();
    for (const auto& m : members_)
        if (m.first == name) return &m.second;
    return nullptr;
}

namespace {
// Judges by spelling and not by value: 1.0 and 1e3 count as non-integers although their values are
// whole.
bool IsIntegerLexeme(const std::string& s) { return s.find_first_of(".eE") == std::string::npos; }

template <class T>
T ToInteger(const JsonValue& v, const char* what) {
    const std::string& s = v.Text();
    if (!v.IsNumber()) throw JsonConversionException(std::string("JSON value is not a number"));
    if (!IsIntegerLexeme(s)) throw JsonConversionException("JSON number is not an integer: " + s);
    T out{};
    // from_chars ignores the locale and reports overflow through ec: 2147483648 fails for a 32-bit
    // target. Comparing p with the end also rejects text that merely starts with digits, as a
    // hand-built Number may hold.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || p != s.data() + s.size())
        throw JsonConversionException("JSON number does not fit " + std::string(what) + ": " + s);
    return out;
}
}  // namespace

std::int32_t JsonValue::ToInt32() const { return ToInteger<std::int32_t>(*this, "a signed 32-bit integer"); }
std::int64_t JsonValue::ToInt64() const { return ToInteger<std::int64_t>(*this, "a signed 64-bit integer"); }

double JsonValue::ToDouble() const {
    if (!IsNumber()) throw JsonConversionException("JSON value is not a number");
    double out = 0;
    auto [p, ec] = std::from_chars(text_.data(), text_.data() + text_.size(), out);
    // On a range error from_chars leaves out untouched, so its 0 cannot be used and the text is
    // parsed again below. For instance 1e400 becomes infinite there and throws, while 1e-400 is
    // returned as zero.
    if (ec == std::errc() && p == text_.data() + text_.size()) return out;
    // Out of range: strtod tells overflow (infinite) from underflow (zero or subnormal). The worker
    // never changes the C locale, so the decimal point is '.'.
    double d = std::strtod(text_.c_str(), nullptr);
    if (std::isinf(d)) throw JsonConversionException("JSON number is out of the double range: " + text_);
    return d;
}

// Numbers compare by spelling, so 1 and 1.0 differ, and object members must come in the same
// order. checked_ is left out, so an earlier lookup does not affect equality.
bool JsonValue::operator==(const JsonValue& o) const {
    return kind_ == o.kind_ && bool_ == o.bool_ && text_ == o.text_ && items_ == o.items_ &&
           members_ == o.members_;
}

// ---------------------------------------------------------------------------------------------
namespace {

class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    JsonValue Run() {
        SkipWs();
        // Depth counts open containers: a scalar at the top stays at 0 and an outermost array or
        // object is level 1.
        JsonValue v = Value(0);
        SkipWs();
        if (p_ != s_.size()) Fail("unexpected data after the JSON value");
        return v;
    }

private:
    [[noreturn]] void Fail(const char* what) const {
        // The position is a zero-based byte offset, not a character count, so text after
        // multi-byte characters shows a larger number than an editor column.
        throw JsonParseException("Invalid JSON payload at byte " + std::to_string(p_) + ": " + what);
    }

    void SkipWs() {
        while (p_ < s_.size()) {
            char c = s_[p_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                ++p_;
            else
                break;
        }
    }

    void Expect(std::string_view lit) {
        // substr clamps at the end of the input, so a cut-off literal such as "tru" compares
        // unequal instead of reading past it. What follows the literal is left to the caller: in
        // "truex" the x is rejected as unexpected data.
        if (s_.substr(p_, lit.size()) != lit) Fail("invalid literal");
        p_ += lit.size();
    }

    // Chooses the production from the first byte, so the caller must have skipped whitespace. On
    // return the cursor stands just past the value.
    JsonValue Value(int depth) {
        if (p_ >= s_.size()) Fail("unexpected end of input");
        switch (s_[p_]) {
            case '{': return ObjectValue(depth + 1);
            case '[': return ArrayValue(depth + 1);
            case '"': {
                JsonValue v = JsonValue::String({});
                // Decodes straight into the node's own text, which saves a temporary string.
                StringInto(v.Text());
                return v;
            }
            case 't': Expect("true"); return JsonValue::Bool(true);
            case 'f': Expect("false"); return JsonValue::Bool(false);
            case 'n': Expect("null"); return JsonValue();
            // Any other byte lands here, so stray characters, including a ']' after a trailing
            // comma, are reported by NumberValue as an invalid value.
            default: return NumberValue();
        }
    }

    JsonValue ObjectValue(int depth) {
        // Checked before the cursor moves, so the error points at the opening brace. The limit
        // also bounds the recursion through Value, and with it the stack a hostile nesting could
        // use.
        if (depth > Json::MaxDepth) Fail("nesting exceeds 64 levels");
        ++p_;
        JsonValue obj = JsonValue::Object();
        SkipWs();
        if (p_ < s_.size() && s_[p_] == '}') {
            ++p_;
            return obj;
        }
        for (;;) {
            SkipWs();
            // Runs again after each comma, so a trailing comma as in {"a":1,} fails here.
            if (p_ >= s_.size() || s_[p_] != '"') Fail("expected a member name");
            std::string name;
            StringInto(name);
            SkipWs();
            if (p_ >= s_.size() || s_[p_] != ':') Fail("expected ':'");
            ++p_;
            SkipWs();
            // The empty member is added first and filled in place. The reference survives the
            // nested parse because that builds a separate value and adds nothing to obj.
            JsonValue& slot = obj.Add(std::move(name), JsonValue());
            slot = Value(depth);
            SkipWs();
            if (p_ >= s_.size()) Fail("unexpected end of input");
            if (s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (s_[p_] == '}') {
                ++p_;
                return obj;
            }
            Fail("expected ',' or '}'");
        }
    }

    JsonValue ArrayValue(int depth) {
        if (depth > Json::MaxDepth) Fail("nesting exceeds 64 levels");
        ++p_;
        JsonValue arr = JsonValue::Array();
        SkipWs();
        if (p_ < s_.size() && s_[p_] == ']') {
            ++p_;
            return arr;
        }
        for (;;) {
            SkipWs();
            arr.Push(Value(depth));
            SkipWs();
            if (p_ >= s_.size()) Fail("unexpected end of input");
            if (s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (s_[p_] == ']') {
                ++p_;
                return arr;
            }
            Fail("expected ',' or ']'");
        }
    }

    static bool Digit(char c) { return c >= '0' && c <= '9'; }

    // Walks the JSON number grammar without computing a value and keeps the exact source slice, so
    // 1.50 is written back as 1.50.
    JsonValue NumberValue() {
        std::size_t start = p_;
        if (p_ < s_.size() && s_[p_] == '-') ++p_;
        if (p_ >= s_.size() || !Digit(s_[p_])) Fail("invalid value");
        // A leading zero ends the integer part. For 01 the lexeme is 0, and the remaining 1 makes
        // the caller fail.
        if (s_[p_] == '0')
            ++p_;
        else
            while (p_ < s_.size() && Digit(s_[p_])) ++p_;
        if (p_ < s_.size() && s_[p_] == '.') {
            ++p_;
            if (p_ >= s_.size() || !Digit(s_[p_])) Fail("invalid number");
            while (p_ < s_.size() && Digit(s_[p_])) ++p_;
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            ++p_;
            if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
            if (p_ >= s_.size() || !Digit(s_[p_])) Fail("invalid number");
            while (p_ < s_.size() && Digit(s_[p_])) ++p_;
        }
        return JsonValue::Number(std::string(s_.substr(start, p_ - start)));
    }

    // Reads exactly four hex digits of either case, with the cursor just after the u, so the
    // result is at most 0xFFFF.
    unsigned Hex4() {
        if (p_ + 4 > s_.size()) Fail("truncated \\u escape");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[p_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                Fail("invalid \\u escape");
        }
        return v;
    }

    // Validates one multi-byte UTF-8 sequence at p_ and returns its length.
    std::size_t Utf8Length() {
        std::size_t n = Unicode::ValidSequenceLength(s_, p_);
        if (n == 0) Fail("invalid UTF-8 in string");
        return n;
    }

    // Appends the decoded string to out, with the cursor on the opening quote at entry and just
    // past the closing one on return. Each pass copies a plain run, then deals with the one byte
    // that stopped it: a quote, a control character, a multi-byte sequence or a backslash.
    void StringInto(std::string& out) {
        ++p_;  // opening quote
        for (;;) {
            // Copy a run of plain bytes at once, found sixteen bytes at a time where the processor
            // allows: a translation's frame is mostly such a run.
            std::size_t run = p_;
#if defined(__SSE2__)
            const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
            // Subtracting is sound because run never exceeds the size, and it keeps each 16-byte
            // load inside the input. The load is the unaligned kind since a run can start at any
            // offset.
            while (s_.size() - run >= 16) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + run));
                // A signed comparison takes the bytes from 0x80 up with the control characters.
                __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                            _mm_cmplt_epi8(v, space));
                // Bit k of the mask stands for byte k, so the lowest set bit is the first stop: a
                // mask of binary 101000 advances run by 3.
                if (int bits = _mm_movemask_epi8(stop)) {
                    run += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
                    break;
                }
                run += 16;
            }
#endif
            // Finishes the last bytes that do not fill a block, or does the whole scan without
            // SSE2. Its stop set must match the vector test; after a vector hit it ends at once on
            // the same byte.
            while (run < s_.size()) {
                auto c = static_cast<unsigned char>(s_[run]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++run;
            }
            out.append(s_.data() + p_, run - p_);
            p_ = run;
            if (p_ >= s_.size()) Fail("unterminated string");
            auto c = static_cast<unsigned char>(s_[p_]);
            if (c == '"') {
                ++p_;
                return;
            }
            if (c < 0x20) Fail("control character in string");
            if (c >= 0x80) {
                std::size_t n = Utf8Length();
                out.append(s_.data() + p_, n);
                p_ += n;
                continue;
            }
            // Escape.
            ++p_;
            if (p_ >= s_.size()) Fail("unterminated string");
            char e = s_[p_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    char32_t u = Hex4();
                    // A low half may appear only right after a high half, so one met first is an
                    // error, as is a high half without its partner. This keeps surrogate code
                    // points out of the decoded UTF-8.
                    if (u >= 0xDC00 && u <= 0xDFFF) Fail("unpaired surrogate escape");
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        if (p_ + 2 > s_.size() || s_[p_] != '\\' || s_[p_ + 1] != 'u')
                            Fail("unpaired surrogate escape");
                        p_ += 2;
                        char32_t lo = Hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) Fail("unpaired surrogate escape");
                        // Each half carries ten bits. For D83D DE00: 0x3D shifted left by ten is
                        // 0xF400, plus 0x200 and 0x10000 gives 0x1F600.
                        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    Unicode::Append(out, u);
                    break;
                }
                // Steps back so that the reported offset is that of the bad escape letter.
                default: --p_; Fail("invalid escape");
            }
        }
    }

    // A view, so the text must stay alive while parsing; the resulting tree holds its own strings
    // and does not refer to it.
    std::string_view s_;
    // Never passes s_.size(), and each read of s_[p_] is preceded by a bounds check.
    std::size_t p_ = 0;
};

const char kHex[] = "0123456789ABCDEF";

void AppendU(std::string& out, unsigned unit) {
    char buf[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                   kHex[unit & 15]};
    out.append(buf, 6);
}

// 0: itself; 1: short escape; 2: \u escape.
constexpr unsigned char EscapeClass(unsigned char c) {
    if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\\') return 1;
    if (c < 0x20 || c >= 0x7F) return 2;
    switch (c) {
        case '"': case '&': case '\'': case '+': case '<': case '>': case '`': return 2;
        default: return 0;
    }
}

struct EscapeTable {
    unsigned char cls[256];
    constexpr EscapeTable() : cls() {
        for (int i = 0; i < 256; ++i) cls[i] = EscapeClass(static_cast<unsigned char>(i));
    }
};
// Built at compile time, so classifying a byte at run time is a single array lookup.
constexpr EscapeTable kEscape;

// The length of the run of bytes from `at` that are written as themselves. Payloads are mostly
// such runs, so sixteen bytes are tested at a time where the processor allows.
std::size_t PlainRun(std::string_view s, std::size_t at) {
    std::size_t run = at;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
    // Together with the range and 0x7F tests this must flag exactly the bytes with a nonzero
    // EscapeClass. A character added to one place only would be escaped or not depending on where
    // it falls in the text.
    const char specials[] = {'"', '&', '\'', '+', '<', '>', '`', '\\'};
    while (s.size() - run >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + run));
        // Signed compares: bytes of 0x80 and above are negative, so below 0x20 as well.
        __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del));
        for (char c : specials) bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
        int mask = _mm_movemask_epi8(bad);
        if (mask != 0) return run + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        run += 16;
    }
#endif
    while (run < s.size() && kEscape.cls[static_cast<unsigned char>(s[run])] == 0) ++run;
    return run;
}

}  // namespace

JsonValue Json::Parse(std::string_view text) { return Parser(text).Run(); }

void Json::AppendEscaped(std::string& out, std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t run = PlainRun(s, i);
        out.append(s.data() + i, run - i);
        i = run;
        if (i >= s.size()) break;
        auto c = static_cast<unsigned char>(s[i]);
        if (kEscape.cls[c] == 1) {
            out += '\\';
            switch (c) {
                case '\b': out += 'b'; break;
                case '\t': out += 't'; break;
                case '\n': out += 'n'; break;
                case '\f': out += 'f'; break;
                case '\r': out += 'r'; break;
                default: out += '\\'; break;
            }
            ++i;
            continue;
        }
        if (c < 0x80) {
            AppendU(out, c);
            ++i;
            continue;
        }
        std::size_t at = i;
        // Next moves i past what it decoded, and the test below relies on that: a lead byte of
        // 0x80 or more cannot form a one-byte character, so a step of one marks bad input, written
        // as U+FFFD.
        char32_t cp = Unicode::Next(s, i);
        if (cp < 0x80 || (i - at == 1)) cp = 0xFFFD;  // a stray byte never reaches the wire raw
        if (cp >= 0x10000) {
            // The reverse of the parser's pairing: 0x1F600 leaves 0xF600, whose upper bits 0x3D
            // give D83D and lower ten bits 0x200 give DE00.
            cp -= 0x10000;
            AppendU(out, 0xD800 + (cp >> 10));
            AppendU(out, 0xDC00 + (cp & 0x3FF));
        } else {
            AppendU(out, cp);
        }
    }
}

// Appends to out without clearing it, which lets the recursive calls build one buffer. No
// whitespace is added, and members come out in stored order.
void Json::Write(const JsonValue& v, std::string& out) {
    switch (v.GetKind()) {
        case JsonValue::Kind::Null: out += "null"; break;
        case JsonValue::Kind::Bool: out += v.AsBool() ? "true" : "false"; break;
        case JsonValue::Kind::Number: out += v.Text(); break;
        case JsonValue::Kind::String:
            out += '"';
            AppendEscaped(out, v.Text());
            out += '"';
            break;
        case JsonValue::Kind::Array: {
            out += '[';
            bool first = true;
            for (const auto& item : v.Items()) {
                if (!first) out += ',';
                first = false;
                Write(item, out);
            }
            out += ']';
            break;
        }
        case JsonValue::Kind::Object: {
            out += '{';
            bool first = true;
            for (const auto& [name, value] : v.Members()) {
                if (!first) out += ',';
                first = false;
                out += '"';
                AppendEscaped(out, name);
                out += "\":";
                Write(value, out);
            }
            out += '}';
            break;
        }
    }
}

std::string Json::Write(const JsonValue& v) {
    std::string out;
    Write(v, out);
    return out;
}

}  // namespace Quvex::Office::Core
