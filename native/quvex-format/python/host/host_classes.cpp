#include "python/host/host_classes.hpp"

#include <cstring>

#include "base/random.hpp"

namespace quvex::py {
namespace {

PyStatus fetch(PyObject* from, const char* name, Ref& slot) {
  slot = Ref::steal(PyObject_GetAttrString(from, name));
  if (!slot) return raised();
  return {};
}

}  // namespace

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
  for (const Step& step : steps)
    if (!fetch(step.from, step.name, *step.slot).ok()) return raised();
  return t;
}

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

Ref HostClassTable::cached_host_string(std::string_view text) { return cache_.get(text); }

Ref HostClassTable::StringCache::get(std::string_view text) {
  if (text.size() > kCacheTextBytes) return new_str(text);
  if (!slots_) {
    key_ = random_sip_key();
    slots_.reset(new std::uint16_t[kSlots]());
    entries_.reserve(kCacheEntries);
  }
  const std::uint64_t h = siphash13(key_, text);
  std::size_t i = static_cast<std::size_t>(h) & (kSlots - 1);
  // The table is never more than half full, so a free slot ends every probe.
  for (; slots_[i] != 0; i = (i + 1) & (kSlots - 1)) {
    const Entry& e = entries_[slots_[i] - 1];
    if (e.hash == h && e.length == text.size() &&
        (text.empty() || std::memcmp(text_.data() + e.offset, text.data(), text.size()) == 0))
      return e.str;
  }
  Ref s = new_str(text);
  if (s && entries_.size() < kCacheEntries) {
    entries_.push_back(Entry{h, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(text.size()), s});
    text_.append(text);
    slots_[i] = static_cast<std::uint16_t>(entries_.size());
  }
  return s;
}

}  // namespace quvex::py
