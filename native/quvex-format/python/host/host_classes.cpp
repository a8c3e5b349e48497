#include "python/host/host_classes.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "base/random.hpp"
#include "placeholder/placeholder.hpp"
#include "placeholder/projection.hpp"

namespace quvex::py {
namespace {

// A name the host could not make is null, and its text is used instead.
const Ref& intern(const char* text) { return kept_str(text); }

PyStatus fetch(PyObject* from, const char* text, PyObject* name, Ref& slot) {
  // A plain module's attribute is the entry of its dict (its type defines none of these names);
  // anything else, or a name the dict lacks, is asked for the generic way (`__getattr__`, errors).
  if (name && Py_IS_TYPE(from, &PyModule_Type)) {
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(PyModule_GetDict(from), name, &found) < 0) return raised();
    if (found) {
      slot = Ref::steal(found);
      return {};
    }
  }
  slot = Ref::steal(name ? PyObject_GetAttr(from, name) : PyObject_GetAttrString(from, text));
  if (!slot) return raised();
  return {};
}

// The module registered under `name` when the import would give it straight away: present and not
// marked as still initializing by its spec (as the import machinery checks). Null otherwise, with
// no exception set: the import is then made and reports whatever is wrong.
Ref loaded_module(PyObject* name) {
  static const Ref& spec_name = intern("__spec__");
  static const Ref& initializing_name = intern("_initializing");
  if (!spec_name || !initializing_name) return {};
  Ref module = Ref::steal(PyImport_GetModule(name));
  if (!module || module.get() == Py_None) {
    PyErr_Clear();
    return {};
  }
  PyObject* spec = nullptr;
  if (PyObject_GetOptionalAttr(module.get(), spec_name.get(), &spec) < 0) {
    PyErr_Clear();
    return {};
  }
  if (!spec) return module;
  Ref spec_ref = Ref::steal(spec);
  PyObject* flag = nullptr;
  if (PyObject_GetOptionalAttr(spec, initializing_name.get(), &flag) < 0) {
    PyErr_Clear();
    return {};
  }
  if (!flag) return module;
  Ref flag_ref = Ref::steal(flag);
  const int initializing = PyObject_IsTrue(flag);
  if (initializing != 0) {
    PyErr_Clear();
    return {};
  }
  return module;
}

// `import text` through the host's import machinery, then the module from the host's registry
// (`import` itself gives the top-level package). A module already loaded is taken from the
// registry as the machinery would, without its slower general path.
Ref import_module(const char* text, PyObject* name) {
  if (!name) return Ref::steal(PyImport_ImportModule(text));
  if (Ref loaded = loaded_module(name)) return loaded;
  Ref top = Ref::steal(PyImport_ImportModuleLevelObject(name, nullptr, nullptr, nullptr, 0));
  if (!top) return raised();
  Ref module = Ref::steal(PyImport_GetModule(name));
  if (!module && !PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, name);
  return module;
}

enum From { kStructure, kStatus, kTagTypes };
struct Step {
  From from;
  const char* name;
  Ref HostClassTable::* slot;
};
using T = HostClassTable;
constexpr Step kSteps[] = {
    {kStructure, "AdjacentContext", &T::AdjacentContext},
    {kStructure, "BaseStructure", &T::BaseStructure},
    {kStructure, "CodePart", &T::CodePart},
    {kStructure, "Comment", &T::Comment},
    {kStructure, "Data", &T::Data},
    {kStructure, "Meta", &T::Meta},
    {kStructure, "Origin", &T::Origin},
    {kStructure, "Plural", &T::Plural},
    {kStructure, "PluralCategory", &T::PluralCategory},
    {kStatus, "APPROVED", &T::APPROVED},
    {kStatus, "DRAFT", &T::DRAFT},
    {kStatus, "NEW", &T::NEW},
    {kStatus, "REJECTED", &T::REJECTED},
    {kStatus, "REVIEWED", &T::REVIEWED},
    {kStatus, "TRANSLATED", &T::TRANSLATED},
    {kStatus, "UNKNOWN", &T::UNKNOWN},
    {kStructure, "Tags", &T::Tags},
    {kStructure, "TargetData", &T::TargetData},
    {kStructure, "TargetTags", &T::TargetTags},
    {kStructure, "TextPart", &T::TextPart},
    {kTagTypes, "TieData", &T::TieData},
    {kTagTypes, "TieType", &T::TieType},
};

constexpr const char* kStructureModule = "quvex.data.structure";
constexpr const char* kTagTypesModule = "quvex.data.tag_types";
constexpr const char* kStatusClass = "TranslationStatus";

}  // namespace

namespace {

// The classes of the last full import, kept for the process while nothing they came from has
// changed: the registry of modules and the two modules' dicts are watched, and any event there
// drops them. Calls made once per unit then skip two imports and two dozen lookups; the status
// members are still asked of the status class at each call.
struct ImportedClasses {
  bool valid = false;
  std::uint64_t generation = 0;  // advanced by every watched change
  int watcher = -2;              // -2: not added yet; -1: none to be had
  Ref status;
  Ref objects[std::size(kSteps)];  // the status members' slots stay null
};

// Never destroyed: its references must not be dropped after the interpreter has gone.
ImportedClasses& imported() {
  static ImportedClasses& classes = *new ImportedClasses;
  return classes;
}

int on_watched_change(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) {
  ImportedClasses& c = imported();
  c.valid = false;
  ++c.generation;
  return 0;
}

struct Names {
  const Ref& structure = intern(kStructureModule);
  const Ref& tag_types = intern(kTagTypesModule);
  const Ref& status = intern(kStatusClass);
  const Ref* steps[std::size(kSteps)];
  Names() {
    for (std::size_t i = 0; i < std::size(kSteps); ++i) steps[i] = &intern(kSteps[i].name);
  }
  bool complete() const {
    return structure && tag_types && status && std::all_of(std::begin(steps), std::end(steps), [](const Ref* r) { return bool(*r); });
  }
};

const Names& names() {
  static const Names& n = *new Names;
  return n;
}

// Keeps what a full import fetched, when the sources can be watched and nothing changed while
// fetching (`generation` is the count before the import started).
bool remember(const HostClassTable& t, PyObject* structure, PyObject* tag_types, const Ref& status,
              std::uint64_t generation) {
  ImportedClasses& c = imported();
  const Names& n = names();
  if (c.watcher == -2) {
    c.watcher = PyDict_AddWatcher(on_watched_change);
    if (c.watcher < 0) PyErr_Clear();
  }
  if (c.watcher < 0 || c.generation != generation || !n.complete()) return false;
  if (!Py_IS_TYPE(structure, &PyModule_Type) || !Py_IS_TYPE(tag_types, &PyModule_Type)) return false;
  PyObject* const watched[] = {PyImport_GetModuleDict(), PyModule_GetDict(structure), PyModule_GetDict(tag_types)};
  for (PyObject* dict : watched) {
    if (!dict || !PyDict_CheckExact(dict) || PyDict_Watch(c.watcher, dict) < 0) {
      PyErr_Clear();
      return false;
    }
  }
  // Only what the modules' dicts hold is kept: a module's `__getattr__` may answer anew each time.
  const auto holds = [](PyObject* dict, const Ref& name, const Ref& object) {
    PyObject* entry = nullptr;
    if (PyDict_GetItemRef(dict, name.get(), &entry) < 0) PyErr_Clear();
    Ref held = Ref::steal(entry);
    return held && held.get() == object.get();
  };
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    if (kSteps[i].from == kStatus) continue;
    if (!holds(watched[kSteps[i].from == kStructure ? 1 : 2], *n.steps[i], t.*kSteps[i].slot)) return false;
  }
  if (!holds(watched[1], n.status, status) || c.generation != generation) return false;
  {
    // The old references go last: freeing one may run host code, which may change what is watched.
    ImportedClasses old;
    std::swap(old.status, c.status);
    c.status = status;
    for (std::size_t i = 0; i < std::size(kSteps); ++i) {
      std::swap(old.objects[i], c.objects[i]);
      if (kSteps[i].from != kStatus) c.objects[i] = t.*kSteps[i].slot;
    }
    c.valid = true;
  }
  // Freeing may have run host code that changed what is watched.
  return c.valid && c.generation == generation;
}

constexpr std::uint64_t kNoGeneration = ~std::uint64_t{0};

}  // namespace

PyStatus HostClassTable::fetch_status_members() {
  const Names& n = names();
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& step = kSteps[i];
    if (step.from == kStatus && !fetch(status_class_.get(), step.name, n.steps[i]->get(), this->*step.slot).ok())
      return raised();
  }
  return {};
}

PyResult<std::unique_ptr<HostClassTable>> HostClassTable::import_data_classes() {
  ImportedClasses& cached = imported();
  std::unique_ptr<HostClassTable> t(new HostClassTable());
  if (cached.valid) {
    for (std::size_t i = 0; i < std::size(kSteps); ++i)
      if (kSteps[i].from != kStatus) (*t).*kSteps[i].slot = cached.objects[i];
    t->status_class_ = cached.status;
    t->generation_ = cached.generation;
    if (!t->fetch_status_members().ok()) return raised();
    return t;
  }
  const std::uint64_t generation = cached.generation;
  const Names& n = names();
  Ref structure = import_module(kStructureModule, n.structure.get());
  if (!structure) return raised();
  Ref tag_types = import_module(kTagTypesModule, n.tag_types.get());
  if (!tag_types) return raised();
  if (!fetch(structure.get(), kStatusClass, n.status.get(), t->status_class_).ok()) return raised();
  PyObject* const from[] = {structure.get(), t->status_class_.get(), tag_types.get()};
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& step = kSteps[i];
    if (!fetch(from[step.from], step.name, n.steps[i]->get(), (*t).*step.slot).ok()) return raised();
  }
  t->generation_ = kNoGeneration;
  if (remember(*t, structure.get(), tag_types.get(), t->status_class_, generation)) t->generation_ = generation;
  return t;
}

namespace {

constexpr const char* kThreadTableName = "quvex._movaro.HostClassTable";

void free_thread_table(PyObject* capsule) {
  delete static_cast<HostClassTable*>(PyCapsule_GetPointer(capsule, kThreadTableName));
}

}  // namespace

HostClassTable::ThreadTable::ThreadTable(ThreadTable&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)), own_(std::move(other.own_)), holder_(std::move(other.holder_)) {}

HostClassTable::ThreadTable::~ThreadTable() {
  if (holder_) {
    table_->leased_ = false;
    table_->shared_strs_.clear();
  }
}

PyResult<HostClassTable::ThreadTable> HostClassTable::for_this_thread() {
  static const Ref& key = intern(kThreadTableName);
  // Borrowed from the thread state; null, without an exception, when there is none to be had.
  PyObject* dict = key ? PyThreadState_GetDict() : nullptr;
  Ref holder;
  HostClassTable* kept = nullptr;
  if (dict) {
    PyObject* found = nullptr;
    if (PyDict_GetItemRef(dict, key.get(), &found) < 0) return raised();
    holder = Ref::steal(found);
    if (holder && PyCapsule_IsValid(holder.get(), kThreadTableName))
      kept = static_cast<HostClassTable*>(PyCapsule_GetPointer(holder.get(), kThreadTableName));
  }
  // The classes are still those an import gives; a full cache holds the texts of units long gone.
  const auto reusable = [](const HostClassTable& t) {
    const ImportedClasses& c = imported();
    return c.valid && c.generation == t.generation_ && t.cache_.size() < kCacheEntries;
  };
  ThreadTable lease;
  const auto lease_kept = [&](HostClassTable* t, Ref capsule) {
    t->leased_ = true;
    lease.table_ = t;
    lease.holder_ = std::move(capsule);
  };
  // A table an outer call is using stays its own; this call neither takes nor replaces it.
  if (kept && kept->leased_) dict = nullptr;
  if (dict && kept && reusable(*kept)) {
    // Members are asked again in each call, as a table of the call's own would ask them.
    lease_kept(kept, std::move(holder));
    for (Member& m : kept->tie_types_) m = Member{};
    for (Member& m : kept->plural_categories_) m = Member{};
    if (!kept->fetch_status_members().ok()) return raised();
    return lease;
  }
  auto fresh = import_data_classes();
  if (!fresh.ok()) return raised();
  if (dict && reusable(*fresh.value())) {
    HostClassTable* t = fresh.value().get();
    Ref capsule = Ref::steal(PyCapsule_New(t, kThreadTableName, free_thread_table));
    if (!capsule) return raised();
    fresh.value().release();
    // Replacing frees the table kept before, which no lease uses.
    if (PyDict_SetItem(dict, key.get(), capsule.get()) < 0) return raised();
    lease_kept(t, std::move(capsule));
    return lease;
  }
  lease.own_ = std::move(fresh.value());
  lease.table_ = lease.own_.get();
  return lease;
}

const Ref& HostClassTable::status_member(TranslationStatus status) const {
  switch (status) {
    case TranslationStatus::New: return NEW;
    case TranslationStatus::Draft: return DRAFT;
    case TranslationStatus::Translated: return TRANSLATED;
    case TranslationStatus::Reviewed: return REVIEWED;
    case TranslationStatus::Approved: return APPROVED;
    case TranslationStatus::Rejected: return REJECTED;
    case TranslationStatus::Unknown: break;
  }
  return UNKNOWN;
}

Ref HostClassTable::cached_host_string(std::string_view text) { return cache_.get(text); }
Ref HostClassTable::cached_key_at(std::string_view text, std::size_t place) {
  std::uint16_t found = 0;
  return cache_.get(text, cache_.at_place_[place & (StringCache::kPlaces - 1)], found);
}
Ref HostClassTable::cached_dict_key(std::string_view text, DictTexts& dict) {
  std::uint16_t& memo = dict.started_ ? cache_.key_after_[dict.key_]
                                      : cache_.first_key_[dict.size_ & (StringCache::kSizes - 1)];
  dict.started_ = true;
  Ref s = cache_.get(text, memo, dict.key_);
  dict.all_cached_ = dict.all_cached_ && dict.key_ != 0;
  return s;
}

Ref HostClassTable::cached_dict_value(std::string_view text, DictTexts& dict) {
  std::uint16_t found = 0;
  Ref s = cache_.get(text, cache_.value_of_[dict.key_], found);
  dict.all_cached_ = dict.all_cached_ && found != 0;
  return s;
}

namespace {

// The last four bytes (fewer when shorter) with the length.
std::uint64_t tail_word(std::string_view t) {
  std::uint32_t v = 0;
  if (t.size() >= 4)
    std::memcpy(&v, t.data() + t.size() - 4, 4);
  else
    for (unsigned char c : t) v = (v << 8) | c;
  return (std::uint64_t{t.size()} << 32) | v;
}

}  // namespace

Ref HostClassTable::string_dict(const StringMap& map) {
  // Kept dicts serve only where every str comes from the cache: not while a unit's own text
  // stands in for its entry (see UnitText).
  const bool keep = map.size() <= kKeptPairs && !cache_.has_unit_text();
  std::size_t slot = 0;
  if (keep) {
    // From the values, which tell dicts of one shape apart, and the first key, which tells shapes
    // apart; a collision only replaces the slot's dict.
    std::uint64_t h = map.empty() ? 0 : tail_word(map[0].first);
    for (const auto& pair : map) h = (h ^ tail_word(pair.second)) * 0x9E3779B97F4A7C15ULL;
    slot = static_cast<std::size_t>(h >> 58) & (kKeptDicts - 1);
    if (kept_dicts_) {
      const KeptDict& m = kept_dicts_[slot];
      bool same = m.dict && m.pairs == map.size();
      std::size_t at = 0, i = 0;
      for (auto it = map.begin(); same && it != map.end(); ++it)
        for (const std::string* t : {&it->first, &it->second.str()}) {
          same = same && m.lengths[i] == t->size() && same_bytes(m.texts + at, t->data(), t->size());
          at += m.lengths[i++];
        }
      if (same) return Ref::steal(PyDict_Copy(m.dict.get()));
    }
  }
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return raised();
  DictTexts texts(map.size());
  std::size_t bytes = 0;
  for (const auto& [key, value] : map) {
    Ref k = cached_dict_key(key, texts);
    if (!k) return raised();
    Ref v = cached_dict_value(value, texts);
    if (!v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return raised();
    bytes += key.size() + value.size();
  }
  if (keep && texts.all_cached_ && bytes <= kKeptBytes) {
    Ref kept = Ref::steal(PyDict_Copy(dict.get()));
    if (!kept) return raised();
    if (!kept_dicts_) kept_dicts_.reset(new KeptDict[kKeptDicts]());
    KeptDict& m = kept_dicts_[slot];
    m.dict = std::move(kept);
    m.pairs = static_cast<std::uint8_t>(map.size());
    std::size_t at = 0, i = 0;
    for (const auto& [key, value] : map)
      for (const std::string* t : {&key, &value.str()}) {
        m.lengths[i++] = static_cast<std::uint8_t>(t->size());
        std::memcpy(m.texts + at, t->data(), t->size());
        at += t->size();
      }
  }
  return dict;
}

namespace {

std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

std::uint64_t load64(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

std::uint64_t load32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A keyed multiply-fold hash, a fraction of SipHash's cost on the short texts the cache sees
// (every key and value of every dict built). The key is drawn per table, so texts cannot be
// chosen to collide, and a probe is bounded by the 256 entries whatever the texts.
std::uint64_t short_text_hash(const SipKey& key, std::string_view t) {
  constexpr std::uint64_t kOdd0 = 0xa0761d6478bd642fULL, kOdd1 = 0xe7037ed1a0b428dbULL;
  const char* p = t.data();
  const std::size_t n = t.size();
  std::uint64_t seed = key.k0, a = 0, b = 0;
  if (n <= 16) {
    if (n >= 4) {
      // Two overlapping pairs of 4-byte words cover every byte of 4 to 16.
      const std::size_t step = (n >> 3) << 2;
      a = (load32(p) << 32) | load32(p + step);
      b = (load32(p + n - 4) << 32) | load32(p + n - 4 - step);
    } else if (n > 0) {
      a = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
          (std::uint64_t{static_cast<unsigned char>(p[n >> 1])} << 8) | static_cast<unsigned char>(p[n - 1]);
    }
  } else {
    std::size_t i = n;
    for (; i > 16; p += 16, i -= 16) seed = fold(load64(p) ^ kOdd0, load64(p + 8) ^ seed);
    a = load64(p + i - 16);
    b = load64(p + i - 8);
  }
  return fold(key.k1 ^ n ^ kOdd1, fold(a ^ key.k1 ^ kOdd0, b ^ seed));
}

}  // namespace

// Texts the module itself writes into every projected unit (attribute keys, and the names of
// kinds, syntaxes, roles and value types): made once per process as interned strs, so that no call
// makes, hashes and frees them again. Only this fixed set is kept, never a text of the input; a
// text of the input that equals one is given the same (immutable) str.
class KnownTexts {
 public:
  KnownTexts() {
    namespace ph = ::quvex::placeholder;
    for (std::string_view key : ph::kProjectionMetadataKeys) add(key);
    add("runtime");
    add("inline");
    for (std::size_t i = 0; i < ph::kSyntaxCount; ++i) add(ph::syntax_name(static_cast<ph::PlaceholderSyntax>(i)));
    for (std::size_t i = 0; i <= static_cast<std::size_t>(ph::PlaceholderRole::Markup); ++i)
      add(ph::role_name(static_cast<ph::PlaceholderRole>(i)));
    for (std::size_t i = 0; i <= static_cast<std::size_t>(ph::PlaceholderValueType::Count); ++i)
      add(ph::value_type_name(static_cast<ph::PlaceholderValueType>(i)));
  }

  // The str for `text`, or null when it is not one of the set.
  const Ref* find(std::string_view text) const {
    if (text.empty() || text.size() > kMaxBytes) return nullptr;
    for (std::size_t i = slot_of(text); slots_[i].str; i = (i + 1) & (kSlots - 1))
      if (slots_[i].text == text) return &slots_[i].str;
    return nullptr;
  }

 private:
  static constexpr std::size_t kSlots = 256;  // a power of two, over twice the texts added
  static constexpr std::size_t kMaxBytes = 64;
  struct Slot {
    std::string_view text;  // static storage
    Ref str;
  };
  // From the length and three bytes, so that a text of the input costs the same whatever its
  // length; the set is fixed, so no input can lengthen a probe beyond the set's own clusters.
  static std::size_t slot_of(std::string_view t) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(t[i])); };
    const std::uint32_t h = (static_cast<std::uint32_t>(t.size()) * 0x9E3779B1u) ^ (at(0) * 0x85EBCA77u) ^
                            (at(t.size() / 2) * 0xC2B2AE3Du) ^ (at(t.size() - 1) * 0x27D4EB2Fu);
    return (h ^ (h >> 15)) & (kSlots - 1);
  }
  void add(std::string_view text) {
    if (text.empty() || text.size() > kMaxBytes || find(text)) return;
    PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!s) {
      PyErr_Clear();
      return;
    }
    PyUnicode_InternInPlace(&s);
    std::size_t i = slot_of(text);
    while (slots_[i].str) i = (i + 1) & (kSlots - 1);
    slots_[i] = Slot{text, Ref::steal(s)};
  }
  Slot slots_[kSlots];
};

// Never destroyed, as its strs live as long as the process.
const KnownTexts& known_texts() {
  static const KnownTexts& texts = *new KnownTexts;
  return texts;
}

Ref HostClassTable::StringCache::get(std::string_view text) {
  std::uint16_t entry = 0;
  return find_or_add(text, entry);
}

Ref HostClassTable::StringCache::get(std::string_view text, std::uint16_t& memo, std::uint16_t& found) {
  if (memo != 0) {
    const Entry& e = entries_[memo - 1];
    if (e.length == text.size() && same_bytes(text_.data() + e.offset, text.data(), text.size())) {
      found = memo;
      return e.str;
    }
  }
  // A text equal to the unit's id is its str: unit ids seldom recur, so the cache is not asked.
  if (unit_str_ && text == unit_text_) {
    found = 0;
    return unit_str_;
  }
  std::uint16_t entry = 0;
  Ref s = find_or_add(text, entry);
  if (entry != 0) memo = entry;
  found = entry;
  return s;
}

Ref HostClassTable::StringCache::find_or_add(std::string_view text, std::uint16_t& entry) {
  if (text.size() > kCacheTextBytes) return fresh(text);
  if (!slots_) {
    key_ = random_sip_key();
    slots_.reset(new std::uint16_t[kSlots]());
    entries_.reserve(kCacheEntries);
  }
  const std::uint64_t h = short_text_hash(key_, text);
  std::size_t i = static_cast<std::size_t>(h) & (kSlots - 1);
  // The table is never more than half full, so a free slot ends every probe.
  for (; slots_[i] != 0; i = (i + 1) & (kSlots - 1)) {
    const Entry& e = entries_[slots_[i] - 1];
    if (e.hash == h && e.length == text.size() &&
        same_bytes(text_.data() + e.offset, text.data(), text.size())) {
      entry = slots_[i];
      return e.str;
    }
  }
  const Ref* known = known_texts().find(text);
  Ref s = known ? *known : entries_.size() < kCacheEntries ? new_str(text) : fresh(text);
  if (s && entries_.size() < kCacheEntries) {
    entries_.push_back(Entry{h, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(text.size()), s});
    text_.append(text);
    slots_[i] = static_cast<std::uint16_t>(entries_.size());
    entry = slots_[i];
  }
  return s;
}

}  // namespace quvex::py
