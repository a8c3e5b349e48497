// The JSON resource reader under hostile documents. The input is used twice:
// 1. as a document as it is: no crash, every member text is valid UTF-8, offsets stay inside the
//    input, and discovery answers the same members as a plain read;
// 2. as the strings of an object of strings, written out by a small encoder of its own (escapes,
//    white space and nesting chosen by the input): the reader must give back exactly those
//    names and texts, in order.
// And for a document read whole, the units' ids (the id log forced into its file early) are those
// of the general claim rule applied to each member's joined names.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "ids/claim.hpp"
#include "json/json_reader.hpp"
#include "json/resource_file.hpp"

namespace {

using quvex::json::JsonMember;
using quvex::json::JsonResourceFile;

const std::string& doc_path() {
  static const std::string path = [] {
    char name[] = "/tmp/quvex_fuzz_json_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(name);
  }();
  return path;
}

void write_doc(const std::string& text) {
  FILE* f = std::fopen(doc_path().c_str(), "wb");
  if (!f) std::abort();
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
  std::fclose(f);
}

struct Read {
  bool ok = false;
  std::vector<std::pair<std::string, std::string>> members;  // path joined with '\x1f', text
  std::vector<std::string> roots;
  std::vector<std::string> ids;  // by the claim rule
};

Read read_doc(bool discovery) {
  Read out;
  auto doc = JsonResourceFile::open(doc_path());
  if (!doc) return out;
  doc->set_discovery(discovery);
  JsonMember m;
  quvex::ids::UnitIdRegistry registry;
  for (;;) {
    auto more = doc->next_string_member(m);
    if (!more) return out;
    if (!*more) break;
    if (!quvex::utf8::is_valid(m.text) || !quvex::utf8::is_valid(m.name)) std::abort();
    std::string path;
    std::string id;
    for (const auto& p : m.parents) {
      path += p + '\x1f';
      id += p + '.';
    }
    out.members.emplace_back(path + m.name, m.text);
    auto claimed = quvex::ids::claim_unit_id(registry, id + m.name);
    if (!claimed) std::abort();
    out.ids.push_back(std::move(*claimed));
  }
  out.roots = std::move(doc->object_roots());
  out.ok = true;
  return out;
}

struct Input {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

// A JSON string for `s` (valid UTF-8), each character written plainly or escaped as chosen.
void encode(std::string& out, const std::string& s, Input& style) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto hex4 = [&](unsigned v) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 15];
  };
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto d = quvex::utf8::decode(s, i);
    const char32_t c = d.scalar;
    const bool escape = c < 0x20 || c == '"' || c == '\\' || (style.byte() & 3) == 0;
    if (!escape) {
      out.append(s, i, d.length);
    } else if (c >= 0x10000) {
      const unsigned v = static_cast<unsigned>(c) - 0x10000;
      hex4(0xD800 + (v >> 10));
      hex4(0xDC00 + (v & 0x3FF));
    } else if (c == '"' || c == '\\' || c == '/') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n' && (style.byte() & 1)) {
      out += "\\n";
    } else {
      hex4(static_cast<unsigned>(c));
    }
    i += d.length;
  }
  out += '"';
}

void space(std::string& out, Input& style) {
  static constexpr char kSpace[] = {' ', '\t', '\n', '\r'};
  const std::uint8_t b = style.byte();
  for (int k = 0; k < (b >> 6); ++k) out += kSpace[(b >> (2 * k)) & 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // 1. The input as a document.
  write_doc(std::string(reinterpret_cast<const char*>(data), size));
  const Read plain = read_doc(false);
  const Read discovered = read_doc(true);
  if (plain.members != discovered.members) std::abort();
  if (plain.ok && discovered.ok) {
    for (const auto& r : discovered.roots)
      if (r.size() > 32) std::abort();
  }
  if (plain.ok) {
    quvex::json::JsonReaderOptions options;
    options.unit_id_limits = {2, 16};
    auto reader = quvex::json::JsonUnitReader::open(doc_path(), options);
    if (!reader) std::abort();
    std::vector<std::string> ids;
    std::vector<quvex::UnitEntry> units;
    for (;;) {
      auto batch = reader->read_batch(3);
      if (batch.empty()) break;
      for (auto& u : batch) {
        ids.push_back(u.unit_id);
        units.push_back(std::move(u));
      }
    }
    if (reader->has_stored_error() || ids != plain.ids) std::abort();
    // The same units through records written over batch after batch.
    auto again = quvex::json::JsonUnitReader::open(doc_path(), options);
    if (!again) std::abort();
    std::vector<quvex::UnitEntry> batch;
    std::size_t at = 0;
    for (;;) {
      again->read_batch_into(batch, 3);
      if (batch.empty()) break;
      for (const auto& u : batch)
        if (at >= units.size() || !(u == units[at++])) std::abort();
      quvex::json::JsonUnitReader::trim_kept_batch(batch);
    }
    if (at != units.size() || again->has_stored_error()) std::abort();
  }

  // 2. The input as strings: runs separated by 0xFF bytes, kept when they are valid UTF-8 and
  //    the name is new; about one name in four opens an object holding the text as its one member name.
  std::vector<std::string> pieces(1);
  std::size_t split = size / 2;
  for (std::size_t i = 0; i < split; ++i) {
    if (data[i] == 0xFF) pieces.emplace_back();
    else pieces.back() += static_cast<char>(data[i]);
  }
  Input style{data + split, size - split};
  std::string doc = "{";
  std::vector<std::pair<std::string, std::string>> expected;
  std::vector<std::string> seen;
  bool first = true;
  for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
    const std::string& name = pieces[i];
    const std::string& text = pieces[i + 1];
    if (!quvex::utf8::is_valid(name) || !quvex::utf8::is_valid(text)) continue;
    bool repeated = false;
    for (const auto& s : seen) repeated = repeated || s == name;
    if (repeated) continue;
    seen.push_back(name);
    if (!first) doc += ',';
    first = false;
    space(doc, style);
    encode(doc, name, style);
    space(doc, style);
    doc += ':';
    space(doc, style);
    if ((style.byte() & 3) == 0) {
      // The text becomes the object's only member name, with an empty text.
      doc += '{';
      encode(doc, text, style);
      doc += ":\"\"}";
      expected.emplace_back(name + '\x1f' + text, "");
      continue;
    }
    encode(doc, text, style);
    expected.emplace_back(name, text);
  }
  space(doc, style);
  doc += '}';
  write_doc(doc);
  const Read back = read_doc(false);
  if (!back.ok || back.members != expected) std::abort();
  return 0;
}
