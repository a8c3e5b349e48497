// Strict JSON from hostile bytes: accepted text must write and parse back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/Protocol/Json.hpp"

using namespace Quvex::Office::Core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JsonValue v;
    try {
        // A parse error is a proper answer to bad input; an exception of another type escapes and
        // counts as a crash.
        v = Json::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const JsonParseException&) {
        return 0;
    }
    if (v.IsObject()) {
        try {
            (void)v.Find("required");
        } catch (const OfficeException&) {
        }
    }
    for (const auto& [name, value] : v.Members()) {
        if (!value.IsNumber()) continue;
        try {
            (void)value.ToInt32();
        } catch (const JsonConversionException&) {
        }
        try {
            (void)value.ToDouble();
        } catch (const JsonConversionException&) {
        }
    }
    // The second parse has no try, so written text that the parser refuses is a finding. Values
    // are compared, not text, so spacing may differ from the input.
    std::string text = Json::Write(v);
    if (!(Json::Parse(text) == v)) std::abort();
    return 0;
}
