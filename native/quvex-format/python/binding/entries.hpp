// Declarations of the module's entries, one per line of exports.hpp; a listed entry that no file
// defines is a link error.
//
// Adding a function, in its own .cpp under python/ (it is linked automatically), then its line in
// exports.hpp. The file must include entries.hpp, so that the entry has external linkage.
//   #include "python/binding/entries.hpp"
//   namespace quvex::py {
//   namespace {
//   struct TextPathArgs {
//     std::string_view path;
//     bool json_hint;
//   };
//   constexpr Param kParams[] = {arg<&TextPathArgs::path>("path"),
//                                arg<&TextPathArgs::json_hint>("json_hint", false)};  // shown "False"
//   constexpr Signature kSig{"detect_text_path", kParams};
//   Ref body(const TextPathArgs& a) {          // converted, in table order, before the call
//     ... work with ReleasedGil / without_gil, then build the result with the GIL held ...
//     return new_str("quvex");                 // null Ref (return raised()) = exception set
//   }
//   }  // namespace
//   const FunctionEntry entry_detect_text_path = function<kSig, body>();
//   }  // namespace quvex::py
// A conversion failure carries the note "while processing 'path'". The member's type picks the
// conversion (str, str or None, bool, ints, sequences of str, bytes or bytearray as BytesData);
// arg_with<convert, ...> names another, checked_arg<check, ...> adds a range check; an Arg member
// takes the value as it came, for the body to read (Arg::note adds the parameter's note).
//
// Adding a class: keep all instance data in a native State (no PyObject* members), then
//   constexpr Signature kNew{"Reader", kNewParams};                   // constructor
//   std::unique_ptr<State> make(const NewArgs& a);                    // null = exception set
//   constexpr Signature kRead{"read_batch", kReadParams, "Reader"};   // owner = class name
//   Ref read_batch(State& s, const ReadArgs& a);   Ref close(State& s);   Ref closed(State& s);
//   constexpr Signature kClose{"close", {}, "Reader"};
//   constexpr MethodDef kMethods[] = {method<State, kRead, read_batch>(),
//                                     noargs_method<State, kClose, close>()};
//   constexpr GetterDef kGetters[] = {getter_def<State, closed>("closed")};
//   const ClassEntry entry_Reader = class_entry<State, kNew, make>(kMethods, kGetters);
// A constructor without parameters takes `const NoArgs&`. Methods hold the object exclusively
// ("Already borrowed"), getters share it ("Already mutably borrowed"); binding errors come before
// the claim, conversions after it. C++ exceptions never escape: bad_alloc becomes MemoryError,
// anything else the broken-invariant exception.
#pragma once

#include "python/binding/api.hpp"
#include "python/binding/exports.hpp"

namespace quvex::py {

#define QUVEX_PY_DECLARE_ENTRY(kind, name) extern const kind##Entry entry_##name;
QUVEX_PY_EXPORTS(QUVEX_PY_DECLARE_ENTRY)
#undef QUVEX_PY_DECLARE_ENTRY

}  // namespace quvex::py
