#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/Io/ByteStream.hpp"
#include "core/Protocol/Json.hpp"

namespace Quvex::Office::Core {

enum class FrameType : std::uint16_t {
    Hello = 1,
    Ready = 2,
    ExtractRequest = 3,
    ReinsertRequest = 4,
    TranslationUnit = 5,
    TranslationEnd = 6,
    Cancel = 7,
    DocumentStart = 16,
    Unit = 17,
    Warning = 18,
    Progress = 19,
    Result = 20,
    Error = 21,
    Done = 22,
};

// The type's name, or its decimal number when the value has none.
std::string FrameTypeName(FrameType type);

using RequestId = std::array<std::uint8_t, 16>;

struct ProtocolFrame {
    Core::FrameType FrameType = Core::FrameType::Hello;
    Core::RequestId RequestId{};
    JsonValue Payload = JsonValue::Object();
    bool Required = true;
    std::uint16_t Major = 1;
    std::uint16_t Minor = 0;

    bool operator==(const ProtocolFrame&) const = default;
};

struct ProtocolCodec {
    static constexpr std::size_t HeaderSize = 32;

    // None when the stream ends cleanly before the first header byte.
    static std::optional<ProtocolFrame> ReadFrame(ByteReader& stream, std::int32_t frameLimit);
    static void WriteFrame(ByteWriter& stream, const ProtocolFrame& frame, std::int32_t frameLimit);
    // The same for a payload already serialized (by the writer's rules), so that frames sent by the
    // thousand need no value tree.
    static void WriteEncodedFrame(ByteWriter& stream, Core::FrameType type, const Core::RequestId& requestId,
                                  std::string_view body, std::int32_t frameLimit, bool required = true,
                                  std::uint16_t major = 1, std::uint16_t minor = 0);

    static bool ReadExactOrEof(ByteReader& stream, std::span<std::uint8_t> buffer);
    static void ReadExact(ByteReader& stream, std::span<std::uint8_t> buffer);
};

}  // namespace Quvex::Office::Core
