// The module's functions and classes, in the order of the module's table; `__all__` lists them in
// this order. An entry joins the list, at its place in that order, when its body is built.
#pragma once

#define QUVEX_PY_EXPORTS(X)                \
  X(Class, Reader)                         \
  X(Class, IdentityRegistry)               \
  X(Class, QuvexReader)                    \
  X(Function, detect_placeholders)         \
  X(Function, canonicalize_placeholders)   \
  X(Function, reform_placeholders)         \
  X(Class, CsvReader)                      \
  X(Function, backend_version)
