#include "python/host/host_classes.hpp"

#include <cstring>
#include <iterator>
#include <utility>

#include "base/random.hpp"

namespace quvex::py {
namespace {

// A name the host could not make is null, and its text is used instead.
PyStatus fetch(PyObject* from, const char* text, const Ref& name, Ref& slot) {
  slot = Ref::steal(name ? PyObject_GetAttr(from, name.get()) : PyObject_GetAttrString(from, text));
  if (!slot) return raised();
  return {};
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

constexpr const char* kStatusClass = "TranslationStatus";

// The attribute names as interned strs, made once: they are looked up at every call, and a str
// made per call would be hashed afresh each time. Only names, never a host object.
struct Names {
  const Ref& status = kept_str(kStatusClass);
  const Ref* steps[std::size(kSteps)];
  Names() {
    for (std::size_t i = 0; i < std::size(kSteps); ++i) steps[i] = &kept_str(kSteps[i].name);
  }
};

// Never destroyed, as its strs live as long as the process.
const Names& names() {
  static const Names& n = *new Names;
  return n;
}

// The host's import as the import statement makes it: a module in sys.modules that is not still
// running its body is taken as it is; any other (absent, None, half-initialized, a name the host
// could not make) goes through the import machinery, which loads it or waits for its lock.
Ref import_module(const char* text, const Ref& name) {
  static const Ref& spec_name = kept_str("__spec__");
  static const Ref& initializing_name = kept_str("_initializing");
  if (name && spec_name && initializing_name) {
    Ref module = Ref::steal(PyImport_GetModule(name.get()));
    if (!module && PyErr_Occurred()) return raised();
    if (module && module.get() != Py_None) {
      PyObject* raw = nullptr;
      if (PyObject_GetOptionalAttr(module.get(), spec_name.get(), &raw) < 0) return raised();
      Ref spec = Ref::steal(raw);
      raw = nullptr;
      if (spec && spec.get() != Py_None &&
          PyObject_GetOptionalAttr(spec.get(), initializing_name.get(), &raw) < 0) {
        return raised();
      }
      Ref initializing = Ref::steal(raw);
      const int busy = initializing ? PyObject_IsTrue(initializing.get()) : 0;
      if (busy < 0) return raised();
      if (busy == 0) return module;
    }
  }
  return Ref::steal(PyImport_ImportModule(text));
}

}  // namespace

PyResult<std::unique_ptr<HostClassTable>> HostClassTable::import_data_classes() {
  static const Ref& structure_name = kept_str("quvex.data.structure");
  static const Ref& tag_types_name = kept_str("quvex.data.tag_types");
  Ref structure = import_module("quvex.data.structure", structure_name);
  if (!structure) return raised();
  Ref tag_types = import_module("quvex.data.tag_types", tag_types_name);
  if (!tag_types) return raised();
  const Names& n = names();
  Ref status;
  if (!fetch(structure.get(), kStatusClass, n.status, status).ok()) return raised();
  std::unique_ptr<HostClassTable> t(new HostClassTable());
  PyObject* const from[] = {structure.get(), status.get(), tag_types.get()};
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    const Step& step = kSteps[i];
    if (!fetch(from[step.from], step.name, *n.steps[i], (*t).*step.slot).ok()) return raised();
  }
  return t;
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
  return cache_.get(text, memo, dict.key_);
}

Ref HostClassTable::cached_dict_value(std::string_view text, DictTexts& dict) {
  std::uint16_t found = 0;
  return cache_.get(text, cache_.value_of_[dict.key_], found);
}

Ref HostClassTable::string_dict(const StringMap& map) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return raised();
  DictTexts texts(map.size());
  for (const auto& [key, value] : map) {
    Ref k = cached_dict_key(key, texts);
    if (!k) return raised();
    Ref v = dict_value(value, texts);
    if (!v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return raised();
  }
  return dict;
}

Ref HostClassTable::shared_str(const Text::Shared& text) { return shared_str_at(*text, TextOwner{text, {}}); }

Ref HostClassTable::shared_str(const std::string& text, std::shared_ptr<const void> owner) {
  return shared_str_at(text, TextOwner{{}, std::move(owner)});
}

Ref HostClassTable::shared_str_at(const std::string& text, TextOwner&& keep) {
  auto [it, fresh] = shared_strs_.try_emplace(&text);
  if (!fresh) return it->second.second;
  Ref s = new_str(text);
  if (!s) {
    shared_strs_.erase(it);
    return raised();
  }
  // The text is held with its str: its address names no other text while the entry lasts.
  it->second = {std::move(keep), s};
  return s;
}

Ref HostClassTable::shared_dict(const std::shared_ptr<const StringMap>& map) {
  auto [it, fresh] = shared_dicts_.try_emplace(map.get());
  if (!fresh) return Ref::steal(PyDict_Copy(it->second.second.get()));
  Ref first = map->empty() ? Ref::steal(PyDict_New()) : string_dict(*map);
  if (!first) {
    shared_dicts_.erase(it);
    return raised();
  }
  // The map is held with its dict, as a shared text is with its str. The dict kept is a copy:
  // the first record's own may be changed by host code before the next record is built.
  Ref kept = Ref::steal(PyDict_Copy(first.get()));
  if (!kept) {
    shared_dicts_.erase(it);
    return raised();
  }
  it->second = {map, std::move(kept)};
  return first;
}

Ref HostClassTable::dict_value(const Text& value, DictTexts& dict) {
  return value.shared_text() ? shared_str(value.shared_text()) : cached_dict_value(value, dict);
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
  std::uint16_t entry = 0;
  Ref s = find_or_add(text, entry);
  if (entry != 0) memo = entry;
  found = entry;
  return s;
}

Ref HostClassTable::StringCache::find_or_add(std::string_view text, std::uint16_t& entry) {
  if (text.size() > kCacheTextBytes) return new_str(text);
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
  Ref s = entries_.size() < kCacheEntries ? new_str(text) : new_str(text);
  if (s && entries_.size() < kCacheEntries) {
    entries_.push_back(Entry{h, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(text.size()), s});
    text_.append(text);
    slots_[i] = static_cast<std::uint16_t>(entries_.size());
    entry = slots_[i];
  }
  return s;
}

}  // namespace quvex::py
