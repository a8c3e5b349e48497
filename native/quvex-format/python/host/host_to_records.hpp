// Native unit records from host data objects: the mirror of records_to_host. Objects are read by
// attribute name only (no class test), in the record's field order; the first exception ends the
// read and is left set, unchanged, for the caller to raise; nothing partial is returned and no
// host reference is kept. The GIL must be held throughout.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/siphash.hpp"
#include "model/records.hpp"
#include "python/binding/api.hpp"

namespace quvex::py {

PyResult<Data> extract_unit(PyObject* data);
// As extract_unit, into a record the caller holds (a fresh one, or one read before: its buffers
// are reused); after a failure `out` holds a partial read and is not to be used.
PyStatus read_unit(PyObject* data, Data& out);
// One entry of a `targets` dict: the key becomes the locale, unchanged.
PyResult<TargetData> extract_target_entry(PyObject* key, PyObject* value);
// A str holding one of the seven words; ValueError 'invalid translation status: "..."' otherwise.
PyResult<TranslationStatus> extract_status(PyObject* value);

PyResult<Tags> extract_tags(PyObject* tags);
// `name` appears in the "{name} must be a dict" error.
PyResult<TagMap> extract_tag_map(PyObject* value, std::string_view name);
PyResult<std::vector<SegmentPart>> extract_parts(PyObject* value);

PyResult<Meta> extract_meta(PyObject* meta);
PyResult<Plural> extract_plural(PyObject* plural);
PyResult<Comment> extract_comment(PyObject* comment);
PyResult<CommentList> extract_comments(PyObject* value);
PyResult<AdjacentContext> extract_adjacent_context(PyObject* context);
// A dict of str to str, walked in its own insertion order; `name` is "extensions" or "attributes".
PyResult<StringMap> extract_extensions(PyObject* value, std::string_view name);

// The document extensions of the exports: looked up by key only; a later equal key replaces.
using DocumentExtensions = std::unordered_map<std::string, std::string, KeyedStringHash, std::equal_to<>>;
PyResult<DocumentExtensions> extract_document_extensions(PyObject* value);

// The records a comment list may reserve from the iterator's length hint ahead of its items.
inline constexpr std::size_t kLengthHintBound = 1024;

}  // namespace quvex::py
