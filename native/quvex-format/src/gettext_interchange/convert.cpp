/*
 * Plans and runs a conversion between gettext catalogs, XLIFF and TMX. plan_conversion turns the
 * format and mode strings into a route with its flags, and run_conversion takes that plan,
 * compares the two paths and dispatches on the route. Only the route from a catalog is carried out
 * here: it opens the catalog, checks the header texts for characters XML cannot hold, then creates
 * the output and streams the entries one at a time. The other routes hand the request on with the
 * plan's settings.
 */
#include "gettext_interchange/convert.hpp"

#include <utility>

#include "base/text.hpp"
#include "gettext_interchange/interchange_to_po.hpp"
#include "gettext_interchange/po_interchange_writer.hpp"
#include "gettext_interchange/po_unit_detail.hpp"
#include "gettext_interchange/same_file.hpp"
#include "interchange/convert_between.hpp"
#include "interchange/format_words.hpp"
#include "interchange/writer.hpp"
#include "po/po_document.hpp"
#include "po/po_export.hpp"
#include "xml/chars.hpp"

namespace quvex::gettext_interchange {
namespace {

// Keeps empty parts: "a\n" gives "a" and "", and an empty text gives one empty string. At the last
// part nl is npos, so substr takes the whole rest.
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
  auto opened = po::PoDocument::open(r.source_path, r.source_language, r.target_language, plan.po_mode);
  if (!opened) return err(std::move(opened).error());
  po::PoDocument& doc = **opened;
  const DocumentHeader& h = doc.header();

  po::PoHeader po_header;
  po_header.fields = doc.header_pairs();
  for (const auto& [name, value] : po_header.fields) {
    QUVEX_TRY(xml::check_xml_chars(name, "PO metadata key"));
    QUVEX_TRY(xml::check_xml_chars(value, "PO metadata value"));
  }
  // Each table row pairs a header extension key with the PoHeader list it fills through a member
  // pointer; the extension holds that list's comments joined by LF.
  for (const auto& [field, list] : kPoHeaderLists) {
    if (const std::string* joined = find_in(h.extensions, field.key)) {
      QUVEX_TRY(xml::check_xml_chars(*joined, "PO header comment"));
      po_header.*list = split_lines(*joined);
    }
  }
  // A language the catalog does not name stays unset in the context instead of being written as an
  // empty one.
  PoXmlHeader context;
  if (!h.source_locale.empty()) {
    QUVEX_TRY(xml::check_xml_chars(h.source_locale, "PO source locale"));
    context.source_language = h.source_locale;
  }
  if (h.target_locale) {
    QUVEX_TRY(xml::check_xml_chars(*h.target_locale, "PO target locale"));
    context.target_language = h.target_locale;
  }

  // Created only after the header texts have passed, so a catalog with an unusable header fails
  // before any output is started.
  auto file = interchange::new_file_writer(r.target_path);
  if (!file) return err(std::move(file).error());
  interchange::XmlWriter xml(std::move(file).value());
  QUVEX_TRY(xml.declaration());
  if (plan.target_is_xliff)
    QUVEX_TRY(write_po_xliff_header(xml, r.source_path, po_header, context));
  else
    QUVEX_TRY(write_po_tmx_header(xml, po_header, context));
  // Taken from the opened document, not from the plan, whose mode may still be Auto.
  const po::PoMode mode = doc.mode();
  std::uint64_t index = 0, count = 0;
  for (;;) {
    auto next = doc.next_entry();
    if (!next) return err(std::move(next).error());
    if (!*next) break;
    const po::PoEntry& e = **next;
    // An empty msgid without a context is the catalog's header entry, already carried by
    // po_header. With a context it is an ordinary message and is kept. Skipped entries do not
    // advance index, so written entries are numbered without gaps.
    if (e.obsolete || (e.msgid.empty() && !e.msgctxt)) continue;
    QUVEX_TRY(check_po_entry_xml(e));
    auto written = plan.target_is_xliff ? write_po_entry_xliff(xml, e, index, mode)
                                        : write_po_entry_tmx(xml, e, index, context, mode);
    if (!written) return err(std::move(written).error());
    // Adds what the writer reports for the entry, while index moves by one per entry, so the two
    // may differ.
    count += *written;
    ++index;
  }
  QUVEX_TRY(finish_po_interchange_document(xml, plan.target_is_xliff));
  return std::optional<std::uint64_t>(count);
}

}  // namespace

InterchangeResult<ConvertPlan> plan_conversion(const ConvertRequest& r) {
  ConvertPlan plan;
  if (r.input_format == "po") {
    // The default plan has route Nothing. It is returned before r.mode is parsed, so the mode
    // plays no part here.
    if (r.output_format == "po") return plan;
    auto target = interchange::interchange_format(r.output_format);
    if (!target) return err(std::move(target).error());
    auto mode = po::parse_po_mode(r.mode);
    if (!mode) return err(std::move(mode).error());
    plan.route = ConvertRoute::FromPo;
    // The parsed format is a flag: true for XLIFF, false for TMX.
    plan.target_is_xliff = *target;
    plan.po_mode = *mode;
    return plan;
  }
  auto source = interchange::interchange_format(r.input_format);
  if (!source) return err(std::move(source).error());
  plan.source_is_xliff = *source;
  if (r.output_format == "po") {
    plan.route = ConvertRoute::ToPo;
  } else {
    auto target = interchange::interchange_format(r.output_format);
    if (!target) return err(std::move(target).error());
    plan.target_is_xliff = *target;
    plan.route = ConvertRoute::Interchange;
  }
  // r.mode is read as a capture mode here but as a PO mode for a catalog source. It comes after
  // both formats, so a bad format is reported ahead of a bad mode.
  auto mode = interchange::interchange_capture_mode(r.mode);
  if (!mode) return err(std::move(mode).error());
  plan.capture = *mode;
  return plan;
}

InterchangeResult<std::optional<std::uint64_t>> run_conversion(const ConvertRequest& r, const ConvertPlan& plan) {
  // Returns ahead of the path comparison, so po to po yields an empty result even when both paths
  // name one file.
  if (plan.route == ConvertRoute::Nothing) return std::optional<std::uint64_t>();
  QUVEX_TRY(refuse_same_file(r.source_path, r.target_path));
  switch (plan.route) {
    case ConvertRoute::Nothing: break;
    case ConvertRoute::FromPo: return convert_from_po(r, plan);
    case ConvertRoute::ToPo: {
      // SameFile::Checked tells the callee that the paths were compared above, so it does not
      // compare them again.
      auto n = convert_interchange_to_po(r.source_path, r.target_path, plan.source_is_xliff, r.source_language,
                                         r.target_language, plan.capture, SameFile::Checked);
      if (!n) return err(std::move(n).error());
      return std::optional<std::uint64_t>(*n);
    }
    // The only route that looks at copy_if_same. Its result is returned as it comes, an empty
    // optional included.
    case ConvertRoute::Interchange:
      return interchange::convert_between_interchange({r.source_path, r.target_path, r.source_language,
                                                       r.target_language, plan.source_is_xliff, plan.target_is_xliff,
                                                       plan.capture, r.copy_if_same});
  }
  return std::optional<std::uint64_t>();
}

}  // namespace quvex::gettext_interchange
