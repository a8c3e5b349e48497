#include "interchange/convert_between.hpp"

#include <memory>
#include <utility>

#include "base/file_reader.hpp"
#include "base/locale.hpp"
#include "interchange/writer.hpp"
#include "xml/chars.hpp"

namespace quvex::interchange {
namespace {

// Outside the domain: no source locale, several target locales, or none when the formats differ.
bool outside_domain(const DocumentHeader& h, bool formats_differ) {
  return h.source_locale.empty() || h.target_locales.size() > 1 || (formats_differ && !h.target_locale);
}

// A text from a code point the XML output cannot hold (XLIFF 2's `cp`) is refused by name.
InterchangeResult<void> check_unit_texts(const CapturedUnit& unit) {
  auto check = [&](std::string_view text, std::string_view role) -> InterchangeResult<void> {
    if (xml::is_xml_text(text)) return {};
    const std::string* id = find_in(unit.extensions, "unit_id");
    std::string label = "unit \"";
    label += id ? std::string_view(*id) : std::string_view(unit.id);
    label += "\" ";
    label += role;
    return xml::check_xml_chars(text, label);
  };
  QUVEX_TRY(check(unit.source, "source"));
  if (unit.target) QUVEX_TRY(check(*unit.target, "target"));
  for (const auto& [locale, text] : unit.targets) QUVEX_TRY(check(text, "target"));
  return {};
}

// `lean`: the units are only counted or written as TMX.
InterchangeResult<std::unique_ptr<InterchangeReader>> open_reader(const BetweenFiles& r, bool strict,
                                                                  bool lean) {
  ReaderOptions options;
  options.is_xliff = r.source_is_xliff;
  options.mode = r.capture;
  options.strict = strict;
  options.tmx_fields_only = lean;
  if (!strict) {
    options.source_language = r.source_language;
    options.target_language = r.target_language;
  }
  auto reader = InterchangeReader::open(r.source_path, std::move(options));
  // Conversion and the copy check use captured fields only; an assembled record would be dropped.
  if (reader) (*reader)->set_build_records(false);
  return reader;
}

// The copy check: the whole source read strictly, then whether its languages allow a plain copy.
// Answers the unit count when they do.
InterchangeResult<std::optional<std::uint64_t>> copy_count(const BetweenFiles& r,
                                                           bool lean = true) {
  auto reader = open_reader(r, true, lean);
  if (!reader) return err(std::move(reader).error());
  if ((*reader)->lean_reading_ended()) return copy_count(r, false);
  std::uint64_t count = 0;
  for (;;) {
    BatchResult batch = (*reader)->read_batch(kConvertBatchUnits);
    if ((*reader)->lean_reading_ended()) return copy_count(r, false);
    if (batch.error) return err(std::move(*batch.error));
    if (batch.units.empty()) break;
    count += batch.units.size();
    (*reader)->recycle_units(std::move(batch.units));
  }
  if (!r.source_language && !r.target_language) return std::optional<std::uint64_t>(count);
  const DocumentHeader& h = (*reader)->header();
  if (r.source_language && r.target_language && !h.source_locale.empty() &&
      normalize_locale(h.source_locale) == normalize_locale(*r.source_language) && h.target_locales.size() == 1 &&
      normalize_locale(h.target_locales[0]) == normalize_locale(*r.target_language))
    return std::optional<std::uint64_t>(count);
  return std::optional<std::uint64_t>();
}

InterchangeResult<void> copy_file(const std::string& source, const std::string& target) {
  auto in = FileReader::open(source);
  if (!in) return err(InterchangeError(std::move(in).error()));
  auto out = new_file_writer(target);
  if (!out) return err(std::move(out).error());
  for (;;) {
    auto more = in->fill();
    if (!more) return err(InterchangeError(std::move(more).error()));
    if (!*more) break;
    std::string_view bytes = in->buffered();
    QUVEX_TRY(out->write(bytes));
    in->consume(bytes.size());
  }
  QUVEX_TRY(out->commit());
  return {};
}

// Units to TMX are read lean until a plural family comes; then the file is read again in full
// (`again`), so that what is written and every error are those of a full reading.
InterchangeResult<std::optional<std::uint64_t>> convert_between(const BetweenFiles& r,
                                                                bool lean, bool& again) {
  const bool differ = r.source_is_xliff != r.target_is_xliff;
  auto opened = open_reader(r, false, lean);
  if (!opened) return err(std::move(opened).error());
  InterchangeReader& reader = **opened;
  again = reader.lean_reading_ended();
  if (again) return std::optional<std::uint64_t>();
  const DocumentHeader header = reader.header();
  if (outside_domain(header, differ)) return std::optional<std::uint64_t>();
  std::string datatype;
  if (r.target_is_xliff) {
    datatype = "plaintext";
    if (r.source_is_xliff)
      if (const StringMap* ext = reader.open_unit_extensions())
        if (const std::string* d = find_in(*ext, "data_type")) datatype = *d;
  }
  auto file = new_file_writer(r.target_path);
  if (!file) return err(std::move(file).error());
  auto writer = write_interchange_header(std::move(file).value(), r.target_is_xliff, header, datatype);
  if (!writer) return err(std::move(writer).error());
  std::uint64_t count = 0;
  // The first fault in document order decides, wherever the batches end: the reader stops at its
  // error, so a header change or a lossy unit that came with it came before it.
  for (;;) {
    BatchResult batch = reader.read_batch(kConvertBatchUnits);
    again = reader.lean_reading_ended();
    if (again) return std::optional<std::uint64_t>();
    // A later XLIFF file element can move the live header out of the domain.
    if (outside_domain(reader.header(), differ)) return std::optional<std::uint64_t>();
    for (const CapturedUnit& unit : batch.units) {
      if (unit.lossy) return std::optional<std::uint64_t>();
      QUVEX_TRY(check_unit_texts(unit));
      QUVEX_TRY(write_interchange_unit(*writer, unit, r.source_is_xliff, header));
      ++count;
    }
    if (batch.error) return err(std::move(*batch.error));
    if (batch.units.empty()) break;
    reader.recycle_units(std::move(batch.units));
  }
  QUVEX_TRY(finish_interchange_document(std::move(writer).value()));
  return std::optional<std::uint64_t>(count);
}

}  // namespace

InterchangeResult<std::optional<std::uint64_t>> convert_between_interchange(const BetweenFiles& r) {
  if (r.capture == CaptureMode::Full && r.source_is_xliff == r.target_is_xliff && r.copy_if_same) {
    auto copy = copy_count(r);
    if (!copy) return err(std::move(copy).error());
    if (*copy) {
      QUVEX_TRY(copy_file(r.source_path, r.target_path));
      return copy;
    }
  }
  bool again = false;
  auto n = convert_between(r, !r.target_is_xliff, again);
  if (again) n = convert_between(r, false, again);
  return n;
}

}  // namespace quvex::interchange
