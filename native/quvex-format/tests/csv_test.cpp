#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "csv/csv_layout.hpp"
#include "csv/csv_row.hpp"
#include "csv/csv_table.hpp"

namespace quvex::csv {
namespace {

using Rows = std::vector<CsvRow>;

struct Read {
  Rows rows;
  std::string error;  // empty when the input ended cleanly
};

class TempFile {
 public:
  explicit TempFile(const std::string& content) {
    static int counter = 0;
    path_ = ::testing::TempDir() + "/quvex_csv_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Read read_file(const std::string& content, CsvRowLimits limits = {}) {
  TempFile file(content);
  auto source = CsvRowSource::open(file.path(), limits);
  EXPECT_TRUE(source.ok());
  Read out;
  for (;;) {
    auto row = source->read_row();
    if (!row) {
      out.error = row.error().text();
      return out;
    }
    if (!*row) return out;
    out.rows.push_back(std::move(**row));
  }
}

// The same input through the tokenizer alone, `chunk` input bytes at a time and with areas of one
// byte and one slot, so that every state is left and resumed at every position.
Read read_in_pieces(const std::string& content, std::size_t chunk) {
  CsvTokenizer tok;
  Read out;
  std::string text;
  std::vector<std::size_t> ends;
  std::size_t split = CsvTokenizer::npos;
  std::size_t pos = 0;
  for (;;) {
    const std::string_view in = std::string_view(content).substr(pos, std::min(chunk, content.size() - pos));
    char area[1];
    std::size_t slot[1];
    const auto step = tok.feed(in, area, 1, slot, 1);
    pos += step.consumed;
    if (step.ends) ends.push_back(text.size() + slot[0]);
    if (step.written) text.push_back(area[0]);
    if (step.quote_split != CsvTokenizer::npos && split == CsvTokenizer::npos) split = text.size() - step.written + step.quote_split;
    if (step.outcome == CsvTokenizer::Outcome::End) return out;
    if (step.outcome == CsvTokenizer::Outcome::Row) {
      auto row = finish_row(text, ends, split);
      if (!row) {
        out.error = row.error().text();
        return out;
      }
      out.rows.push_back(std::move(*row));
      text.clear();
      ends.clear();
      split = CsvTokenizer::npos;
    }
  }
}

const std::string kBad = "CSV row contains invalid UTF-8: ";

struct TokenCase {
  const char* name;
  std::string input;
  Rows rows;
  std::string error;
};

const TokenCase kTokenCases[] = {
    {"empty input", "", {}, ""},
    {"only line ends", "\r\n\n\r\r\r\n", {}, ""},
    {"crlf, blank line, last row without line end", "a,b\r\n\nc", {{"a", "b"}, {"c"}}, ""},
    {"cr alone and lf alone end rows", "a\rb\r\nc\nd", {{"a"}, {"b"}, {"c"}, {"d"}}, ""},
    {"empty fields and a trailing comma", "x,,y,", {{"x", "", "y", ""}}, ""},
    {"a lone comma", ",\n", {{"", ""}}, ""},
    {"spaces are a field, never trimmed", "   \n a , b \n", {{"   "}, {" a ", " b "}}, ""},
    {"doubled quotes", "\"say \"\"hi\"\"\"\n", {{"say \"hi\""}}, ""},
    {"text after the closing quote", "\"ab\"cd,x\"y", {{"abcd", "x\"y"}}, ""},
    {"a quote after the closing quote is plain", "\"ab\"c\"d\"", {{"abc\"d\""}}, ""},
    {"quote inside an unquoted field", "a\"b", {{"a\"b"}}, ""},
    {"empty quoted fields", "\"\",\"\"\"\"", {{"", "\""}}, ""},
    {"delimiters and line ends inside quotes", "\"a,\nb\r\nc\",d\n", {{"a,\nb\r\nc", "d"}}, ""},
    {"end of input inside quotes ends the row", "x,\"open,\r\nstill", {{"x", "open,\r\nstill"}}, ""},
    {"end of input after a doubled quote", "\"a\"\"", {{"a\""}}, ""},
    {"the byte order mark is kept", "\xEF\xBB\xBFid,x\n", {{"\xEF\xBB\xBFid", "x"}}, ""},
    {"bad byte at row offset 5", "hello\xFF", {}, kBad + "invalid utf-8 sequence of 1 bytes from index 5"},
    {"offsets count from the row's text", "ok\n\"x\"y\xFF", {{"ok"}}, kBad + "invalid utf-8 sequence of 1 bytes from index 2"},
    {"two bytes of a three-byte sequence", "a,\"b\xE2\x82\",c", {}, kBad + "invalid utf-8 sequence of 2 bytes from index 2"},
    {"an impossible second byte", "\xF0\x80zz", {}, kBad + "invalid utf-8 sequence of 1 bytes from index 0"},
    {"truncated at the end of the row", "ab\xE2\x82\n", {}, kBad + "incomplete utf-8 byte sequence from index 2"},
    {"a comma splits a character", "z\xC3,\xA9", {}, kBad + "incomplete utf-8 byte sequence from index 1"},
    {"a quote splits a character", "ok,\"\xE2\x82\"\xAC", {}, kBad + "incomplete utf-8 byte sequence from index 2"},
    {"a character after a closing quote", "\"\xC3\xA9\"\xC3\xA9", {{"\xC3\xA9\xC3\xA9"}}, ""},
    {"multi-byte text across fields", "\xC3\xA9,\xE2\x82\xAC", {{"\xC3\xA9", "\xE2\x82\xAC"}}, ""},
};

TEST(CsvRows, TokenizerTable) {
  for (const TokenCase& c : kTokenCases) {
    SCOPED_TRACE(c.name);
    const Read whole = read_file(c.input);
    EXPECT_EQ(whole.rows, c.rows);
    EXPECT_EQ(whole.error, c.error);
    for (std::size_t chunk : {1, 2, 3}) {
      SCOPED_TRACE(chunk);
      const Read pieces = read_in_pieces(c.input, chunk);
      EXPECT_EQ(pieces.rows, c.rows);
      EXPECT_EQ(pieces.error, c.error);
    }
  }
}

// Rows whose text is whole UTF-8 run by run skip the full row check; every other row must still
// get it. Each sequence at the edges of well-formedness, placed where the scan meets it in
// different ways, reads as the tokenizer reads it with every row checked.
TEST(CsvRows, RowsSkippingTheFullCheckReadAsChecked) {
  struct Sequence {
    const char* bytes;
    bool valid;
  };
  const Sequence sequences[] = {
      {"\xC2\x80", true},          {"\xDF\xBF", true},          {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},      {"\xEF\xBF\xBF", true},      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},  {"\xC1\xBF", false},         {"\xE0\x9F\xBF", false},
      {"\xED\xA0\x80", false},     {"\xF0\x8F\xBF\xBF", false}, {"\xF4\x90\x80\x80", false},
      {"\xF5\x80\x80\x80", false}, {"\x80", false},             {"\xC3", false},
      {"\xE2\x82", false},         {"\xC3\xA9\xA9", false},
  };
  // Where the sequence goes: "@" is replaced by it.
  const std::string placements[] = {
      "@",                                   // a short unquoted field
      "abcdefghijklmno@,x",                  // straddling a sixteen-byte window
      "x,\"@\"",                             // a short quoted field
      "\"abcdefghijklmn@ and more text\"",   // inside a long quoted field
      "\"a\"\"@\"\"b\"",                     // between doubled quotes
      "\"q\"@,y",                             // after a closing quote
      "@\"\"z",                               // before a doubled quote that is plain text
      "a,@",                                 // at a field's start
      "\"\xC3\"\"\xA9\"@",                     // a doubled quote inside a character, then the sequence
  };
  for (const Sequence& seq : sequences) {
    for (const std::string& place : placements) {
      std::string input = place;
      input.replace(input.find('@'), 1, seq.bytes);
      input = "ok\n" + input + "\nnext\n";
      SCOPED_TRACE(testing::PrintToString(input));
      const Read fast = read_file(input);
      const Read checked = read_in_pieces(input, input.size());
      EXPECT_EQ(fast.rows, checked.rows);
      EXPECT_EQ(fast.error, checked.error);
      const bool split_char = place.find("\xC3\"") != std::string::npos;
      EXPECT_EQ(fast.error.empty(), seq.valid && !split_char);
    }
  }
}

// The scan checks a sequence where a window shows its lead byte, so each sequence, alone and next
// to another, goes at every offset of the first windows of a quoted and an unquoted field, with
// text or the field's end after it.
TEST(CsvRows, SequencesAtEveryWindowOffset) {
  struct Sequence {
    std::string bytes;
    bool valid;
  };
  const Sequence sequences[] = {
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF", true},
      {"\xE0\x9F\xBF", false},
      {"\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
      {"\xC3\xA9\xA9", false},
      {"\xE2\x82\xC3\xA9", false},
      {"\xF0\x9F\x98", false},
  };
  for (const Sequence& seq : sequences) {
    for (std::size_t offset = 0; offset < 36; ++offset) {
      for (const char* after : {"", "b", "bcdefghijklmnopqrstu"}) {
        for (const char* quote : {"", "\""}) {
          const std::string field = std::string(offset, 'a') + seq.bytes + after;
          const std::string input = "ok\n" + std::string(quote) + field + quote + ",z\nnext\n";
          SCOPED_TRACE(testing::PrintToString(input));
          const Read fast = read_file(input);
          const Read checked = read_in_pieces(input, input.size());
          EXPECT_EQ(fast.rows, checked.rows);
          EXPECT_EQ(fast.error, checked.error);
          EXPECT_EQ(fast.error.empty(), seq.valid);
        }
      }
    }
  }
}

TEST(CsvRows, SixtyFourKibBoundary) {
  constexpr std::size_t kBuf = FileReader::kBufferSize;
  const std::string head = "\"ab\"cd,x\"y,";
  struct Case {
    const char* name;
    std::string tail;  // follows the padding; its byte `at` is the last byte of the first buffer
    std::size_t at;
    Rows rows;  // "<pad>" in a field stands for the padding
  };
  const Case cases[] = {
      {"crlf", "\r\nnext", 0, {{"abcd", "x\"y", "<pad>"}, {"next"}}},
      {"crlf inside quotes", ",\"\r\n\"\nnext", 2, {{"abcd", "x\"y", "<pad>", "\r\n"}, {"next"}}},
      {"doubled quote", ",\"a\"\"b\"\n", 3, {{"abcd", "x\"y", "<pad>", "a\"b"}}},
      {"closing quote, then text", ",\"x\"y\n", 3, {{"abcd", "x\"y", "<pad>", "xy"}}},
      {"two-byte character", "\xC3\xA9\r\n", 0, {{"abcd", "x\"y", "<pad>\xC3\xA9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pad(kBuf - 1 - head.size() - c.at, 'z');
    const std::string input = head + pad + c.tail;
    ASSERT_EQ(head.size() + pad.size() + c.at, kBuf - 1);
    Rows expected = c.rows;
    for (CsvRow& row : expected)
      for (std::string& field : row)
        if (auto at = field.find("<pad>"); at != std::string::npos) field.replace(at, 5, pad);
    const Read r = read_file(input);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.rows, expected);
  }
}

TEST(CsvRows, RowLimitsAtTheirBoundaries) {
  const std::string kTooLarge = "CSV row exceeds the 64 MiB safety limit";
  // 56 per field: 1,198,372 empty fields are 67,108,832, one more is 67,108,888.
  const Read fits = read_file(std::string(1198371, ',') + "\nnext");
  EXPECT_EQ(fits.error, "");
  ASSERT_EQ(fits.rows.size(), 2u);
  EXPECT_EQ(fits.rows[0].size(), 1198372u);
  EXPECT_EQ(fits.rows[1], CsvRow{"next"});
  EXPECT_EQ(read_file(std::string(1198372, ',') + "\n").error, kTooLarge);

  // 3 per text byte: one field of 22,369,602 bytes is 67,108,862; one byte more is 67,108,865.
  const Read text_fits = read_file(std::string(22369602, 'a'));
  EXPECT_EQ(text_fits.error, "");
  ASSERT_EQ(text_fits.rows.size(), 1u);
  EXPECT_EQ(text_fits.rows[0][0].size(), 22369602u);
  EXPECT_EQ(read_file("\"" + std::string(22369603, 'a') + "\"").error, kTooLarge);

  // Raw bytes count the blank lines skipped before the row: 67,108,863 of them and "a" are exactly
  // 67,108,864 bytes.
  const Read raw_fits = read_file(std::string(67108863, '\n') + "a");
  EXPECT_EQ(raw_fits.error, "");
  EXPECT_EQ(raw_fits.rows, Rows{{"a"}});
  EXPECT_EQ(read_file(std::string(67108864, '\n') + "a").error, kTooLarge);
}

TEST(CsvRows, LimitsAreData) {
  CsvRowLimits small;
  small.max_raw_bytes = 10;
  EXPECT_EQ(read_file("abcdefghi\n").rows.size(), 1u);
  const Read r = read_file("abcdefghi\nabcdefghij\n", small);
  EXPECT_EQ(r.rows, Rows{{"abcdefghi"}});
  EXPECT_EQ(r.error, "CSV row exceeds the 10 bytes safety limit");
}

TEST(CsvRows, ReadFailureIsAnIoError) {
  // A directory opens for reading but fails to read.
  auto source = CsvRowSource::open(::testing::TempDir());
  ASSERT_TRUE(source.ok());
  auto row = source->read_row();
  ASSERT_FALSE(row.ok());
  EXPECT_TRUE(row.error().is_io());
  EXPECT_NE(row.error().text().find("(os error 21)"), std::string::npos);
}

// --- layout -----------------------------------------------------------------------------------

TEST(CsvLayoutTest, RowToUnit) {
  CsvLayout layout;
  layout.source_column = 0;
  layout.status_column = 1;
  layout.comment_column = 2;
  layout.target_columns = {{"de", 3}, {"", 4}, {"fr", 4}, {"it", 9}};
  layout.extra_columns = {{"note", 5}, {"missing", 7}, {"ref", 6}};
  const CsvRow row = {"Hello", " \xC2\xA0Translated\xE2\x80\x83", "  a comment \n", "Hallo", "", " x ", ""};

  Data unit = csv_row_to_unit(row, layout, std::nullopt);
  EXPECT_EQ(unit.source, "Hello");
  EXPECT_EQ(unit.status, TranslationStatus::Translated);
  EXPECT_FALSE(unit.target);
  ASSERT_EQ(unit.targets.size(), 3u);  // the entry with the empty locale is skipped
  EXPECT_EQ(unit.targets[0].locale, "de");
  EXPECT_EQ(unit.targets[0].text, "Hallo");
  EXPECT_EQ(unit.targets[0].status, TranslationStatus::Translated);
  EXPECT_EQ(unit.targets[1].locale, "fr");
  EXPECT_FALSE(unit.targets[1].text);  // an empty field is no text
  EXPECT_EQ(unit.targets[2].locale, "it");
  EXPECT_FALSE(unit.targets[2].text);  // past the row's end
  ASSERT_EQ(unit.comments.size(), 1u);
  EXPECT_EQ(unit.comments[0].context, "a comment");
  EXPECT_EQ(unit.extensions, (StringMap{{"note", " x "}}));

  Data de = csv_row_to_unit(row, layout, std::string_view("de"));
  EXPECT_EQ(de.target, "Hallo");
  EXPECT_TRUE(de.targets.empty());
  Data none = csv_row_to_unit(row, layout, std::string_view("es"));
  EXPECT_FALSE(none.target);
  EXPECT_TRUE(none.targets.empty());

  // With a target locale, the last entry for it counts.
  layout.target_columns = {{"de", 3}, {"de", 0}};
  EXPECT_EQ(csv_row_to_unit(row, layout, std::string_view("de")).target, "Hello");
  layout.target_columns = {{"de", 0}, {"de", 4}};
  EXPECT_FALSE(csv_row_to_unit(row, layout, std::string_view("de")).target);
}

// A row read as views into its text gives the unit its strings give, also when one field has
// several readings, and with a locale or none.
TEST(CsvLayoutTest, RowViewsGiveTheSameUnit) {
  const CsvRow row = {"approved", "Hallo", "  note ", "ref", "Hello"};
  auto layout = [](std::int64_t source, std::int64_t status, std::int64_t comment, ColumnMapping targets,
                   ColumnMapping extras) {
    CsvLayout l;
    l.source_column = source;
    l.status_column = status;
    l.comment_column = comment;
    l.target_columns = std::move(targets);
    l.extra_columns = std::move(extras);
    return l;
  };
  const CsvLayout layouts[] = {
      layout(4, 0, 2, {{"de", 1}}, {{"ref", 3}}),                          // every field read once
      layout(0, 0, 0, {{"de", 0}, {"fr", 0}}, {{"s", 0}}),                 // one field read by all
      layout(4, 0, 3, {{"de", 1}, {"de", 4}}, {{"ref", 3}, {"again", 3}}), // shared with source, comment
      layout(1, 0, 2, {{"de", 1}}, {{"note", 2}}),                         // trimmed comment and its field
      layout(-1, 9, 7, {{"de", 8}}, {{"x", -2}}),                          // nothing selected
  };
  for (std::size_t i = 0; i < std::size(layouts); ++i) {
    SCOPED_TRACE(i);
    for (std::optional<std::string_view> locale : {std::optional<std::string_view>(), std::optional<std::string_view>("de")}) {
      CsvRowText text;
      for (const std::string& field : row) text.ends.push_back((text.text += field).size());
      Data unit;
      csv_row_to_unit(text.fields(), layouts[i], locale, unit);
      EXPECT_EQ(unit, csv_row_to_unit(row, layouts[i], locale));
    }
  }
}

// One record laid out row after row (as a reader reuses its records) gives each row the unit a
// fresh record gets: nothing of an earlier row, nor of a projection's additions, is left behind.
TEST(CsvLayoutTest, ReusedRecordGivesTheFreshUnit) {
  CsvLayout layout;
  layout.source_column = 0;
  layout.status_column = 1;
  layout.comment_column = 2;
  layout.target_columns = {{"de", 3}, {"", 4}, {"fr", 4}};
  layout.extra_columns = {{"a", 5}, {"b", 6}};
  const std::string big(5000, 'x');  // past the capacity a record keeps
  const Rows rows = {
      {"Hello", "translated", " note ", "Hallo", "Bonjour", "1", "2"},
      {"Hi", "", "", "", "", "", ""},                  // every list and text empties
      {big, "new", big, big, big, big, big},           // every text grows past the kept capacity
      {"Bye", "draft", "n", "Tschüss", "", "", "3"},   // shrinks again; one target text, one extension
      {"x"},                                           // a short row: later columns select nothing
      {"Yo", "reviewed", "again", "", "Salut", "4", ""},
  };
  for (std::optional<std::string_view> locale : {std::optional<std::string_view>(), std::optional<std::string_view>("fr")}) {
    SCOPED_TRACE(locale ? "fr" : "no locale");
    Data reused;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      CsvRowText text;
      for (const std::string& field : rows[i]) text.ends.push_back((text.text += field).size());
      csv_row_to_unit(text.fields(), layout, locale, reused);
      EXPECT_EQ(reused, csv_row_to_unit(rows[i], layout, locale));
      // What a projection or a host build may have left in the record before the next row.
      reused.meta.extensions.emplace_back("k", "v");
      reused.meta.usage_count = 3;
      reused.tags.emplace();
      reused.plural.emplace();
      reused.previous_context.emplace();
      reused.next_context.emplace();
      reused.target = "stale";
      for (TargetData& t : reused.targets) {
        t.tags.emplace();
        t.plural.emplace();
        t.meta.created = "now";
        t.comments.emplace_back().context = "stale";
        t.extensions.emplace_back("k", "v");
      }
      reused.targets.emplace_back().locale = "stale";
      for (Comment& c : reused.comments.edit()) {
        c.timestamp = "t";
        c.origin.emplace();
        c.context_key = "k";
        c.extensions.emplace_back("k", "v");
      }
      reused.comments.emplace_back().context = "stale";
      reused.extensions.emplace_back("stale", "v");
    }
  }
}

TEST(CsvLayoutTest, StatusWordsAndAbsentColumns) {
  struct Case {
    std::string field;
    TranslationStatus status;
  };
  const Case cases[] = {
      {" Translated ", TranslationStatus::Translated}, {"REVIEWED", TranslationStatus::Reviewed},
      {"\tnew\r\n", TranslationStatus::New},           {"done", TranslationStatus::Unknown},
      {"", TranslationStatus::Unknown},                {"un known", TranslationStatus::Unknown},
      {"approved.", TranslationStatus::Unknown},       {"\xC3\x89TAT", TranslationStatus::Unknown},
      // U+001F is no White_Space; U+0085 and U+00A0 are, at either end.
      {"\x1Fnew", TranslationStatus::Unknown},         {"new\x1C", TranslationStatus::Unknown},
      {"\xC2\x85new\xC2\xA0", TranslationStatus::New}, {"\xE3\x80\x80" "draft\xE2\x80\xA8", TranslationStatus::Draft},
  };
  CsvLayout layout;
  layout.status_column = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(csv_row_to_unit({c.field}, layout, std::nullopt).status, c.status);
  }
  // No column selects a field: everything is empty or absent.
  CsvLayout nothing;
  nothing.source_column = -3;
  Data unit = csv_row_to_unit({"a", "b"}, nothing, std::nullopt);
  EXPECT_EQ(unit.source, "");
  EXPECT_TRUE(unit.comments.empty());
  EXPECT_EQ(unit.status, TranslationStatus::Unknown);
}

// --- the batch core ---------------------------------------------------------------------------

// A table over `path` with the default layout and no header; empty if it cannot be started.
std::optional<CsvTable> default_table(const std::string& path) {
  auto source = CsvRowSource::open(path);
  if (!source.ok()) return std::nullopt;
  auto table = CsvTable::start(std::move(*source));
  if (!table.ok()) return std::nullopt;
  table->configure(CsvLayout{}, false);
  return std::move(*table);
}

TEST(CsvTableTest, BatchEndsAtTheByteBudget) {
  // Each row: 4 MiB of text in one field, estimate 4,194,328; the fourth brings the batch to
  // 16,777,312 >= 16,777,216.
  std::string row(4194304, 'x');
  std::string input;
  for (int i = 0; i < 5; ++i) input += row + "\n";
  TempFile file(input);
  auto table = default_table(file.path());
  ASSERT_TRUE(table);
  auto first = table->read_row_batch(16384);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->size(), 4u);
  auto second = table->read_row_batch(16384);
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].unit_id, "csv:4");
  EXPECT_TRUE(table->closed());
}

// Rows of different widths, the stored first row among them, read back from batches of two
// exactly as the source reads them, each with its id.
TEST(CsvTableTest, RowBatchesHoldEachRowAsRead) {
  const std::string input = "id,a\n\n\"x,y\",,\"\"\nlast\r\n,\n\xC3\xA9t\xC3\xA9,\"\"\"\",b,c\n";
  const Read expected = read_file(input);
  ASSERT_EQ(expected.error, "");
  TempFile file(input);
  auto table = default_table(file.path());
  ASSERT_TRUE(table);
  Rows rows;
  std::vector<std::string> ids;
  for (;;) {
    auto batch = table->read_row_batch(2);
    ASSERT_TRUE(batch.ok());
    if (batch->empty()) break;
    EXPECT_LE(batch->size(), 2u);
    for (std::size_t i = 0; i < batch->size(); ++i) {
      rows.push_back((*batch)[i].row.to_row());
      ids.emplace_back((*batch)[i].unit_id);
    }
  }
  EXPECT_EQ(rows, expected.rows);
  ASSERT_EQ(ids.size(), expected.rows.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], "csv:" + std::to_string(i));
}

}  // namespace
}  // namespace quvex::csv
