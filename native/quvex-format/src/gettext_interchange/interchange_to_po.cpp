#include "gettext_interchange/interchange_to_po.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/locale.hpp"
#include "base/replacing_file_writer.hpp"
#include "base/temp_file.hpp"
#include "base/text.hpp"
#include "gettext_interchange/held_texts.hpp"
#include "gettext_interchange/po_unit_detail.hpp"
#include "gettext_interchange/reference_index.hpp"
#include "gettext_interchange/same_file.hpp"
#include "po/po_document.hpp"
#include "po/po_export.hpp"
#include "po/po_text.hpp"
#include "po/plural_forms.hpp"
#include "po/po_writer.hpp"
#include "po/unit_id_encoding.hpp"

namespace quvex::gettext_interchange {

namespace {

constexpr std::size_t kBatchUnits = 256;

InterchangeError metadata_error(std::string text) {
  return InterchangeError::message("invalid PO metadata JSON: " + text);
}

// Each part of `text` at every LF (empty parts, a trailing one included) appended to `list`.
void append_split_lines(std::vector<std::string>& list, std::string_view text) {
  for (;;) {
    const std::size_t nl = text.find('\n');
    list.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
  }
}

InterchangeResult<po::PoHeader> initial_header(const DocumentHeader& doc, const XliffHeaderProps& props) {
  po::PoHeader header;
  namespace m = interchange::gettext_markup;
  // A TMX header's properties are document extensions "property." and the normalised type.
  const std::string json_type = "x_" + std::string(m::kMetadataJson.key);
  const std::string* json = find_in(doc.extensions, "property." + json_type);
  if (!json && !props.empty()) {
    for (std::string_view key : {m::kMetadataJson.key, std::string_view(json_type)}) {
      auto it = props.find(key);
      if (it != props.end()) {
        json = &it->second;
        break;
      }
    }
  }
  if (json) {
    auto fields = parse_po_metadata_json(*json);
    if (!fields) return err(std::move(fields).error());
    header.fields = std::move(*fields);
  }
  for (const auto& [field, list] : kPoHeaderLists) {
    const std::string* v = find_in(doc.extensions, "property." + std::string(field.key));
    if (!v) v = find_in(doc.extensions, "property.x_" + std::string(field.key));
    if (v) append_split_lines(header.*list, *v);
  }
  // The map is ordered by name: for each list its "po_" key comes before its "x_po_" key.
  for (const auto& [key, value] : props) {
    std::string_view k = key;
    if (k.starts_with("x_")) k.remove_prefix(2);
    for (const auto& [field, list] : kPoHeaderLists)
      if (k == field.key) append_split_lines(header.*list, value);
  }
  return header;
}

void set_plural_text(po::PoPluralTexts& texts, std::uint32_t n, std::string text) {
  auto it = std::lower_bound(texts.begin(), texts.end(), n, [](const auto& p, std::uint32_t i) { return p.first < i; });
  if (it != texts.end() && it->first == n)
    it->second = std::move(text);
  else
    texts.emplace(it, n, std::move(text));
}

void merge_unique(std::vector<std::string>& into, const std::vector<std::string>& from) {
  HeldTexts held(into);
  for (const auto& s : from) held.add(s);
}

// The record's comments as the unit's notes: translator comments by their kind, any other an
// extracted comment unless its text is there already.
void add_record_comments(PoUnitDetail& d, const Data& record) {
  HeldTexts translator(d.translator_comments), extracted(d.extracted_comments);
  extracted.reserve(record.comments.size());
  for (const Comment& c : record.comments) {
    const std::string* kind = find_in(c.extensions, "po_comment_kind");
    if (kind && *kind == "translator")
      translator.add(c.context);
    else if (!translator.contains(c.context))
      extracted.add(c.context);
  }
}

struct Form {
  std::uint32_t index = 0;
  std::string key;
  bool plural = false;
};

// The file's own unit id, else the reader's.
const std::string& file_unit_id(const interchange::CapturedUnit& unit) {
  const std::string* ext = find_in(unit.extensions, "unit_id");
  return ext && !ext->empty() ? *ext : unit.id;
}

// `in_group`: the unit is a member of a plural group.
Form form_of(const interchange::CapturedUnit& unit, const PoUnitDetail& detail, bool in_group) {
  const std::string& id = file_unit_id(unit);
  if (detail.plural_index) {
    if (detail.entry_index) return {*detail.plural_index, "po-entry-" + *detail.entry_index, true};
    // Without an entry index the forms of one entry still share the id before its last "[".
    if (po::plural_index_from_unit_id(id)) return {*detail.plural_index, id.substr(0, id.rfind('[')), true};
    return {*detail.plural_index, unit.id, true};
  }
  // A "[n]" ending names a form only where the file says the unit is one (a plural text, or a
  // plural group): ids such as "planets[0]" to "planets[3]" are messages of their own.
  if (detail.msgid_plural || in_group)
    if (auto n = po::plural_index_from_unit_id(id)) return {*n, id.substr(0, id.rfind('[')), true};
  return {0, unit.id, detail.msgid_plural.has_value()};
}

// The id an entry's units share: without the "[n]" of a plural form.
std::string entry_id(const interchange::CapturedUnit& unit, const Form& form) {
  const std::string& id = file_unit_id(unit);
  if (form.plural && po::plural_index_from_unit_id(id)) return id.substr(0, id.rfind('['));
  return id;
}

// The text with the original data of its inline codes, where the unit's record has them (XLIFF 2
// keeps them apart from the text, in `originalData`); `text` itself otherwise.
const std::string& with_original_data(const interchange::CapturedUnit& unit, bool source, const std::string& text,
                                      std::string& coded) {
  const Data* r = unit.record.get();
  if (!r || !r->tags) return text;
  if (source)
    return po::text_with_original_data(text, r->tags->source_parts, r->tags->source_tag_map, coded) ? coded : text;
  const std::string* same = r->target && *r->target == text ? &*r->target : nullptr;
  for (const auto& t : r->targets)
    if (!same && t.text && *t.text == text) same = &*t.text;
  auto tags = po::target_tags_of(*r, same);
  return tags && po::text_with_original_data(text, *tags->first, *tags->second, coded) ? coded : text;
}

// The entries written while the header waits to learn whether it needs a Plural-Forms field: in
// memory, and past kInMemory in a temporary file.
class HeldEntries {
 public:
  InterchangeResult<void> add(const po::PoEntry& e) {
    QUVEX_TRY(po::check_po_entry_fields(e));
    po::write_po_entry(text_, e);
    if (text_.size() < kInMemory) return {};
    if (!spill_) {
      auto f = create_temp_file();
      if (!f) return err(InterchangeError(std::move(f).error()));
      spill_ = std::move(*f);
    }
    auto w = spill_->append(text_.data(), text_.size());
    if (!w) return err(InterchangeError(std::move(w).error()));
    spilled_ += text_.size();
    text_.clear();
    return {};
  }

  InterchangeResult<void> write_to(ReplacingFileWriter& sink) {
    std::uint64_t at = 0;
    std::string chunk;
    while (at < spilled_) {
      chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(spilled_ - at, kInMemory)));
      auto r = pread_exact(spill_->fd(), chunk.data(), chunk.size(), at);
      if (!r) return err(InterchangeError(std::move(r).error()));
      auto w = sink.write(chunk);
      if (!w) return err(InterchangeError(std::move(w).error()));
      at += chunk.size();
    }
    auto w = sink.write(text_);
    if (!w) return err(InterchangeError(std::move(w).error()));
    std::string().swap(text_);
    spill_.reset();
    spilled_ = 0;
    return {};
  }

 private:
  static constexpr std::size_t kInMemory = std::size_t{1} << 20;
  std::string text_;
  std::optional<TempFile> spill_;
  std::uint64_t spilled_ = 0;
};

// A catalog holds one language: without a chosen one, a document of several is refused.
InterchangeError several_target_languages(const DocumentHeader& header) {
  std::string listed;
  for (const std::string& locale : header.target_locales) {
    if (!listed.empty()) listed += ", ";
    listed += quoted_text(locale);
  }
  return InterchangeError::message("document has targets in several languages (" + listed +
                                   "); select a target locale for PO export");
}

class Converter {
 public:
  // `target_language`: the one the caller chose, as given. `header_language`: the document's
  // first target locale, as an earlier pass learnt it too late for its header.
  Converter(interchange::InterchangeReader& reader, po::PoHeader header, ReplacingFileWriter& sink, bool xliff2,
            const std::optional<std::string>& target_language, std::optional<std::string> header_language)
      : reader_(reader), header_(std::move(header)), writer_sink_(sink), writer_(sink), xliff2_(xliff2),
        header_language_(std::move(header_language)) {
    if (target_language && !target_language->empty()) chosen_ = normalize_locale(*target_language);
  }

  // The document's first target locale, when the header went out without a Language before any
  // was listed, or a plural entry waits unpadded for it: a catalog of this pass would not be the
  // one export_base_po writes.
  const std::string* late_language() const {
    const auto& locales = reader_.header().target_locales;
    return header_written_ && !header_language_ && !chosen_ && !locales.empty() ? &locales.front() : nullptr;
  }

  // The unit's markup is taken.
  InterchangeResult<void> unit(interchange::CapturedUnit& unit) {
    // White space between XLIFF 2 segments belongs to their unit, not to a message of its own.
    if (unit.record && find_in(unit.record->extensions, "xliff.ignorable")) return {};
    // The reader captures markup in place of a fragment: a unit without it has no gettext detail.
    PoUnitDetail detail = unit.markup ? po_unit_detail_of(std::move(*unit.markup)) : PoUnitDetail{};
    // XLIFF 2 keeps a unit's notes outside its segments: its record has them as comments.
    if (unit.record && xliff2_) add_record_comments(detail, *unit.record);
    // The reader gives the members of a plural group a "gettext_index", and the group's source
    // locations as "references"; in XLIFF 1.2 only they have records here.
    const bool in_group = unit.record && find_in(unit.extensions, "gettext_index");
    if (const std::string* refs = in_group ? find_in(unit.extensions, "references") : nullptr) {
      std::string text = *refs;
      std::replace(text.begin(), text.end(), ',', ' ');
      // The value lists the unit's own references too: those its markup gave are there already.
      std::vector<po::PoReference> listed;
      po::parse_po_references(text, listed);
      const std::size_t own = detail.references.size();
      ReferenceIndex own_index;
      for (auto& r : listed)
        if (!own_index.contains(detail.references, own, r)) detail.references.push_back(std::move(r));
    }
    if (detail.is_domain_header) return domain_header(unit, detail);
    if (!header_written_)
      QUVEX_TRY(write_header());
    else if (language_open_)
      QUVEX_TRY(learn_language());
    const std::string* taken = nullptr;
    auto target = select_po_target_text(unit, target_locale(), &taken);
    if (!target) return err(std::move(target).error());
    if (!chosen_ && several_languages()) return err(several_target_languages(reader_.header()));
    // Each unit takes its closest match of the chosen locale; the document's must be one language.
    if (chosen_ && taken && !taken_.offer(*taken))
      return err(InterchangeError::message(document_locale_tie_message(taken_.longest(), taken_.refused(), *chosen_)));
    const Form form = form_of(unit, detail, in_group);
    std::string coded_source, coded_target;
    const std::string& source = with_original_data(unit, true, unit.source, coded_source);
    if (*target) *target = with_original_data(unit, false, **target, coded_target);
    if (form.plural) {
      if (nplurals_ && form.index >= *nplurals_) {
        if (open_ && open_key_ == form.key && open_->msgid_plural.empty())
          open_->msgid_plural = detail.msgid_plural ? *detail.msgid_plural : source;
        return {};
      }
    }
    if (open_ && open_key_ != form.key) QUVEX_TRY(flush_open());
    if (!open_) {
      open_.emplace();
      open_references_.clear();
      open_key_ = form.key;
      open_id_ = entry_id(unit, form);
      po::PoEntry& e = *open_;
      e.msgid = detail.msgid ? *detail.msgid : source;
      if (detail.msgid_plural)
        e.msgid_plural = *detail.msgid_plural;
      else if (form.plural && form.index != 0)
        e.msgid_plural = source;
      e.msgctxt = detail.msgctxt;
      e.flags = detail.flags;
      e.extracted_comments = detail.extracted_comments;
      e.translator_comments = detail.translator_comments;
      e.references = detail.references;
      e.previous = detail.previous;
      if (detail.unit_id) e.extracted_comments.push_back(po::encode_unit_id(*detail.unit_id));
      e.msgid_line = 1;
    }
    po::PoEntry& e = *open_;
    std::string text = target->value_or(std::string());
    // A translation nobody has reviewed yet ("new" with a text) must not be compiled as if it were.
    const bool unreviewed = unit.status == "draft" || unit.status == "rejected" || (unit.status == "new" && !text.empty());
    if (!form.plural) {
      e.msgstr = std::move(text);
    } else if (form.index == 0) {
      e.msgid = detail.msgid ? *detail.msgid : source;
      set_plural_text(e.msgstr_plural, 0, std::move(text));
    } else {
      if (e.msgid_plural.empty()) e.msgid_plural = detail.msgid_plural ? *detail.msgid_plural : source;
      set_plural_text(e.msgstr_plural, form.index, std::move(text));
    }
    if (unreviewed) po::push_unique_string(e.flags, "fuzzy");
    merge_unique(e.flags, detail.flags);
    merge_unique(e.translator_comments, detail.translator_comments);
    merge_unique(e.extracted_comments, detail.extracted_comments);
    if (detail.unit_id) po::push_unique_string(e.extracted_comments, po::encode_unit_id(*detail.unit_id));
    merge_unique(e.previous, detail.previous);
    for (const auto& r : detail.references)
      if (!open_references_.contains(e.references, e.references.size(), r)) e.references.push_back(r);
    return {};
  }

  InterchangeResult<std::uint64_t> finish() {
    if (!chosen_ && several_languages()) return err(several_target_languages(reader_.header()));
    if (!header_written_)
      QUVEX_TRY(write_header());
    else if (language_open_)
      QUVEX_TRY(learn_language());
    if (open_) QUVEX_TRY(flush_open());
    if (held_) {
      if (held_forms_) po::add_plural_forms(header_.fields, held_forms_);
      QUVEX_TRY(release_header());
    }
    QUVEX_TRY(writer_.finish());
    return count_;
  }

 private:
  // Whether the document's target locales are of more than one language: two that do not match
  // each other. Only those listed since the last call are looked at.
  bool several_languages() {
    const std::vector<std::string>& locales = reader_.header().target_locales;
    for (; seen_locales_ < locales.size(); ++seen_locales_)
      if (!listed_.offer(locales[seen_locales_])) return true;
    return false;
  }

  // The chosen language; else the document's, when it has one only.
  const std::optional<std::string>& target_locale() const { return chosen_ ? chosen_ : reader_.header().target_locale; }

  InterchangeResult<void> domain_header(const interchange::CapturedUnit& unit, const PoUnitDetail& detail) {
    auto target = select_po_target_text(unit, target_locale());
    if (!target) return err(std::move(target).error());
    if (header_written_) return {};
    const std::string& text = *target ? **target : unit.source;
    // A field the text gives twice is read as gettext reads it: the first.
    const StringMap pairs = po::po_header_pairs(text);
    std::unordered_set<std::string_view> seen;
    for (const auto& [name, value] : pairs)
      if (seen.insert(name).second) po::string_map_set(header_.fields, name, value);
    if (detail.metadata_json) {
      auto pairs = parse_po_metadata_json(*detail.metadata_json);
      if (!pairs) return err(std::move(pairs).error());
      for (const auto& [name, value] : *pairs) po::string_map_set(header_.fields, name, value);
    }
    merge_unique(header_.translator_comments, detail.translator_comments);
    merge_unique(header_.extracted_comments, detail.extracted_comments);
    merge_unique(header_.flags, detail.flags);
    merge_unique(header_.previous, detail.previous);
    return {};
  }

  InterchangeResult<void> write_header() {
    // The chosen locale; else the document's, the first of one language when it has several.
    const DocumentHeader& doc = reader_.header();
    if (!chosen_ && !header_language_ && !doc.target_locales.empty()) header_language_ = doc.target_locales.front();
    po::set_po_header_defaults(header_.fields, chosen_ ? chosen_ : header_language_);
    header_written_ = true;
    // Forms at or past the count the header declares are dropped; a count it does not declare
    // drops none.
    nplurals_ = po::po_nplurals(header_.fields);
    if (po::has_plural_forms(header_.fields)) return writer_.header(header_);
    // Without Plural-Forms the header is written at the end, once the entries' most forms are
    // known; its fields are final now (a later domain header changes nothing), and so is
    // whether they can be written.
    QUVEX_TRY(po::check_po_header_fields(header_));
    held_.emplace();
    pad_forms_ = po::language_plural_count(header_.fields);
    language_open_ = !chosen_ && !header_language_;
    return {};
  }

  // The waiting header takes the document's first target locale once one is listed, unless an
  // entry written before has forms the language might pad.
  InterchangeResult<void> learn_language() {
    const auto& locales = reader_.header().target_locales;
    if (locales.empty() || unpadded_plural_) return {};
    language_open_ = false;
    header_language_ = locales.front();
    po::set_po_header_defaults(header_.fields, header_language_);
    QUVEX_TRY(po::check_po_header_fields(header_));
    pad_forms_ = po::language_plural_count(header_.fields);
    return {};
  }

  InterchangeResult<void> release_header() {
    QUVEX_TRY(writer_.header(header_));
    QUVEX_TRY(writer_.finish());
    QUVEX_TRY(held_->write_to(writer_sink_));
    held_.reset();
    return {};
  }

  InterchangeResult<void> flush_open() {
    // Forms at index 0 only, and no plural source anywhere: a singular entry, which keeps the
    // translation in msgstr (a catalog entry cannot hold msgstr[0] without msgid_plural).
    if (po::PoEntry& e = *open_; e.msgid_plural.empty() && !e.msgstr_plural.empty()) {
      for (auto& [index, text] : e.msgstr_plural)
        if (index == 0 && e.msgstr.empty()) e.msgstr = std::move(text);
      e.msgstr_plural.clear();
    }
    po::make_message_distinct(*open_, open_id_, messages_);
    // A plural entry needs Plural-Forms, with room for the most forms of any entry.
    if (held_ && !open_->msgid_plural.empty()) {
      held_forms_ = std::max(held_forms_, po::plural_form_count(*open_));
      // The language's own count is the one the header gets for entries of no more forms: an
      // entry of fewer has the rest empty.
      po::pad_plural_texts(open_->msgstr_plural, pad_forms_);
      unpadded_plural_ = unpadded_plural_ || language_open_;
    }
    if (held_)
      QUVEX_TRY(held_->add(*open_));
    else
      QUVEX_TRY(writer_.entry(*open_));
    ++count_;
    open_.reset();
    return {};
  }

  interchange::InterchangeReader& reader_;
  po::PoHeader header_;
  ReplacingFileWriter& writer_sink_;
  po::PoCatalogWriter writer_;
  bool header_written_ = false;
  bool xliff2_;
  std::optional<std::string> chosen_;
  std::optional<std::string> header_language_;  // without a choice, the one the header names
  std::size_t seen_locales_ = 0;
  TakenLocales listed_;  // of the document's target locales, those looked at
  TakenLocales taken_;   // with a chosen locale, those the units took
  std::optional<HeldEntries> held_;  // while the header waits
  std::optional<std::uint32_t> nplurals_;  // the header's own count, once it is written
  std::uint64_t held_forms_ = 0;
  std::uint64_t pad_forms_ = 0;  // of the language, while the header waits
  bool language_open_ = false;  // the waiting header may still take a Language
  bool unpadded_plural_ = false;  // a plural entry was held while it could
  std::optional<po::PoEntry> open_;
  ReferenceIndex open_references_;  // of the open entry's
  std::string open_key_;
  std::string open_id_;  // the unit id of the open entry, its plural suffix cut
  po::PoMessageKeys messages_;
  std::uint64_t count_ = 0;
};

}  // namespace

InterchangeResult<po::PoFieldList> parse_po_metadata_json(std::string_view text) {
  auto fields = po::parse_po_metadata_object(text);
  if (!fields) return err(metadata_error(std::move(fields).error()));
  return std::move(*fields);
}

InterchangeResult<std::optional<std::string>> select_po_target_text(const interchange::CapturedUnit& unit,
                                                                    const std::optional<std::string>& locale,
                                                                    const std::string** taken) {
  if (taken) *taken = nullptr;
  if (unit.target) return unit.target;
  if (locale) {
    // The best match of the chosen locale; never a target of another language.
    std::size_t tie;
    const std::size_t n = unit.targets.size();
    const std::size_t best =
        choose_locale(*locale, n, [&unit](std::size_t i) { return &unit.targets[i].first; }, tie);
    if (tie < n)
      return err(InterchangeError::message(
          locale_tie_message(unit.id, unit.targets[best].first, unit.targets[tie].first, *locale)));
    if (best == n) return std::optional<std::string>();
    if (taken) *taken = &unit.targets[best].first;
    return std::optional<std::string>(unit.targets[best].second);
  }
  if (unit.targets.empty()) return std::optional<std::string>();
  if (unit.targets.size() == 1) return std::optional<std::string>(unit.targets.front().second);
  return err(InterchangeError::message(multiple_targets_message(unit.id)));
}

namespace {

// One pass over the document. One whose header went out before the document listed a target
// ends early, nothing committed, with `late` set to the locale the header takes in the next.
InterchangeResult<std::uint64_t> convert_pass(const std::string& source_path, const std::string& target_path,
                                              interchange::ReaderOptions options, SameFile same_file,
                                              const std::optional<std::string>& header_language,
                                              std::optional<std::string>& late) {
  const bool is_xliff = options.is_xliff;
  const std::optional<std::string> target_language = options.target_language;
  auto reader = interchange::InterchangeReader::open(source_path, std::move(options));
  if (!reader) return err(std::move(reader).error());
  // PO entries come from the captured fields and markup; assembled records would be dropped,
  // but for XLIFF 2, whose inline codes keep their original data only there.
  const std::string& version = (*reader)->header().format_version;
  const bool xliff2 = is_xliff && !version.empty() && version[0] != '1';
  (*reader)->set_build_records(xliff2);
  XliffHeaderProps props;
  if (is_xliff) {
    // Never null here: only a lean reading stops before the properties end.
    auto p = (*reader)->xliff_header_props()->take();
    if (!p) return err(std::move(p).error());
    props = std::move(*p);
  }
  auto header = initial_header((*reader)->header(), props);
  if (!header) return err(std::move(header).error());
  if (same_file == SameFile::Refuse) QUVEX_TRY(refuse_same_file(source_path, target_path));
  auto file = ReplacingFileWriter::create(target_path);
  if (!file) return err(InterchangeError(std::move(file).error()));
  Converter conv(**reader, std::move(*header), *file, xliff2, target_language, header_language);
  for (;;) {
    auto batch = (*reader)->read_batch(kBatchUnits);
    if (batch.error) return err(std::move(*batch.error));
    if (batch.units.empty()) break;
    for (auto& u : batch.units) QUVEX_TRY(conv.unit(u));
    if (conv.late_language()) break;
    (*reader)->recycle_units(std::move(batch.units));
  }
  if (const std::string* l = conv.late_language()) {
    late = *l;
    return 0;
  }
  auto count = conv.finish();
  if (!count) return count;
  auto done = file->commit();
  if (!done) return err(InterchangeError(std::move(done).error()));
  return *count;
}

}  // namespace

InterchangeResult<std::uint64_t> convert_interchange_to_po(const std::string& source_path,
                                                           const std::string& target_path, bool is_xliff,
                                                           const std::optional<std::string>& source_language,
                                                           const std::optional<std::string>& target_language,
                                                           interchange::CaptureMode mode, SameFile same_file) {
  for (const std::string* p : {&source_path, &target_path})
    if (auto bad = check_path(*p)) return err(InterchangeError(std::move(*bad)));
  interchange::ReaderOptions options;
  options.is_xliff = is_xliff;
  options.source_language = source_language;
  options.target_language = target_language;
  options.mode = mode;
  options.gettext_markup = true;
  options.xliff_header_props = is_xliff;
  // PO writes the original data only where codes take it, never the entries themselves.
  options.original_data_entries = false;
  // The header names the document's first target locale, as export_base_po's does. A header that
  // waits for the entries' plural forms takes it when it comes; one written before it came (it had
  // Plural-Forms), or entries the language might have padded, make the document read up to the
  // batch that lists it and converted again knowing it: memory stays bounded, the entries streamed.
  std::optional<std::string> late;
  auto count = convert_pass(source_path, target_path, options, same_file, std::nullopt, late);
  if (!count || !late) return count;
  const std::optional<std::string> header_language = std::move(late);
  return convert_pass(source_path, target_path, std::move(options), SameFile::Checked, header_language, late);
}

}  // namespace quvex::gettext_interchange
