// IdentityRegistry: unit ids unique within one object, handed out by the readers' claiming rules.
// Everything runs with the GIL held, the registry's temporary files included.
#include <memory>
#include <string>

#include "ids/claim.hpp"
#include "python/binding/entries.hpp"

namespace quvex::py {
namespace {

struct RegistryState {
  UnitIdRegistry registry;
  std::uint64_t tmx_counter = 0;
};

Ref claimed(IoResult<std::string> id) {
  if (!id.ok()) return raise_io_error(id.error());
  return new_str(*id);
}

constexpr Signature kNew{"IdentityRegistry", {}};

std::unique_ptr<RegistryState> make(const Args&) { return std::make_unique<RegistryState>(); }

constexpr Param kResolveParams[] = {{"preferred"}};
constexpr Signature kResolve{"resolve", kResolveParams, "IdentityRegistry"};

Ref resolve(RegistryState& s, const Args& a) {
  auto preferred = a.str(0);
  if (!preferred.ok()) return raised();
  return claimed(claim_unit_id(s.registry, *preferred));
}

constexpr Param kResolvePathParams[] = {{"path"}};
constexpr Signature kResolvePath{"resolve_path", kResolvePathParams, "IdentityRegistry"};

Ref resolve_path(RegistryState& s, const Args& a) {
  auto items = a.str_sequence(0);
  if (!items.ok()) return raised();
  std::size_t size = 0;
  for (const std::string& item : *items) size += item.size() + 1;
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i < items->size(); ++i) {
    if (i != 0) joined += '.';
    joined += (*items)[i];
  }
  return claimed(claim_unit_id(s.registry, joined));
}

constexpr Param kTmxParams[] = {{"raw"}};
constexpr Signature kTmx{"tmx", kTmxParams, "IdentityRegistry"};

Ref tmx(RegistryState& s, const Args& a) {
  auto raw = a.str(0);
  if (!raw.ok()) return raised();
  return claimed(claim_tmx_unit_id(s.registry, s.tmx_counter, *raw));
}

constexpr Param kXliffParams[] = {{"raw"}, {"parent"}, {"resource"}, {"v2"}};
constexpr Signature kXliff{"xliff", kXliffParams, "IdentityRegistry"};

Ref xliff(RegistryState& s, const Args& a) {
  auto raw = a.str(0);
  if (!raw.ok()) return raised();
  auto parent = a.str(1);
  if (!parent.ok()) return raised();
  auto resource = a.u64(2, 0);
  if (!resource.ok()) return raised();
  auto v2 = a.flag(3, false);
  if (!v2.ok()) return raised();
  const std::string key = xliff_unit_key(*raw, *parent, *resource, *v2);
  return claimed(claim_xliff_unit_id(s.registry, key, *resource));
}

constexpr Param kTabularParams[] = {{"row"}, {"index"}, {"id_column"}, {"format_label"}};
constexpr Signature kTabular{"resolve_tabular", kTabularParams, "IdentityRegistry"};

// A list, a tuple, or anything registered as a collections.abc.Sequence.
PyStatus check_row(PyObject* row) {
  if (PyList_Check(row) || PyTuple_Check(row)) return {};
  Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
  if (!abc) return raised();
  Ref sequence = Ref::steal(PyObject_GetAttrString(abc.get(), "Sequence"));
  if (!sequence) return raised();
  const int is = PyObject_IsInstance(row, sequence.get());
  if (is < 0) return raised();
  if (is == 0) return raise_not_instance(row, "Sequence");
  return {};
}

Ref resolve_tabular(RegistryState& s, const Args& a) {
  PyObject* row = a.get(0);
  if (!check_row(row).ok()) return a.note(0);
  auto index = a.u64(1, 0);
  if (!index.ok()) return raised();
  auto id_column = a.i64(2, 0);
  if (!id_column.ok()) return raised();
  auto label = a.str(3);
  if (!label.ok()) return raised();

  // The row's own length and item access may run host code; their exceptions pass unchanged.
  Ref cell;
  std::string_view text;
  if (*id_column >= 0) {
    const Py_ssize_t length = PySequence_Size(row);
    if (length < 0) return raised();
    if (*id_column < length) {
      cell = Ref::steal(PySequence_GetItem(row, static_cast<Py_ssize_t>(*id_column)));
      if (!cell) return raised();
      auto cell_text = to_str(cell.get());
      if (!cell_text.ok()) return raised();
      text = *cell_text;
    }
  }
  return claimed(claim_tabular_unit_id(s.registry, text, *label, *index));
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
