// Argument binding with Python's own rules and wording.
#include <algorithm>
#include <cstring>

#include "python/binding/api.hpp"

namespace quvex::py {

namespace {

// Keyword suggestions as the interpreter makes them ("Did you mean 'x'?"): a weighted edit
// distance where a case change costs half a move.
constexpr std::size_t kMoveCost = 2;
constexpr std::size_t kCaseCost = 1;
// Bounds the row buffer of edit_distance; names are measured after their common ends are cut off,
// so longer ones can still be compared.
constexpr std::size_t kMaxSuggestionSize = 40;

// Upper and lower case of an ASCII letter share their low five bits, so a difference there rules
// out a case pair at once. 'a' and 'A' (both 1) go on to cost 1; 'a' and '!' also share 1 but
// differ after lowering, and cost 2.
std::size_t substitution_cost(char a, char b) {
  if ((a & 31) != (b & 31)) return kMoveCost;
  if (a == b) return 0;
  if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + ('a' - 'A'));
  if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + ('a' - 'A'));
  return a == b ? kCaseCost : kMoveCost;
}

// Keeps one row of the usual distance table, and gives max_cost + 1 once the limit is known to be
// passed. "nmae" against "name" is trimmed to "ma" and "am", and two substitutions make 4.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t max_cost) {
  while (!a.empty() && !b.empty() && a.front() == b.front()) {
    a.remove_prefix(1);
    b.remove_prefix(1);
  }
  while (!a.empty() && !b.empty() && a.back() == b.back()) {
    a.remove_suffix(1);
    b.remove_suffix(1);
  }
  // What is left of the other text is pure insertion: "lvel" against "level" leaves one 'e', cost
  // 2. This result may exceed max_cost, so the caller still has to compare.
  if (a.empty() || b.empty()) return (a.size() + b.size()) * kMoveCost;
  if (a.size() > kMaxSuggestionSize || b.size() > kMaxSuggestionSize) return max_cost + 1;
  // The shorter text spans the row, and the subtraction below cannot wrap.
  if (b.size() < a.size()) std::swap(a, b);
  if ((b.size() - a.size()) * kMoveCost > max_cost) return max_cost + 1;
  std::size_t row[kMaxSuggestionSize];
  std::size_t tmp = kMoveCost;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Cell i starts as the cost of deleting the first i + 1 characters of a.
    row[i] = tmp;
    tmp += kMoveCost;
  }
  std::size_t result = 0;
  for (std::size_t bi = 0; bi < b.size(); ++bi) {
    std::size_t distance = result = bi * kMoveCost;
    std::size_t minimum = SIZE_MAX;
    for (std::size_t ai = 0; ai < a.size(); ++ai) {
      std::size_t substitute = distance + substitution_cost(b[bi], a[ai]);
      // The old cell is saved before it is overwritten: it is the cell above for this step and the
      // diagonal one for the next.
      distance = row[ai];
      std::size_t insert_delete = std::min(result, distance) + kMoveCost;
      result = std::min(insert_delete, substitute);
      row[ai] = result;
      minimum = std::min(minimum, result);
    }
    // Later rows build on this one and costs never fall, so a row wholly above the limit settles
    // the answer.
    if (minimum > max_cost) return max_cost + 1;
  }
  return result;
}

// Returns the closest name, or null when none is near enough. The pointer is the candidate's own,
// not a copy.
const char* suggest_keyword(const Signature& sig, std::string_view given) {
  const char* best = nullptr;
  std::size_t best_distance = SIZE_MAX;
  auto consider = [&](const char* candidate) {
    std::string_view c(candidate);
    if (c == given) return;
    // The limit grows with both lengths: two names of four characters allow (4 + 4 + 3) * 2 / 6 =
    // 3, so "Name" (1) suggests "name" but "nmae" (4) does not.
    std::size_t max_distance = (given.size() + c.size() + 3) * kMoveCost / 6;
    // A later candidate must be strictly closer, so the first of equals wins. Equal names were
    // skipped above, hence best_distance is at least 1 and the subtraction cannot wrap.
    if (best_distance != SIZE_MAX) max_distance = std::min(max_distance, best_distance - 1);
    std::size_t d = edit_distance(given, c, max_distance);
    if (d > max_distance) return;
    if (!best || d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  };
  if (sig.owner) consider("self");
  for (const Param& p : sig.params) consider(p.name);
  return best;
}

Err<Raised> unexpected_keyword(const Signature& sig, PyObject* keyword) {
  std::string name = sig.display_name();
  Py_ssize_t len = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(keyword, &len);
  const char* suggestion = nullptr;
  if (utf8) {
    suggestion = suggest_keyword(sig, std::string_view(utf8, static_cast<std::size_t>(len)));
  } else {
    // A keyword with lone surrogates has no UTF-8 form; that error is dropped so that the
    // TypeError below is raised, without a suggestion.
    PyErr_Clear();
  }
  if (suggestion) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'. Did you mean '%s'?", name.c_str(),
                 keyword, suggestion);
  } else {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", name.c_str(), keyword);
  }
  return raised();
}

// Counts self on both sides when there is an owner: a method with one required and one optional
// parameter, given 3, reads "takes from 2 to 3 positional arguments but 4 were given".
Err<Raised> too_many_positional(const Signature& sig, std::size_t given) {
  const std::size_t self = sig.owner ? 1 : 0;
  std::size_t count = sig.params.size() + self;
  std::size_t required = self;
  for (const Param& p : sig.params)
    if (p.required()) ++required;
  given += self;
  std::string text = sig.display_name() + "() takes ";
  bool plural;
  if (required != count) {
    text += "from " + std::to_string(required) + " to " + std::to_string(count);
    plural = true;
  } else {
    text += std::to_string(count);
    plural = count != 1;
  }
  text += plural ? " positional arguments but " : " positional argument but ";
  text += std::to_string(given);
  text += given == 1 ? " was given" : " were given";
  return raise_type_error(text);
}

// Expects at least one gap. The names are joined as 'a', as 'a' and 'b', or as 'a', 'b', and 'c'.
Err<Raised> missing_arguments(const Signature& sig, const std::array<PyObject*, kMaxParams>& values) {
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < sig.params.size(); ++i)
    if (!values[i] && sig.params[i].required()) missing.push_back(sig.params[i].name);
  std::string text = sig.display_name() + "() missing " + std::to_string(missing.size()) + " required positional argument";
  if (missing.size() != 1) text += 's';
  text += ": ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) {
      if (missing.size() > 2) text += ',';
      text += ' ';
      if (i + 1 == missing.size()) text += "and ";
    }
    text += '\'';
    text += missing[i];
    text += '\'';
  }
  return raise_type_error(text);
}

// Whether `keyword` spells `name`. Keywords are nearly always ASCII, and then compared as bytes
// in place: the generic comparison costs several times more, once per parameter tried.
class KeywordText {
 public:
  explicit KeywordText(PyObject* keyword) : keyword_(keyword) {
    // These macros need a str, which place_keyword checks first. For other strs ascii_ stays null
    // and selects the generic comparison.
    if (PyUnicode_IS_COMPACT_ASCII(keyword)) {
      ascii_ = static_cast<const char*>(PyUnicode_DATA(keyword));
      size_ = static_cast<std::size_t>(PyUnicode_GET_LENGTH(keyword));
    }
  }
  bool operator==(const char* name) const {
    if (!ascii_) return PyUnicode_EqualToUTF8(keyword_, name);
    // Stopping at the name's terminator keeps the loop inside it, even when the keyword is longer
    // or contains a NUL.
    for (std::size_t i = 0; i < size_; ++i)
      if (name[i] == '\0' || name[i] != ascii_[i]) return false;
    // The name must end here too, or "lev" would match "level".
    return name[size_] == '\0';
  }

 private:
  PyObject* keyword_;
  const char* ascii_ = nullptr;
  std::size_t size_ = 0;
};

// Places one keyword argument; the interpreter's checks, in its order.
PyStatus place_keyword(const Signature& sig, PyObject* keyword, PyObject* value, std::array<PyObject*, kMaxParams>& values) {
  if (!PyUnicode_Check(keyword)) return raise_type_error("keywords must be strings");
  const KeywordText text(keyword);
  // self is bound outside sig.params, so naming it as a keyword is a second value for it.
  if (sig.owner && text == "self") {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument 'self'", sig.display_name().c_str());
    return raised();
  }
  for (std::size_t i = 0; i < sig.params.size(); ++i) {
    if (text == sig.params[i].name) {
      // The slot was filled by position or by an earlier keyword.
      if (values[i]) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.display_name().c_str(),
                     sig.params[i].name);
        return raised();
      }
      values[i] = value;
      return {};
    }
  }
  return unexpected_keyword(sig, keyword);
}

// Runs after the keywords are placed, so a bad keyword is reported ahead of a surplus of
// positional arguments. nargs is the full count given, not the clipped one.
PyStatus finish(const Signature& sig, std::size_t nargs, std::array<PyObject*, kMaxParams>& values) {
  if (nargs > sig.params.size()) return too_many_positional(sig, nargs);
  for (std::size_t i = 0; i < sig.params.size(); ++i)
    if (!values[i] && sig.params[i].required()) return missing_arguments(sig, values);
  return {};
}

}  // namespace

std::string Param::default_text() const {
  switch (fallback.kind) {
    case Default::Kind::Required: return {};
    case Default::Kind::None: return "None";
    case Default::Kind::Hidden: return "...";
    case Default::Kind::Bool: return fallback.flag ? "True" : "False";
    case Default::Kind::Int: return std::to_string(fallback.number);
    case Default::Kind::Str: break;
  }
  std::string s = "\"";
  s += fallback.text;
  s += '"';
  return s;
}

std::string Signature::display_name() const {
  if (!owner) return name;
  std::string s(owner);
  s += '.';
  s += name;
  return s;
}

// A method with a required a and an integer b defaulting to 3 gives "name($self, a, b=3)"; the $
// marks the bound parameter for Python's signature parser.
std::string Signature::text_signature() const {
  std::string s(name);
  s += '(';
  bool first = true;
  if (owner) {
    s += "$self";
    first = false;
  }
  for (const Param& p : params) {
    if (!first) s += ", ";
    first = false;
    s += p.name;
    if (!p.required()) {
      s += '=';
      s += p.default_text();
    }
  }
  s += ')';
  return s;
}

PyStatus bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, BoundArgs& out) {
  if (sig.params.size() > kMaxParams) return raise_broken_invariant("signature has too many parameters");
  // Null marks a parameter as not given, which the duplicate and missing checks rely on.
  out.values.fill(nullptr);
  const std::size_t nargs = static_cast<std::size_t>(PyVectorcall_NARGS(nargsf));
  // Only as many as there are parameters are stored, which keeps the writes inside the array;
  // finish reports the surplus.
  const std::size_t n = std::min(nargs, sig.params.size());
  for (std::size_t i = 0; i < n; ++i) out.values[i] = args[i];
  if (kwnames) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      // Keyword values follow the positional ones in args: for f(1, 2, c=3), nargs is 2 and the
      // value of c is args[2]. The stored pointers are borrowed from the caller.
      PyStatus st = place_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + static_cast<std::size_t>(k)], out.values);
      if (!st.ok()) return raised();
    }
  }
  return finish(sig, nargs, out.values);
}

PyStatus bind_tuple(const Signature& sig, PyObject* args, PyObject* kwargs, BoundArgs& out) {
  if (sig.params.size() > kMaxParams) return raise_broken_invariant("signature has too many parameters");
  out.values.fill(nullptr);
  const std::size_t nargs = args ? static_cast<std::size_t>(PyTuple_GET_SIZE(args)) : 0;
  const std::size_t n = std::min(nargs, sig.params.size());
  for (std::size_t i = 0; i < n; ++i) out.values[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // The dict must not change during this walk; place_keyword only stores borrowed pointers from
    // it.
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      PyStatus st = place_keyword(sig, key, value, out.values);
      if (!st.ok()) return raised();
    }
  }
  return finish(sig, nargs, out.values);
}

// ---------------------------------------------------------------------------------------------
// Conversions of bound arguments

Err<Raised> note_param(const Param& param) {
  std::string text = "while processing '";
  text += param.name;
  text += '\'';
  add_note(text);
  return raised();
}

Err<Raised> Arg::note() const { return note_param(*param); }

namespace {

template <class T>
PyStatus store(PyResult<T> r, T& out) {
  // On failure out keeps its former value and the Python error stays set.
  if (!r.ok()) return raised();
  out = std::move(r).value();
  return {};
}

// None or a value: the reading of T.
template <class T>
PyStatus store_optional(PyObject* value, std::optional<T>& out) {
  // Only None empties the optional. A null value goes on to the conversion of T, which reports it
  // as a broken invariant.
  if (value == Py_None) {
    out.reset();
    return {};
  }
  T v{};
  if (!from_python(value, v).ok()) return raised();
  out = std::move(v);
  return {};
}

}  // namespace

// The view points into the str's own storage, so it holds only while that object lives.
PyStatus from_python(PyObject* value, std::string_view& out) { return store(to_str(value), out); }
PyStatus from_python(PyObject* value, std::optional<std::string_view>& out) {
  return store(to_optional_str(value), out);
}
PyStatus from_python(PyObject* value, bool& out) { return store(to_bool(value), out); }
// Integers are read through __index__, so a float is refused, and a value out of range raises
// instead of wrapping.
PyStatus from_python(PyObject* value, std::int64_t& out) { return store(to_i64(value), out); }
PyStatus from_python(PyObject* value, std::uint64_t& out) { return store(to_u64(value), out); }
PyStatus from_python(PyObject* value, std::optional<std::int64_t>& out) { return store_optional(value, out); }
PyStatus from_python(PyObject* value, std::optional<std::uint64_t>& out) { return store_optional(value, out); }
PyStatus from_python(PyObject* value, std::vector<std::string>& out) { return store(to_str_sequence(value), out); }
PyStatus from_python(PyObject* value, std::optional<std::vector<std::string>>& out) {
  return store_optional(value, out);
}
// A bytes object is viewed in place and must outlive the result; a bytearray, whose content can
// change, is copied.
PyStatus from_python(PyObject* value, BytesData& out) { return store(to_bytes_or_bytearray(value), out); }

}  // namespace quvex::py
