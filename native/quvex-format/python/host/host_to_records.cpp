#include "python/host/host_to_records.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/copy_short.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "model/record_fields.hpp"

namespace quvex::py {
namespace {

Err<Raised> invalid_word(std::string_view label, std::string_view text) {
  std::string m("invalid ");
  m += label;
  m += ": ";
  append_quoted(m, text);
  return raise_value_error(m);
}

PyStatus require_dict(PyObject* value, std::string_view name) {
  if (PyDict_Check(value)) return {};
  std::string m(name);
  m += " must be a dict";
  return raise_value_error(m);
}

template <fields::Described R>
PyStatus read_record(PyObject* obj, R& out);

// ---- values by member type; `name` is the attribute's, for the dict error --------------------

// A str's characters as UTF-8 into `out`, encoded from the str's own storage: the generic
// conversion would make and keep a UTF-8 copy inside every non-ASCII str it is given. A lone
// surrogate goes to the generic conversion, which raises the host's UnicodeEncodeError.
template <class Unit>
bool encode_utf8(const Unit* units, std::size_t n, std::string& out) {
  // Branch-free counting (the compiler vectorises it), then ASCII copied eight units at a time.
  std::size_t extra = 0;
  bool surrogate = false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t c = units[i];
    extra += (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
    surrogate |= c - 0xD800 < 0x800;
  }
  if (surrogate) return false;
  out.resize(n + extra);
  char* o = out.data();
  std::size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      std::uint32_t any = 0;
      for (std::size_t k = 0; k < 8; ++k) any |= units[i + k];
      if (any >= 0x80) break;
      for (std::size_t k = 0; k < 8; ++k) o[k] = static_cast<char>(units[i + k]);
      o += 8;
      i += 8;
    }
    if (i == n) break;
    const std::uint32_t c = units[i++];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (c >> 12));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (c >> 18));
      *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

// Latin-1 units as UTF-8 into `out`: sixteen at a time while none is above ASCII, and each one
// above as its two bytes; a text in a Western language has few of them.
void encode_latin1(const Py_UCS1* units, std::size_t n, std::string& out) {
  std::size_t high = 0, i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    high += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(_mm_movemask_epi8(v))));
  }
#endif
  for (; i < n; ++i) high += units[i] >> 7;
  out.resize(n + high);
  char* o = out.data();
  i = 0;
#if defined(__SSE2__)
  // Sixteen bytes stored at `o` stay inside `out`: at least as many bytes are left to write as
  // units are left to read.
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask == 0) {
      o += 16;
      i += 16;
      continue;
    }
    const auto plain = static_cast<std::size_t>(__builtin_ctz(mask));
    o += plain;
    i += plain;
    const unsigned c = units[i++];
    *o++ = static_cast<char>(0xC0 | (c >> 6));
    *o++ = static_cast<char>(0x80 | (c & 0x3F));
  }
#endif
  for (; i < n; ++i) {
    const unsigned c = units[i];
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
    } else {
      *o++ = static_cast<char>(0xC0 | (c >> 6));
      *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

constexpr std::size_t kShortText = 4096;

// A text that is not short ASCII: out of line, so that the short ASCII copy inlined at each
// reading needs few registers.
[[gnu::noinline]] PyStatus read_other_text(PyObject* v, std::string& out) {
  if (PyUnicode_Check(v)) {
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(v));
    const void* data = PyUnicode_DATA(v);
    // A long text is copied in pieces that let a signal through.
    if (PyUnicode_IS_ASCII(v)) return copy_text(std::string_view(static_cast<const char*>(data), n), out);
    bool done = true;
    switch (PyUnicode_KIND(v)) {
      case PyUnicode_1BYTE_KIND: encode_latin1(static_cast<const Py_UCS1*>(data), n, out); break;
      case PyUnicode_2BYTE_KIND: done = encode_utf8(static_cast<const Py_UCS2*>(data), n, out); break;
      default: done = encode_utf8(static_cast<const Py_UCS4*>(data), n, out); break;
    }
    if (done) return {};
  }
  auto s = to_str(v);
  if (!s.ok()) return raised();
  out.assign(s.value());
  return {};
}

[[gnu::always_inline]] inline PyStatus read_text(PyObject* v, std::string& out) {
  if (PyUnicode_Check(v) && PyUnicode_IS_ASCII(v)) {
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(v));
    // A short text over one at least as long (the same field of the unit read before, most
    // often) is copied in place and the rest cut: no call.
    if (n <= 32 && n <= out.size()) {
      copy_short(out.data(), static_cast<const char*>(PyUnicode_DATA(v)), n);
      out.erase(n);
      return {};
    }
    if (n <= kShortText) {
      // Appended to the emptied buffer: assign's steps for a source inside the string cost
      // more than the copy of a short text.
      out.clear();
      out.append(static_cast<const char*>(PyUnicode_DATA(v)), n);
      return {};
    }
  }
  return read_other_text(v, out);
}

PyStatus read(PyObject* v, std::string& out, std::string_view) { return read_text(v, out); }

// Optional values and records read into the one already there keep its buffers.
PyStatus read(PyObject* v, std::optional<std::string>& out, std::string_view name) {
  if (v == Py_None) {
    out.reset();
    return {};
  }
  return read(v, out ? *out : out.emplace(), name);
}

PyStatus read(PyObject* v, std::int64_t& out, std::string_view) {
  auto i = to_i64(v);
  if (!i.ok()) return raised();
  out = i.value();
  return {};
}

PyStatus read(PyObject* v, std::optional<std::int64_t>& out, std::string_view name) {
  if (v == Py_None) {
    out.reset();
    return {};
  }
  return read(v, out.emplace(), name);
}

template <class E>
PyStatus read_word(PyObject* v, E& out, std::optional<E> (*parse)(std::string_view), std::string_view label) {
  auto s = to_str(v);
  if (!s.ok()) return raised();
  auto word = parse(s.value());
  if (!word) return invalid_word(label, s.value());
  out = *word;
  return {};
}

PyStatus read(PyObject* v, TranslationStatus& out, std::string_view) {
  return read_word(v, out, parse_unit_status, "translation status");
}

PyStatus read(PyObject* v, TieType& out, std::string_view) { return read_word(v, out, parse_inline_kind, "tie type"); }

PyStatus read(PyObject* v, std::optional<PluralCategory>& out, std::string_view) {
  if (v == Py_None) {
    out.reset();
    return {};
  }
  return read_word(v, out.emplace(), parse_plural_category, "plural category");
}

PyStatus read(PyObject* v, StringMap& out, std::string_view name) {
  if (!require_dict(v, name).ok()) return raised();
  // The pairs of a map read before are written over, keeping their texts' buffers. Keys and
  // values are borrowed: reading a text runs no host code, so nothing can change the dict while
  // it is walked (a text that cannot be read ends the walk).
  std::size_t n = 0;
  bool ok = true;
  Py_BEGIN_CRITICAL_SECTION(v);
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(v, &pos, &key, &value)) {
    auto& pair = n < out.size() ? out[n] : out.emplace_back();
    ++n;
    if (!read_text(key, pair.first).ok() || !read_text(value, pair.second.edit()).ok()) {
      ok = false;
      break;
    }
  }
  Py_END_CRITICAL_SECTION();
  out.resize(n);
  if (!ok) return raised();
  return {};
}

PyStatus read(PyObject* v, TagMap& out, std::string_view name) {
  if (!require_dict(v, name).ok()) return raised();
  out.clear();
  return for_each_dict_item(v, [&](PyObject* key, PyObject* value) -> PyStatus {
    auto k = to_str(key);
    if (!k.ok()) return raised();
    auto& entry = out.emplace_back(std::string(k.value()), TieData{});
    return read_record(value, entry.second);
  });
}

PyStatus read(PyObject* v, std::vector<TargetData>& out, std::string_view name) {
  if (!require_dict(v, name).ok()) return raised();
  // Targets read before are written over, as the pairs of a map are.
  std::size_t n = 0;
  PyStatus st = for_each_dict_item(v, [&](PyObject* key, PyObject* value) -> PyStatus {
    auto k = to_str(key);
    if (!k.ok()) return raised();
    TargetData& target = n < out.size() ? out[n] : out.emplace_back();
    ++n;
    target.locale.assign(k.value());
    return read_record(value, target);
  });
  out.resize(n);
  return st;
}

// An attribute name kept for the process; null when it could not be made, and the lookups then
// make their own name, and raise its failure.
PyObject* attribute_name(std::string_view name) { return kept_str(name).get(); }

// An AttributeError that does not yet name its attribute and object is given both, as
// PyObject_GetAttr does (tracebacks suggest names from them).
void name_attribute_error(PyObject* obj, PyObject* name) {
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return;
  PyObject* exc = PyErr_GetRaisedException();
  Ref had_name = Ref::steal(PyObject_GetAttrString(exc, "name"));
  Ref had_obj = Ref::steal(had_name ? PyObject_GetAttrString(exc, "obj") : nullptr);
  if (!had_obj) {
    PyErr_Clear();
  } else if (had_name.get() == Py_None && had_obj.get() == Py_None &&
             (PyObject_SetAttrString(exc, "name", name) < 0 || PyObject_SetAttrString(exc, "obj", obj) < 0)) {
    Py_DECREF(exc);  // the failure to set them is the error, as there
    return;
  }
  PyErr_SetRaisedException(exc);
}

// The attribute, or null with the exception set; `text` is the name, nul-terminated. A type with
// the generic lookup is asked through its slot directly: PyObject_GetAttr's own steps are for
// names that are no str, types without the slot, and the naming of an AttributeError.
[[gnu::always_inline]] inline Ref get_attribute(PyObject* obj, PyObject* name, const char* text) {
  if (!name) return Ref::steal(PyObject_GetAttrString(obj, text));
  if (Py_TYPE(obj)->tp_getattro != PyObject_GenericGetAttr) return Ref::steal(PyObject_GetAttr(obj, name));
  Ref value = Ref::steal(PyObject_GenericGetAttr(obj, name));
  if (!value) name_attribute_error(obj, name);
  return value;
}

// 1 when the attribute exists, 0 when its lookup raised AttributeError, -1 on any other error.
int has_attribute(PyObject* obj, PyObject* name, const char* text) {
  return name ? PyObject_HasAttrWithError(obj, name) : PyObject_HasAttrStringWithError(obj, text);
}

PyStatus read_part(PyObject* item, std::vector<SegmentPart>& out) {
  static PyObject* const value_name = attribute_name("value");
  static PyObject* const ref_name = attribute_name("ref");
  int has = has_attribute(item, value_name, "value");
  if (has < 0) return raised();
  if (has) return read_record(item, std::get<TextPart>(out.emplace_back(TextPart{})));
  has = has_attribute(item, ref_name, "ref");
  if (has < 0) return raised();
  if (has) return read_record(item, std::get<CodePart>(out.emplace_back(CodePart{})));
  return raise_value_error("segment part must be a TextPart or CodePart");
}

template <class T, class F>
PyStatus for_each_item(PyObject* v, F&& f) {
  Ref it = Ref::steal(PyObject_GetIter(v));
  if (!it) return raised();
  for (;;) {
    Ref item = Ref::steal(PyIter_Next(it.get()));
    if (!item) {
      if (PyErr_Occurred()) return raised();
      return {};
    }
    if (!f(it.get(), item.get()).ok()) return raised();
  }
}

PyStatus read(PyObject* v, std::vector<SegmentPart>& out, std::string_view) {
  out.clear();
  return for_each_item<SegmentPart>(v, [&](PyObject*, PyObject* item) { return read_part(item, out); });
}

// The iterator's length hint, 0 when it has none; a hint that raises is reported as unraisable.
std::size_t length_hint(PyObject* it) {
  Py_ssize_t hint = PyObject_LengthHint(it, 0);
  if (hint < 0) {
    PyErr_WriteUnraisable(it);
    return 0;
  }
  return static_cast<std::size_t>(hint);
}

PyStatus read(PyObject* v, CommentList& list, std::string_view) {
  // A record read before starts as a fresh one: how the list grows decides when the iterator is
  // asked for its length hint.
  list.clear();
  std::vector<Comment>& out = list.edit();
  std::vector<Comment>().swap(out);
  // `hint`: the items left, as the iterator's length hint gives them.
  auto add = [&](PyObject* item, auto&& hint) -> PyStatus {
    const bool first = out.empty();
    if (out.size() == out.capacity() && !first) {
      // Doubling, or more when the iterator promises more, but never more than the bound ahead.
      std::size_t want = std::min(out.size() + hint(), out.size() + kLengthHintBound);
      out.reserve(std::max(out.capacity() * 2, want));
    }
    if (first) out.reserve(4);
    if (!read_record(item, out.emplace_back()).ok()) return raised();
    if (first) {
      std::size_t want = 1 + std::min(hint(), kLengthHintBound);
      if (want > out.capacity()) out.reserve(want);
    }
    return {};
  };
  if (PyList_CheckExact(v)) {
    // A list's own iterator, without making one: the item at each index while the index is below
    // the list's size at that moment (reading an item may change the list), and as its hint the
    // items past it.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
      Ref item = Ref::borrow(PyList_GET_ITEM(v, i));
      auto hint = [&] { return static_cast<std::size_t>(std::max<Py_ssize_t>(PyList_GET_SIZE(v) - i - 1, 0)); };
      if (!add(item.get(), hint).ok()) return raised();
    }
    return {};
  }
  return for_each_item<Comment>(v, [&](PyObject* it, PyObject* item) -> PyStatus {
    return add(item, [it] { return length_hint(it); });
  });
}

template <fields::Described R>
PyStatus read(PyObject* v, R& out, std::string_view) {
  return read_record(v, out);
}

template <fields::Described R>
PyStatus read(PyObject* v, std::optional<R>& out, std::string_view) {
  if (v == Py_None) {
    out.reset();
    return {};
  }
  return read_record(v, out ? *out : out.emplace());
}

// The attribute names of a record's fields, by field index, made once.
template <fields::Described R>
const std::array<PyObject*, fields::kFieldCount<R>>& attribute_names() {
  static const auto names = [] {
    std::array<PyObject*, fields::kFieldCount<R>> out{};
    fields::all_field_indices<R>([&](auto i) {
      out[i] = attribute_name(fields::kField<R, i>.host);
      return true;
    });
    return out;
  }();
  return names;
}

// The record's attributes in its field order (those read first before the rest); key fields are
// filled by the caller from the dict key. Which fields a pass reads is known when compiled.
template <fields::Described R>
PyStatus read_record(PyObject* obj, R& out) {
  const auto& names = attribute_names<R>();
  auto pass = [&](auto first) {
    return fields::all_field_indices<R>([&](auto i) {
      constexpr auto f = fields::kField<R, i>;
      if constexpr (f.has(fields::kKey) || f.has(fields::kReadFirst) != std::remove_cvref_t<decltype(first)>::value) {
        return true;
      } else {
        // Dropped by Py_DECREF, which is always inlined (a Ref's drop may be a call).
        struct Held {
          PyObject* p;
          ~Held() {
            if (p) Py_DECREF(p);
          }
        };
        const Held value{get_attribute(obj, names[i], f.host.data()).release()};
        if (!value.p) return false;
        return read(value.p, f.of(out), f.host).ok();
      }
    });
  };
  if (!pass(std::true_type{}) || !pass(std::false_type{})) return raised();
  return {};
}

template <class T>
PyResult<T> extract(PyObject* obj, std::string_view name) {
  T out{};
  if (!read(obj, out, name).ok()) return raised();
  return out;
}

}  // namespace

PyResult<Data> extract_unit(PyObject* data) { return extract<Data>(data, {}); }
PyStatus read_unit(PyObject* data, Data& out) { return read_record(data, out); }

PyResult<TargetData> extract_target_entry(PyObject* key, PyObject* value) {
  TargetData out;
  if (!read(key, out.locale, {}).ok() || !read_record(value, out).ok()) return raised();
  return out;
}

PyResult<TranslationStatus> extract_status(PyObject* value) { return extract<TranslationStatus>(value, {}); }
PyResult<Tags> extract_tags(PyObject* tags) { return extract<Tags>(tags, {}); }
PyResult<TagMap> extract_tag_map(PyObject* value, std::string_view name) { return extract<TagMap>(value, name); }
PyResult<std::vector<SegmentPart>> extract_parts(PyObject* value) {
  return extract<std::vector<SegmentPart>>(value, {});
}
PyResult<Meta> extract_meta(PyObject* meta) { return extract<Meta>(meta, {}); }
PyResult<Plural> extract_plural(PyObject* plural) { return extract<Plural>(plural, {}); }
PyResult<Comment> extract_comment(PyObject* comment) { return extract<Comment>(comment, {}); }
PyResult<CommentList> extract_comments(PyObject* value) { return extract<CommentList>(value, {}); }
PyResult<AdjacentContext> extract_adjacent_context(PyObject* context) {
  return extract<AdjacentContext>(context, {});
}
PyResult<StringMap> extract_extensions(PyObject* value, std::string_view name) {
  return extract<StringMap>(value, name);
}

PyResult<DocumentExtensions> extract_document_extensions(PyObject* value) {
  if (!require_dict(value, "extensions").ok()) return raised();
  DocumentExtensions table(0, KeyedStringHash{random_sip_key()});
  PyStatus st = for_each_dict_item(value, [&](PyObject* key, PyObject* v) -> PyStatus {
    auto k = to_str(key);
    if (!k.ok()) return raised();
    auto s = to_str(v);
    if (!s.ok()) return raised();
    table.insert_or_assign(std::string(k.value()), std::string(s.value()));
    return {};
  });
  if (!st.ok()) return raised();
  return table;
}

}  // namespace quvex::py
