// Gettext catalogs to and from the host: PoReader streams a catalog in batches of (unit_id, Data)
// tuples, materialize_po reads a whole one into a BaseStructure, xliff_plural rebuilds a Plural
// from a unit's gettext extensions, export_base_po writes a host document as a catalog and
// export_base_po_interchange one that came from a catalog as XLIFF or TMX with its gettext detail.
#include <memory>
#include <optional>
#include <string>

#include "gettext_interchange/po_interchange_writer.hpp"
#include "interchange/format_words.hpp"
#include "model/plural_extensions.hpp"
#include "po/plural_forms.hpp"
#include "po/po_document.hpp"
#include "po/po_export.hpp"
#include "python/binding/entries.hpp"
#include "python/host/host_classes.hpp"
#include "python/host/host_to_records.hpp"
#include "python/host/records_to_host.hpp"
#include "python/reader_session.hpp"

namespace quvex::py {
namespace {

constexpr std::size_t kPoBatchDefault = 256;
constexpr std::size_t kMaterializeBatch = 256;
constexpr std::size_t kExportDrainBytes = std::size_t{1} << 20;

struct OpenArgs {
  std::string path;
  std::optional<std::string> source_locale, target_locale;
  po::PoMode mode = po::PoMode::Auto;
};

// The parameters of PoReader and materialize_po.
struct CatalogArgs {
  std::string_view path;
  std::optional<std::string_view> source_locale, target_locale;
  std::string_view mode;
};
constexpr Param kCatalogParams[] = {arg<&CatalogArgs::path>("path"),
                                    arg<&CatalogArgs::source_locale>("source_locale", std::nullopt),
                                    arg<&CatalogArgs::target_locale>("target_locale", std::nullopt),
                                    arg<&CatalogArgs::mode>("mode", "auto")};

// The mode is checked before any file is touched.
PyResult<OpenArgs> open_args(const CatalogArgs& a) {
  OpenArgs o;
  o.path = std::string(a.path);
  if (a.source_locale) o.source_locale = std::string(*a.source_locale);
  if (a.target_locale) o.target_locale = std::string(*a.target_locale);
  auto mode = po::parse_po_mode(a.mode);
  if (!mode) return raise_interchange_error(std::move(mode).error());
  o.mode = *mode;
  return o;
}

PyResult<std::unique_ptr<po::PoDocument>> open_document(const OpenArgs& o) {
  auto doc = without_gil([&] { return po::PoDocument::open(o.path, o.source_locale, o.target_locale, o.mode); });
  if (!doc) return raise_interchange_error(std::move(doc).error());
  return std::move(*doc);
}

// The strs of the plural entry whose forms are being built, made once for all of its forms, which
// may come over several batches: every form gets the same str for the same text.
class SharedForms {
 public:
  // What each form of `batch` shares, by ascending unit.
  PyResult<std::vector<SharedUnit>> of(const po::PoUnitBatch& batch) {
    std::vector<SharedUnit> out;
    out.reserve(batch.shares.size());
    for (const po::PoFormShare& share : batch.shares) {
      if (share.texts != texts_ && !take(share.texts).ok()) return raised();
      using Source = po::PoFormShare::Source;
      Ref source = share.source == Source::Msgid ? msgid_ : share.source == Source::MsgidPlural ? msgid_plural_ : Ref();
      out.push_back(SharedUnit{share.unit, SharedDataTexts{std::move(source), msgid_plural_, extensions_}});
    }
    return out;
  }
  void clear() { *this = SharedForms(); }

 private:
  PyStatus take(const std::shared_ptr<const po::PoSharedTexts>& texts) {
    Ref msgid = new_str(texts->msgid);
    if (!msgid) return raised();
    Ref msgid_plural = new_str(texts->msgid_plural);
    if (!msgid_plural) return raised();
    auto extensions = std::make_shared<std::vector<std::pair<Ref, Ref>>>();
    extensions->reserve(texts->extensions.size());
    for (const auto& [key, value] : texts->extensions) {
      Ref k = new_str(key);
      if (!k) return raised();
      // The entry's msgid and msgid_plural stand in its extensions as well.
      Ref v = value == texts->msgid ? msgid : value == texts->msgid_plural ? msgid_plural : new_str(value);
      if (!v) return raised();
      extensions->emplace_back(std::move(k), std::move(v));
    }
    texts_ = texts;  // held, so that no later entry's texts can come at the same address
    msgid_ = std::move(msgid);
    msgid_plural_ = std::move(msgid_plural);
    extensions_ = std::move(extensions);
    return {};
  }

  std::shared_ptr<const po::PoSharedTexts> texts_;
  Ref msgid_, msgid_plural_;
  std::shared_ptr<const std::vector<std::pair<Ref, Ref>>> extensions_;
};

// ---------------------------------------------------------------------------------------------
// PoReader

struct PoReaderState : ReaderSession<PoReaderState, InterchangeError> {
  static constexpr ReaderWords kWords{"native PO reader is closed", "native PO reader is closed after a lost batch"};
  static Err<Raised> raise_failure(InterchangeError&& e) { return raise_interchange_error(std::move(e)); }
  void release_source() { doc.reset(); }
  const DocumentHeader& header() const { return kept_header; }

  std::unique_ptr<po::PoDocument> doc;
  DocumentHeader kept_header;  // also once the document is released
  SharedForms forms;
};

constexpr Signature kNew{"PoReader", kCatalogParams};

std::unique_ptr<PoReaderState> make(const CatalogArgs& a) {
  auto o = open_args(a);
  if (!o.ok()) return nullptr;
  auto doc = open_document(*o);
  if (!doc.ok()) return nullptr;
  auto s = std::make_unique<PoReaderState>();
  s->kept_header = (*doc)->header();
  s->doc = std::move(*doc);
  if (s->doc->complete()) s->finish();
  return s;
}

struct ReadArgs {
  std::uint64_t batch_size;
};
constexpr Param kReadParams[] = {arg<&ReadArgs::batch_size>("batch_size", hidden(kPoBatchDefault))};
constexpr Signature kRead{"read_batch", kReadParams, "PoReader"};

// The host objects of a batch read, the reader's state moved on by its outcome.
Ref take_batch(PoReaderState& s, po::PoUnitBatch&& batch) {
  if (s.lost_in_native_work()) return raised();
  if (batch.error) {
    if (!s.fail(std::move(*batch.error), !batch.units.empty()).ok()) return raised();
  } else if (batch.finished) {
    s.finish();
  }
  auto shared = s.forms.of(batch);
  if (!shared.ok()) return s.end_batch(raised());
  return s.end_batch(build_batch_unit_list(std::move(batch.units), *shared));
}

Ref read_batch(PoReaderState& s, const ReadArgs& a) {
  const std::uint64_t n = a.batch_size;
  if (!PoReaderState::check_batch_size(n).ok()) return raised();
  if (auto refusal = s.refusal()) return std::move(*refusal);
  po::PoUnitBatch batch = without_gil([&] { return s.doc->read_shared_po_units(static_cast<std::size_t>(n)); });
  Ref units = take_batch(s, std::move(batch));
  // An entry's strs are kept for its forms still to come, which a released document has no more.
  if (!s.doc) s.forms.clear();
  return units;
}

constexpr Signature kClose{"close", {}, "PoReader"};

Ref close(PoReaderState& s) {
  s.close();
  s.forms.clear();
  return none();
}

Ref get_closed(PoReaderState& s) { return new_bool(!s.doc); }

constexpr MethodDef kMethods[] = {
    method<PoReaderState, kRead, read_batch>(),
    noargs_method<PoReaderState, kClose, close>(),
};

constexpr GetterDef kOwnGetters[] = {
    getter_def<PoReaderState, get_closed>("closed"),
    getter_def<PoReaderState, header_str<PoReaderState, &DocumentHeader::source_locale>>("source_locale"),
};
constexpr auto kGetters = with_header_getters<PoReaderState>(kOwnGetters);

// ---------------------------------------------------------------------------------------------
// materialize_po

constexpr Signature kMaterialize{"materialize_po", kCatalogParams};

Ref materialize_po(const CatalogArgs& a) {
  auto o = open_args(a);
  if (!o.ok()) return raised();
  auto doc = open_document(*o);
  if (!doc.ok()) return raised();
  auto table = HostClassTable::import_data_classes();
  if (!table.ok()) return raised();
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return raised();
  SharedForms forms;
  CollectorPause pause;
  for (;;) {
    if (!check_signals().ok()) return raised();
    po::PoUnitBatch batch = without_gil([&] { return (*doc)->read_shared_po_units(kMaterializeBatch); });
    if (batch.error) return raise_interchange_error(std::move(*batch.error));
    if (batch.units.empty()) break;
    auto shared = forms.of(batch);
    if (!shared.ok()) return raised();
    std::span<const SharedUnit> rest = *shared;
    for (std::size_t i = 0; i < batch.units.size(); ++i) {
      UnitEntry& u = batch.units[i];
      Ref key = new_str(u.unit_id);
      if (!key) return raised();
      Ref data = build_data_object(**table, std::move(u.data), i, rest);
      if (!data || PyDict_SetItem(dict.get(), key.get(), data.get()) < 0) return raised();
    }
  }
  DocumentHeader header = (*doc)->header();
  return build_base_structure(**table, std::move(header), dict.get());
}

// ---------------------------------------------------------------------------------------------
// export_base_po, export_base_po_interchange: the same reading of the host document

Ref attribute(PyObject* object, const char* name) { return Ref::steal(PyObject_GetAttrString(object, name)); }

// source_locale, target_locale, target_locales; false when the document has target locales of
// several languages and none chosen: there is no one catalog to write.
PyResult<bool> read_export_locales(PyObject* document, po::PoExportRequest& req) {
  {
    Ref v = attribute(document, "source_locale");
    if (!v) return raised();
    auto s = to_str(v.get());
    if (!s.ok()) return raised();
    req.source_locale = std::string(*s);
  }
  std::optional<std::string> target_locale;
  {
    Ref v = attribute(document, "target_locale");
    if (!v) return raised();
    auto t = to_optional_str(v.get());
    if (!t.ok()) return raised();
    if (*t) target_locale = std::string(**t);
  }
  Ref v = attribute(document, "target_locales");
  if (!v) return raised();
  auto list = to_str_sequence(v.get());
  if (!list.ok()) return raised();
  return po::set_export_locales(req, std::move(target_locale), *list);
}

PyStatus read_export_extensions(PyObject* document, po::PoExportRequest& req) {
  Ref v = attribute(document, "extensions");
  if (!v) return raised();
  auto ext = extract_document_extensions(v.get());
  if (!ext.ok()) return raised();
  req.extensions.reserve(ext->size());
  for (auto& [k, val] : *ext) req.extensions.emplace_back(k, std::move(val));
  return {};
}

// The items of `data` in dict order. With `fold_domain_header` (the catalog export) a gettext
// domain-header unit goes into the document extensions instead of the units, and its key is never
// read; otherwise every item is a unit, its key converted before its value.
PyStatus read_export_units(PyObject* document, po::PoExportRequest& req, bool fold_domain_header) {
  Ref data = attribute(document, "data");
  if (!data) return raised();
  if (!PyDict_Check(data.get())) return raise_value_error("BaseStructure.data must be a dict");
  req.units.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(data.get())));
  // Each unit is read in place at the end of the list: a Data is large, and moving one per unit
  // cost more than reading it.
  std::size_t read = 0;
  PyStatus st = for_each_dict_item(data.get(), [&](PyObject* key, PyObject* value) -> PyStatus {
    if (++read % 256 == 0 && !check_signals().ok()) return raised();
    UnitEntry& entry = req.units.emplace_back();
    if (!fold_domain_header) {
      auto k = to_str(key);
      if (!k.ok()) return raised();
      entry.unit_id.assign(*k);
    }
    if (!read_unit(value, entry.data).ok()) return raised();
    if (fold_domain_header) {
      if (po::is_domain_header_unit(entry.data.extensions)) {
        auto merged = po::merge_domain_header_unit(req.extensions, entry.data);
        req.units.pop_back();
        if (!merged) return raise_interchange_error(std::move(merged).error());
        return {};
      }
      auto k = to_str(key);
      if (!k.ok()) return raised();
      entry.unit_id.assign(*k);
    }
    return {};
  });
  if (!st.ok()) req.units.clear();
  return st;
}

// The plural count the header the document extensions give as they stand declares; none when
// that header cannot be built (its error is raised after the units are read, as for the whole
// list).
std::optional<std::uint32_t> current_nplurals(const po::PoExportRequest& req) {
  auto header = po::build_po_header(req.extensions, req.language);
  return header ? po::po_nplurals(header->fields) : std::nullopt;
}

// The forms that header would have its plural entries padded to, as the extensions stand.
std::uint64_t current_pad_forms(const po::PoExportRequest& req) {
  auto header = po::build_po_header(req.extensions, req.language);
  return header ? po::language_plural_count(header->fields) : 0;
}

struct StreamedCatalog {
  po::PoHeader header;
  po::PoEntryStream entries;
};

// The catalog export without a list of units: each unit is read into one reused record and its
// entry rendered as soon as the next entry begins; once the text passes kExportDrainBytes it goes
// on to the target's new file, the GIL released while it is written. Nothing when a unit belongs
// to an entry before the last, when a domain header unit changed the plural count in a way that
// would have treated a unit read before it otherwise or changed the header a file was begun with,
// or when that file failed; the caller then reads the whole list.
PyResult<std::unique_ptr<StreamedCatalog>> stream_catalog(PyObject* document, po::PoExportRequest& req) {
  Ref data = attribute(document, "data");
  if (!data) return raised();
  if (!PyDict_Check(data.get())) return raise_value_error("BaseStructure.data must be a dict");
  const StringMap extensions = req.extensions;
  po::PoEntryStream stream(req.target_locale, req.mode, current_nplurals(req),
                           static_cast<std::size_t>(PyDict_GET_SIZE(data.get())));
  stream.set_own_target_locale(req.own_target_locale);
  stream.set_pad_forms(current_pad_forms(req));
  Data unit;
  bool streamed = true;
  bool file_tried = false;
  std::size_t read = 0;
  PyStatus st = for_each_dict_item(data.get(), [&](PyObject* key, PyObject* value) -> PyStatus {
    if (++read % 256 == 0 && !check_signals().ok()) return raised();
    if (!read_unit(value, unit).ok()) return raised();
    const po::PoUnitKeys keys(unit.extensions);
    if (po::is_domain_header_unit(unit.extensions, keys)) {
      auto merged = po::merge_domain_header_unit(req.extensions, unit);
      if (!merged) return raise_interchange_error(std::move(merged).error());
      stream.set_nplurals(current_nplurals(req));
      stream.set_pad_forms(current_pad_forms(req));
      return {};
    }
    auto id = to_str(key);
    if (!id.ok()) return raised();
    streamed = stream.add(*id, unit, keys);
    if (streamed && stream.held() >= kExportDrainBytes) {
      if (!check_signals().ok()) return raised();
      if (!file_tried) {
        file_tried = true;
        if (auto header = po::build_po_header(req.extensions, req.language))
          without_gil([&] { stream.begin_file(req.target_path, *header); });
      }
      if (stream.file_begun()) streamed = without_gil([&] { return stream.drain(); });
    }
    return streamed ? PyStatus{} : raised();
  });
  if (!streamed) {
    req.extensions = extensions;
    return std::unique_ptr<StreamedCatalog>();
  }
  if (!st.ok()) return raised();
  auto header = po::build_po_header(req.extensions, req.language);
  if (!header) return raise_interchange_error(std::move(header).error());
  if (!stream.same_under(po::po_nplurals(header->fields))) {
    req.extensions = extensions;
    return std::unique_ptr<StreamedCatalog>();
  }
  std::uint64_t pad = 0;
  if (const std::uint64_t forms = stream.plural_forms()) pad = po::add_plural_forms(header->fields, forms);
  stream.set_pad_forms(pad);
  if (!stream.forms_agree(pad) || !stream.begun_with(*header)) {
    req.extensions = extensions;
    return std::unique_ptr<StreamedCatalog>();
  }
  return std::make_unique<StreamedCatalog>(StreamedCatalog{std::move(*header), std::move(stream)});
}

struct ExportArgs {
  PyObject* document;
  std::string_view target_path, mode;
};
constexpr Param kExportParams[] = {arg<&ExportArgs::document>("document"), arg<&ExportArgs::target_path>("target_path"),
                                   arg<&ExportArgs::mode>("mode", "auto")};
constexpr Signature kExport{"export_base_po", kExportParams};

Ref export_base_po(const ExportArgs& a) {
  PyObject* document = a.document;
  auto mode = po::parse_po_mode(a.mode);
  if (!mode) return raise_interchange_error(std::move(mode).error());

  po::PoExportRequest req;
  req.mode = *mode;
  req.target_path = std::string(a.target_path);
  auto go_on = read_export_locales(document, req);
  if (!go_on.ok()) return raised();
  if (!*go_on) return none();
  if (!read_export_extensions(document, req).ok()) return raised();
  auto streamed = stream_catalog(document, req);
  if (!streamed.ok()) return raised();
  InterchangeResult<std::uint64_t> written = std::uint64_t{0};
  if (*streamed) {
    StreamedCatalog& c = **streamed;
    written = without_gil([&] { return std::move(c.entries).write(req.target_path, c.header); });
  } else {
    if (!read_export_units(document, req, true).ok()) return raised();
    written = without_gil([&] { return po::export_po_catalog(std::move(req)); });
  }
  if (!written) return raise_interchange_error(std::move(written).error());
  return new_uint(*written);
}

struct InterchangeArgs {
  PyObject* document;
  std::string_view target_path, output_format;
};
constexpr Param kInterchangeParams[] = {arg<&InterchangeArgs::document>("document"),
                                        arg<&InterchangeArgs::target_path>("target_path"),
                                        arg<&InterchangeArgs::output_format>("output_format")};
constexpr Signature kInterchange{"export_base_po_interchange", kInterchangeParams};

Ref export_base_po_interchange(const InterchangeArgs& a) {
  PyObject* document = a.document;
  auto is_xliff = interchange::interchange_format(a.output_format);
  if (!is_xliff) return raise_interchange_error(std::move(is_xliff).error());

  po::PoExportRequest req;
  req.target_path = std::string(a.target_path);
  auto go_on = read_export_locales(document, req);
  if (!go_on.ok()) return raised();
  if (!*go_on) return none();
  if (!read_export_extensions(document, req).ok()) return raised();
  // Only a document that came from a catalog carries the detail these formats are written from.
  const std::string* input = find_in(req.extensions, "input_format");
  if (!input || *input != "po") return none();
  const std::string* mode_word = find_in(req.extensions, "po_import_mode");
  auto mode = po::po_mode_or_default(mode_word ? std::optional<std::string_view>(*mode_word) : std::nullopt,
                                     po::PoMode::Gettext);
  if (!mode) return raise_interchange_error(std::move(mode).error());
  req.mode = *mode;
  if (!read_export_units(document, req, false).ok() || !check_signals().ok()) return raised();
  const bool xliff = *is_xliff;
  auto written = without_gil([&] { return gettext_interchange::export_po_interchange(std::move(req), xliff); });
  if (!written) return raise_interchange_error(std::move(written).error());
  return new_uint(*written);
}

// ---------------------------------------------------------------------------------------------
// xliff_plural

struct PluralArgs {
  Arg extensions;
};
constexpr Param kPluralParams[] = {arg<&PluralArgs::extensions>("extensions")};
constexpr Signature kPlural{"xliff_plural", kPluralParams};

Ref xliff_plural(const PluralArgs& a) {
  PyObject* dict = a.extensions.value;
  if (!PyDict_Check(dict)) {
    raise_not_instance(dict, "dict");
    return a.extensions.note();
  }
  StringMap map;
  auto st = for_each_dict_item(dict, [&](PyObject* k, PyObject* v) -> PyStatus {
    auto key = to_str(k);
    if (!key.ok()) return a.extensions.note();
    auto value = to_str(v);
    if (!value.ok()) return a.extensions.note();
    map.emplace_back(std::string(*key), std::string(*value));
    return {};
  });
  if (!st.ok()) return raised();
  // A repeated key cannot occur in a dict, so the first match is the only one.
  auto plural = plural_from_extensions(map);
  if (!plural) return none();
  auto table = HostClassTable::import_data_classes();
  if (!table.ok()) return raised();
  return build_plural_object(**table, std::move(*plural));
}

}  // namespace

const ClassEntry entry_PoReader = class_entry<PoReaderState, kNew, make>(kMethods, kGetters);
const FunctionEntry entry_materialize_po = file_function<kMaterialize, materialize_po>();
const FunctionEntry entry_export_base_po = file_function<kExport, export_base_po>();
const FunctionEntry entry_export_base_po_interchange = file_function<kInterchange, export_base_po_interchange>();
const FunctionEntry entry_xliff_plural = function<kPlural, xliff_plural>();

}  // namespace quvex::py
