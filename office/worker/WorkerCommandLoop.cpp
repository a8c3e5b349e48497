/*
 * Serves the worker's side of a framed request protocol. After the hello/ready exchange, the loop
 * reads one request frame at a time and hands it to the extraction or reinsertion handler. The
 * handler checks the payload, lays the request's options over the defaults, calls the core library
 * and writes its answers under the request's ID, with a done frame last. Both handlers share the
 * loop's input and output, and reinsertion itself reads the translation frames that follow its
 * request. Errors are thrown up to the loop, which reports them as text on the error stream and
 * ends the worker, so no failure is answered with a frame.
 */
#include "worker/WorkerCommandLoop.hpp"

#include <type_traits>

#include "core/TextLimits.hpp"

namespace Quvex::Office::Worker {

using Core::JsonConversionException;
using Core::OfficeException;

namespace {
constexpr std::string_view kWorkerVersion = QUVEX_VERSION;

// The key is added even when there is no string, so the payload has the same members every time.
JsonValue OptionalString(const std::optional<std::string>& s) {
    return s ? JsonValue::String(*s) : JsonValue();
}
}  // namespace

int WorkerCommandLoop::Run() {
    try {
        const OfficeOptions defaults;
        // No request has been seen yet, so the default frame limit applies here, as it does for
        // every request frame below.
        auto hello = Core::ProtocolCodec::ReadFrame(input_, defaults.MaxFrameBytes);
        // An input that ends before any frame fails in the same way as a wrong first frame.
        if (!hello || hello->FrameType != FrameType::Hello) throw OfficeException("Office worker expected hello frame");

        JsonValue ready = JsonValue::Object();
        JsonValue& req = ready.Add("required", JsonValue::Object());
        req.Add("worker", JsonValue::String("quvex-office"));
        req.Add("worker_version", JsonValue::String(std::string(kWorkerVersion)));
        req.Add("protocol_major", JsonValue::Int(1));
        req.Add("protocol_minor", JsonValue::Int(0));
        WriteAnswer(FrameType::Ready, hello->RequestId, std::move(ready), defaults);

        for (;;) {
            auto frame = Core::ProtocolCodec::ReadFrame(input_, defaults.MaxFrameBytes);
            // End of input between two requests is the normal way to stop; frames still held in
            // the output must go out before the return.
            if (!frame) {
                output_.Drain();
                return 0;
            }
            switch (frame->FrameType) {
                case FrameType::ExtractRequest: HandleExtract(*frame, defaults); break;
                case FrameType::ReinsertRequest: HandleReinsert(*frame, defaults); break;
                // Cancel is recognised only here, between requests. Extraction does not read the
                // input while it runs, and a cancel frame amid the translations is an unexpected
                // frame, which ends in status 1 instead of 2.
                case FrameType::Cancel: output_.Drain(); return 2;
                default: throw OfficeException("Unexpected Office protocol frame: " + Core::FrameTypeName(frame->FrameType));
            }
        }
    } catch (...) {
        // Draining has its own try block so that a broken output cannot prevent the report below.
        try {
            output_.Drain();  // the frames written before the failure still reach the client
        } catch (...) {
            // The output itself failed; the error stream tells why.
        }
        try {
            // An exception from Drain has been handled and dropped by now, so current_exception
            // again names the failure that ended the loop.
            std::string text = Core::DescribeFailure(std::current_exception());
            text += '\n';
            error_.Write(text.data(), text.size());
            error_.Flush();
        } catch (...) {
            // Nowhere left to report to; the status still tells the client.
        }
        return 1;
    }
}

// Answers in the order document start, warnings, units, done. Units are sent while they are being
// produced, so a failure midway leaves the client with some units and no done frame; only done
// means the set is complete.
void WorkerCommandLoop::HandleExtract(const ProtocolFrame& request, const OfficeOptions& defaults) {
    const JsonValue& required = Required(request.Payload);
    // These references point into the request's payload, which the caller keeps alive until the
    // handler returns.
    const std::string& format = RequiredString(required, "format");
    const std::string& sourcePath = RequiredString(required, "source_path");
    const OfficeOptions options = RequestOptions(required, defaults);

    // Runs before the first answer, so an error thrown here leaves the client without a document
    // start.
    Core::StreamingExtractionResult result = extractor_.ExtractStreaming(sourcePath, format, options);

    JsonValue start = JsonValue::Object();
    JsonValue& req = start.Add("required", JsonValue::Object());
    req.Add("format", JsonValue::String(format));
    req.Add("source_fingerprint", JsonValue::String(result.SourceFingerprint));
    WriteAnswer(FrameType::DocumentStart, request.RequestId, std::move(start), options);

    for (const auto& w : result.Warnings) WriteAnswer(FrameType::Warning, request.RequestId, WarningPayload(w), options);

    // Units are written straight to bytes, into one buffer reused frame after frame.
    // The units of a part share their extensions, which are escaped once.
    std::string body;
    // Lives for one request only, so nothing encoded for one document is carried into the next.
    EncodedExtensions extensions;
    Core::OfficeUnit unit;  // one unit whose strings are reused unit after unit
    std::int32_t count = 0;
    // Each call overwrites `unit`, so the payload has to be written out before the next one.
    while (result.Units->NextInto(unit)) {
        body.clear();
        UnitPayload(unit, body, &extensions);
        Core::ProtocolCodec::WriteEncodedFrame(output_, FrameType::Unit, request.RequestId, body, options.MaxFrameBytes);
        ++count;
    }

    JsonValue done = JsonValue::Object();
    done.Add("required", JsonValue::Object()).Add("units", JsonValue::Int(count));
    WriteAnswer(FrameType::Done, request.RequestId, std::move(done), options);
}

// Gathers the translations up to translation_end before the reinserter is called, so a bad or
// missing frame stops the request before that call.
void WorkerCommandLoop::HandleReinsert(const ProtocolFrame& request, const OfficeOptions& defaults) {
    const JsonValue& required = Required(request.Payload);
    const std::string& format = RequiredString(required, "format");
    const std::string& sourcePath = RequiredString(required, "source_path");
    const std::string& outputPath = RequiredString(required, "output_path");
    const OfficeOptions options = RequestOptions(required, defaults);

    Core::TranslationMap translations;
    for (;;) {
        auto frame = Core::ProtocolCodec::ReadFrame(input_, options.MaxFrameBytes);
        // Unlike in the main loop, end of input here is an error, because the translation set may
        // be incomplete.
        if (!frame) throw OfficeException("Office protocol ended before translation_end");
        // Checked before the frame type, so translation_end must carry the request's ID too.
        if (frame->RequestId != request.RequestId) throw OfficeException("Office protocol request ID mismatch");
        if (frame->FrameType == FrameType::TranslationEnd) break;
        if (frame->FrameType != FrameType::TranslationUnit)
            throw OfficeException("Unexpected Office reinsertion frame: " + Core::FrameTypeName(frame->FrameType));
        const JsonValue& unit = Required(frame->Payload);
        const std::string& target = RequiredString(unit, "target");
        // Checked as each unit arrives, under the limit this request chose, so an overlong text
        // ends the request without waiting for the rest.
        if (Core::TextLimits::ExceedsUnicodeScalarLimit(target, options.MaxTextUnitChars))
            throw Core::OfficeReinsertionException("Office translation exceeds max_text_unit_chars");
        translations.Set(RequiredString(unit, "unit_id"), target);
    }

    Core::ReinsertionResult result = reinserter_.Reinsert(sourcePath, outputPath, format, translations, options);

    for (const auto& w : result.Warnings) WriteAnswer(FrameType::Warning, request.RequestId, WarningPayload(w), options);

    JsonValue res = JsonValue::Object();
    JsonValue& req = res.Add("required", JsonValue::Object());
    req.Add("units_written", JsonValue::Int(result.UnitsWritten));
    req.Add("source_fingerprint", JsonValue::String(result.SourceFingerprint));
    req.Add("output_bytes", JsonValue::Int(result.OutputBytes));
    WriteAnswer(FrameType::Result, request.RequestId, std::move(res), options);

    // Done closes both kinds of request; here its count repeats units_written from the result
    // frame.
    JsonValue done = JsonValue::Object();
    done.Add("required", JsonValue::Object()).Add("units", JsonValue::Int(result.UnitsWritten));
    WriteAnswer(FrameType::Done, request.RequestId, std::move(done), options);
}

// Wraps every answer except units, which are already encoded text and go through
// WriteEncodedFrame. The frame limit is that of the options passed in: the defaults for ready, the
// request's own afterwards.
void WorkerCommandLoop::WriteAnswer(FrameType type, const RequestId& requestId, JsonValue payload,
                                   const OfficeOptions& options) {
    ProtocolFrame frame;
    frame.FrameType = type;
    frame.RequestId = requestId;
    frame.Payload = std::move(payload);
    frame.Required = true;
    // The same protocol version that the ready frame announces; the two must change together.
    frame.Major = 1;
    frame.Minor = 0;
    Core::ProtocolCodec::WriteFrame(output_, frame, options.MaxFrameBytes);
}

namespace {
void AppendString(std::string& out, std::string_view text) {
    out += '"';
    Core::Json::AppendEscaped(out, text);
    out += '"';
}
}  // namespace

// The cache saves work when neighbouring units carry equal extensions: the first unit encodes them
// and the next ones copy the finished text. Without a cache each call encodes afresh. `out` is
// appended to, not cleared, so the caller empties it between units.
void WorkerCommandLoop::UnitPayload(const Core::OfficeUnit& unit, std::string& out, EncodedExtensions* cache) {
    // Json::Write's compact form of the unit's object; every name here is plain ASCII that the
    // escaping leaves as it is.
    out += "{\"required\":{\"unit_id\":";
    AppendString(out, unit.UnitId);
    out += ",\"source\":";
    AppendString(out, unit.Source);
    out += ",\"status\":\"unknown\"},\"optional\":{\"target\":null,\"extensions\":";
    // Valid matters for a fresh cache: its empty map equals that of a unit without extensions, but
    // its text is still "" rather than "{}", which would leave the member without a value and
    // break the JSON.
    if (cache && cache->Valid && cache->Extensions == unit.Extensions) {
        out += cache->Encoded;
    } else {
        // Marks where the extensions object begins, so that it can be built directly in `out` and
        // copied to the cache afterwards.
        const std::size_t start = out.size();
        out += '{';
        bool first = true;
        for (const auto& [key, value] : unit.Extensions) {
            if (!first) out += ',';
            first = false;
            AppendString(out, key);
            out += ':';
            // A key without a value is kept and written as null: a="x" and an empty b give
            // {"a":"x","b":null}.
            if (value)
                AppendString(out, *value);
            else
                out += "null";
        }
        out += '}';
        if (cache) {
            cache->Extensions = unit.Extensions;
            // Copied before the closing braces below are added, so the cache holds the extensions
            // object alone.
            cache->Encoded.assign(out, start, out.size() - start);
            cache->Valid = true;
        }
    }
    out += "}}";
}

JsonValue WorkerCommandLoop::WarningPayload(const Core::OfficeWarning& warning) {
    JsonValue p = JsonValue::Object();
    JsonValue& req = p.Add("required", JsonValue::Object());
    req.Add("code", JsonValue::String(warning.Code));
    req.Add("message", JsonValue::String(warning.Message));
    // `req` is filled completely before `p` gains this second member, so nothing depends on that
    // reference outliving the Add.
    JsonValue& opt = p.Add("optional", JsonValue::Object());
    opt.Add("unit_id", OptionalString(warning.UnitId));
    opt.Add("part", OptionalString(warning.Part));
    return p;
}

// The result refers into `payload` and must not outlive it. A "required" member of another kind,
// such as an array, is refused like an absent one.
const JsonValue& WorkerCommandLoop::Required(const JsonValue& payload) {
    const JsonValue* r = payload.Find("required");
    if (!r || !r->IsObject()) throw OfficeException("Office protocol frame is missing required object");
    return *r;
}

// Null counts as missing, while a value of another type gets its own message. An empty string
// passes. The result refers into `object`.
const std::string& WorkerCommandLoop::RequiredString(const JsonValue& object, std::string_view key) {
    const JsonValue* v = object.Find(key);
    if (!v || v->IsNull()) throw OfficeException("Office protocol field is missing: " + std::string(key));
    if (!v->IsString()) throw OfficeException("Office protocol field must be a string: " + std::string(key));
    return v->Text();
}

// The type of the default decides which JSON type is accepted, and a type outside the five handled
// here stops compilation at the static_assert.
template <class T>
T WorkerCommandLoop::Option(const JsonValue& options, std::string_view key, const T& fallback) {
    const JsonValue* v = options.Find(key);
    if (!v || v->IsNull()) return fallback;
    try {
        if constexpr (std::is_same_v<T, bool>) {
            // Thrown as a conversion error so that it reaches the handler below, as failures of
            // the number conversions do, and comes out naming the option.
            if (!v->IsBool()) throw JsonConversionException("JSON value is not true or false");
            return v->AsBool();
        } else if constexpr (std::is_same_v<T, double>) {
            return v->ToDouble();
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
            return v->ToInt32();
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return v->ToInt64();
        } else {
            static_assert(std::is_same_v<T, std::string>);
            if (!v->IsString()) throw JsonConversionException("JSON value is not a string");
            return v->Text();
        }
    } catch (const JsonConversionException&) {
        // Names the offending key for the client and passes the original exception along as the
        // cause.
        throw OfficeException("Office protocol option has an invalid type: " + std::string(key),
                              std::current_exception());
    }
}

// The template's body is in this source file and the header only declares it, so these
// instantiations let other source files link against it.
template bool WorkerCommandLoop::Option<bool>(const JsonValue&, std::string_view, const bool&);
template double WorkerCommandLoop::Option<double>(const JsonValue&, std::string_view, const double&);
template std::int32_t WorkerCommandLoop::Option<std::int32_t>(const JsonValue&, std::string_view, const std::int32_t&);
template std::int64_t WorkerCommandLoop::Option<std::int64_t>(const JsonValue&, std::string_view, const std::int64_t&);
template std::string WorkerCommandLoop::Option<std::string>(const JsonValue&, std::string_view, const std::string&);

// Absent or non-object options give the plain defaults without an error, but a member of the wrong
// type inside the object throws. Members not named below are ignored. With only "max_zip_entries"
// given, that one field changes and the rest keep their defaults. The result is a copy, so one
// request's options never reach the next.
OfficeOptions WorkerCommandLoop::RequestOptions(const JsonValue& required, const OfficeOptions& defaults) {
    const JsonValue* o = required.Find("options");
    if (!o || !o->IsObject()) return defaults;
    OfficeOptions r = defaults;
    // Takes effect after the request frame has been read: it bounds this request's answers and,
    // for reinsertion, the translation frames still to come.
    r.MaxFrameBytes = Option(*o, "max_frame_bytes", r.MaxFrameBytes);
    r.MaxUnitBytes = Option(*o, "max_unit_bytes", r.MaxUnitBytes);
    r.MaxZipEntries = Option(*o, "max_zip_entries", r.MaxZipEntries);
    r.MaxCompressedBytes = Option(*o, "max_compressed_bytes", r.MaxCompressedBytes);
    r.MaxUncompressedBytes = Option(*o, "max_uncompressed_bytes", r.MaxUncompressedBytes);
    r.MaxCompressionRatio = Option(*o, "max_compression_ratio", r.MaxCompressionRatio);
    r.MaxTextUnitChars = Option(*o, "max_text_unit_chars", r.MaxTextUnitChars);
    r.IncludeHeadersFooters = Option(*o, "include_headers_footers", r.IncludeHeadersFooters);
    r.IncludeComments = Option(*o, "include_comments", r.IncludeComments);
    r.IncludeSlides = Option(*o, "include_slides", r.IncludeSlides);
    r.IncludeSpeakerNotes = Option(*o, "include_speaker_notes", r.IncludeSpeakerNotes);
    r.IncludeNotes = Option(*o, "include_notes", r.IncludeNotes);
    r.IncludeSlideMasters = Option(*o, "include_slide_masters", r.IncludeSlideMasters);
    r.IncludeSlideLayouts = Option(*o, "include_slide_layouts", r.IncludeSlideLayouts);
    r.IncludeNotesMasters = Option(*o, "include_notes_masters", r.IncludeNotesMasters);
    r.IncludeHandoutMasters = Option(*o, "include_handout_masters", r.IncludeHandoutMasters);
    r.IncludeMasterLayoutContent = Option(*o, "include_master_layout_content", r.IncludeMasterLayoutContent);
    r.IncludeAltText = Option(*o, "include_alt_text", r.IncludeAltText);
    r.IncludeCharts = Option(*o, "include_charts", r.IncludeCharts);
    r.IncludeDiagrams = Option(*o, "include_diagrams", r.IncludeDiagrams);
    r.IncludeDocumentMetadata = Option(*o, "include_document_metadata", r.IncludeDocumentMetadata);
    r.IncludeHiddenSlides = Option(*o, "include_hidden_slides", r.IncludeHiddenSlides);
    r.MissingTranslationPolicy = Option(*o, "missing_translation_policy", r.MissingTranslationPolicy);
    r.ExtraTranslationPolicy = Option(*o, "extra_translation_policy", r.ExtraTranslationPolicy);
    return r;
}

}  // namespace Quvex::Office::Worker
