// The module's functions and classes, in the order of the module's table; `__all__` lists them in
// this order. An entry joins the list, at its place in that order, when its body is built.
#pragma once

#define QUVEX_PY_EXPORTS(X)                    \
  X(Function, detect_archive_path)           \
  X(Function, detect_archive_bytes)          \
  X(Class, Reader)                           \
  X(Function, convert_interchange)           \
  X(Function, export_base_interchange)       \
  X(Function, export_stream_interchange)     \
  X(Function, detect_text_path)              \
  X(Function, detect_text_bytes)             \
  X(Class, IdentityRegistry)                 \
  X(Function, structural_json_path)          \
  X(Class, JsonReader)                       \
  X(Function, json_object_roots)             \
  X(Class, QuvexReader)                      \
  X(Class, QuvexWriter)                      \
  X(Function, materialize_interchange)       \
  X(Function, materialize_interchange_bytes) \
  X(Function, detect_placeholders)           \
  X(Function, project_placeholders)          \
  X(Function, project_data_placeholders)     \
  X(Function, resolve_data_placeholders)     \
  X(Function, literalize_data_placeholders)  \
  X(Function, canonicalize_placeholders)     \
  X(Function, reform_placeholders)           \
  X(Class, PoReader)                         \
  X(Function, materialize_po)                \
  X(Function, export_base_po)                \
  X(Function, export_base_po_interchange)    \
  X(Function, xliff_plural)                  \
  X(Class, CsvReader)                        \
  X(Function, backend_version)
