/*
 * Reads a PO catalog as a stream of translation units. PoDocument::open takes the first entry as
 * the header when its msgid is empty, and otherwise parks it in pending_ for the first read.
 * read_shared_po_units then pulls entries one by one; convert makes a unit of a plain entry, but
 * puts a plural one in held_, from which next_plural_unit hands out one unit per form. The forms
 * share their common texts until PoUnitBatch::expand copies them in. A batch can end between two
 * forms, as held_ carries the rest to the next call.
 */
#include "po/po_document.hpp"

#include <algorithm>
#include <charconv>

#include "base/locale.hpp"
#include "base/text.hpp"
#include "ids/claim.hpp"
#include "po/po_text.hpp"
#include "xml/chars.hpp"
#include "po/unit_id_encoding.hpp"

namespace quvex::po {

using namespace std::string_view_literals;

namespace {

using PC = PluralCategory;

// categories is indexed by msgstr index, and only its first `forms` slots have a meaning.
struct PluralRow {
  const char* languages;  // two-letter codes side by side
  int forms;
  PC categories[6];
};

constexpr PluralRow kPluralTable[] = {
    {"jakolomythvizh", 1, {PC::Other}},
    {"afbgbndadeeleneteufifoglguhihuisknmrnbnlnnnopasvswtatetr", 2, {PC::One, PC::Other}},
    {"caesfritpt", 3, {PC::One, PC::Many, PC::Other}},
    {"beplruuk", 3, {PC::One, PC::Few, PC::Many}},
    {"csltrosk", 3, {PC::One, PC::Few, PC::Other}},
    {"lv", 3, {PC::Zero, PC::One, PC::Other}},
    {"he", 4, {PC::One, PC::Two, PC::Other, PC::Other}},
    {"sl", 4, {PC::One, PC::Two, PC::Few, PC::Other}},
    {"ga", 5, {PC::One, PC::Two, PC::Few, PC::Many, PC::Other}},
    {"arcy", 6, {PC::Zero, PC::One, PC::Two, PC::Few, PC::Many, PC::Other}},
};

// Gives an index into kPluralTable, or -1 when the language part is not two letters long or is not
// listed. "pt_BR" is cut to "pt" and finds row 2.
int plural_row(std::string_view locale) {
  std::size_t end = 0;
  while (end < locale.size() && locale[end] != '_' && locale[end] != '-' && locale[end] != '@') ++end;
  if (end != 2) return -1;
  char lang[2];
  for (int k = 0; k < 2; ++k) {
    char c = locale[k];
    lang[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (int r = 0; r < static_cast<int>(std::size(kPluralTable)); ++r) {
    std::string_view codes = kPluralTable[r].languages;
    for (std::size_t i = 0; i + 1 < codes.size(); i += 2)
      if (codes[i] == lang[0] && codes[i + 1] == lang[1]) return r;
  }
  return -1;
}

std::optional<PC> category_of_row(int row, std::optional<std::uint32_t> nplurals, std::uint32_t form) {
  if (row < 0) return std::nullopt;
  const PluralRow& r = kPluralTable[row];
  // When the header declares another count than the row, the row's order cannot be relied on past
  // the first form. French with nplurals=2 against a row of 3 gives One for form 0 and no category
  // for form 1.
  if (nplurals && *nplurals != static_cast<std::uint32_t>(r.forms))
    return form == 0 ? std::optional<PC>(r.categories[0]) : std::nullopt;
  if (form < static_cast<std::uint32_t>(r.forms)) return r.categories[form];
  return std::nullopt;
}

// The first of several fields with the same name wins. The pointer refers into `pairs` and lives
// no longer than they do.
const std::string* first_pair(const PoFieldList& pairs, std::string_view name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return &v.str();
  return nullptr;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

bool has_fuzzy(const std::vector<std::string>& flags) { return std::find(flags.begin(), flags.end(), "fuzzy") != flags.end(); }

// Bytes of the ids of a plural entry's forms before any claim suffix: the base id for form 0,
// the base id and "[n]" for every other form.
std::uint64_t plural_form_ids_bytes(std::uint64_t base_bytes, const PoPluralTexts& forms) {
  // Form 0 is counted even if the entry lacks it, because a unit is made for it anyway. A base of
  // 10 bytes with forms 0, 1 and 12 gives 10 + 13 + 14 = 37.
  std::uint64_t total = base_bytes;
  for (const auto& form : forms) {
    if (form.first == 0) continue;
    std::uint64_t digits = 1;
    for (std::uint32_t v = form.first; v >= 10; v /= 10) ++digits;
    total += base_bytes + 2 + digits;
  }
  return total;
}

}  // namespace

std::optional<std::uint32_t> po_nplurals(const PoFieldList& pairs) {
  const std::string* value = first_pair(pairs, "Plural-Forms");
  if (!value || value->empty()) return std::nullopt;
  std::string_view rest = *value;
  // Goes through the pieces between semicolons until one reads as "nplurals = number". A piece
  // with a malformed number is passed over, and the value is empty if no piece fits.
  for (;;) {
    std::size_t semi = rest.find(';');
    std::string_view piece = po_trim(rest.substr(0, semi));
    if (piece.substr(0, 8) == "nplurals") {
      std::string_view after = po_left_trim(piece.substr(8));
      if (!after.empty() && after[0] == '=') {
        if (auto n = parse_po_u32(po_trim(after.substr(1)))) return n;
      }
    }
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

std::optional<PluralCategory> po_plural_category(std::string_view locale, std::optional<std::uint32_t> nplurals,
                                                 std::uint32_t form) {
  return category_of_row(plural_row(locale), nplurals, form);
}

// The entry whose forms are being handed out, with what every form shares.
struct PoDocument::HeldPlural {
  PoPluralTexts msgstr_plural;     // each text moves into its form's record
  std::shared_ptr<const PoSharedTexts> texts;
  std::string base_id;
  bool generated;                  // base_id is the entry's "po-{index}"
  bool fuzzy;
  std::vector<Comment> comments;   // go to form 0 only
  bool zero_pending;               // form 0 has no msgstr[0] and comes first
  std::size_t next = 0;            // next position in msgstr_plural
};

PoDocument::PoDocument(PoParser parser) : parser_(std::move(parser)) {}
// Defined here because destroying held_ needs the complete HeldPlural type.
PoDocument::~PoDocument() = default;

InterchangeResult<std::optional<PoEntry>> PoDocument::next_entry() {
  if (pending_) {
    std::optional<PoEntry> e = std::move(pending_);
    // Moving from an optional leaves it engaged, so without the reset the same entry would be
    // returned again.
    pending_.reset();
    return e;
  }
  return parser_.next_po_entry();
}

InterchangeResult<std::unique_ptr<PoDocument>> PoDocument::open(const std::string& path,
                                                                const std::optional<std::string>& source_locale,
                                                                const std::optional<std::string>& target_locale,
                                                                PoMode mode, PoLimits limits) {
  auto parser = PoParser::open(path, limits);
  if (!parser) return err(InterchangeError(std::move(parser).error()));
  std::unique_ptr<PoDocument> doc(new PoDocument(std::move(*parser)));
  // The id limits must be in place before the first unit claims an id.
  doc->ids_ = ids::DeferredUnitIds(limits.generated_ids);
  auto first = doc->parser_.next_po_entry();
  if (!first) return err(std::move(first).error());
  std::optional<PoEntry> header_entry;
  if (*first) {
    // A first entry with a msgid is already consumed from the parser, so it must be kept or the
    // catalog would lose a message.
    if ((*first)->msgid.empty())
      header_entry = std::move(**first);
    else
      doc->pending_ = std::move(**first);
  }
  if (header_entry) doc->header_pairs_ = po_header_pairs(header_entry->msgstr);

  if (mode == PoMode::Auto) {
    std::string_view name = path;
    // Auto goes by the file name alone: "de/messages.POT" reads as Source and "messages.po" as
    // Gettext. Setting bit 0x20 folds ASCII case, and dot > 0 keeps a file named just ".pot" from
    // counting as one with that extension.
    if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::size_t dot = name.rfind('.');
    bool pot = false;
    if (dot != std::string_view::npos && dot > 0) {
      std::string_view ext = name.substr(dot + 1);
      pot = ext.size() == 3 && (ext[0] | 0x20) == 'p' && (ext[1] | 0x20) == 'o' && (ext[2] | 0x20) == 't';
    }
    mode = pot ? PoMode::Source : PoMode::Gettext;
  }
  doc->mode_ = mode;

  std::optional<std::string> language;
  if (const std::string* l = first_pair(doc->header_pairs_, "Language"); l && !l->empty()) language = *l;
  std::optional<std::string> src, tgt;
  // The header's Language names the language of the msgstr texts. It is therefore the fallback for
  // the target under Gettext and for the source under TargetAsSource, and Source does not use it.
  // A locale given by the caller goes first.
  switch (mode) {
    case PoMode::Gettext:
      src = source_locale;
      tgt = target_locale ? target_locale : language;
      break;
    case PoMode::Source:
      src = source_locale;
      break;
    case PoMode::TargetAsSource:
      src = source_locale ? source_locale : language;
      break;
    // Auto was replaced by Source or Gettext above, so this case is not reached.
    case PoMode::Auto: break;
  }
  // An empty source locale counts as none, so no language is derived from it.
  if (src && src->empty()) src.reset();

  DocumentHeader& h = doc->header_;
  h.source_locale = src.value_or("");
  if (src) h.source_language = locale_language(*src);
  if (tgt) {
    h.target_locale = *tgt;
    h.target_locales = {*tgt};
    h.target_language = locale_language(*tgt);
    h.target_languages = {*h.target_language};
  }
  h.format_version = "0.1";
  if (const std::string* g = first_pair(doc->header_pairs_, "X-Generator")) h.export_origin = *g;

  h.extensions.emplace_back("input_format", "po");
  h.extensions.emplace_back("po_import_mode", std::string(po_mode_word(mode)));
  if (!doc->header_pairs_.empty()) {
    auto json = encode_po_metadata(doc->header_pairs_);
    if (!json) return err(std::move(json).error());
    h.extensions.emplace_back("po_metadata_json", std::move(*json));
  }
  if (header_entry) {
    auto add = [&](const char* key, const std::vector<std::string>& list) {
      if (!list.empty()) h.extensions.emplace_back(key, join(list, "\n"));
    };
    add("po_header_translator_comments", header_entry->translator_comments);
    add("po_header_extracted_comments", header_entry->extracted_comments);
    add("po_header_flags", header_entry->flags);
    add("po_header_previous", header_entry->previous);
  }

  // Categories must follow the language whose plural forms the entries hold: the target under
  // Gettext, the source in the other modes.
  const std::optional<std::string>& category_locale = mode == PoMode::Gettext ? h.target_locale : src;
  if (category_locale) doc->language_row_ = plural_row(*category_locale);
  doc->nplurals_ = po_nplurals(doc->header_pairs_);
  return doc;
}

std::optional<PluralCategory> PoDocument::plural_category(std::uint32_t form) const {
  return category_of_row(language_row_, nplurals_, form);
}

void PoUnitBatch::expand() {
  // share.unit is a position in `units`, so units must not be removed or reordered before this
  // runs. With source Own the unit already has its text and keeps it.
  for (PoFormShare& share : shares) {
    Data& d = units[share.unit].data;
    const PoSharedTexts& texts = *share.texts;
    if (share.source == PoFormShare::Source::Msgid) d.source = texts.msgid;
    if (share.source == PoFormShare::Source::MsgidPlural) d.source = texts.msgid_plural;
    d.plural->variant = texts.msgid_plural;
    // The shared extensions go in front, so the unit's own "gettext_index" comes after them.
    d.extensions.insert(d.extensions.begin(), texts.extensions.begin(), texts.extensions.end());
  }
  // A second call finds no shares and changes nothing; otherwise the extensions would be inserted
  // twice.
  shares.clear();
}

PoUnitBatch PoDocument::read_po_units(std::size_t count) {
  PoUnitBatch batch = read_shared_po_units(count);
  batch.expand();
  return batch;
}

PoUnitBatch PoDocument::read_shared_po_units(std::size_t count) {
  PoUnitBatch batch;
  // The caller may pass a very large count to read everything, so the first reservation is capped.
  batch.units.reserve(std::min<std::size_t>(count, 256));
  while (batch.units.size() < count) {
    // Held forms go first, one per turn, so the count is checked after each form and units keep
    // the order of the entries. A plural entry adds no unit when it is converted; its first form
    // comes out on the next turn.
    if (held_) {
      auto r = next_plural_unit(batch);
      if (!r) {
        batch.error = InterchangeError(std::move(r).error());
        break;
      }
      continue;
    }
    PoEntry* entry = &scratch_;
    if (pending_) {
      entry = &*pending_;
    } else {
      auto next = parser_.next_po_entry_into(scratch_);
      if (!next) {
        batch.error = std::move(next).error();
        break;
      }
      if (!*next) break;
    }
    // Only the first entry can be the header: a later one with an empty msgid is a message when
    // it has a context (gettext compiles it), and a stray header otherwise.
    const bool skip = entry->obsolete || (entry->msgid.empty() && !entry->msgctxt);
    auto r = skip ? IoResult<void>() : convert(std::move(*entry), batch.units);
    // Comes before the skip test, so that a parked entry is dropped even when it is skipped.
    // Otherwise the loop would meet it again on each turn.
    if (entry != &scratch_) pending_.reset();
    if (skip) continue;
    if (!r) {
      batch.error = InterchangeError(std::move(r).error());
      break;
    }
  }
  // After an error the units made so far stay in the batch, and finished stays false.
  batch.finished = !batch.error && complete();
  return batch;
}

IoResult<void> PoDocument::claim(std::string& id, bool generated) { return ids_.claim(id, generated); }

IoResult<void> PoDocument::convert(PoEntry&& e, std::vector<UnitEntry>& out) {
  // Counts converted entries only; obsolete ones and stray headers do not use up an index.
  const std::uint64_t index = entry_counter_++;
  // The longest 64-bit number has 20 digits, so the buffer suffices. idx points into it and must
  // not outlive this call.
  char digits[24];
  const std::string_view idx(digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, index).ptr - digits));
  std::optional<std::string> encoded_id;
  for (const auto& c : e.extracted_comments)
    if ((encoded_id = decode_unit_id(c))) break;

  // Every form's id repeats the base id: over many forms a long one would multiply the entry.
  const auto forms_fit = [&](std::size_t base_bytes) {
    return e.msgid_plural.empty() ||
           plural_form_ids_bytes(base_bytes, e.msgstr_plural) <= parser_.limits().plural_form_id_bytes;
  };
  std::string base;
  bool generated = false;
  // An id found in a comment comes first, then the msgid, then "po-" with the index. The msgid
  // serves only without a context, because the same msgid may appear again under another one. An
  // encoded id that is too long for the entry's forms goes straight to the index.
  if (encoded_id && forms_fit(encoded_id->size())) {
    base = *encoded_id;
  } else if (!encoded_id && !e.msgctxt && xml::is_xml_text(e.msgid) && forms_fit(e.msgid.size())) {
    base = e.msgid;
  } else {
    base.reserve(3 + idx.size());
    base = "po-"sv;
    base += idx;
    generated = true;
  }
  // Claimed before the plural forms are set up, since their ids are built from the base as it
  // stands after this call.
  QUVEX_TRY(claim(base, generated));

  std::vector<Comment> comments;
  comments.reserve(e.translator_comments.size() + e.extracted_comments.size());
  for (auto& t : e.translator_comments) {
    Comment c;
    c.context = std::move(t);
    c.extensions.emplace_back("po_comment_kind"sv, "translator"sv);
    comments.push_back(std::move(c));
  }
  for (auto& x : e.extracted_comments) {
    // A comment that carries a unit id is not shown as a comment.
    if (decode_unit_id(x)) continue;
    Comment c;
    c.context = std::move(x);
    // Copied, not moved: each extracted comment needs the context, and the extensions below take
    // it last.
    c.context_key = e.msgctxt;
    c.extensions.emplace_back("po_comment_kind"sv, "extracted"sv);
    comments.push_back(std::move(c));
  }

  // Sized once for every extension below, each built in place.
  StringMap ext;
  ext.reserve(2 + e.msgctxt.has_value() + !e.msgid_plural.empty() + !e.flags.empty() + !e.references.empty() +
              !e.previous.empty() + encoded_id.has_value());
  // Copied because the msgid itself is moved into the source or the shared texts further down.
  ext.emplace_back("po_msgid"sv, e.msgid);
  ext.emplace_back("po_entry_index"sv, idx);
  // The forms of a plural entry never read its context, so it moves.
  if (e.msgctxt) ext.emplace_back("po_msgctxt"sv, std::move(*e.msgctxt));
  if (!e.msgid_plural.empty()) ext.emplace_back("po_msgid_plural"sv, e.msgid_plural);
  {
    std::string flags;
    bool any = false;
    for (const auto& f : e.flags) {
      // "fuzzy" is left out of the list because Gettext mode expresses it as the Draft status:
      // "fuzzy, c-format" is kept as "c-format".
      if (f == "fuzzy") continue;
      if (any) flags += ", ";
      flags += f;
      any = true;
    }
    if (any) ext.emplace_back("flags"sv, std::move(flags));
  }
  if (!e.references.empty()) {
    std::string refs;
    std::size_t size = 0;
    // The 3 covers the ":" before a line and the ", " between references, as in "a.c:12, b.c:7".
    for (const auto& r : e.references) size += r.path.size() + r.line.size() + 3;
    refs.reserve(size);
    for (std::size_t i = 0; i < e.references.size(); ++i) {
      if (i) refs += ", ";
      refs += e.references[i].path;
      if (!e.references[i].line.empty()) {
        refs += ':';
        refs += e.references[i].line;
      }
    }
    ext.emplace_back("references"sv, std::move(refs));
  }
  if (!e.previous.empty()) ext.emplace_back("po_previous"sv, join(e.previous, "\n"));
  if (encoded_id) ext.emplace_back("quvex_unit_id"sv, std::move(*encoded_id));

  const bool fuzzy = has_fuzzy(e.flags);
  if (e.msgid_plural.empty()) {
    UnitEntry& u = out.emplace_back();
    u.unit_id = std::move(base);
    Data& d = u.data;
    switch (mode_) {
      case PoMode::Gettext:
        d.source = std::move(e.msgid);
        // An empty msgstr means untranslated, so the target stays unset and the status is New,
        // unless the entry is fuzzy.
        if (!e.msgstr.empty()) d.target = std::move(e.msgstr);
        d.status = fuzzy ? TranslationStatus::Draft : d.target ? TranslationStatus::Translated : TranslationStatus::New;
        break;
      case PoMode::Source:
        d.source = std::move(e.msgid);
        d.status = TranslationStatus::New;
        break;
      default:
        // Here the translation is the text to work from, and the msgid steps in when there is
        // none.
        d.source = e.msgstr.empty() ? std::move(e.msgid) : std::move(e.msgstr);
        d.status = TranslationStatus::New;
        break;
    }
    d.comments = std::move(comments);
    d.extensions = std::move(ext);
    return {};
  }
  auto held = std::make_unique<HeldPlural>();
  // The forms ascend by index, so looking at the first is enough to see whether msgstr[0] is
  // missing.
  held->zero_pending = e.msgstr_plural.empty() || e.msgstr_plural.front().first != 0;
  held->fuzzy = fuzzy;
  held->msgstr_plural = std::move(e.msgstr_plural);
  // Shared ownership lets a batch keep these texts after held_ has been cleared for the next
  // entry.
  held->texts = std::make_shared<const PoSharedTexts>(
      PoSharedTexts{std::move(e.msgid), std::move(e.msgid_plural), std::move(ext)});
  held->base_id = std::move(base);
  held->generated = generated;
  held->comments = std::move(comments);
  held_ = std::move(held);
  return {};
}

IoResult<void> PoDocument::next_plural_unit(PoUnitBatch& out) {
  HeldPlural& h = *held_;
  std::uint32_t form = 0;
  std::string text;
  if (!h.zero_pending) {
    form = h.msgstr_plural[h.next].first;
    text = std::move(h.msgstr_plural[h.next].second);
  }
  std::string id = h.base_id;
  // Form 0 uses the base id that convert has already claimed. Another form, such as 2 of "file",
  // becomes "file[2]" and needs a claim of its own.
  if (form != 0) {
    id += '[';
    append_decimal(id, form);
    id += ']';
    QUVEX_TRY(claim(id, h.generated));
  }
  using Source = PoFormShare::Source;
  // Form 0 takes the msgid as its source and the others the plural msgid, until a mode puts its
  // own text there.
  const Source natural = form == 0 ? Source::Msgid : Source::MsgidPlural;
  Source source = natural;
  UnitEntry& u = out.units.emplace_back();
  u.unit_id = std::move(id);
  Data& d = u.data;
  switch (mode_) {
    case PoMode::Gettext:
      if (!text.empty()) d.target = std::move(text);
      d.status = h.fuzzy ? TranslationStatus::Draft : d.target ? TranslationStatus::Translated : TranslationStatus::New;
      break;
    case PoMode::Source:
      d.status = TranslationStatus::New;
      break;
    default:
      // A form without text keeps its natural source, so a gap in the translation does not give an
      // empty source.
      if (!text.empty()) {
        d.source = std::move(text);
        source = Source::Own;
      }
      d.status = TranslationStatus::New;
      break;
  }
  // Holds a position rather than a pointer, since the vector may reallocate as units are added.
  out.shares.push_back(PoFormShare{out.units.size() - 1, h.texts, source});
  std::string n;
  append_decimal(n, form);
  Plural p;
  p.category = plural_category(form);
  p.extensions.emplace_back("gettext_index", n);
  d.plural = std::move(p);
  d.extensions.emplace_back("gettext_index", std::move(n));
  if (form == 0) d.comments = std::move(h.comments);

  // With only msgstr[1] present, the first call gives form 0 without text and leaves next at 0.
  // The second gives form 1 and moves next to 1, which ends the entry.
  if (h.zero_pending)
    h.zero_pending = false;
  else
    ++h.next;
  // h refers into held_, so it must not be used after this reset.
  if (h.next >= h.msgstr_plural.size() && !h.zero_pending) held_.reset();
  return {};
}

}  // namespace quvex::po
