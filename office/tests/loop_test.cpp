/*
 * Drives the worker's command loop at three levels: reading options out of a request, encoding
 * unit and warning payloads, and a whole Run over in-memory streams. The option tests compare
 * complete OfficeOptions objects, so a key that disturbs a foreign member shows up. The payload
 * tests compare exact bytes, then hold the direct unit encoder against the tree writer. The run
 * tests feed hand-built frames and look at the exit status, the error text and the first frame
 * sent back.
 */
#include <gtest/gtest.h>

#include "worker/WorkerCommandLoop.hpp"

using namespace Quvex::Office::Core;
using Quvex::Office::Worker::WorkerCommandLoop;

namespace {

JsonValue Req(const std::string& optionsJson) {
    return Json::Parse("{\"format\":\"docx\",\"options\":" + optionsJson + "}");
}

// Builds one frame by hand, big-endian: four magic bytes, four 16-bit fields, a 16-byte request id
// and the 32-bit payload length, 32 bytes in all, then the payload. Every frame gets the id of
// sixteen 7 bytes, which the run test expects back. A payload of 300 bytes is written with the
// length 00 00 01 2C.
std::string FrameBytes(std::uint16_t type, const std::string& payload) {
    std::string h = "QUV1";
    auto p16 = [&](std::uint16_t v) {
        h += char(v >> 8);
        h += char(v & 0xFF);
    };
    p16(1);
    p16(0);
    p16(type);
    p16(1);
    h += std::string(16, '\x07');
    std::uint32_t n = static_cast<std::uint32_t>(payload.size());
    for (int s = 24; s >= 0; s -= 8) h += char((n >> s) & 0xFF);
    return h + payload;
}

std::string OptionFailure(const std::string& optionsJson) {
    try {
        WorkerCommandLoop::RequestOptions(Req(optionsJson), OfficeOptions{});
    } catch (const OfficeException& e) {
        EXPECT_TRUE(e.Inner);
        return e.what();
    }
    return "<none>";
}

}  // namespace

TEST(RequestOptions, AbsentOrNonObjectGivesDefaults) {
    OfficeOptions d;
    d.MaxZipEntries = 77;  // the loop's defaults, whatever they are, pass through unchanged
    // Options that are missing or not an object count as no options at all. Inside an object, a
    // null value leaves its member alone and an unknown key is passed over.
    for (const char* j : {"{\"format\":\"docx\"}", "{\"options\":\"x\"}", "{\"options\":[1]}", "{\"options\":null}",
                          "{\"options\":{}}", "{\"options\":{\"include_slides\":null,\"unknown\":5}}"})
        EXPECT_EQ(WorkerCommandLoop::RequestOptions(Json::Parse(j), d), d) << j;
}

TEST(RequestOptions, EveryKeyReachesItsMember) {
    // The limits take negative, zero and extreme values here: reading options checks the type and
    // whether the number fits its member, not whether the limit makes sense.
    auto o = WorkerCommandLoop::RequestOptions(
        Req("{\"max_frame_bytes\":-1,\"max_unit_bytes\":9223372036854775807,\"max_zip_entries\":0,"
            "\"max_compressed_bytes\":-9223372036854775808,\"max_uncompressed_bytes\":5,\"max_compression_ratio\":7,"
            "\"max_text_unit_chars\":2147483647,\"include_headers_footers\":false,\"include_comments\":false,"
            "\"include_slides\":false,\"include_speaker_notes\":false,\"include_notes\":false,"
            "\"include_slide_masters\":false,\"include_slide_layouts\":false,\"include_notes_masters\":false,"
            "\"include_handout_masters\":false,\"include_master_layout_content\":false,\"include_alt_text\":false,"
            "\"include_charts\":false,\"include_diagrams\":false,\"include_document_metadata\":false,"
            "\"include_hidden_slides\":false,\"missing_translation_policy\":\"error\","
            "\"extra_translation_policy\":\"\"}"),
        OfficeOptions{});
    OfficeOptions e;
    e.MaxFrameBytes = -1;
    e.MaxUnitBytes = INT64_MAX;
    e.MaxZipEntries = 0;
    e.MaxCompressedBytes = INT64_MIN;
    e.MaxUncompressedBytes = 5;
    e.MaxCompressionRatio = 7.0;
    e.MaxTextUnitChars = INT32_MAX;
    e.IncludeHeadersFooters = e.IncludeComments = e.IncludeSlides = e.IncludeSpeakerNotes = e.IncludeNotes = false;
    e.IncludeSlideMasters = e.IncludeSlideLayouts = e.IncludeNotesMasters = e.IncludeHandoutMasters = false;
    e.IncludeMasterLayoutContent = e.IncludeAltText = e.IncludeCharts = e.IncludeDiagrams = false;
    e.IncludeDocumentMetadata = e.IncludeHiddenSlides = false;
    e.MissingTranslationPolicy = "error";
    e.ExtraTranslationPolicy = "";
    EXPECT_EQ(o, e);
    // One key alone shows that include_slides reaches IncludeSlides and leaves the other switches
    // on their defaults, which a comparison with all of them false cannot tell.
    auto one = WorkerCommandLoop::RequestOptions(Req("{\"include_slides\":false}"), OfficeOptions{});
    OfficeOptions only;
    only.IncludeSlides = false;
    EXPECT_EQ(one, only);
    // The ratio is a double, so exponent form is fine here, 2.5e1 being 25, while the integer
    // limits refuse it.
    EXPECT_DOUBLE_EQ(WorkerCommandLoop::RequestOptions(Req("{\"max_compression_ratio\":2.5e1}"), {}).MaxCompressionRatio,
                     25.0);
}

TEST(RequestOptions, InvalidTypesNameTheFirstKeyInTableOrder) {
    const std::string p = "Office protocol option has an invalid type: ";
    // The 32-bit cases lie one past each end of the range, and 1e6 and 5.0 fail for integer
    // members although they are whole. In the last case both keys are wrong and include_slides
    // stands first in the request, yet max_zip_entries is named: the order of the table decides,
    // not that of the JSON.
    struct Case {
        const char* json;
        const char* key;
    } cases[] = {
        {"{\"max_zip_entries\":1.5}", "max_zip_entries"},
        {"{\"max_frame_bytes\":2147483648}", "max_frame_bytes"},
        {"{\"max_frame_bytes\":-2147483649}", "max_frame_bytes"},
        {"{\"max_unit_bytes\":9223372036854775808}", "max_unit_bytes"},
        {"{\"max_unit_bytes\":1e6}", "max_unit_bytes"},
        {"{\"max_text_unit_chars\":5.0}", "max_text_unit_chars"},
        {"{\"max_compression_ratio\":true}", "max_compression_ratio"},
        {"{\"max_compression_ratio\":1e999}", "max_compression_ratio"},
        {"{\"include_slides\":1}", "include_slides"},
        {"{\"include_slides\":\"true\"}", "include_slides"},
        {"{\"missing_translation_policy\":{}}", "missing_translation_policy"},
        {"{\"extra_translation_policy\":false}", "extra_translation_policy"},
        {"{\"include_slides\":0,\"max_zip_entries\":\"5\"}", "max_zip_entries"},
    };
    for (const auto& c : cases) EXPECT_EQ(OptionFailure(c.json), p + c.key) << c.json;
}

TEST(Payloads, UnitAndWarningBytes) {
    OfficeUnit u{"docx:body:p/0", "a\"b", "word/document.xml", {}};
    u.Extensions.Set("input_format", "docx");
    // An extension set to no value is written as null; it does not vanish from the payload.
    u.Extensions.Set("absent", std::nullopt);
    std::string unit;
    WorkerCommandLoop::UnitPayload(u, unit);
    EXPECT_EQ(unit,
              "{\"required\":{\"unit_id\":\"docx:body:p/0\",\"source\":\"a\\u0022b\",\"status\":\"unknown\"},"
              "\"optional\":{\"target\":null,\"extensions\":{\"input_format\":\"docx\",\"absent\":null}}}");
    // Written without a value tree, yet what the tree writer writes, whatever the text holds.
    u.Source = std::string("\t\r\n\\/<&>'+`\x7f\x01 \xc3\xa9 \xf0\x9f\x98\x80");
    // Extension names go through the same escaping as values, hence a quote and a non-ASCII letter
    // in the key.
    u.Extensions.Set("k\"\xc3\xa9", "v<");
    unit.clear();
    WorkerCommandLoop::UnitPayload(u, unit);
    // Parsing and writing again must give back the same bytes, which ties the direct encoder to
    // the tree writer's escapes and spacing.
    EXPECT_EQ(Json::Write(Json::Parse(unit)), unit);
    EXPECT_EQ(Json::Parse(unit).Find("required")->Find("source")->Text(), u.Source);
    // Extensions kept from the unit before are reused only while they are the same.
    WorkerCommandLoop::EncodedExtensions cache;
    // The four rounds fill the cache, reuse it, find it stale when "a" turns into "b", and reuse
    // it again. A stale entry would show as a difference from the payload made without a cache.
    for (const char* value : {"a", "a", "b", "b"}) {
        u.Extensions.Set("office.part", value);
        std::string cached, fresh;
        WorkerCommandLoop::UnitPayload(u, cached, &cache);
        WorkerCommandLoop::UnitPayload(u, fresh);
        EXPECT_EQ(cached, fresh) << value;
    }
    OfficeWarning w{"office.extra_translation", "2 x", std::nullopt, std::nullopt};
    EXPECT_EQ(Json::Write(WorkerCommandLoop::WarningPayload(w)),
              "{\"required\":{\"code\":\"office.extra_translation\",\"message\":\"2 x\"},"
              "\"optional\":{\"unit_id\":null,\"part\":null}}");
    w.UnitId = "id";
    w.Part = "p";
    EXPECT_EQ(Json::Write(WorkerCommandLoop::WarningPayload(w)),
              "{\"required\":{\"code\":\"office.extra_translation\",\"message\":\"2 x\"},"
              "\"optional\":{\"unit_id\":\"id\",\"part\":\"p\"}}");
}

TEST(Run, StatusesAndErrorText) {
    // Status 0 is input that ends after the hello, 2 follows the frame of type 7, and 1 goes with
    // an OfficeException reported on the error stream.
    struct Case {
        std::string input;
        int status;
        std::string stderrStart;
    } cases[] = {
        {"", 1, "Quvex.Office.Core.OfficeException: Office worker expected hello frame\n"},
        {FrameBytes(1, "{}"), 0, ""},
        {FrameBytes(1, "{}") + FrameBytes(7, "{}"), 2, ""},
        {FrameBytes(1, "{}") + FrameBytes(1, "{}"), 1,
         "Quvex.Office.Core.OfficeException: Unexpected Office protocol frame: Hello\n"},
        {FrameBytes(1, "{}") + FrameBytes(3, "{\"required\":{\"format\":\"docx\"}}"), 1,
         "Quvex.Office.Core.OfficeException: Office protocol field is missing: source_path\n"},
        {FrameBytes(1, "{}") + FrameBytes(3, "{\"required\":{\"format\":1,\"source_path\":\"x\"}}"), 1,
         "Quvex.Office.Core.OfficeException: Office protocol field must be a string: format\n"},
    };
    for (const auto& c : cases) {
        MemoryReader in(c.input, 3);
        MemoryWriter out, err;
        WorkerCommandLoop loop(in, out, err);
        EXPECT_EQ(loop.Run(), c.status);
        // Only the beginning is compared, so text may follow it, and an empty stderrStart asks
        // nothing of the error stream.
        EXPECT_EQ(err.Data().substr(0, c.stderrStart.size()), c.stderrStart);
        EXPECT_GE(out.Drains(), 1);  // whatever the way out, held frames are handed on
        // Only the empty input gets the other branch. All the others begin with a valid hello, so
        // a Ready frame must come first even when a later frame fails the run.
        if (c.status != 1 || !c.input.empty()) {
            MemoryReader back(out.Data());
            auto ready = ProtocolCodec::ReadFrame(back, 1 << 20);
            ASSERT_TRUE(ready);
            EXPECT_EQ(ready->FrameType, FrameType::Ready);
            RequestId sevens;
            sevens.fill(7);
            // The reply carries the id of the hello it answers, the sixteen 7 bytes from
            // FrameBytes.
            EXPECT_EQ(ready->RequestId, sevens);
        } else {
            EXPECT_TRUE(out.Data().empty());
        }
    }
}
