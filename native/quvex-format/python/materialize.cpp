// materialize_interchange / materialize_interchange_bytes: a whole XLIFF or TMX document as one
// host BaseStructure. The copies of one unit that a multilingual XLIFF carries once per target
// locale are merged into one Data; a single-locale XLIFF has its only targets folded in.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interchange/format_words.hpp"
#include "interchange/reader.hpp"
#include "interchange/unit_conversion.hpp"
#include "python/binding/entries.hpp"
#include "python/host/host_classes.hpp"
#include "python/host/records_to_host.hpp"
#include "python/interchange_units.hpp"

namespace quvex::py {
namespace {

using interchange::InterchangeReader;

constexpr std::size_t kMaterializeBatch = 256;

struct FamilyKey {
  std::string resource;
  std::string ids;  // "{unit_id}:{segment_id}"
  std::string source;
  bool operator==(const FamilyKey&) const = default;
};

struct FamilyKeyHash {
  std::size_t operator()(const FamilyKey& k) const noexcept {
    std::hash<std::string> h;
    std::size_t v = h(k.resource);
    v = v * 1000003u ^ h(k.ids);
    return v * 1000003u ^ h(k.source);
  }
};

// Family key -> the ids (host str keys of the data dict) of the Data objects that carry it.
using FamilyMap = std::unordered_map<FamilyKey, std::vector<Ref>, FamilyKeyHash>;

std::string ids_text(std::string_view unit_id, std::string_view segment_id) {
  std::string s;
  s.reserve(unit_id.size() + segment_id.size() + 1);
  s += unit_id;
  s += ':';
  s += segment_id;
  return s;
}

// The attribute names the merge, the fold and its undo use, made once for the process: a name
// made per access would be hashed afresh every time.
enum Name : std::size_t {
  kExtensions, kParts, kSource, kStatus, kTagMap, kTags, kTarget, kTargetParts, kTargetTagMap, kTargets, kText,
  kNameCount
};
constexpr const char* kNameTexts[kNameCount] = {"extensions", "parts",        "source",         "status",
                                                "tag_map",    "tags",         "target",         "target_parts",
                                                "target_tag_map", "targets", "text"};

// Null with the exception set when a name could not be made (the next call tries again).
PyObject* const* attribute_names() {
  static PyObject* names[kNameCount];
  static bool made = false;
  if (made) return names;
  for (std::size_t i = 0; i < kNameCount; ++i)
    if (!names[i] && !(names[i] = PyUnicode_InternFromString(kNameTexts[i]))) return nullptr;
  made = true;
  return names;
}

PyResult<Ref> get_attr(PyObject* o, PyObject* name) {
  Ref r = Ref::steal(PyObject_GetAttr(o, name));
  if (!r) return raised();
  return r;
}

PyStatus set_attr(PyObject* o, PyObject* name, PyObject* value) {
  if (!value || PyObject_SetAttr(o, name, value) < 0) return raised();
  return {};
}

PyResult<Ref> get_dict_attr(PyObject* o, PyObject* name) {
  auto r = get_attr(o, name);
  if (!r.ok()) return raised();
  if (!PyDict_Check(r->get())) return raise_not_instance(r->get(), "dict");
  return r;
}

// A str value of an extensions dict; absent -> nullopt.
PyResult<std::optional<std::string_view>> dict_str(PyObject* dict, const char* key, Ref& hold) {
  PyObject* v = nullptr;
  if (PyDict_GetItemStringRef(dict, key, &v) < 0) return raised();
  hold = Ref::steal(v);
  if (!v) return std::optional<std::string_view>{};
  auto s = to_str(v);
  if (!s.ok()) return raised();
  return std::optional<std::string_view>{*s};
}

// The family key of a Data already in the dict into `key`; false when it takes no part in families.
PyResult<bool> host_family_key(PyObject* const* n, PyObject* data, FamilyKey& key) {
  auto target = get_attr(data, n[kTarget]);
  if (!target.ok()) return raised();
  if (target->get() != Py_None) return false;
  auto ext = get_dict_attr(data, n[kExtensions]);
  if (!ext.ok()) return raised();
  Ref h1, h2, h3;
  auto unit_id = dict_str(ext->get(), "unit_id", h1);
  if (!unit_id.ok()) return raised();
  if (!*unit_id || (*unit_id)->empty()) return false;
  auto resource = dict_str(ext->get(), "resource", h2);
  if (!resource.ok()) return raised();
  auto segment = dict_str(ext->get(), "segment_id", h3);
  if (!segment.ok()) return raised();
  auto source_obj = get_attr(data, n[kSource]);
  if (!source_obj.ok()) return raised();
  auto source = to_str(source_obj->get());
  if (!source.ok()) return raised();
  key.resource.assign(resource->value_or(""));
  key.ids = ids_text(**unit_id, segment->value_or(""));
  key.source.assign(*source);
  return true;
}

std::optional<FamilyKey> record_family_key(const Data& d) {
  if (d.target) return std::nullopt;
  const std::string* unit_id = find_in(d.extensions, "unit_id");
  if (!unit_id || unit_id->empty()) return std::nullopt;
  const std::string* resource = find_in(d.extensions, "resource");
  const std::string* segment = find_in(d.extensions, "segment_id");
  return FamilyKey{resource ? *resource : std::string(), ids_text(*unit_id, segment ? *segment : std::string_view()),
                   d.source};
}

PyStatus activate_families(PyObject* const* n, PyObject* data_dict, FamilyMap& families) {
  return for_each_dict_item(data_dict, [&](PyObject* id, PyObject* data) -> PyStatus {
    FamilyKey key;
    auto found = host_family_key(n, data, key);
    if (!found.ok()) return raised();
    if (*found) families[std::move(key)].push_back(Ref::borrow(id));
    return {};
  });
}

// Merges U into C: C's targets and extensions updated with U's.
PyStatus merge_into(HostClassTable& t, PyObject* const* n, PyObject* c, Data&& u) {
  Ref u_obj = build_data_object(t, std::move(u));
  if (!u_obj) return raised();
  auto c_targets = get_dict_attr(c, n[kTargets]);
  if (!c_targets.ok()) return raised();
  auto u_targets = get_attr(u_obj.get(), n[kTargets]);
  if (!u_targets.ok()) return raised();
  if (PyDict_Update(c_targets->get(), u_targets->get()) < 0) return raised();
  auto c_ext = get_dict_attr(c, n[kExtensions]);
  if (!c_ext.ok()) return raised();
  auto u_ext = get_dict_attr(u_obj.get(), n[kExtensions]);
  if (!u_ext.ok()) return raised();
  if (PyDict_Update(c_ext->get(), u_ext->get()) < 0) return raised();
  return {};
}

// True when U went into a partner of its family.
PyResult<bool> merge_into_family(HostClassTable& t, PyObject* const* n, PyObject* data_dict,
                                 const std::vector<Ref>& ids, Data& u) {
  for (const Ref& id : ids) {
    PyObject* c_raw = nullptr;
    if (PyDict_GetItemRef(data_dict, id.get(), &c_raw) < 0) return raised();
    Ref c = Ref::steal(c_raw);
    if (!c) continue;
    auto c_targets = get_dict_attr(c.get(), n[kTargets]);
    if (!c_targets.ok()) return raised();
    bool partner;
    if (u.targets.empty()) {
      partner = PyDict_GET_SIZE(c_targets->get()) > 0;
    } else {
      partner = true;
      for (const TargetData& td : u.targets) {
        Ref locale = new_str(td.locale);
        if (!locale) return raised();
        int has = PyDict_Contains(c_targets->get(), locale.get());
        if (has < 0) return raised();
        if (has) {
          partner = false;
          break;
        }
      }
    }
    if (!partner) continue;
    if (!merge_into(t, n, c.get(), std::move(u)).ok()) return raised();
    return true;
  }
  return false;
}

// Folds the one target T of each Data into the unit through host attributes.
PyStatus fold_single_targets(PyObject* const* n, PyObject* data_dict) {
  return for_each_dict_item(data_dict, [&](PyObject*, PyObject* data) -> PyStatus {
    auto targets = get_dict_attr(data, n[kTargets]);
    if (!targets.ok()) return raised();
    if (PyDict_GET_SIZE(targets->get()) != 1) return {};
    PyObject* key = nullptr;
    PyObject* borrowed = nullptr;
    Py_ssize_t pos = 0;
    PyDict_Next(targets->get(), &pos, &key, &borrowed);
    Ref target = Ref::borrow(borrowed);
    auto text = get_attr(target.get(), n[kText]);
    if (!text.ok() || !set_attr(data, n[kTarget], text->get()).ok()) return raised();
    auto status = get_attr(target.get(), n[kStatus]);
    if (!status.ok() || !set_attr(data, n[kStatus], status->get()).ok()) return raised();
    auto tags = get_attr(data, n[kTags]);
    if (!tags.ok()) return raised();
    auto target_tags = get_attr(target.get(), n[kTags]);
    if (!target_tags.ok()) return raised();
    if (tags->get() != Py_None && target_tags->get() != Py_None) {
      auto map = get_attr(target_tags->get(), n[kTagMap]);
      if (!map.ok() || !set_attr(tags->get(), n[kTargetTagMap], map->get()).ok()) return raised();
      auto parts = get_attr(target_tags->get(), n[kParts]);
      if (!parts.ok() || !set_attr(tags->get(), n[kTargetParts], parts->get()).ok()) return raised();
    }
    Ref empty = Ref::steal(PyDict_New());
    if (!set_attr(data, n[kTargets], empty.get()).ok()) return raised();
    return {};
  });
}

// ---- the fold on the record -----------------------------------------------------------------
//
// While the reader's header lists one target locale, a unit with one target is folded on its
// record before its host objects are made, so the target's own object is never built. A later
// file can still bring a second locale, and then the folds done so far are undone on the host
// objects before the family map is activated; the host fold at the end stays the one that counts
// (it finds the folded units with no targets and leaves them).

// What the undo needs besides the host object, for a unit unlike the common one.
struct FoldDetail {
  std::optional<std::string> target;  // the unit's own, before the fold
  TranslationStatus status;           // likewise
  TargetData rest;                    // the target without its text and status (and tags when moved)
  TagMap target_tag_map;              // the unit's own target tags, when the target's took their place
  std::vector<SegmentPart> target_parts;
};

struct FoldedUnit {
  Ref id;
  // Null for the common unit: no target and the target's status of its own, a target with only
  // text, status and tags under the folding locale, and no target tags of the unit's own.
  std::unique_ptr<FoldDetail> detail;
  bool moved_tags;  // the target's tags went into the unit's
};

// Folds `d`'s only target into it and says how to undo that.
FoldedUnit fold_record(Data& d, std::string_view locale, Ref id) {
  TargetData& t = d.targets.front();
  const bool moved = t.tags && d.tags;
  const bool common = !d.target && d.status == t.status && t.locale == locale && !t.plural && t.meta.is_default() &&
                      t.comments.empty() && t.extensions.empty() &&
                      (!t.tags || (moved && d.tags->target_tag_map.empty() && d.tags->target_parts.empty()));
  FoldedUnit f{std::move(id), nullptr, moved};
  if (!common) f.detail = std::make_unique<FoldDetail>(FoldDetail{std::move(d.target), d.status, {}, {}, {}});
  d.target = std::move(t.text);
  d.status = t.status;
  if (moved) {
    std::swap(d.tags->target_tag_map, t.tags->tag_map);
    std::swap(d.tags->target_parts, t.tags->parts);
    if (f.detail) {
      f.detail->target_tag_map = std::move(t.tags->tag_map);
      f.detail->target_parts = std::move(t.tags->parts);
    }
    t.tags.reset();
  }
  if (f.detail) f.detail->rest = std::move(t);
  d.targets.clear();
  return f;
}

// Gives a folded unit back its one target, as if it had never been folded.
PyStatus unfold(HostClassTable& t, PyObject* const* n, PyObject* data_dict, FoldedUnit& f, std::string_view locale) {
  PyObject* raw = nullptr;
  if (PyDict_GetItemRef(data_dict, f.id.get(), &raw) < 0) return raised();
  Ref data = Ref::steal(raw);
  if (!data) return {};
  auto text = get_attr(data.get(), n[kTarget]);
  if (!text.ok()) return raised();
  auto status = get_attr(data.get(), n[kStatus]);
  if (!status.ok()) return raised();
  FoldDetail* detail = f.detail.get();
  Ref own_target = detail ? new_optional_str(detail->target) : none();
  if (!set_attr(data.get(), n[kTarget], own_target.get()).ok()) return raised();
  if (detail && !set_attr(data.get(), n[kStatus], t.status_member(detail->status).get()).ok()) return raised();
  Ref target_tags;  // null: the tags of `rest`, when they stayed with the target
  if (f.moved_tags) {
    auto tags = get_attr(data.get(), n[kTags]);
    if (!tags.ok()) return raised();
    auto map = get_attr(tags->get(), n[kTargetTagMap]);
    if (!map.ok()) return raised();
    auto parts = get_attr(tags->get(), n[kTargetParts]);
    if (!parts.ok()) return raised();
    PyObject* args[] = {map->get(), parts->get()};
    target_tags = Ref::steal(PyObject_Vectorcall(t.TargetTags.get(), args, 2, nullptr));
    if (!target_tags) return raised();
    Ref own_map = build_tag_map(t, detail ? std::move(detail->target_tag_map) : TagMap{});
    if (!set_attr(tags->get(), n[kTargetTagMap], own_map.get()).ok()) return raised();
    Ref own_parts = build_part_list(t, detail ? std::move(detail->target_parts) : std::vector<SegmentPart>{});
    if (!set_attr(tags->get(), n[kTargetParts], own_parts.get()).ok()) return raised();
  }
  TargetData rest;
  if (detail) rest = std::move(detail->rest);
  else rest.locale = std::string(locale);
  Ref key = new_str(rest.locale);
  if (!key) return raised();
  Ref target = build_target_object(t, std::move(rest), text->get(), status->get(), target_tags.get());
  if (!target) return raised();
  Ref targets = Ref::steal(PyDict_New());
  if (!targets || PyDict_SetItem(targets.get(), key.get(), target.get()) < 0) return raised();
  return set_attr(data.get(), n[kTargets], targets.get());
}

// Undoes every fold made so far, in document order.
PyStatus unfold_all(HostClassTable& t, PyObject* const* n, PyObject* data_dict, std::vector<FoldedUnit>& folded,
                    std::string_view locale) {
  for (FoldedUnit& f : folded)
    if (!unfold(t, n, data_dict, f, locale).ok()) return raised();
  std::vector<FoldedUnit>().swap(folded);
  return {};
}

DocumentHeader document_header_from_reader(const DocumentHeader& h) {
  DocumentHeader out = h;
  out.format_version = "0.1";
  return out;
}

struct MaterializeOptions {
  bool is_xliff;
  std::optional<std::string> domain;
  std::optional<std::string> target_language;  // as the caller gave it
  bool runtime, inline_;
  std::optional<std::vector<std::string>> syntaxes;
};

// Consumes the reader: it is dropped (its file closed) when the call ends, whatever the outcome.
Ref materialize_document(std::unique_ptr<InterchangeReader> reader, const MaterializeOptions& o) {
  auto table = HostClassTable::import_data_classes();
  if (!table.ok()) return raised();
  HostClassTable& t = **table;
  auto options = batch_placeholder_options(o.syntaxes, o.runtime, o.inline_);
  if (!options.ok()) return raised();
  PyObject* const* n = attribute_names();
  if (!n) return raised();
  const placeholder::PlaceholderOptions* projection = (o.runtime || o.inline_) ? &*options : nullptr;
  std::optional<std::string_view> domain;
  if (o.domain) domain = *o.domain;

  // A unit's own XML is never used here: the reader need not write it out.
  reader->set_retain_unit_xml(false);
  Ref data_dict = Ref::steal(PyDict_New());
  if (!data_dict) return raised();
  FamilyMap families;
  bool families_active = false;
  std::vector<FoldedUnit> folded;
  std::string fold_locale;  // the one target locale while units are folded on their records
  CollectorPause pause;
  for (;;) {
    if (!check_signals().ok()) return raised();
    interchange::BatchResult batch = without_gil([&] { return reader->read_batch(kMaterializeBatch); });
    if (batch.error) return raise_interchange_error(std::move(*batch.error));
    if (batch.units.empty()) break;
    const std::vector<std::string>& locales = reader->header().target_locales;
    if (o.is_xliff && locales.size() > 1) {
      if (!folded.empty() && !unfold_all(t, n, data_dict.get(), folded, fold_locale).ok()) return raised();
      if (!families_active) {
        families_active = true;
        if (!activate_families(n, data_dict.get(), families).ok()) return raised();
      }
    }
    const bool fold_now = o.is_xliff && locales.size() == 1;
    if (fold_now) fold_locale = locales.front();
    interchange::ConvertedBatch converted =
        interchange::convert_interchange_batch(std::move(batch.units), o.is_xliff, domain, projection);
    if (converted.failure) return raise_placeholder_error(placeholder::placeholder_error_message(*converted.failure));
    for (UnitEntry& entry : converted.units) {
      Ref id = new_str(entry.unit_id);
      if (!id) return raised();
      std::vector<Ref>* members = nullptr;
      if (families_active) {
        if (auto key = record_family_key(entry.data)) {
          members = &families[std::move(*key)];
          auto merged = merge_into_family(t, n, data_dict.get(), *members, entry.data);
          if (!merged.ok()) return raised();
          if (*merged) continue;
        }
      }
      if (fold_now && entry.data.targets.size() == 1) folded.push_back(fold_record(entry.data, fold_locale, id));
      Ref data = build_data_object(t, std::move(entry.data));
      if (!data) return raised();
      if (PyDict_SetItem(data_dict.get(), id.get(), data.get()) < 0) return raised();
      if (members) members->push_back(std::move(id));
    }
  }
  const DocumentHeader& live = reader->header();
  if (o.is_xliff && live.target_locales.size() != 1 && !folded.empty() &&
      !unfold_all(t, n, data_dict.get(), folded, fold_locale).ok())
    return raised();
  std::vector<FoldedUnit>().swap(folded);
  if (o.is_xliff && live.target_locales.size() == 1 && !fold_single_targets(n, data_dict.get()).ok()) return raised();
  DocumentHeader header = document_header_from_reader(live);
  // The caller's choice is the document's target locale, whatever else its files name.
  interchange::set_chosen_target(header, o.target_language);
  reader.reset();
  return build_base_structure(t, std::move(header), data_dict.get());
}

// Parameters 1..8 of both functions.
struct OpenParams {
  std::string_view format_name;
  std::optional<std::string_view> source_language, target_language, domain;
  std::string_view mode;
  bool runtime_placeholders, inline_placeholders;
  std::optional<std::vector<std::string>> syntaxes;
};

struct OpenArgs {
  interchange::ReaderOptions reader;
  MaterializeOptions materialize;
};

// The converted parameters, checked.
PyResult<OpenArgs> open_args(OpenParams& p) {
  auto is_xliff = interchange::interchange_format(p.format_name);
  if (!is_xliff) return raise_interchange_error(std::move(is_xliff).error());
  auto mode = interchange::interchange_capture_mode(p.mode);
  if (!mode) return raise_interchange_error(std::move(mode).error());
  OpenArgs out;
  out.reader.is_xliff = *is_xliff;
  if (p.source_language) out.reader.source_language = std::string(*p.source_language);
  if (p.target_language) out.reader.target_language = std::string(*p.target_language);
  out.reader.mode = *mode;
  out.materialize.is_xliff = out.reader.is_xliff;
  if (p.domain) out.materialize.domain = std::string(*p.domain);
  out.materialize.target_language = out.reader.target_language;
  out.materialize.runtime = p.runtime_placeholders;
  out.materialize.inline_ = p.inline_placeholders;
  out.materialize.syntaxes = std::move(p.syntaxes);
  return out;
}

#define QUVEX_MATERIALIZE_PARAMS(A, flag_default)                                                  \
  arg<&A::open, &OpenParams::format_name>("format_name"),                                          \
      arg<&A::open, &OpenParams::source_language>("source_language", std::nullopt),                \
      arg<&A::open, &OpenParams::target_language>("target_language", std::nullopt),                \
      arg<&A::open, &OpenParams::domain>("domain", std::nullopt),                                  \
      arg<&A::open, &OpenParams::mode>("mode", "full"),                                            \
      arg<&A::open, &OpenParams::runtime_placeholders>("runtime_placeholders", flag_default),      \
      arg<&A::open, &OpenParams::inline_placeholders>("inline_placeholders", flag_default),        \
      arg<&A::open, &OpenParams::syntaxes>("syntaxes", std::nullopt)

struct PathArgs {
  std::string_view path;
  OpenParams open;
};
constexpr Param kPathParams[] = {arg<&PathArgs::path>("path"), QUVEX_MATERIALIZE_PARAMS(PathArgs, false)};
constexpr Signature kPath{"materialize_interchange", kPathParams};
struct BytesArgs {
  // A bytes object is read in place (it cannot change, and the call holds it); a bytearray is
  // copied, with the GIL held.
  BytesData data;
  OpenParams open;
};
constexpr Param kBytesParams[] = {arg<&BytesArgs::data>("data"), QUVEX_MATERIALIZE_PARAMS(BytesArgs, true)};
constexpr Signature kBytes{"materialize_interchange_bytes", kBytesParams};
#undef QUVEX_MATERIALIZE_PARAMS

Ref materialize_interchange(PathArgs& a) {
  auto args = open_args(a.open);
  if (!args.ok()) return raised();
  std::string file(a.path);
  auto opened = without_gil([&] { return InterchangeReader::open(file, std::move(args->reader)); });
  if (!opened) return raise_interchange_error(std::move(opened).error());
  return materialize_document(std::move(*opened), args->materialize);
}

Ref materialize_interchange_bytes(BytesArgs& a) {
  auto args = open_args(a.open);
  if (!args.ok()) return raised();
  const std::string_view view = a.data.view;
  auto opened = without_gil([&] { return InterchangeReader::from_borrowed(view, std::move(args->reader)); });
  if (!opened) return raise_interchange_error(std::move(opened).error());
  Ref document = materialize_document(std::move(*opened), args->materialize);
  if (!document && !PyErr_Occurred())
    return raise_runtime_error("native materialization did not produce a document");
  return document;
}

}  // namespace

const FunctionEntry entry_materialize_interchange = file_function<kPath, materialize_interchange>();
const FunctionEntry entry_materialize_interchange_bytes = file_function<kBytes, materialize_interchange_bytes>();

}  // namespace quvex::py
