/*
 * Gives Python a function without parameters that returns QUVEX_VERSION as a new str.
 */
#include "python/binding/entries.hpp"

namespace quvex::py {

namespace {

constexpr Signature kSig{"backend_version", {}};

Ref backend_version() { return new_str(QUVEX_VERSION); }

}  // namespace

const FunctionEntry entry_backend_version = noargs_function<kSig, backend_version>();

}  // namespace quvex::py
