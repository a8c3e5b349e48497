#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Extraction/OfficeExtractor.hpp"
#include "core/OfficeOptions.hpp"
#include "core/OfficeRecords.hpp"
#include "core/Protocol/ProtocolCodec.hpp"
#include "core/Reinsertion/OfficeReinserter.hpp"

namespace Quvex::Office::Worker {

using Core::ByteReader;
using Core::ByteWriter;
using Core::FrameType;
using Core::JsonValue;
using Core::OfficeOptions;
using Core::ProtocolFrame;
using Core::RequestId;

// The worker's conversation: Hello/Ready, then requests one at a time until the input ends (0),
// the client cancels (2) or anything fails (1, with the failure on the error stream).
class WorkerCommandLoop {
public:
    WorkerCommandLoop(ByteReader& input, ByteWriter& output, ByteWriter& error)
        : input_(input), output_(output), error_(error) {}

    int Run();

    void HandleExtract(const ProtocolFrame& request, const OfficeOptions& defaults);
    void HandleReinsert(const ProtocolFrame& request, const OfficeOptions& defaults);
    void WriteAnswer(FrameType type, const RequestId& requestId, JsonValue payload, const OfficeOptions& options);

    // The encoded extensions of the last unit written, reused while the next units carry the same.
    struct EncodedExtensions {
        bool Valid = false;
        Core::ExtensionMap Extensions;
        std::string Encoded;
    };
    // Appends the unit frame's payload, as Json::Write would write it.
    static void UnitPayload(const Core::OfficeUnit& unit, std::string& out, EncodedExtensions* cache = nullptr);
    static JsonValue WarningPayload(const Core::OfficeWarning& warning);
    static const JsonValue& Required(const JsonValue& payload);
    static const std::string& RequiredString(const JsonValue& object, std::string_view key);
    static OfficeOptions RequestOptions(const JsonValue& required, const OfficeOptions& defaults);

    // One option member by the kind of its default; absent or null keeps the default.
    template <class T>
    static T Option(const JsonValue& options, std::string_view key, const T& fallback);

private:
    ByteReader& input_;
    ByteWriter& output_;
    ByteWriter& error_;
    Core::OfficeExtractor extractor_;
    Core::OfficeReinserter reinserter_;
};

}  // namespace Quvex::Office::Worker
