/*
 * Decodes a Deflate64 stream piece by piece: each call fills the caller's buffer, and whatever is
 * half done (block mode, stored bytes left, match bytes left, unused bits) waits in the state for
 * the next call. Read drives the work. It parses a block header when one is due, which may build
 * new Huffman codes, then decodes symbols and sends each output byte through Put, which also
 * records it in a 64 KiB ring for later matches. Compressed bytes come in through a small byte
 * buffer and then a 64-bit buffer used from its lowest bit. Damaged data ends in an exception from
 * Bad.
 */
#include "core/Packaging/Deflate64.hpp"

#include <array>
#include <memory>
#include <cstring>
#include <vector>

#include "core/OfficeExceptions.hpp"

namespace Quvex::Office::Core {

namespace {

constexpr int kMaxBits = 15;
// Codes of up to 10 bits are found with one lookup among 1024 entries; those of 11 to 15 bits take
// the bit-by-bit walk in Decode.
constexpr int kFastBits = 10;
constexpr std::size_t kWindow = 65536;

// Indexed by the symbol less 257. Symbol 266 has index 9: base 13 and one extra bit, so a length
// of 13 or 14. The last entry, with 16 extra bits, covers 3 to 65538.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The last code reaches 49153 + 16383 = 65536, exactly the size of the window.
constexpr std::uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

[[noreturn]] void Bad(const char* what) { throw ZipFormatException(std::string("Deflate64 data is damaged (") + what + ")"); }

// Canonical Huffman code: a direct table for short codes, the counting walk for the rest.
struct Huffman {
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::vector<std::uint16_t> symbols;
    // entry: symbol << 4 | length, 0 when the code is longer than kFastBits or unused
    std::array<std::uint16_t, 1u << kFastBits> fast{};

    // Symbols are ordered by code length, then by value, and codes are numbered in that order.
    // Lengths {2, 1, 3, 3} give the symbols 1, 0, 2, 3 with the codes 0, 10, 110, 111. All tables
    // are reset first, so one object serves block after block.
    void Build(const std::uint8_t* lengths, int n) {
        count.fill(0);
        fast.fill(0);
        for (int i = 0; i < n; ++i) ++count[lengths[i]];
        // Length 0 marks an unused symbol, which must not take up a code.
        count[0] = 0;
        // Codes still free at the current length. Below zero the lengths cannot form a prefix
        // code; a remainder above zero is accepted, so Decode can meet bits that stand for no
        // symbol.
        int left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            left <<= 1;
            left -= count[len];
            if (left < 0) Bad("over-subscribed code");
        }
        // offs[len] is where the symbols of that length start in the sorted list.
        std::array<std::uint16_t, kMaxBits + 2> offs{};
        for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = static_cast<std::uint16_t>(offs[len] + count[len]);
        symbols.assign(static_cast<std::size_t>(n), 0);
        for (int i = 0; i < n; ++i)
            if (lengths[i] != 0) symbols[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
        // Fill the fast table from the canonical codes.
        std::uint32_t code = 0;
        std::size_t index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            for (int k = 0; k < count[len]; ++k, ++code, ++index) {
                // The loop's increments still run, so code and index stay in step for the longer
                // codes.
                if (len > kFastBits) continue;
                // Codes are sent top bit first but the buffer is read from its lowest bit, so the
                // index is the code reversed. Code 110 becomes 011 and fills entries 3, 11, 19 and
                // so on, 128 in all, whatever bits follow it.
                std::uint32_t rev = 0;
                for (int b = 0; b < len; ++b) rev |= ((code >> b) & 1u) << (len - 1 - b);
                for (std::uint32_t i = rev; i < (1u << kFastBits); i += 1u << len)
                    fast[i] = static_cast<std::uint16_t>((symbols[index] << 4) | len);
            }
            code <<= 1;
        }
    }
};

}  // namespace

struct Deflate64Inflater::State {
    explicit State(ReadStream& in) : input(in), window(new char[kWindow]) {}
    ReadStream& input;
    std::uint64_t bitBuf = 0;
    int bitCount = 0;
    bool inputEnded = false;
    char inBuf[4096];
    std::size_t inPos = 0, inLen = 0;

    enum class Mode { Header, Stored, Codes, Done } mode = Mode::Header;
    bool lastBlock = false;
    std::uint32_t storedLeft = 0;
    // A match not yet fully copied; it outlives a Read whose buffer filled up.
    std::uint32_t matchLeft = 0, matchDist = 0;
    Huffman lit, dist;
    std::unique_ptr<char[]> window;  // only bytes already written are ever read back
    std::size_t windowPos = 0;
    // Bytes written so far. The window starts uninitialised, and a distance is checked against
    // this count before it is used.
    std::uint64_t total = 0;

    bool NextByte(std::uint8_t& b) {
        if (inPos == inLen) {
            if (inputEnded) return false;
            inLen = input.Read(inBuf, sizeof inBuf);
            inPos = 0;
            if (inLen == 0) {
                inputEnded = true;
                return false;
            }
        }
        b = static_cast<std::uint8_t>(inBuf[inPos++]);
        return true;
    }
    // Tops up the bit buffer as far as the input allows.
    void Fill() {
        // At 56 bits there is still room for one whole byte in the 64.
        while (bitCount <= 56) {
            std::uint8_t b;
            if (!NextByte(b)) return;
            bitBuf |= static_cast<std::uint64_t>(b) << bitCount;
            bitCount += 8;
        }
    }
    std::uint32_t Bits(int n) {
        if (n == 0) return 0;
        if (bitCount < n) Fill();
        if (bitCount < n) Bad("unexpected end of data");
        auto v = static_cast<std::uint32_t>(bitBuf & ((std::uint64_t{1} << n) - 1));
        bitBuf >>= n;
        bitCount -= n;
        return v;
    }
    int Decode(const Huffman& h) {
        // Falling short of 15 bits is no error yet: near the end of the input the last code may be
        // shorter.
        if (bitCount < kMaxBits) Fill();
        std::uint16_t e = h.fast[bitBuf & ((1u << kFastBits) - 1)];
        // Past the end of the input the missing bits read as zeros, so a hit counts only if its
        // whole code was really there.
        if (e != 0 && (e & 15) <= bitCount) {
            bitBuf >>= (e & 15);
            bitCount -= (e & 15);
            return e >> 4;
        }
        // Walks one bit at a time: first is the lowest code of the current length and index the
        // place of its symbol. A code less than c above first belongs to this length.
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            if (bitCount < 1) Bad("unexpected end of data");
            code |= static_cast<int>(bitBuf & 1);
            bitBuf >>= 1;
            --bitCount;
            int c = h.count[len];
            if (code - first < c) return h.symbols[static_cast<std::size_t>(index + code - first)];
            index += c;
            first += c;
            first <<= 1;
            code <<= 1;
        }
        Bad("invalid code");
    }
    void ReadHeader() {
        lastBlock = Bits(1) != 0;
        std::uint32_t type = Bits(2);
        if (type == 0) {
            // Stored: skip to a byte boundary, then LEN and its complement.
            Bits(bitCount % 8);
            std::uint32_t len = Bits(16), nlen = Bits(16);
            if ((len ^ 0xFFFF) != nlen) Bad("stored block length");
            storedLeft = len;
            mode = Mode::Stored;
        } else if (type == 1) {
            std::uint8_t lengths[288 + 32];
            std::memset(lengths, 8, 144);
            std::memset(lengths + 144, 9, 112);
            std::memset(lengths + 256, 7, 24);
            std::memset(lengths + 280, 8, 8);
            std::memset(lengths + 288, 5, 32);
            lit.Build(lengths, 288);
            dist.Build(lengths + 288, 32);
            mode = Mode::Codes;
        } else if (type == 2) {
            int nlen = static_cast<int>(Bits(5)) + 257, ndist = static_cast<int>(Bits(5)) + 1;
            int ncode = static_cast<int>(Bits(4)) + 4;
            if (nlen > 286) Bad("too many length codes");
            std::uint8_t lengths[320] = {};
            for (int i = 0; i < ncode; ++i) lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(Bits(3));
            Huffman lencode;
            lencode.Build(lengths, 19);
            std::memset(lengths, 0, sizeof lengths);
            // Both alphabets' lengths form a single run, so a repeat may cross from the literal
            // lengths into the distance lengths.
            int index = 0;
            while (index < nlen + ndist) {
                int sym = Decode(lencode);
                if (sym < 16) {
                    lengths[index++] = static_cast<std::uint8_t>(sym);
                    continue;
                }
                std::uint8_t value = 0;
                int repeat;
                if (sym == 16) {
                    if (index == 0) Bad("repeat with no first length");
                    value = lengths[index - 1];
                    repeat = 3 + static_cast<int>(Bits(2));
                } else if (sym == 17) {
                    repeat = 3 + static_cast<int>(Bits(3));
                } else {
                    repeat = 11 + static_cast<int>(Bits(7));
                }
                if (index + repeat > nlen + ndist) Bad("too many lengths");
                while (repeat-- > 0) lengths[index++] = value;
            }
            // Without symbol 256 a Huffman block could never end.
            if (lengths[256] == 0) Bad("no end-of-block code");
            lit.Build(lengths, nlen);
            dist.Build(lengths + nlen, ndist);
            mode = Mode::Codes;
        } else {
            Bad("invalid block type");
        }
    }
    void Put(char*& out, char c) {
        *out++ = c;
        window[windowPos] = c;
        windowPos = (windowPos + 1) & (kWindow - 1);
        ++total;
    }

    std::size_t Read(char* buffer, std::size_t count) {
        char* out = buffer;
        char* end = buffer + count;
        while (out < end) {
            // A pending match is finished before anything new is decoded, since the next symbol
            // comes after it in the output.
            if (matchLeft > 0) {
                while (matchLeft > 0 && out < end) {
                    // Copying byte by byte lets a match overlap its own output: distance 1 and
                    // length 5 repeat the last byte five times.
                    Put(out, window[(windowPos - matchDist) & (kWindow - 1)]);
                    --matchLeft;
                }
                continue;
            }
            if (mode == Mode::Done) break;
            if (mode == Mode::Header) {
                ReadHeader();
                continue;
            }
            if (mode == Mode::Stored) {
                while (storedLeft > 0 && out < end) {
                    std::uint8_t b;
                    // Whole bytes already pulled into the bit buffer come before those in the byte
                    // buffer. The header parse left the bit count a multiple of eight.
                    if (bitCount >= 8) {
                        b = static_cast<std::uint8_t>(bitBuf & 0xFF);
                        bitBuf >>= 8;
                        bitCount -= 8;
                    } else if (!NextByte(b)) {
                        Bad("unexpected end of data");
                    }
                    Put(out, static_cast<char>(b));
                    --storedLeft;
                }
                // A stored block of length 0 also ends here, with nothing written.
                if (storedLeft == 0) mode = lastBlock ? Mode::Done : Mode::Header;
                continue;
            }
            int sym = Decode(lit);
            if (sym < 256) {
                Put(out, static_cast<char>(sym));
            } else if (sym == 256) {
                mode = lastBlock ? Mode::Done : Mode::Header;
            } else {
                sym -= 257;
                if (sym >= 29) Bad("invalid length code");
                std::uint32_t len = kLengthBase[sym] + Bits(kLengthExtra[sym]);
                int dsym = Decode(dist);
                if (dsym >= 32) Bad("invalid distance code");
                std::uint32_t d = kDistBase[dsym] + Bits(kDistExtra[dsym]);
                if (d > total || d > kWindow) Bad("distance too far back");
                matchLeft = len;
                matchDist = d;
            }
        }
        return static_cast<std::size_t>(out - buffer);
    }
};

Deflate64Inflater::Deflate64Inflater(ReadStream& input) : state_(std::make_unique<State>(input)) {}
Deflate64Inflater::~Deflate64Inflater() = default;
std::size_t Deflate64Inflater::Read(char* buffer, std::size_t count) { return state_->Read(buffer, count); }

}  // namespace Quvex::Office::Core
