#include <gtest/gtest.h>

#include <functional>

#include "core/Protocol/ProtocolCodec.hpp"

using namespace Quvex::Office::Core;

namespace {

std::string Header(std::uint32_t length, std::uint16_t type = 1, std::uint16_t major = 1, std::uint16_t minor = 0,
                   std::uint16_t flags = 1, const char* magic = "QUV1") {
    std::string h(magic, 4);
    auto p16 = [&](std::uint16_t v) {
        h += char(v >> 8);
        h += char(v & 0xFF);
    };
    p16(major);
    p16(minor);
    p16(type);
    p16(flags);
    for (int i = 0; i < 16; ++i) h += char(i);
    for (int s = 24; s >= 0; s -= 8) h += char((length >> s) & 0xFF);
    return h;
}

std::string Frame(const std::string& payload, std::uint16_t type = 1) {
    return Header(static_cast<std::uint32_t>(payload.size()), type) + payload;
}

std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const OfficeException& e) {
        return e.what();
    }
    return "<no failure>";
}


}  // namespace

TEST(ProtocolRead, EndsOfInput) {
    MemoryReader empty("");
    EXPECT_FALSE(ProtocolCodec::ReadFrame(empty, 100).has_value());
    std::string full = Header(10);
    for (std::size_t n : {1u, 16u, 31u}) {
        MemoryReader r(full.substr(0, n));
        EXPECT_EQ(MessageOf([&] { ProtocolCodec::ReadFrame(r, 100); }), "Office protocol frame is truncated");
    }
    for (std::string tail : {std::string(), std::string("{\"a\"")}) {
        MemoryReader r(full + tail);
        EXPECT_EQ(MessageOf([&] { ProtocolCodec::ReadFrame(r, 100); }), "Office protocol payload is truncated");
    }
}

TEST(ProtocolRead, HeaderChecks) {
    MemoryReader magic(Header(2, 1, 1, 0, 1, "QUV2") + "{}");
    EXPECT_EQ(MessageOf([&] { ProtocolCodec::ReadFrame(magic, 100); }), "Invalid Office protocol frame magic");
    MemoryReader major(Header(2, 1, 2) + "{}");
    EXPECT_EQ(MessageOf([&] { ProtocolCodec::ReadFrame(major, 100); }),
              "Unsupported Office protocol major version: 2");
    MemoryReader ok(Header(2, 99, 1, 7, 0xFFFE) + "{}", 1);  // one byte per read call
    auto f = ProtocolCodec::ReadFrame(ok, 100);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Minor, 7);
    EXPECT_FALSE(f->Required);
    EXPECT_EQ(FrameTypeName(f->FrameType), "99");
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f->RequestId[i], i);
    EXPECT_TRUE(f->Payload.IsObject());
}

TEST(ProtocolRead, LimitCheckedBeforeAnyPayloadByte) {
    const std::int32_t limit = 16'777'216;
    std::string head = Header(limit + 1);
    MemoryReader over(head + "{}");
    EXPECT_EQ(MessageOf([&] { ProtocolCodec::ReadFrame(over, limit); }),
              "Office protocol frame exceeds max_frame_bytes");
    EXPECT_EQ(over.Position(), ProtocolCodec::HeaderSize);
    // Length equal to the limit passes (payload of exactly the limit, padded with white space).
    std::string payload = "{}" + std::string(limit - 2, ' ');
    MemoryReader at(Frame(payload));
    EXPECT_TRUE(ProtocolCodec::ReadFrame(at, limit).has_value());
    // A negative limit refuses even an empty payload.
    MemoryReader neg(Header(0));
    EXPECT_EQ(MessageOf([&] { ProtocolCodec::ReadFrame(neg, -1); }),
              "Office protocol frame exceeds max_frame_bytes");
}

TEST(ProtocolRead, PayloadMustBeObject) {
    for (std::string p : {"null", "[]", "\"s\"", "1", "true"}) {
        MemoryReader r(Frame(p));
        EXPECT_EQ(MessageOf([&] { ProtocolCodec::ReadFrame(r, 100); }),
                  "Office protocol payload must be a JSON object")
            << p;
    }
    MemoryReader empty(Frame(""));
    try {
        ProtocolCodec::ReadFrame(empty, 100);
        FAIL();
    } catch (const OfficeException& e) {
        EXPECT_TRUE(e.Inner);  // the parser's own failure
    }
    MemoryReader obj(Frame("{}") + Frame("{}"));
    EXPECT_TRUE(ProtocolCodec::ReadFrame(obj, 100));
    EXPECT_EQ(obj.Position(), 34u);  // nothing beyond the first frame consumed
}

TEST(ProtocolWrite, HeaderLayoutAndLimit) {
    ProtocolFrame f;
    f.FrameType = FrameType::Done;
    for (int i = 0; i < 16; ++i) f.RequestId[i] = std::uint8_t(i);
    f.Payload.Add("required", JsonValue::Object()).Add("units", JsonValue::Int(3));
    MemoryWriter w;
    ProtocolCodec::WriteFrame(w, f, 100);
    std::string body = "{\"required\":{\"units\":3}}";
    EXPECT_EQ(w.Data(), Header(static_cast<std::uint32_t>(body.size()), 22) + body);
    EXPECT_EQ(w.Flushes(), 1);
    MemoryReader back(w.Data());
    EXPECT_EQ(*ProtocolCodec::ReadFrame(back, 100), f);

    MemoryWriter exact, over;
    ProtocolCodec::WriteFrame(exact, f, static_cast<std::int32_t>(body.size()));
    EXPECT_EQ(MessageOf([&] { ProtocolCodec::WriteFrame(over, f, static_cast<std::int32_t>(body.size()) - 1); }),
              "Office protocol frame exceeds max_frame_bytes");
    EXPECT_TRUE(over.Data().empty());
}
