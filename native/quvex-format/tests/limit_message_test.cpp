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

class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/quvex_limit_test_XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    path_ = name;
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

std::string json_first_error(const std::string& doc, std::uint64_t limit) {
  TempFile file(doc);
  auto opened = json::JsonResourceFile::open(file.path(), {.max_token_bytes = limit});
  if (!opened) return opened.error().message;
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

// A limit set below its default is the one an overrun names, whichever reader enforces it.
TEST(LimitMessages, NameTheLimitInForce) {
  const struct {
    const char* what;
    std::string (*overrun)(std::uint64_t limit);
    const char* before;
    const char* after;
  } cases[] = {
      {"JSON string token",
       [](std::uint64_t limit) { return json_first_error("{\"a\":\"" + std::string(kLong, 'x') + "\"}", limit); },
       "JSON string exceeds ", " at JSON byte "},
      {"JSON scalar token",
       [](std::uint64_t limit) { return json_first_error("{\"a\":0." + std::string(kLong, '0') + "}", limit); },
       "JSON scalar exceeds ", " at JSON byte "},
      {"JSON index value",
       [](std::uint64_t limit) -> std::string {
         json::JsonTargetIndex index(json::TargetIndexLimits{0, 0, limit});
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
         return csv_first_error(std::string(kLong, 'a') + "\n", {.max_retained = limit});
       },
       "CSV row exceeds the ", " safety limit"},
      {"retained element context",
       [](std::uint64_t limit) {
         return reader_first_error("<xliff><file original='" + std::string(kLong, 'o') + "'></file></xliff>",
                                   {.context_budget = limit});
       },
       "XML retained context exceeds ", ""},
      {"XLIFF header property",
       [](std::uint64_t limit) -> std::string {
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
  const struct {
    std::uint64_t limit;
    const char* named;
  } limits[] = {{1000, "1000 bytes"}, {4096, "4 KiB"}};
  for (const auto& c : cases) {
    for (const auto& l : limits) {
      const std::string want = std::string(c.before) + l.named + c.after;
      const std::string got = c.overrun(l.limit);
      // Only the JSON messages go on, with the offset.
      if (std::string_view(c.after) == " at JSON byte ") {
        EXPECT_EQ(got.substr(0, want.size()), want) << c.what << ", limit " << l.limit << ": " << got;
      } else {
        EXPECT_EQ(got, want) << c.what << ", limit " << l.limit;
      }
    }
  }
}

}  // namespace
