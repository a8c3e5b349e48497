// IdentityRegistry: unit ids unique within one object, handed out by the readers' claiming rules.
// Everything runs with the GIL held, the registry's temporary files included.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ids/claim.hpp"
#include "python/binding/entries.hpp"

namespace quvex::py {
namespace {

// Gives each host object its own registry of claimed unit ids. Its methods differ in how they form
// the candidate: taken as given, joined from a path, keyed from XLIFF attributes or read from a
// table row. Each passes it to a claiming function in `ids`, and `claimed` turns the outcome into
// a str or a raised exception. The state lasts across calls, so the order of calls on one object
// can affect the ids it returns.
struct RegistryState {
  ids::UnitIdRegistry registry;
  // Kept beside the registry so that it lasts as long as the ids already claimed; `tmx` alone
  // passes it on.
  std::uint64_t tmx_counter = 0;
};

Ref claimed(IoResult<std::string> id) {
  if (!id.ok()) return raise_io_error(id.error());
  return new_str(*id);
}

constexpr Signature kNew{"IdentityRegistry", {}};

std::unique_ptr<RegistryState> make(const NoArgs&) { return std::make_unique<RegistryState>(); }

struct ResolveArgs {
  std::string_view preferred;
};
constexpr Param kResolveParams[] = {arg<&ResolveArgs::preferred>("preferred")};
constexpr Signature kResolve{"resolve", kResolveParams, "IdentityRegistry"};

Ref resolve(RegistryState& s, const ResolveArgs& a) { return claimed(ids::claim_unit_id(s.registry, a.preferred)); }

struct ResolvePathArgs {
  std::vector<std::string> path;
};
constexpr Param kResolvePathParams[] = {arg<&ResolvePathArgs::path>("path")};
constexpr Signature kResolvePath{"resolve_path", kResolvePathParams, "IdentityRegistry"};

Ref resolve_path(RegistryState& s, const ResolvePathArgs& a) {
  const std::vector<std::string>& items = a.path;
  std::size_t size = 0;
  // Counts a separator for each item, one more than the join writes, so appending never
  // reallocates: {"a", "bc"} reserves 5 bytes for the 4 of "a.bc".
  for (const std::string& item : items) size += item.size() + 1;
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Empty items keep their place, so {"a", "", "b"} gives "a..b". Dots inside items are not
    // escaped: {"a.b"} and {"a", "b"} give the same candidate, and an empty path gives an empty
    // one.
    if (i != 0) joined += '.';
    joined += items[i];
  }
  return claimed(ids::claim_unit_id(s.registry, joined));
}

struct TmxArgs {
  std::string_view raw;
};
constexpr Param kTmxParams[] = {arg<&TmxArgs::raw>("raw")};
constexpr Signature kTmx{"tmx", kTmxParams, "IdentityRegistry"};

Ref tmx(RegistryState& s, const TmxArgs& a) {
  return claimed(ids::claim_tmx_unit_id(s.registry, s.tmx_counter, a.raw));
}

struct XliffArgs {
  std::string_view raw, parent;
  std::uint64_t resource;
  bool v2;
};
constexpr Param kXliffParams[] = {arg<&XliffArgs::raw>("raw"), arg<&XliffArgs::parent>("parent"),
                                  arg<&XliffArgs::resource>("resource"), arg<&XliffArgs::v2>("v2")};
constexpr Signature kXliff{"xliff", kXliffParams, "IdentityRegistry"};

Ref xliff(RegistryState& s, const XliffArgs& a) {
  // The key draws on all four arguments, yet the claim below takes `resource` again on its own.
  const std::string key = ids::xliff_unit_key(a.raw, a.parent, a.resource, a.v2);
  return claimed(ids::claim_xliff_unit_id(s.registry, key, a.resource));
}

// A list, a tuple, or anything registered as a collections.abc.Sequence.
PyStatus check_row(PyObject* row) {
  // The two common types pass without the import and the instance check, which can run host code.
  if (PyList_Check(row) || PyTuple_Check(row)) return {};
  Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
  if (!abc) return raised();
  Ref sequence = Ref::steal(PyObject_GetAttrString(abc.get(), "Sequence"));
  if (!sequence) return raised();
  const int is = PyObject_IsInstance(row, sequence.get());
  // A negative answer means the check itself raised, so that exception must go out rather than the
  // type error for a plain no.
  if (is < 0) return raised();
  if (is == 0) return raise_not_instance(row, "Sequence");
  return {};
}

struct TabularArgs {
  PyObject* row;
  std::uint64_t index;
  std::int64_t id_column;
  std::string_view format_label;
};
constexpr Param kTabularParams[] = {arg_with<check_row, &TabularArgs::row>("row"), arg<&TabularArgs::index>("index"),
                                    arg<&TabularArgs::id_column>("id_column"),
                                    arg<&TabularArgs::format_label>("format_label")};
constexpr Signature kTabular{"resolve_tabular", kTabularParams, "IdentityRegistry"};

Ref resolve_tabular(RegistryState& s, const TabularArgs& a) {
  PyObject* row = a.row;
  const std::int64_t id_column = a.id_column;

  // The row's own length and item access may run host code; their exceptions pass unchanged.
  Ref cell;
  // A view into the str held by `cell`, which is declared outside the blocks below so that it
  // lives until the claim has read the text.
  std::string_view text;
  // The sequence protocol counts negative indexes from the end, so -1 would read the last cell
  // without this test. A negative column, or one past the end (3 in a row of 3 cells), leaves
  // `text` empty, and the claim still gets the label and index.
  if (id_column >= 0) {
    const Py_ssize_t length = PySequence_Size(row);
    if (length < 0) return raised();
    if (id_column < length) {
      cell = Ref::steal(PySequence_GetItem(row, static_cast<Py_ssize_t>(id_column)));
      if (!cell) return raised();
      auto cell_text = to_str(cell.get());
      if (!cell_text.ok()) return raised();
      text = *cell_text;
    }
  }
  return claimed(ids::claim_tabular_unit_id(s.registry, text, a.format_label, a.index));
}

constexpr MethodDef kMethods[] = {
    method<RegistryState, kResolve, resolve>(),
    method<RegistryState, kResolvePath, resolve_path>(),
    method<RegistryState, kTmx, tmx>(),
    method<RegistryState, kXliff, xliff>(),
    method<RegistryState, kTabular, resolve_tabular>(),
};

}  // namespace

const ClassEntry entry_IdentityRegistry = class_entry<RegistryState, kNew, make>(kMethods, {});

}  // namespace quvex::py
