/*
 * Gathers the Python classes and enum members that native code needs into one table, and keeps a
 * bounded cache of short host strings. import_data_classes builds the table completely or not at
 * all, so the other methods can count on filled slots. The table owns a reference to each object
 * it fetched; status_member lends such a reference out, while cached_host_string returns one of
 * its own.
 */
#include "host_classes.hpp"

#include "random.hpp"

namespace quvex::py {
namespace {

// Stores a new reference in the slot. On failure the slot is null and the host's exception stays
// set for the caller to pass on.
PyStatus fetch(PyObject* from, const char* name, Ref& slot) {
  slot = Ref::steal(PyObject_GetAttrString(from, name));
  if (!slot) return raised();
  return {};
}

}  // namespace

// The hash is keyed with random bytes, so that which texts collide cannot be predicted from
// outside the process.
HostClassTable::HostClassTable() : cache_(16, KeyedStringHash{random_sip_key()}) {}

PyResult<std::unique_ptr<HostClassTable>> HostClassTable::import_data_classes() {
  Ref structure = Ref::steal(PyImport_ImportModule("quvex.data.structure"));
  if (!structure) return raised();
  Ref tag_types = Ref::steal(PyImport_ImportModule("quvex.data.tag_types"));
  if (!tag_types) return raised();
  Ref status;
  if (!fetch(structure.get(), "TranslationStatus", status).ok()) return raised();
  std::unique_ptr<HostClassTable> t(new HostClassTable());
  PyObject* s = structure.get();
  struct Step {
    PyObject* from;
    const char* name;
    Ref* slot;
  };
  const Step steps[] = {
      {s, "AdjacentContext", &t->AdjacentContext},
      {s, "BaseStructure", &t->BaseStructure},
      {s, "CodePart", &t->CodePart},
      {s, "Comment", &t->Comment},
      {s, "Data", &t->Data},
      {s, "Meta", &t->Meta},
      {s, "Origin", &t->Origin},
      {s, "Plural", &t->Plural},
      {s, "PluralCategory", &t->PluralCategory},
      {status.get(), "APPROVED", &t->APPROVED},
      {status.get(), "DRAFT", &t->DRAFT},
      {status.get(), "NEW", &t->NEW},
      {status.get(), "REJECTED", &t->REJECTED},
      {status.get(), "REVIEWED", &t->REVIEWED},
      {status.get(), "TRANSLATED", &t->TRANSLATED},
      {status.get(), "UNKNOWN", &t->UNKNOWN},
      {s, "Tags", &t->Tags},
      {s, "TargetData", &t->TargetData},
      {s, "TargetTags", &t->TargetTags},
      {s, "TextPart", &t->TextPart},
      {tag_types.get(), "TieData", &t->TieData},
      {tag_types.get(), "TieType", &t->TieType},
  };
  // The first attribute that is missing ends the import; dropping the table then releases the
  // references gathered so far.
  for (const Step& step : steps)
    if (!fetch(step.from, step.name, *step.slot).ok()) return raised();
  return t;
}

// Returns a borrowed pointer that the table keeps alive. A value outside the enum falls through to
// UNKNOWN as well.
PyObject* HostClassTable::status_member(TranslationStatus status) const {
  switch (status) {
    case TranslationStatus::New: return NEW.get();
    case TranslationStatus::Draft: return DRAFT.get();
    case TranslationStatus::Translated: return TRANSLATED.get();
    case TranslationStatus::Reviewed: return REVIEWED.get();
    case TranslationStatus::Approved: return APPROVED.get();
    case TranslationStatus::Rejected: return REJECTED.get();
    case TranslationStatus::Unknown: break;
  }
  return UNKNOWN.get();
}

Ref HostClassTable::cached_host_string(std::string_view text) {
  if (text.size() <= kCacheTextBytes) {
    auto it = cache_.find(text);
    if (it != cache_.end()) return it->second;
  }
  Ref s = new_str(text);
  // Nothing is evicted: once the cache is full, new texts get a fresh string on each call while
  // the stored ones are still served. A failed creation is returned as null and not cached.
  if (s && text.size() <= kCacheTextBytes && cache_.size() < kCacheEntries) cache_.emplace(std::string(text), s);
  return s;
}

}  // namespace quvex::py
