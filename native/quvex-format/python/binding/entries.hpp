// The module's functions and classes, in the order the exec step adds them. An entry whose file is
// not built is a null weak symbol: the exec step skips it, so `__all__` is always this order
// restricted to what exists. Never edit module.cpp to add one; define the entry's symbol instead.
//
// Adding a function, in its own .cpp under src/python/ (it is linked automatically). The file must
// include entries.hpp: without that declaration a namespace-scope const has internal linkage and
// the entry silently stays invisible (test_module.py then misses it in `__all__`).
//   #include "python/binding/entries.hpp"
//   namespace quvex::py {
//   namespace {
//   constexpr Param kParams[] = {{"path"}, {"json_hint", "False"}};   // default = text shown
//   constexpr Signature kSig{"detect_text_path", kParams};
//   Ref body(const Args& a) {
//     auto path = a.str(0);                    // failures carry "while processing 'path'"
//     if (!path.ok()) return raised();
//     auto hint = a.flag(1, false);            // the fallback is used when omitted
//     if (!hint.ok()) return raised();
//     ... work with ReleasedGil / without_gil, then build the result with the GIL held ...
//     return new_str("quvex");                 // null Ref (return raised()) = exception set
//   }
//   }  // namespace
//   const FunctionEntry entry_detect_text_path = function<kSig, body>();
//   }  // namespace quvex::py
//
// Adding a class: keep all instance data in a native State (no PyObject* members), then
//   constexpr Signature kNew{"Reader", kNewParams};                   // constructor
//   std::unique_ptr<State> make(const Args& a);                       // null = exception set
//   constexpr Signature kRead{"read_batch", kReadParams, "Reader"};   // owner = class name
//   Ref read_batch(State& s, const Args& a);   Ref close(State& s);   Ref closed(State& s);
//   constexpr Signature kClose{"close", {}, "Reader"};
//   constexpr MethodDef kMethods[] = {method<State, kRead, read_batch>(),
//                                     noargs_method<State, kClose, close>()};
//   constexpr GetterDef kGetters[] = {getter_def<State, closed>("closed")};
//   const ClassEntry entry_Reader = class_entry<State, kNew, make>(kMethods, kGetters);
// Methods hold the object exclusively ("Already borrowed"), getters share it ("Already mutably
// borrowed"); binding errors come before the claim. C++ exceptions never escape: bad_alloc becomes
// MemoryError, anything else the broken-invariant exception.
#pragma once

#include "python/binding/api.hpp"

#define QUVEX_PY_ENTRY(kind, name) extern const kind entry_##name __attribute__((weak, visibility("hidden")))

namespace quvex::py {

QUVEX_PY_ENTRY(FunctionEntry, detect_archive_path);
QUVEX_PY_ENTRY(FunctionEntry, detect_archive_bytes);
QUVEX_PY_ENTRY(ClassEntry, Reader);
QUVEX_PY_ENTRY(FunctionEntry, convert_interchange);
QUVEX_PY_ENTRY(FunctionEntry, export_base_interchange);
QUVEX_PY_ENTRY(FunctionEntry, export_stream_interchange);
QUVEX_PY_ENTRY(FunctionEntry, detect_text_path);
QUVEX_PY_ENTRY(FunctionEntry, detect_text_bytes);
QUVEX_PY_ENTRY(ClassEntry, IdentityRegistry);
QUVEX_PY_ENTRY(FunctionEntry, structural_json_path);
QUVEX_PY_ENTRY(ClassEntry, JsonReader);
QUVEX_PY_ENTRY(FunctionEntry, json_object_roots);
QUVEX_PY_ENTRY(ClassEntry, QuvexReader);
QUVEX_PY_ENTRY(ClassEntry, QuvexWriter);
QUVEX_PY_ENTRY(FunctionEntry, materialize_interchange);
QUVEX_PY_ENTRY(FunctionEntry, materialize_interchange_bytes);
QUVEX_PY_ENTRY(FunctionEntry, detect_placeholders);
QUVEX_PY_ENTRY(FunctionEntry, project_placeholders);
QUVEX_PY_ENTRY(FunctionEntry, project_data_placeholders);
QUVEX_PY_ENTRY(FunctionEntry, resolve_data_placeholders);
QUVEX_PY_ENTRY(FunctionEntry, literalize_data_placeholders);
QUVEX_PY_ENTRY(FunctionEntry, canonicalize_placeholders);
QUVEX_PY_ENTRY(FunctionEntry, reform_placeholders);
QUVEX_PY_ENTRY(ClassEntry, PoReader);
QUVEX_PY_ENTRY(FunctionEntry, materialize_po);
QUVEX_PY_ENTRY(FunctionEntry, export_base_po);
QUVEX_PY_ENTRY(FunctionEntry, export_base_po_interchange);
QUVEX_PY_ENTRY(FunctionEntry, xliff_plural);
QUVEX_PY_ENTRY(ClassEntry, CsvReader);
QUVEX_PY_ENTRY(FunctionEntry, backend_version);

}  // namespace quvex::py
