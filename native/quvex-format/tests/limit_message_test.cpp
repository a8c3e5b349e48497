/*
 * Feeds oversized input to the JSON, CSV and interchange readers, and to the JSON index and header
 * property capture directly, and checks that the error text quotes the limit that was configured.
 * Table rows pair a function that provokes one overrun with the text expected on either side of
 * the limit. The *_first_error helpers read until a failure or the end and return the message, so
 * an input that slips through yields "" and fails the comparison. Byte limits are expected as
 * "1000 bytes" or "4 KiB", counts as plain decimals.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "csv/csv_row.hpp"
#include "interchange/reader.hpp"
#include "interchange/unit_markup.hpp"
#include "json/resource_file.hpp"
#include "json/target_index.hpp"

using namespace quvex;

namespace {

// Holds a temporary file for the scope of one helper call, since the JSON and CSV sources are
// opened by path.
class TempFile {
 public:
  // EXPECT is used because gtest's ASSERT macros return from the function, which a constructor
  // does not allow.
  explicit TempFile(const std::string& text) {
    // mkstemp overwrites the six X characters in place, so this must be a writable array, and
    // path_ can be set only after the call.
    char name[] = "/tmp/quvex_limit_test_XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
    // A short write would leave a smaller input that might stay under the limit, so the byte count
    // is checked too.
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Each input is far past every limit tried; the answer is the first error's text, "" for none.
constexpr std::size_t kLong = 10000;

// The file is declared before the reader so that it is destroyed after it. Discovery is switched
// on before the first member is read. Each read has three outcomes: a failure, true for a member,
// and false for the end.
std::string json_first_error(const std::string& doc, json::JsonLimits limits, bool discovery = false) {
  TempFile file(doc);
  auto opened = json::JsonResourceFile::open(file.path(), limits);
  if (!opened) return opened.error().message;
  opened->set_discovery(discovery);
  json::JsonMember m;
  for (;;) {
    auto more = opened->next_string_member(m);
    if (!more) return more.error().message;
    if (!*more) return "";
  }
}

std::string csv_first_error(const std::string& content, csv::CsvRowLimits limits) {
  TempFile file(content);
  auto source = csv::CsvRowSource::open(file.path(), limits);
  if (!source) return source.error().text();
  for (;;) {
    auto row = source->read_row();
    if (!row) return row.error().text();
    if (!*row) return "";
  }
}

// Takes the document from memory, so no temporary file is needed. Within a batch the error is
// tested before the exhausted flag, so a failure reported with the last batch is not lost.
std::string reader_first_error(const std::string& doc, interchange::ReaderLimits limits) {
  interchange::ReaderOptions o;
  o.limits = limits;
  auto r = interchange::InterchangeReader::from_bytes(doc, std::move(o));
  if (!r) return r.error().text();
  for (;;) {
    auto b = (*r)->read_batch(100);
    if (b.error) return b.error->text();
    if (b.exhausted) return "";
  }
}

// Leaves the body element open, so units can be appended; kXliffClose must follow to keep the
// document well formed.
const std::string kXliffOpen =
    "<xliff version='1.2' xmlns='urn:oasis:names:tc:xliff:document:1.2'><file original='o' datatype='po' "
    "source-language='en' target-language='de'><body>";
const std::string kXliffClose = "</body></file></xliff>";

// An overrun of one limit: its first error at a limit, and the message's text around the limit.
struct Overrun {
  const char* what;
  // A plain function pointer, so the lambdas in the tables cannot capture; they work from the
  // limit and from constants.
  std::string (*overrun)(std::uint64_t limit);
  const char* before;
  const char* after;
};

// Joins before, named and after into the expected text: "CSV row exceeds the " + "4 KiB" + "
// safety limit".
void expect_named(const Overrun& c, std::uint64_t limit, const std::string& named) {
  const std::string want = std::string(c.before) + named + c.after;
  const std::string got = c.overrun(limit);
  // Only the JSON messages go on, with the offset.
  if (std::string_view(c.after).ends_with(" at JSON byte ")) {
    EXPECT_EQ(got.substr(0, want.size()), want) << c.what << ", limit " << limit << ": " << got;
  } else {
    EXPECT_EQ(got, want) << c.what << ", limit " << limit;
  }
}

// A limit set below its default is the one an overrun names, whichever reader enforces it.
TEST(LimitMessages, NameTheLimitInForce) {
  // Each row sets one limit by name and leaves the others at their defaults, so the limit under
  // test is the one that trips. Inputs are otherwise plain: the scalar row, for example, is a
  // valid number, 0. followed by 10000 zeros.
  const Overrun cases[] = {
      {"JSON string token",
       [](std::uint64_t limit) { return json_first_error("{\"a\":\"" + std::string(kLong, 'x') + "\"}", {.max_token_bytes = limit}); },
       "JSON string exceeds ", " at JSON byte "},
      {"JSON scalar token",
       [](std::uint64_t limit) { return json_first_error("{\"a\":0." + std::string(kLong, '0') + "}", {.max_token_bytes = limit}); },
       "JSON scalar exceeds ", " at JSON byte "},
      {"JSON index value",
       [](std::uint64_t limit) -> std::string {
         json::JsonTargetIndex index(json::TargetIndexLimits{0, 0, limit});
         // The overrun may surface on insert or only on lookup; either error is accepted.
         if (auto in = index.insert("a", std::string(kLong, 'v')); !in) return in.error().message;
         auto r = index.lookup("a");
         return r ? "" : r.error().message;
       },
       "JSON index value exceeds ", ""},
      {"CSV row bytes",
       [](std::uint64_t limit) {
         return csv_first_error(std::string(kLong, 'a') + "\n", {.max_raw_bytes = limit});
       },
       "CSV row exceeds the ", " safety limit"},
      {"CSV retained row",
       [](std::uint64_t limit) {
         // Same input and same wording as the row above; only the limit that is lowered differs.
         return csv_first_error(std::string(kLong, 'a') + "\n", {.max_retained = limit});
       },
       "CSV row exceeds the ", " safety limit"},
      {"retained element context",
       [](std::uint64_t limit) {
         return reader_first_error("<xliff><file original='" + std::string(kLong, 'o') + "'></file></xliff>",
                                   {.context_budget = limit});
       },
       "XML retained context exceeds ", ""},
      {"expanded data of a unit",
       [](std::uint64_t limit) {
         return reader_first_error(kXliffOpen + "<trans-unit id='a' x='1'><source>" + std::string(kLong, 's') +
                                       "</source></trans-unit>" + kXliffClose,
                                   {.expanded_budget = limit});
       },
       "XML expanded semantic data exceeds ", ""},
      // The unit's XML with the declarations in scope: each event fits the event budget, the whole does not.
      {"unit XML against the event budget",
       [](std::uint64_t limit) {
         // Sizes scale with the limit. At 1000 the namespace is 600 bytes and the source text 500:
         // each stays below the budget, together they reach 1100.
         const std::string open = "<xliff version='1.2' xmlns='urn:oasis:names:tc:xliff:document:1.2' xmlns:x='" +
                                  std::string(limit * 6 / 10, 'u') + "'><file original='o' datatype='po' "
                                  "source-language='en' target-language='de'><body>";
         return reader_first_error(open + "<trans-unit id='a' x='1'><source>" + std::string(limit / 2, 's') +
                                       "</source></trans-unit>" + kXliffClose,
                                   {.event_budget = limit});
       },
       "XML expanded semantic data exceeds ", ""},
      {"XLIFF plural family",
       [](std::uint64_t limit) {
         std::string family = "<group restype='x-gettext-plurals'>";
         // Two units with ids f[0] and f[1] make up the family, each with 10000 bytes of source.
         for (int i = 0; i < 2; ++i)
           family += "<trans-unit id='f[" + std::to_string(i) + "]'><source>" + std::string(kLong, 'f') +
                     "</source></trans-unit>";
         return reader_first_error(kXliffOpen + family + "</group>" + kXliffClose, {.family_budget = limit});
       },
       "XLIFF plural family exceeds the ", " retained-data limit"},
      {"XLIFF header property",
       [](std::uint64_t limit) -> std::string {
         // Drives the capture by hand in document order: start tag, text, end tag. Only the result
         // of take() is examined, so the overrun has to be reported there.
         interchange::ContextElement prop;
         prop.name = "prop";
         prop.attributes = {{"prop-type", "x-po-header-flags"}};
         interchange::HeaderPropCapture c(limit);
         c.start_tag("prop", prop);
         c.text(std::string(kLong, 'f'));
         c.end_tag("prop");
         auto props = c.take();
         return props ? "" : props.error().text();
       },
       "XLIFF header property exceeds ", ""},
  };
  // 1000 is not a multiple of 1024 and is named in bytes; 4096 is exactly 4 * 1024 and is named in
  // KiB.
  const struct {
    std::uint64_t limit;
    const char* named;
  } limits[] = {{1000, "1000 bytes"}, {4096, "4 KiB"}};
  for (const auto& c : cases)
    for (const auto& l : limits) expect_named(c, l.limit, l.named);
}

// Depth 2 gives {"a":{"a":"x"}}.
std::string nested_objects(std::size_t depth) {
  std::string doc;
  for (std::size_t i = 0; i < depth; ++i) doc += "{\"a\":";
  return doc + "\"x\"" + std::string(depth, '}');
}

// Two roots give {"r0":{"k":"v"},"r1":{"k":"v"}}; the numbering keeps the keys distinct.
std::string object_roots(std::size_t n) {
  std::string doc = "{";
  for (std::size_t i = 0; i < n; ++i) doc += (i ? ",\"r" : "\"r") + std::to_string(i) + "\":{\"k\":\"v\"}";
  return doc + "}";
}

// The groups come on top of the xliff, file and body elements, so the real nesting is deeper than
// depth.
std::string nested_groups(std::size_t depth) {
  std::string doc = kXliffOpen;
  for (std::size_t i = 0; i < depth; ++i) doc += "<group>";
  doc += "<trans-unit id='a'><source>s</source></trans-unit>";
  for (std::size_t i = 0; i < depth; ++i) doc += "</group>";
  return doc + kXliffClose;
}

// The same for the limits that count levels, roots and elements.
TEST(LimitMessages, NameTheCountInForce) {
  // Far above both limits tried, 4 and 10. The lambdas can use it without a capture because it is
  // a constant passed by value.
  constexpr std::size_t kDeep = 100;
  const Overrun cases[] = {
      {"JSON nesting", [](std::uint64_t limit) { return json_first_error(nested_objects(kDeep), {.max_depth = limit}); },
       "JSON nesting exceeds the ", "-level safety limit at JSON byte "},
      {"JSON object roots in discovery",
       [](std::uint64_t limit) { return json_first_error(object_roots(kDeep), {.max_object_roots = limit}, true); },
       "JSON locale discovery exceeds ",
       " object roots; specify monolingual target files to bypass discovery at JSON byte "},
      {"XML nesting", [](std::uint64_t limit) { return reader_first_error(nested_groups(kDeep), {.max_nesting = limit}); },
       "XML nesting exceeds ", " elements"},
  };
  for (const auto& c : cases)
    for (std::uint64_t limit : {4, 10}) expect_named(c, limit, std::to_string(limit));
}

}  // namespace
