// The module's functions and classes, in the order of the module's table; `__all__` lists them in
// this order. An entry joins the list, at its place in that order, when its body is built.
#pragma once

#define QUVEX_PY_EXPORTS(X)                \
  X(Class, IdentityRegistry)               \
  X(Class, QuvexReader)                    \
  X(Function, detect_placeholders)         \
  X(Function, project_placeholders)        \
  X(Function, project_data_placeholders)   \
  X(Function, resolve_data_placeholders)   \
  X(Function, literalize_data_placeholders) \
  X(Function, canonicalize_placeholders)   \
  X(Function, reform_placeholders)         \
  X(Function, backend_version)
