#include "gettext_interchange/convert.hpp"

#include <utility>

#include "base/file_reader.hpp"
#include "base/locale.hpp"
#include "base/text.hpp"
#include "gettext_interchange/interchange_to_po.hpp"
#include "gettext_interchange/po_interchange_writer.hpp"
#include "gettext_interchange/po_unit_detail.hpp"
#include "gettext_interchange/same_file.hpp"
#include "interchange/writer.hpp"
#include "po/po_document.hpp"
#include "po/po_export.hpp"
#include "xml/chars.hpp"

namespace quvex::interchange {
namespace {

InterchangeError format_error(std::string_view word) {
  return InterchangeError::message("format_name must be 'tmx' or 'xliff', got " + quoted_text(word));
}



// Outside the domain: no source locale, several target locales, or none when the formats differ.
bool outside_domain(const DocumentHeader& h, bool formats_differ) {
  return h.source_locale.empty() || h.target_locales.size() > 1 || (formats_differ && !h.target_locale);
}

// `lean`: the units are only counted or written as TMX.
InterchangeResult<std::unique_ptr<InterchangeReader>> open_reader(const ConvertRequest& r, const ConvertPlan& plan,
                                                                  bool strict, bool lean) {
  ReaderOptions options;
  options.is_xliff = plan.source_is_xliff;
  options.mode = plan.capture;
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
InterchangeResult<std::optional<std::uint64_t>> copy_count(const ConvertRequest& r, const ConvertPlan& plan,
                                                           bool lean = true) {
  auto reader = open_reader(r, plan, true, lean);
  if (!reader) return err(std::move(reader).error());
  if ((*reader)->lean_reading_ended()) return copy_count(r, plan, false);
  std::uint64_t count = 0;
  for (;;) {
    BatchResult batch = (*reader)->read_batch(kConvertBatchUnits);
    if ((*reader)->lean_reading_ended()) return copy_count(r, plan, false);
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
InterchangeResult<std::optional<std::uint64_t>> convert_between(const ConvertRequest& r, const ConvertPlan& plan,
                                                                bool lean, bool& again) {
  const bool differ = plan.source_is_xliff != plan.target_is_xliff;
  auto opened = open_reader(r, plan, false, lean);
  if (!opened) return err(std::move(opened).error());
  InterchangeReader& reader = **opened;
  again = reader.lean_reading_ended();
  if (again) return std::optional<std::uint64_t>();
  const DocumentHeader header = reader.header();
  if (outside_domain(header, differ)) return std::optional<std::uint64_t>();
  std::string datatype;
  if (plan.target_is_xliff) {
    datatype = "plaintext";
    if (plan.source_is_xliff)
      if (const StringMap* ext = reader.open_unit_extensions())
        if (const std::string* d = find_in(*ext, "data_type")) datatype = *d;
  }
  auto file = new_file_writer(r.target_path);
  if (!file) return err(std::move(file).error());
  auto writer = write_interchange_header(std::move(file).value(), plan.target_is_xliff, header, datatype);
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
      QUVEX_TRY(write_interchange_unit(*writer, unit, plan.source_is_xliff, header));
      ++count;
    }
    if (batch.error) return err(std::move(*batch.error));
    if (batch.units.empty()) break;
    reader.recycle_units(std::move(batch.units));
  }
  QUVEX_TRY(finish_interchange_document(std::move(writer).value()));
  return std::optional<std::uint64_t>(count);
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    std::size_t nl = text.find('\n');
    out.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    text.remove_prefix(nl + 1);
  }
}

InterchangeResult<std::optional<std::uint64_t>> convert_from_po(const ConvertRequest& r, const ConvertPlan& plan) {
  auto opened = PoDocument::open(r.source_path, r.source_language, r.target_language, plan.po_mode);
  if (!opened) return err(std::move(opened).error());
  PoDocument& doc = **opened;
  const DocumentHeader& h = doc.header();

  PoHeader po_header;
  po_header.fields = doc.header_pairs();
  for (const auto& [name, value] : po_header.fields) {
    QUVEX_TRY(xml::check_xml_chars(name, "PO metadata key"));
    QUVEX_TRY(xml::check_xml_chars(value, "PO metadata value"));
  }
  for (const auto& [field, list] : kPoHeaderLists) {
    if (const std::string* joined = find_in(h.extensions, field.key)) {
      QUVEX_TRY(xml::check_xml_chars(*joined, "PO header comment"));
      po_header.*list = split_lines(*joined);
    }
  }
  PoXmlHeader context;
  if (!h.source_locale.empty()) {
    QUVEX_TRY(xml::check_xml_chars(h.source_locale, "PO source locale"));
    context.source_language = h.source_locale;
  }
  if (h.target_locale) {
    QUVEX_TRY(xml::check_xml_chars(*h.target_locale, "PO target locale"));
    context.target_language = h.target_locale;
  }

  auto file = new_file_writer(r.target_path);
  if (!file) return err(std::move(file).error());
  XmlWriter xml(std::move(file).value());
  QUVEX_TRY(xml.declaration());
  if (plan.target_is_xliff)
    QUVEX_TRY(write_po_xliff_header(xml, r.source_path, po_header, context));
  else
    QUVEX_TRY(write_po_tmx_header(xml, po_header, context));
  const PoMode mode = doc.mode();
  std::uint64_t index = 0, count = 0;
  for (;;) {
    auto next = doc.next_entry();
    if (!next) return err(std::move(next).error());
    if (!*next) break;
    const PoEntry& e = **next;
    if (e.obsolete || (e.msgid.empty() && !e.msgctxt)) continue;
    QUVEX_TRY(check_po_entry_xml(e));
    auto written = plan.target_is_xliff ? write_po_entry_xliff(xml, e, index, mode)
                                        : write_po_entry_tmx(xml, e, index, context, mode);
    if (!written) return err(std::move(written).error());
    count += *written;
    ++index;
  }
  QUVEX_TRY(finish_po_interchange_document(xml, plan.target_is_xliff));
  return std::optional<std::uint64_t>(count);
}

}  // namespace

InterchangeResult<bool> interchange_format(std::string_view word) {
  if (word == "xliff") return true;
  if (word == "tmx") return false;
  return err(format_error(word));
}

InterchangeResult<CaptureMode> interchange_capture_mode(std::string_view word) {
  if (auto m = parse_capture_mode(word)) return *m;
  return err(InterchangeError::message("mode must be 'full', 'text', or 'text_status', got " + quoted_text(word)));
}

InterchangeResult<ConvertPlan> plan_conversion(const ConvertRequest& r) {
  ConvertPlan plan;
  if (r.input_format == "po") {
    if (r.output_format == "po") return plan;
    auto target = interchange_format(r.output_format);
    if (!target) return err(std::move(target).error());
    auto mode = parse_po_mode(r.mode);
    if (!mode) return err(std::move(mode).error());
    plan.route = ConvertRoute::FromPo;
    plan.target_is_xliff = *target;
    plan.po_mode = *mode;
    return plan;
  }
  auto source = interchange_format(r.input_format);
  if (!source) return err(std::move(source).error());
  plan.source_is_xliff = *source;
  if (r.output_format == "po") {
    plan.route = ConvertRoute::ToPo;
  } else {
    auto target = interchange_format(r.output_format);
    if (!target) return err(std::move(target).error());
    plan.target_is_xliff = *target;
    plan.route = ConvertRoute::Interchange;
  }
  auto mode = interchange_capture_mode(r.mode);
  if (!mode) return err(std::move(mode).error());
  plan.capture = *mode;
  return plan;
}

InterchangeResult<std::optional<std::uint64_t>> run_conversion(const ConvertRequest& r, const ConvertPlan& plan) {
  if (plan.route == ConvertRoute::Nothing) return std::optional<std::uint64_t>();
  QUVEX_TRY(refuse_same_file(r.source_path, r.target_path));
  switch (plan.route) {
    case ConvertRoute::Nothing: break;
    case ConvertRoute::FromPo: return convert_from_po(r, plan);
    case ConvertRoute::ToPo: {
      auto n = convert_interchange_to_po(r.source_path, r.target_path, plan.source_is_xliff, r.source_language,
                                         r.target_language, plan.capture, SameFile::Checked);
      if (!n) return err(std::move(n).error());
      return std::optional<std::uint64_t>(*n);
    }
    case ConvertRoute::Interchange: {
      if (plan.capture == CaptureMode::Full && plan.source_is_xliff == plan.target_is_xliff && r.copy_if_same) {
        auto copy = copy_count(r, plan);
        if (!copy) return err(std::move(copy).error());
        if (*copy) {
          QUVEX_TRY(copy_file(r.source_path, r.target_path));
          return copy;
        }
      }
      bool again = false;
      auto n = convert_between(r, plan, !plan.target_is_xliff, again);
      if (again) n = convert_between(r, plan, false, again);
      return n;
    }
  }
  return std::optional<std::uint64_t>();
}

}  // namespace quvex::interchange
