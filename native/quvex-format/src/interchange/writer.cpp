/*
 * Serialises captured units as XLIFF or TMX through a buffering XML writer. A document is made in
 * a fixed order: write_interchange_header writes the opening elements and returns the writer,
 * write_interchange_unit is called per unit, and finish_interchange_document closes what is open
 * and commits the file. The writer carries what the header fixed, namely the format, the
 * normalised target locale and the escaped TMX openings, so units must be written with the same
 * header. An error can leave a half-written element in the buffer, so after one the document
 * should be abandoned rather than continued.
 */
#include "interchange/writer.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <vector>

#include "base/locale.hpp"
#include "base/text.hpp"

namespace quvex::interchange {
namespace {

constexpr std::string_view kXliffNamespace = "urn:oasis:names:tc:xliff:document:1.2";
// Must stay equal to the URI that provenance_status_of compares with, or the status attribute
// written here would not be found by it.
constexpr std::string_view kProvenanceNamespace = "urn:quvex:provenance:1";

// Per byte: which of text (1) and attribute values (2) must write it as a reference.
constexpr std::array<unsigned char, 256> kEscapeIn = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned char c : {'<', '>', '&', '\'', '"', '\r'}) t[c] = 3;
  t['\t'] = t['\n'] = 2;  // kept raw in text
  return t;
}();

// Call it only for bytes flagged in kEscapeIn: the default branch stands for line feed, the one
// flagged byte without a case. The longest results have six bytes, which is the kMaxReference that
// buffer sizes rest on.
std::string_view reference_of(char c) {
  switch (c) {
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    case '\r': return "&#13;";
    case '\t': return "&#9;";
    default: return "&#10;";
  }
}

const std::string* find_extension(const StringMap& map, std::string_view key) { return find_in(map, key); }

// Null means that the target gets no state attribute. Both "draft" and "rejected" become
// "needs-translation", which status_from_xliff12_state maps to "new", so write_xliff_unit also
// writes those two words in a quvex:status attribute. The other four words survive the way there
// and back, as "reviewed" does through "needs-review-l10n".
const char* xliff_state(std::string_view status) {
  if (status == "new") return "new";
  if (status == "draft" || status == "rejected") return "needs-translation";
  if (status == "translated") return "translated";
  if (status == "reviewed") return "needs-review-l10n";
  if (status == "approved") return "final";
  return nullptr;
}

InterchangeResult<void> write_xliff_header(XmlWriter& xml, const DocumentHeader& header, std::string_view datatype) {
  if (header.source_locale.empty()) return err(InterchangeError::message("XLIFF export requires a source locale"));
  QUVEX_TRY(xml.open_tag("xliff"));
  QUVEX_TRY(xml.attribute("xmlns", kXliffNamespace));
  QUVEX_TRY(xml.attribute("version", "1.2"));
  QUVEX_TRY(xml.close_start());
  QUVEX_TRY(xml.open_tag("file"));
  QUVEX_TRY(xml.attribute("original", "quvex"));
  QUVEX_TRY(xml.attribute("datatype", datatype));
  QUVEX_TRY(xml.attribute("source-language", header.source_locale));
  if (header.target_locale) QUVEX_TRY(xml.attribute("target-language", *header.target_locale));
  QUVEX_TRY(xml.close_start());
  // No empty <header/>: the element is optional, and by the reader's rules any child of "file"
  // sends every unit down the full path, so our own files would read back as lossy.
  return xml.start("body");
}

InterchangeResult<void> write_tmx_header(XmlWriter& xml, const DocumentHeader& header) {
  QUVEX_TRY(xml.open_tag("tmx"));
  QUVEX_TRY(xml.attribute("version", "1.4"));
  QUVEX_TRY(xml.close_start());
  // By now the root tag is already in the buffer. That does no harm to an existing target, since
  // nothing replaces it before the commit.
  if (header.source_locale.empty()) return err(InterchangeError::message("TMX export requires a source locale"));
  // The fallback is used only when the key is absent; a key present with an empty value is written
  // as empty.
  auto from = [&](std::string_view key, std::string_view fallback) -> std::string_view {
    const std::string* v = find_extension(header.extensions, key);
    return v ? std::string_view(*v) : fallback;
  };
  struct Attr {
    std::string_view name, value;
  };
  const Attr attrs[] = {
      {"creationtool", from("tool_name", "quvex")},
      {"creationtoolversion", from("tool_version", "0.1")},
      {"segtype", from("segmentation", "sentence")},
      {"o-tmf", from("translation_memory_format", "quvex")},
      {"adminlang", from("admin_locale", header.source_locale)},
      {"srclang", header.source_locale},
      {"datatype", from("data_type", "text")},
  };
  QUVEX_TRY(xml.open_tag("header"));
  for (const Attr& a : attrs) QUVEX_TRY(xml.attribute(a.name, a.value));
  if (!header.export_timestamp.empty()) QUVEX_TRY(xml.attribute("creationdate", header.export_timestamp));
  QUVEX_TRY(xml.close_start());
  constexpr std::string_view kPrefix = "property.";
  std::vector<const std::pair<std::string, Text>*> props;
  // Pointers are collected instead of copies, which holds because `header` is not changed here.
  // Sorting by key makes the order of the properties independent of the map's own order. A key
  // "property.client" gives a prop of type "client".
  for (const auto& kv : header.extensions)
    if (kv.first.starts_with(kPrefix)) props.push_back(&kv);
  std::sort(props.begin(), props.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* kv : props)
    QUVEX_TRY(xml.attributed_element("prop", "type", std::string_view(kv->first).substr(kPrefix.size()), kv->second));
  QUVEX_TRY(xml.end("header"));
  return xml.start("body");
}

// `wanted_target` is the header's target locale normalised (normalising keeps the length).
InterchangeResult<void> write_xliff_unit(XmlWriter& xml, const CapturedUnit& unit, const DocumentHeader& header,
                                         const std::optional<std::string>& wanted_target) {
  // These are the two statuses that xliff_state cannot tell apart.
  const bool status_attr = unit.status == "draft" || unit.status == "rejected";
  const std::string* unit_id = find_extension(unit.extensions, "unit_id");
  // An original id equal to the id already written adds nothing, so it is dropped, and with it
  // perhaps the namespace declaration.
  if (unit_id && *unit_id == unit.id) unit_id = nullptr;
  const std::string* segment_id = find_extension(unit.extensions, "segment_id");
  const std::string* space = find_extension(unit.extensions, "space");

  QUVEX_TRY(xml.open_tag("trans-unit"));
  QUVEX_TRY(xml.attribute("id", unit.id));
  // The prefix is declared on the unit itself and only when one of the three attributes below uses
  // it, so the conditions here and there must change together.
  if (status_attr || unit_id || segment_id) QUVEX_TRY(xml.attribute("xmlns:quvex", kProvenanceNamespace));
  if (status_attr) QUVEX_TRY(xml.attribute("quvex:status", unit.status));
  if (unit_id) QUVEX_TRY(xml.attribute("quvex:original-unit-id", *unit_id));
  if (segment_id) QUVEX_TRY(xml.attribute("quvex:original-segment-id", *segment_id));
  // Without it a standard reader collapses the white space of the texts.
  QUVEX_TRY(xml.attribute("xml:space", space && !space->empty() ? std::string_view(*space) : "preserve"));
  QUVEX_TRY(xml.close_start());
  QUVEX_TRY(write_segment_element(xml, "source", unit.source, nullptr));

  // An explicitly selected target wins, and `targets` is then not searched. Without one, and
  // without a target locale in the header, the unit is written with its source only.
  const std::string* target = unit.target ? &*unit.target : nullptr;
  if (!target && wanted_target && !unit.targets.empty()) {
    // Both sides normalised: a header spelled "de_DE" must not silently drop every target.
    for (const auto& [locale, text] : unit.targets) {
      // The length test is a cheap filter that spares most mismatches a normalised copy. It is
      // sound only because normalising keeps the length.
      if (locale.size() != wanted_target->size() || normalize_locale(locale) != *wanted_target) continue;
      // Two spellings of one locale, such as "de_DE" and "de-DE", can be separate entries that
      // normalise alike. Choosing one would lose the other's text, so the export fails instead.
      if (target) {
        std::string m = "translation unit ";
        append_quoted(m, unit.id);
        m += " has duplicate targets for ";
        // The header's locale is present here because `wanted_target` was derived from it,
        // provided the caller passes the same header.
        m += *header.target_locale;
        return err(InterchangeError::message(std::move(m)));
      }
      target = &text;
    }
  }
  if (target) QUVEX_TRY(write_segment_element(xml, "target", *target, xliff_state(unit.status)));
  return xml.end("trans-unit");
}

// `<tuv xml:lang="LOCALE"><seg>` as write_tmx_tuv begins it, for a locale every unit repeats.
std::string tuv_opening(std::string_view locale) {
  std::string out = "<tuv xml:lang=\"";
  for (char c : locale) {
    if (kEscapeIn[static_cast<unsigned char>(c)] & 2)
      out += reference_of(c);
    else
      out += c;
  }
  out += "\"><seg>";
  return out;
}

// Closes what tuv_opening opened; the two must be changed together.
constexpr std::string_view kTuvClosing = "</seg></tuv>";

InterchangeResult<void> write_tmx_unit(XmlWriter& xml, const CapturedUnit& unit, bool include_empty_targets,
                                       const DocumentHeader& header, const TmxOpenings& openings) {
  QUVEX_TRY(xml.open_tag("tu"));
  const std::string* unit_id = find_extension(unit.extensions, "unit_id");
  if (unit_id && !unit_id->empty()) QUVEX_TRY(xml.attribute("tuid", *unit_id));
  QUVEX_TRY(xml.close_start());
  // An "unknown" status is left out, so it does not turn into a property of its own.
  if (unit.status != "unknown") {
    QUVEX_TRY(xml.markup("<prop type=\"x-status\">"));
    QUVEX_TRY(xml.text(unit.status));
    QUVEX_TRY(xml.markup("</prop>"));
  }
  if (header.source_locale.empty()) return err(InterchangeError::message("TMX export requires a source locale"));
  QUVEX_TRY(xml.markup(openings.source));
  QUVEX_TRY(xml.text(unit.source));
  QUVEX_TRY(xml.markup(kTuvClosing));
  // The selected target is written even when its text is empty; include_empty_targets governs only
  // the `targets` loop below. The locale check must come first, because without a target locale
  // openings.target is an empty string and the closing tags would have no opening.
  if (unit.target) {
    if (!header.target_locale)
      return err(InterchangeError::message("TMX export requires a locale for the selected target"));
    QUVEX_TRY(xml.markup(openings.target));
    QUVEX_TRY(xml.text(*unit.target));
    QUVEX_TRY(xml.markup(kTuvClosing));
  }
  for (const auto& [locale, text] : unit.targets) {
    if (!include_empty_targets && text.empty()) continue;
    // An XLIFF file's targets carry the header's locale as a rule.
    if (header.target_locale && locale == *header.target_locale) {
      QUVEX_TRY(xml.markup(openings.target));
      QUVEX_TRY(xml.text(text));
      QUVEX_TRY(xml.markup(kTuvClosing));
    } else {
      QUVEX_TRY(write_tmx_tuv(xml, locale, text));
    }
  }
  return xml.end("tu");
}

}  // namespace

InterchangeResult<BufferedFileWriter> new_file_writer(const std::string& target_path) {
  auto file = ReplacingFileWriter::create(target_path);
  if (!file) return err(InterchangeError(std::move(file).error()));
  return std::move(file).value();
}

// The capacity is 262144 + 6 * 65536 + 64 = 655424 bytes. A flush check leaves fewer than
// kFlushBytes in the buffer, so a full slice escaped at its worst still fits without growing, with
// a little room for the markup put before it.
XmlWriter::XmlWriter(BufferedFileWriter file)
    : file_(std::move(file)),
      buf_(new char[kFlushBytes + kMaxReference * kEscapeSlice + 64]),
      cap_(kFlushBytes + kMaxReference * kEscapeSlice + 64) {}

// At least doubles the buffer, or takes the exact need if that is more. Only the used bytes are
// copied, and pointers into the old buffer become invalid, so append_escaped reserves before it
// takes one.
void XmlWriter::grow(std::size_t more) {
  const std::size_t cap = std::max(cap_ * 2, used_ + more);
  std::unique_ptr<char[]> bigger(new char[cap]);
  std::memcpy(bigger.get(), buf_.get(), used_);
  buf_ = std::move(bigger);
  cap_ = cap;
}

void XmlWriter::append_escaped(std::string_view text, unsigned char where) {
  // Room for every byte as the longest reference, and for one 16-byte store past the end.
  reserve(text.size() * kMaxReference + 16);
  const char* p = text.data();
  const char* const end = p + text.size();
  char* o = buf_.get() + used_;
#if defined(__SSE2__)
  // In text mode the tab and line feed lanes compare with '<' again, so they add no hits and both
  // modes share the same code.
  const bool attr = where == kInAttribute;
  const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&'),
                apos = _mm_set1_epi8('\''), quot = _mm_set1_epi8('"'), cr = _mm_set1_epi8('\r'),
                tab = _mm_set1_epi8(attr ? '\t' : '<'), lf = _mm_set1_epi8(attr ? '\n' : '<');
  auto hits = [&](__m128i v) {
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, apos))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quot), _mm_cmpeq_epi8(v, cr)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
  };
  // Each round either copies a clean block or stops at the first byte to escape. For "a<b" the
  // three live bits give mask 2 and k = 1: "a" stays, the four-byte reference overwrites the
  // stored "<" and what follows it, and the next round starts at "b", for six bytes in all.
  for (;;) {
    __m128i v;
    unsigned live = 0xFFFF;
    if (end - p >= 16) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else if (p != end) {
      // The tail through a zeroed block (no byte of it needs a reference), its own bytes masked.
      alignas(16) char tail[16] = {};
      std::memcpy(tail, p, static_cast<std::size_t>(end - p));
      v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      // With five bytes left this is 0x1F. The shift is at most 15 here, since longer input takes
      // the branch above.
      live = (1u << (end - p)) - 1;
    } else {
      break;
    }
    // Sixteen bytes are stored whatever they hold; the output then moves past the clean ones.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    const unsigned mask = hits(v) & live;
    if (mask == 0) {
      // In the tail only the real bytes count; the zeros stored after them lie beyond `o` and are
      // overwritten or never flushed.
      const std::size_t n = live == 0xFFFF ? 16 : static_cast<std::size_t>(end - p);
      p += n;
      o += n;
      continue;
    }
    const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
    p += k;
    o += k;
    const std::string_view ref = reference_of(*p++);
    std::memcpy(o, ref.data(), ref.size());
    o += ref.size();
  }
#endif
  // With SSE2 the loop above ends only at `end`, so this one finds nothing left to do; elsewhere
  // it does all the work and must give the same output.
  for (; p != end; ++p) {
    if (!(kEscapeIn[static_cast<unsigned char>(*p)] & where)) {
      *o++ = *p;
      continue;
    }
    const std::string_view ref = reference_of(*p);
    std::memcpy(o, ref.data(), ref.size());
    o += ref.size();
  }
  used_ = static_cast<std::size_t>(o - buf_.get());
}

// Checking for a flush after each slice keeps the buffer bounded however long the text is. A text
// of 150000 bytes goes through as 65536, 65536 and 18928.
InterchangeResult<void> XmlWriter::escaped_long(std::string_view text, unsigned char where) {
  // Escaping is byte by byte, so any cut between slices is a sound one.
  while (!text.empty()) {
    const std::string_view slice = text.substr(0, kEscapeSlice);
    append_escaped(slice, where);
    QUVEX_TRY(flush_if_full());
    text.remove_prefix(slice.size());
  }
  return {};
}

// The count is reset only after the write succeeded, so on an error the bytes remain in the
// buffer.
InterchangeResult<void> XmlWriter::flush() {
  QUVEX_TRY(file_.write(std::string_view(buf_.get(), used_)));
  used_ = 0;
  return {};
}

// The order matters: the last bytes must reach the file before commit puts it in the target's
// place.
InterchangeResult<void> XmlWriter::finish() {
  put('\n');
  QUVEX_TRY(flush());
  QUVEX_TRY(file_.commit());
  return {};
}

// A null `state` leaves the attribute out altogether, as for sources and for targets whose status
// has no XLIFF state.
InterchangeResult<void> write_segment_element(XmlWriter& xml, std::string_view name, std::string_view text,
                                              const char* state) {
  if (!state) return xml.text_element(name, text);
  return xml.attributed_element(name, "state", state, text);
}

// Produces the same bytes as the prepared opening, the text and kTuvClosing do in write_tmx_unit,
// for locales that are not the header's.
InterchangeResult<void> write_tmx_tuv(XmlWriter& xml, std::string_view locale, std::string_view text) {
  QUVEX_TRY(xml.open_tag("tuv"));
  QUVEX_TRY(xml.attribute("xml:lang", locale));
  QUVEX_TRY(xml.close_start());
  QUVEX_TRY(xml.text_element("seg", text));
  return xml.end("tuv");
}

InterchangeResult<InterchangeWriter> write_interchange_header(BufferedFileWriter file, bool is_xliff,
                                                              const DocumentHeader& header, std::string_view datatype) {
  XmlWriter xml(std::move(file));
  QUVEX_TRY(xml.declaration());
  if (is_xliff)
    QUVEX_TRY(write_xliff_header(xml, header, datatype));
  else
    QUVEX_TRY(write_tmx_header(xml, header));
  // Computed once here, so that units need not normalise or escape the header's locales again. The
  // openings stay empty for XLIFF, which does not read them.
  std::optional<std::string> wanted_target;
  if (header.target_locale) wanted_target = normalize_locale(*header.target_locale);
  TmxOpenings openings;
  if (!is_xliff) {
    openings.source = tuv_opening(header.source_locale);
    if (header.target_locale) openings.target = tuv_opening(*header.target_locale);
  }
  return InterchangeWriter(is_xliff, std::move(xml), std::move(wanted_target), std::move(openings));
}

InterchangeResult<void> write_interchange_unit(InterchangeWriter& writer, const CapturedUnit& unit,
                                               bool include_empty_targets, const DocumentHeader& header) {
  if (writer.is_xliff()) return write_xliff_unit(writer.xml(), unit, header, writer.wanted_target());
  return write_tmx_unit(writer.xml(), unit, include_empty_targets, header, writer.tmx_openings());
}

// Takes the writer by value, so it is used up whether or not this succeeds. The elements are
// closed in the reverse of the order in which the header functions opened them, and only XLIFF has
// a file element around the body.
InterchangeResult<void> finish_interchange_document(InterchangeWriter writer) {
  XmlWriter& xml = writer.xml();
  QUVEX_TRY(xml.end("body"));
  if (writer.is_xliff()) QUVEX_TRY(xml.end("file"));
  QUVEX_TRY(xml.end(writer.is_xliff() ? "xliff" : "tmx"));
  return xml.finish();
}

}  // namespace quvex::interchange
