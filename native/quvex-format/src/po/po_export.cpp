#include "po/po_export.hpp"

#include <algorithm>
#include <cstring>

#include "base/random.hpp"
#include "base/siphash.hpp"
#include "base/text.hpp"
#include "po/po_document.hpp"
#include "po/po_metadata.hpp"
#include "base/replacing_file_writer.hpp"
#include "po/po_text.hpp"
#include "po/po_writer.hpp"
#include "po/unit_id_encoding.hpp"
#include "xml/chars.hpp"

namespace quvex {
namespace {

const std::string* lookup_with_alias(const StringMap& ext, std::string_view key) {
  if (const std::string* v = find_in(ext, key)) return v;
  std::string alias = "property.x_";
  alias += key;
  return find_in(ext, alias);
}

void add_comment(PoEntry& e, const Comment& c, bool unique) {
  const std::string* kind = find_in(c.extensions, "po_comment_kind");
  auto& list = kind && *kind == "translator" ? e.translator_comments : e.extracted_comments;
  if (unique)
    push_unique_string(list, c.context);
  else
    list.push_back(c.context);
}

std::string* find_mutable(StringMap& map, std::string_view key) {
  for (auto& [k, v] : map)
    if (k == key) return &v;
  return nullptr;
}

std::string* target_text(Data& d, const std::optional<std::string>& target_locale) {
  if (d.target) return &*d.target;
  if (target_locale)
    for (auto& t : d.targets)
      if (t.locale == *target_locale && t.text) return &*t.text;
  if (d.targets.size() == 1 && d.targets[0].text && !d.targets[0].text->empty()) return &*d.targets[0].text;
  return nullptr;
}

}  // namespace

std::vector<std::string> po_header_extension_lines(const StringMap& extensions, std::string_view key,
                                                   std::string_view alias) {
  const std::string* v = find_in(extensions, key);
  if (!v) v = find_in(extensions, alias);
  std::vector<std::string> out;
  if (!v) return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = v->find('\n', start);
    out.emplace_back(*v, start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

InterchangeResult<PoHeader> build_po_header(const StringMap& extensions, const std::optional<std::string>& target_locale) {
  PoHeader h;
  if (const std::string* json = lookup_with_alias(extensions, "po_metadata_json")) {
    auto parsed = parse_po_metadata_object(*json);
    if (!parsed) return err(InterchangeError::message("invalid po_metadata_json extension: " + parsed.error()));
    h.fields = std::move(*parsed);
  }
  set_po_header_defaults(h.fields, target_locale);
  auto lines = [&](const char* key) {
    std::string alias = "property.x_";
    alias += key;
    return po_header_extension_lines(extensions, key, alias);
  };
  h.translator_comments = lines("po_header_translator_comments");
  h.extracted_comments = lines("po_header_extracted_comments");
  h.flags = lines("po_header_flags");
  h.previous = lines("po_header_previous");
  return h;
}

std::optional<std::uint32_t> plural_index_from_unit_id(std::string_view id) {
  std::size_t open = id.rfind('[');
  if (open == std::string_view::npos || id.size() < open + 3 || id.back() != ']') return std::nullopt;
  return parse_po_u32(id.substr(open + 1, id.size() - open - 2));
}

std::string_view PoEntryKeys::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > block_size_ - used_) {
    block_size_ = std::max<std::size_t>(kBlock, text.size());
    blocks_.emplace_back(new char[block_size_]);
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return {at, text.size()};
}

void PoEntryKeys::rehash(std::size_t slots) {
  std::vector<Slot> old(slots);
  old.swap(slots_);
  mask_ = slots - 1;
  for (const Slot& s : old) {
    if (s.position == 0) continue;
    std::size_t i = static_cast<std::size_t>(s.hash) & mask_;
    while (slots_[i].position != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

PoEntryKeys::PoEntryKeys(std::size_t expected) : key_(random_sip_key()) {
  // At most three quarters full once the expected keys are in.
  std::size_t slots = 64;
  while (slots / 4 * 3 < expected) slots *= 2;
  rehash(slots);
  texts_.reserve(expected);
}

std::pair<std::size_t, bool> PoEntryKeys::find_or_add(std::string_view text) {
  const std::uint64_t h = siphash13(key_, text);
  std::size_t i = static_cast<std::size_t>(h) & mask_;
  for (; slots_[i].position != 0; i = (i + 1) & mask_)
    if (slots_[i].hash == h && texts_[slots_[i].position - 1] == text) return {slots_[i].position - 1, false};
  const std::size_t position = texts_.size();
  texts_.push_back(keep(text));
  slots_[i] = Slot{h, position + 1};
  if (texts_.size() > slots_.size() / 4 * 3) rehash(slots_.size() * 2);
  return {position, true};
}

PoEntryBuilder::PoEntryBuilder(const std::optional<std::string>& target_locale, PoMode mode,
                               std::optional<std::uint32_t> nplurals, std::size_t expected_units)
    : target_locale_(target_locale), mode_(mode), nplurals_(nplurals), keys_(expected_units) {
  entries_.reserve(expected_units);
}

bool PoEntryBuilder::same_under(std::optional<std::uint32_t> nplurals) const {
  const bool kept_stay = !max_kept_ || !nplurals || *max_kept_ < *nplurals;
  const bool skipped_stay = !min_skipped_ || (nplurals && *min_skipped_ >= *nplurals);
  return kept_stay && skipped_stay;
}

void PoEntryBuilder::add(std::string_view unit_id, Data& d) {
  // The unit is consumed: its texts move into the entries instead of being copied.
  StringMap& ext = d.extensions;
  const std::optional<std::uint32_t> id_index = plural_index_from_unit_id(unit_id);

  const std::string* index_text = nullptr;
  if (d.plural) index_text = find_in(d.plural->extensions, "gettext_index");
  if (!index_text) index_text = find_in(ext, "gettext_index");
  std::optional<std::uint32_t> index = index_text ? parse_po_u32(*index_text) : std::nullopt;
  if (!index) index = id_index;
  const std::uint32_t plural_index = index.value_or(0);

  const std::string* entry_index = find_in(ext, "po_entry_index");
  std::string_view key = unit_id;
  if (entry_index) {
    built_ = "po-entry-";
    built_ += *entry_index;
    key = built_;
  } else if (id_index) {
    key = key.substr(0, key.rfind('['));
  }

  if (d.plural) {
    if (nplurals_ && plural_index >= *nplurals_) {
      min_skipped_ = std::min(min_skipped_.value_or(plural_index), plural_index);
      return;
    }
    max_kept_ = std::max(max_kept_.value_or(plural_index), plural_index);
  }

  const auto [position, is_new] = keys_.find_or_add(key);
  if (is_new) {
    PoEntry& e = entries_.emplace_back();
    const std::size_t sep = unit_id.find('\x04');
    std::string* po_msgid = find_mutable(ext, "po_msgid");
    if (po_msgid)
      e.msgid = std::move(*po_msgid);
    else if (sep != std::string::npos)
      e.msgid.assign(unit_id.substr(sep + 1));
    else if (mode_ == PoMode::TargetAsSource)
      e.msgid.assign(unit_id);
    else
      e.msgid = std::move(d.source);
    if (std::string* v = find_mutable(ext, "po_msgctxt")) {
      e.msgctxt = std::move(*v);
    } else if (sep != std::string::npos) {
      e.msgctxt.emplace(unit_id.substr(0, sep));
    } else {
      for (const auto& c : d.comments)
        if (c.context_key) {
          e.msgctxt = *c.context_key;
          break;
        }
    }
    if (std::string* v = find_mutable(ext, "po_msgid_plural"))
      e.msgid_plural = std::move(*v);
    else if (d.plural)
      e.msgid_plural = d.plural->variant;
    if (const std::string* v = find_in(ext, "flags")) e.flags = non_fuzzy_po_flags(*v);
    if (std::string* v = find_mutable(ext, "references")) {
      std::replace(v->begin(), v->end(), ',', ' ');
      parse_po_references(*v, e.references);
    }
    if (const std::string* v = find_in(ext, "po_previous")) e.previous = po_text_lines(*v);
    e.msgid_line = 1;
    for (auto& c : d.comments) add_comment(e, c, false);

    const std::string* carried = find_in(ext, "quvex_unit_id");
    std::string_view id = unit_id;
    if (carried)
      id = *carried;
    else if (d.plural && id_index)
      id = id.substr(0, id.rfind('['));
    const bool plain = !e.msgctxt && !e.msgid.empty() && id == e.msgid && xml::is_xml_text(e.msgid);
    bool write_id;
    if (carried)
      write_id = !plain;
    else if (po_msgid)
      write_id = false;
    else
      write_id = !plain;
    if (write_id) e.extracted_comments.push_back(encode_unit_id(id));
  }
  PoEntry& e = entries_[position];
  std::string* text = target_text(d, target_locale_);
  std::string empty;
  if (!text) text = &empty;
  if (!e.msgid_plural.empty() || d.plural) {
    if (e.msgid_plural.empty()) e.msgid_plural = d.plural->variant;
    e.msgstr_plural.emplace_back(plural_index, std::move(*text));
  } else {
    e.msgstr = std::move(*text);
  }
  if (!is_new)
    for (const auto& c : d.comments) add_comment(e, c, true);
  if (d.status == TranslationStatus::Draft && std::find(e.flags.begin(), e.flags.end(), "fuzzy") == e.flags.end())
    e.flags.insert(e.flags.begin(), "fuzzy");
}

std::vector<PoEntry> PoEntryBuilder::finish() && {
  for (auto& e : entries_) normalize_plural_texts(e.msgstr_plural);
  return std::move(entries_);
}

InterchangeResult<std::vector<PoEntry>> build_po_entries(std::vector<UnitEntry>&& units,
                                                         const std::optional<std::string>& target_locale, PoMode mode,
                                                         std::optional<std::uint32_t> nplurals) {
  PoEntryBuilder builder(target_locale, mode, nplurals, units.size());
  // Each unit is released once consumed, so the entries reuse its memory while it is hot.
  for (auto& u : units) {
    builder.add(u.unit_id, u.data);
    u = UnitEntry();
  }
  units.clear();
  return std::move(builder).finish();
}

bool is_domain_header_unit(const StringMap& unit_extensions) {
  for (const auto& [k, v] : unit_extensions)
    if (k == "xliff_restype" && v == "x-gettext-domain-header") return true;
  return false;
}

InterchangeResult<void> merge_domain_header_unit(StringMap& doc, const Data& unit) {
  const std::string& text = unit.target ? *unit.target : unit.source;
  auto pairs = po_header_pairs(text);
  if (!pairs.empty()) {
    auto json = encode_po_metadata(pairs);
    if (!json) return err(std::move(json).error());
    string_map_set(doc, "po_metadata_json", *json);
  }
  for (const auto& c : unit.comments) {
    const std::string* kind = find_in(c.extensions, "po_comment_kind");
    const char* key = kind && *kind == "translator" ? "po_header_translator_comments" : "po_header_extracted_comments";
    bool found = false;
    for (auto& [k, v] : doc)
      if (k == key) {
        v += '\n';
        v += c.context;
        found = true;
        break;
      }
    if (!found) doc.emplace_back(key, c.context);
  }
  return {};
}

InterchangeResult<void> check_po_entry_xml(const PoEntry& e) {
  QUVEX_TRY(xml::check_xml_chars(e.msgid, "PO msgid"));
  QUVEX_TRY(xml::check_xml_chars(e.msgid_plural, "PO msgid_plural"));
  QUVEX_TRY(xml::check_xml_chars(e.msgstr, "PO msgstr"));
  if (e.msgctxt) QUVEX_TRY(xml::check_xml_chars(*e.msgctxt, "PO msgctxt"));
  for (const auto& [i, t] : e.msgstr_plural) QUVEX_TRY(xml::check_xml_chars(t, "PO entry field"));
  for (const auto* list : {&e.flags, &e.extracted_comments, &e.translator_comments, &e.previous})
    for (const auto& t : *list) QUVEX_TRY(xml::check_xml_chars(t, "PO entry field"));
  for (const auto& r : e.references) {
    QUVEX_TRY(xml::check_xml_chars(r.path, "PO reference path"));
    QUVEX_TRY(xml::check_xml_chars(r.line, "PO reference line"));
  }
  return {};
}

InterchangeResult<std::uint64_t> export_po_catalog(PoExportRequest&& req) {
  auto header = build_po_header(req.extensions, req.target_locale);
  if (!header) return err(std::move(header).error());
  const auto nplurals = po_nplurals(header->fields);
  auto entries = build_po_entries(std::move(req.units), req.target_locale, req.mode, nplurals);
  if (!entries) return err(std::move(entries).error());
  return write_po_catalog(req.target_path, *header, *entries);
}

InterchangeResult<std::uint64_t> write_po_catalog(const std::string& target_path, const PoHeader& header,
                                                  const std::vector<PoEntry>& entries) {
  auto file = ReplacingFileWriter::create(target_path);
  if (!file) return err(InterchangeError(std::move(file).error()));
  PoCatalogWriter writer(*file);
  QUVEX_TRY(writer.header(header));
  for (const auto& e : entries) QUVEX_TRY(writer.entry(e));
  QUVEX_TRY(writer.finish());
  auto done = file->commit();
  if (!done) return err(InterchangeError(std::move(done).error()));
  return static_cast<std::uint64_t>(entries.size());
}

}  // namespace quvex
