// Frames from hostile bytes: every frame that reads must write back and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/Protocol/ProtocolCodec.hpp"

using namespace Quvex::Office::Core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryReader in(std::string(reinterpret_cast<const char*>(data), size), 7);
    // At most 16 frames are taken from one input; a refused frame or the end of the data stops
    // earlier.
    for (int i = 0; i < 16; ++i) {
        std::optional<ProtocolFrame> frame;
        try {
            frame = ProtocolCodec::ReadFrame(in, 1 << 20);
        } catch (const OfficeException&) {
            return 0;
        }
        if (!frame) return 0;
        try {
            if (const JsonValue* r = frame->Payload.Find("required")) (void)r->Find("options");
        } catch (const OfficeException&) {
        }
        MemoryWriter out;
        // Writing and rereading get a higher limit than the first read, so a frame that grows when
        // written is not refused. Both stand outside a try, so an exception here is a finding.
        ProtocolCodec::WriteFrame(out, *frame, 1 << 30);
        MemoryReader back(out.Data());
        auto again = ProtocolCodec::ReadFrame(back, 1 << 30);
        if (!again || !(*again == *frame)) std::abort();
    }
    return 0;
}
