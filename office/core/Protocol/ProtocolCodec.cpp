/*
 * Moves protocol frames between byte streams and ProtocolFrame values. A frame is a 32-byte header
 * with big-endian numbers, then a JSON object whose byte length the header gives. Reading checks
 * the header before it takes in and parses the payload. Writing serializes first, because the
 * length has to go out ahead of the body, and WriteFrame hands the finished text to
 * WriteEncodedFrame, which lays out the header. Each direction keeps one buffer per thread.
 */
#include "core/Protocol/ProtocolCodec.hpp"

#include <cstring>
#include <vector>

namespace Quvex::Office::Core {

std::string FrameTypeName(FrameType type) {
    switch (type) {
        case FrameType::Hello: return "Hello";
        case FrameType::Ready: return "Ready";
        case FrameType::ExtractRequest: return "ExtractRequest";
        case FrameType::ReinsertRequest: return "ReinsertRequest";
        case FrameType::TranslationUnit: return "TranslationUnit";
        case FrameType::TranslationEnd: return "TranslationEnd";
        case FrameType::Cancel: return "Cancel";
        case FrameType::DocumentStart: return "DocumentStart";
        case FrameType::Unit: return "Unit";
        case FrameType::Warning: return "Warning";
        case FrameType::Progress: return "Progress";
        case FrameType::Result: return "Result";
        case FrameType::Error: return "Error";
        case FrameType::Done: return "Done";
    }
    // ReadFrame casts the type straight from the wire, so a value may match no enumerator: 99
    // gives "99".
    return std::to_string(static_cast<unsigned>(type));
}

namespace {
// 1 << 20 is 1,048,576 bytes. A buffer with more capacity than this is freed after its frame, a
// smaller one stays with the thread.
constexpr std::size_t kKeptPayloadBytes = 1 << 20;

std::uint16_t Be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) {
    // Each shifted byte is widened to unsigned 32 bits first: as an int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = std::uint8_t(v >> 8);
    p[1] = std::uint8_t(v);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}
}  // namespace

bool ProtocolCodec::ReadExactOrEof(ByteReader& stream, std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        std::size_t got = stream.Read(buffer.data() + filled, buffer.size() - filled);
        if (got == 0) {
            // The end of the stream is clean only between frames. After even one byte of the
            // header it is an error.
            if (filled == 0) return false;
            throw OfficeException("Office protocol frame is truncated");
        }
        filled += got;
    }
    return true;
}

void ProtocolCodec::ReadExact(ByteReader& stream, std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        std::size_t got = stream.Read(buffer.data() + filled, buffer.size() - filled);
        // The header has promised these bytes, so an end here is an error even before the first
        // one. An empty buffer reads nothing.
        if (got == 0) throw OfficeException("Office protocol payload is truncated");
        filled += got;
    }
}

std::optional<ProtocolFrame> ProtocolCodec::ReadFrame(ByteReader& stream, std::int32_t frameLimit) {
    std::uint8_t h[HeaderSize];
    if (!ReadExactOrEof(stream, h)) return std::nullopt;
    // Offsets in the header: magic 0, major 4, minor 6, type 8, flags 10, request id 12 to 27,
    // payload length 28.
    if (std::memcmp(h, "QUV1", 4) != 0) throw OfficeException("Invalid Office protocol frame magic");
    std::uint16_t major = Be16(h + 4);
    if (major != 1) throw OfficeException("Unsupported Office protocol major version: " + std::to_string(major));
    ProtocolFrame f;
    f.Major = major;
    f.Minor = Be16(h + 6);
    f.FrameType = static_cast<FrameType>(Be16(h + 8));
    // Bit 0 alone is looked at: flags of 3 read as required, flags of 2 do not.
    f.Required = (Be16(h + 10) & 1) != 0;
    std::memcpy(f.RequestId.data(), h + 12, 16);
    std::uint32_t length = Be32(h + 28);
    // Compared in 64 bits, so a length of 0xFFFFFFFF stays 4294967295 and does not turn into -1.
    // The check comes before the resize, so an oversized length allocates nothing.
    if (static_cast<std::int64_t>(length) > static_cast<std::int64_t>(frameLimit))
        throw OfficeException("Office protocol frame exceeds max_frame_bytes");
    // One buffer serves frame after frame; after an unusually large payload it is let go.
    static thread_local std::vector<std::uint8_t> scratch;
    // The destructor also runs when parsing throws. Swapping with an empty vector gives the memory
    // back, which clear() would not do.
    struct Release {
        ~Release() {
            if (scratch.capacity() > kKeptPayloadBytes) std::vector<std::uint8_t>().swap(scratch);
        }
    } release;
    scratch.resize(length);
    std::span<std::uint8_t> payload(scratch.data(), length);
    ReadExact(stream, payload);
    try {
        f.Payload = Json::Parse(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    } catch (const JsonParseException& e) {
        throw OfficeException(e.what(), std::current_exception());
    }
    if (!f.Payload.IsObject()) throw OfficeException("Office protocol payload must be a JSON object");
    return f;
}

void ProtocolCodec::WriteFrame(ByteWriter& stream, const ProtocolFrame& frame, std::int32_t frameLimit) {
    // As for reading: one buffer for frame after frame, let go after an unusually large one.
    static thread_local std::string body;
    struct Release {
        ~Release() {
            if (body.capacity() > kKeptPayloadBytes) std::string().swap(body);
        }
    } release;
    body.clear();
    Json::Write(frame.Payload, body);
    WriteEncodedFrame(stream, frame.FrameType, frame.RequestId, body, frameLimit, frame.Required, frame.Major,
                      frame.Minor);
}

void ProtocolCodec::WriteEncodedFrame(ByteWriter& stream, Core::FrameType type, const Core::RequestId& requestId,
                                      std::string_view body, std::int32_t frameLimit, bool required,
                                      std::uint16_t major, std::uint16_t minor) {
    // Checked before the first write, so a refused frame leaves the stream untouched. It also
    // makes the 32-bit cast of the size below lossless.
    if (static_cast<std::int64_t>(body.size()) > static_cast<std::int64_t>(frameLimit))
        throw OfficeException("Office protocol frame exceeds max_frame_bytes");
    std::uint8_t h[HeaderSize];
    std::memcpy(h, "QUV1", 4);
    Put16(h + 4, major);
    Put16(h + 6, minor);
    Put16(h + 8, static_cast<std::uint16_t>(type));
    Put16(h + 10, required ? 1 : 0);
    std::memcpy(h + 12, requestId.data(), 16);
    Put32(h + 28, static_cast<std::uint32_t>(body.size()));
    stream.Write(h, HeaderSize);
    stream.Write(body.data(), body.size());
    stream.Flush();
}

}  // namespace Quvex::Office::Core
