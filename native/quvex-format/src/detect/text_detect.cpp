/*
 * Picks a format name for text by running tests in a fixed order: magic line, then a sample whose
 * first byte selects the JSON, ZIP or XML branch, with looser content tests last for buffers. Each
 * test needs the input from its start after the byte order mark. The buffer variant builds a new
 * SpanSource for each pass, while the file variant rewinds one DetectFile and skips the mark
 * again.
 */
#include "detect/text_detect.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "detect/json_probe.hpp"
#include "detect/xml_root_probe.hpp"

namespace quvex::detect {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kQuvex = "quvex";
constexpr std::string_view kQuvexJson = "quvex_json";
constexpr std::string_view kJsonI18n = "json_i18n";
constexpr std::string_view kZip = "zip";
constexpr std::string_view kZipSignature = "PK\x03\x04";

bool is_sample_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The array is not initialised; only the first size bytes may be read, which view() ensures.
struct Sample {
  std::array<char, kSampleSize> bytes;
  std::size_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
};

// Skips the sample's white space and takes up to 1,000 bytes; false when the source failed.
template <class Source>
bool take_sample(Source& s, Sample& out) {
  int c;
  do c = s.get();
  while (is_sample_space(c));
  // The loop above leaves the first byte that is not white space in c, so it is stored before
  // another is read.
  while (c >= 0) {
    out.bytes[out.size++] = static_cast<char>(c);
    if (out.size == kSampleSize) return true;
    c = s.get();
  }
  return c != kFailed;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.size() >= needle.size() && hay.find(needle) != std::string_view::npos;
}

// A probe error gives the same name as a plain false, so malformed JSON is still reported as
// json_i18n.
std::string_view json_answer(const IoResult<bool>& r) { return r.ok() && r.value() ? kQuvexJson : kJsonI18n; }

// Consumes a leading byte order mark of a file source; false when the read failed.
bool skip_utf8_bom(DetectFile& f) {
  char head[3];
  std::size_t n = 0;
  for (; n < 3; ++n) {
    int c = f.get();
    if (c == kFailed) return false;
    if (c == kEnd) break;
    head[n] = static_cast<char>(c);
  }
  if (n == 3 && std::string_view(head, 3) == kBom) return true;
  // Without a full mark the bytes read belong to the text and must be seen again.
  if (!f.rewind().ok()) return false;
  return true;
}

}  // namespace

std::optional<std::string_view> probe_text_bytes(std::string_view data) {
  if (data.substr(0, 3) == kBom) data.remove_prefix(3);
  {
    SpanSource s(data);
    // A span never reports Failed, so testing for Yes is enough.
    if (has_quvex_magic_line(s) == MagicAnswer::Yes) return kQuvex;
  }
  Sample sample;
  {
    SpanSource s(data);
    take_sample(s, sample);
  }
  std::string_view v = sample.view();
  if (v.empty()) return std::nullopt;
  if (v[0] == '{') {
    SpanSource s(data);
    return json_answer(probe_json_structure(s));
  }
  if (v.substr(0, 4) == kZipSignature) return kZip;
  if (v[0] == '<') {
    SpanSource s(data);
    // If the root gives no name, the text goes on to the HTML markers and then to the tests after
    // this block.
    if (auto name = probe_xml_root(s, XmlNameSet::Extended)) return name;
    std::array<char, kSampleSize> lower;
    std::transform(v.begin(), v.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    std::string_view lv(lower.data(), v.size());
    if (contains(lv, "<!doctype html") || contains(lv, "<html")) return "html";
  }
  // Tested before the delimiters, since msgid "a, b" would otherwise be called csv.
  if (contains(v, "msgid")) return "po";
  if (v.find_first_of(std::string_view("\t,;", 3)) != std::string_view::npos) return "csv";
  return std::nullopt;
}

std::optional<std::string_view> probe_text_file(std::string_view path, bool json_hint) {
  // With the hint, a failed open or read still gives a name.
  const std::optional<std::string_view> unreadable =
      json_hint ? std::optional<std::string_view>(kJsonI18n) : std::nullopt;
  auto opened = DetectFile::open(path);
  if (!opened) return unreadable;
  DetectFile& f = opened.value();
  if (!skip_utf8_bom(f)) return unreadable;
  switch (has_quvex_magic_line(f)) {
    case MagicAnswer::Yes: return kQuvex;
    case MagicAnswer::Failed: return unreadable;
    case MagicAnswer::No: break;
  }
  Sample sample;
  if (!f.rewind().ok() || !skip_utf8_bom(f) || !take_sample(f, sample)) return unreadable;
  // Sampling moved the cursor, and the probes below must start at the beginning of the text.
  if (!f.rewind().ok() || !skip_utf8_bom(f)) return unreadable;
  std::string_view v = sample.view();
  // The hint skips the first-byte test; content that is not an object makes the probe fail and
  // ends as json_i18n.
  if (json_hint) return json_answer(probe_json_structure(f));
  if (v.empty()) return std::nullopt;
  if (v[0] == '{') return json_answer(probe_json_structure(f));
  if (v.substr(0, 4) == kZipSignature) return kZip;
  // An I/O failure inside the XML probe is no answer, as without the hint.
  if (v[0] == '<') return probe_xml_root(f, XmlNameSet::Basic);
  return std::nullopt;
}

}  // namespace quvex::detect
