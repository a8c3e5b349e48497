// Tells the toolkit's own JSON export from other JSON object documents without building a tree:
// a streaming tokenizer with a structural check on top that stops once the answer is settled.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/io_error.hpp"
#include "detect/source.hpp"

namespace quvex::detect {

// Pulls tokens from a byte source and answers true when the root object has a string under
// source_locale and, under data, an object that is empty or whose first entry is an object with a
// string under source. run() walks the root members, data_entry() judges that first entry and
// skip_value() passes over other values, all through next(). The two members may come in either
// order, and reading stops once both are settled. Decoded text sits in one shared buffer, so a key
// must be compared or taken before another string is read.
inline constexpr std::string_view kJsonProbeError = "Invalid JSON structural probe";
// Counts raw bytes, so a string with 254 bytes between the quotation marks is the longest that is
// still decoded.
inline constexpr std::size_t kJsonProbeRawString = 256;  // quotation marks included
// Values of the root's members are at depth 1; the limit bounds the recursion of skip_value().
inline constexpr int kJsonProbeMaxDepth = 128;

// Decodes the raw form of a string (both quotation marks included), escapes checked already;
// false for bytes that are not UTF-8 or an escape that gives no scalar value.
bool decode_json_probe_string(std::string_view raw, std::string& out);

namespace json_probe_detail {

// Short leaves its decoded text in text_. Long is only checked and measured, so it can never equal
// a key.
enum class Tok : std::uint8_t { Punct, Short, Long, Scalar };

struct Token {
  Tok kind = Tok::Punct;
  char punct = 0;
  bool is(char p) const { return kind == Tok::Punct && punct == p; }
  bool is_string() const { return kind == Tok::Short || kind == Tok::Long; }
};

inline IoError invalid() { return IoError::custom(IoCondition::InvalidData, std::string(kJsonProbeError)); }

inline bool is_ws(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
inline bool is_punct(int c) { return c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ','; }
inline bool is_hex(int c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <class Source>
class Probe {
 public:
  explicit Probe(Source& s) : s_(s) { raw_.reserve(kJsonProbeRawString); }

  IoResult<bool> run();

 private:
  // Gives back the byte that ended a scalar before reading on. String bodies are read past this
  // through the source's run(), which works because fetching the opening quotation mark has
  // already emptied pending_.
  int get() {
    if (pending_ != kNone) return std::exchange(pending_, kNone);
    return s_.get();
  }
  // Input that ends too early counts as malformed JSON; only a failed read carries the source's
  // own error.
  IoError fail_from(int c) { return c == kFailed ? s_.error() : invalid(); }

  IoResult<Token> next();
  IoResult<void> skip_value(const Token& first, int depth);
  IoResult<bool> data_entry(const Token& first, bool source_locale_is_string);
  bool key_is(std::string_view name) const { return key_kind_ == Tok::Short && key_ == name; }
  // Moves the key out of text_, which the next short string overwrites. After a long key, key_
  // still holds older text, so key_is() has to test the kind first.
  void take_key(const Token& t) {
    key_kind_ = t.kind;
    if (t.kind == Tok::Short) key_.swap(text_);
  }

  // Must differ from every byte value and from kEnd (-1) and kFailed (-2).
  static constexpr int kNone = -3;
  Source& s_;
  int pending_ = kNone;
  std::string raw_;   // raw form of the current short string
  std::string text_;  // its decoded text
  std::string key_;   // the key of the member being read
  Tok key_kind_ = Tok::Punct;
};

template <class Source>
IoResult<Token> Probe<Source>::next() {
  int c;
  do c = get();
  while (is_ws(c));
  if (c < 0) return err(fail_from(c));
  if (is_punct(c)) return Token{Tok::Punct, static_cast<char>(c)};
  // A scalar is told by its first byte and runs to white space, punctuation or the end. In "12]"
  // the ']' goes to pending_, so the next call returns it as a token of its own.
  if (c == '-' || (c >= '0' && c <= '9') || c == 'f' || c == 'n' || c == 't') {
    for (;;) {
      c = get();
      if (c == kFailed) return err(s_.error());
      if (c == kEnd) break;
      if (is_ws(c) || is_punct(c)) {
        pending_ = c;
        break;
      }
    }
    return Token{Tok::Scalar, 0};
  }
  if (c != '"') return err(invalid());
  raw_.clear();
  raw_.push_back('"');
  // Counts the whole raw string and goes on growing after raw_ is full, which is how Long is told
  // from Short.
  std::size_t length = 1;
  auto keep = [&](int b) {
    if (length++ < kJsonProbeRawString) raw_.push_back(static_cast<char>(b));
  };
  for (;;) {
    // Plain content is taken a run at a time; only quotation marks, escapes and control bytes
    // are looked at one by one.
    std::string_view run;
    if (!s_.run(run)) return err(s_.error());
    if (run.empty()) return err(invalid());
    std::size_t n = 0;
    while (n < run.size()) {
      unsigned char b = static_cast<unsigned char>(run[n]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++n;
    }
    // The test keeps the subtraction from wrapping. With length 250 and a run of 20, six bytes are
    // kept and length becomes 270, so the token ends up Long.
    if (length < kJsonProbeRawString) raw_.append(run.data(), std::min(n, kJsonProbeRawString - length));
    length += n;
    s_.consume(n);
    if (n == run.size()) continue;
    c = get();
    if (c == '"') {
      keep(c);
      break;
    }
    // The scan stops only at a quotation mark, a backslash or a control byte, so past this test c
    // is a backslash.
    if (c < 0x20) return err(invalid());
    keep(c);
    c = get();
    if (c < 0) return err(fail_from(c));
    switch (c) {
      case '"': case '/': case '\\': case 'b': case 'f': case 'n': case 'r': case 't':
        keep(c);
        break;
      case 'u':
        keep(c);
        for (int i = 0; i < 4; ++i) {
          c = get();
          if (c < 0) return err(fail_from(c));
          if (!is_hex(c)) return err(invalid());
          keep(c);
        }
        break;
      default:
        return err(invalid());
    }
  }
  if (length > kJsonProbeRawString) return Token{Tok::Long, 0};
  if (!decode_json_probe_string(raw_, text_)) return err(invalid());
  return Token{Tok::Short, 0};
}

// Recurses through a value whose first token has been read and returns with its last token
// consumed. Depth is tested before kind, so even a scalar fails at depth 129.
template <class Source>
IoResult<void> Probe<Source>::skip_value(const Token& first, int depth) {
  if (depth > kJsonProbeMaxDepth) return err(invalid());
  if (first.kind != Tok::Punct) return {};
  if (first.punct == '{') {
    auto t = next();
    if (!t) return err(std::move(t).error());
    if (t->is('}')) return {};
    for (;;) {
      if (!t->is_string()) return err(invalid());
      auto colon = next();
      if (!colon) return err(std::move(colon).error());
      if (!colon->is(':')) return err(invalid());
      auto v = next();
      if (!v) return err(std::move(v).error());
      QUVEX_TRY(skip_value(*v, depth + 1));
      auto after = next();
      if (!after) return err(std::move(after).error());
      if (after->is('}')) return {};
      if (!after->is(',')) return err(invalid());
      t = next();
      if (!t) return err(std::move(t).error());
    }
  }
  if (first.punct == '[') {
    auto t = next();
    if (!t) return err(std::move(t).error());
    if (t->is(']')) return {};
    for (;;) {
      QUVEX_TRY(skip_value(*t, depth + 1));
      auto after = next();
      if (!after) return err(std::move(after).error());
      if (after->is(']')) return {};
      if (!after->is(',')) return err(invalid());
      t = next();
      if (!t) return err(std::move(t).error());
    }
  }
  // No value starts with '}', ']', ':' or ','. This also rejects [1,], where the ']' arrives as an
  // element.
  return err(invalid());
}

// Judges one member value of data. If source_locale is already known to be a string, it returns
// true right at a string source, in the middle of the entry, so the caller must not read on after
// that.
template <class Source>
IoResult<bool> Probe<Source>::data_entry(const Token& first, bool source_locale_is_string) {
  if (!first.is('{')) {
    QUVEX_TRY(skip_value(first, 2));
    return false;
  }
  auto t = next();
  if (!t) return err(std::move(t).error());
  if (t->is('}')) return false;
  bool source_is_string = false;
  for (;;) {
    if (!t->is_string()) return err(invalid());
    // Settled before the value is read, because a string value would overwrite text_.
    bool is_source = t->kind == Tok::Short && text_ == "source";
    auto colon = next();
    if (!colon) return err(std::move(colon).error());
    if (!colon->is(':')) return err(invalid());
    auto v = next();
    if (!v) return err(std::move(v).error());
    if (is_source) {
      source_is_string = v->is_string();
      if (source_is_string && source_locale_is_string) return true;
    }
    QUVEX_TRY(skip_value(*v, 3));
    auto after = next();
    if (!after) return err(std::move(after).error());
    if (after->is('}')) return source_is_string;
    if (!after->is(',')) return err(invalid());
    t = next();
    if (!t) return err(std::move(t).error());
  }
}

template <class Source>
IoResult<bool> Probe<Source>::run() {
  enum class Data { Unseen, No, Yes };
  bool source_locale_is_string = false;
  Data data = Data::Unseen;
  auto t = next();
  if (!t) return err(std::move(t).error());
  if (!t->is('{')) return err(invalid());
  t = next();
  if (!t) return err(std::move(t).error());
  if (t->is('}')) return false;
  for (;;) {
    if (!t->is_string()) return err(invalid());
    take_key(*t);
    auto colon = next();
    if (!colon) return err(std::move(colon).error());
    if (!colon->is(':')) return err(invalid());
    auto v = next();
    if (!v) return err(std::move(v).error());
    if (key_is("source_locale")) {
      source_locale_is_string = v->is_string();
      QUVEX_TRY(skip_value(*v, 1));
      // With data already judged, this member settles the answer: {"data":{},"source_locale":"en"}
      // returns true here, since empty data counts as Yes.
      if (data != Data::Unseen) return source_locale_is_string && data == Data::Yes;
    } else if (key_is("data")) {
      if (!v->is('{')) {
        QUVEX_TRY(skip_value(*v, 1));
        data = Data::No;
      } else {
        auto k = next();
        if (!k) return err(std::move(k).error());
        if (k->is('}')) {
          data = Data::Yes;
        } else {
          if (!k->is_string()) return err(invalid());
          auto c2 = next();
          if (!c2) return err(std::move(c2).error());
          if (!c2->is(':')) return err(invalid());
          auto ev = next();
          if (!ev) return err(std::move(ev).error());
          auto entry = data_entry(*ev, source_locale_is_string);
          if (!entry) return err(std::move(entry).error());
          data = *entry ? Data::Yes : Data::No;
          // Only the first entry counts. While source_locale is not known to be a string, the
          // other entries are skipped so that the root walk resumes after data's closing brace;
          // otherwise the return below ends the probe.
          if (!source_locale_is_string) {
            for (;;) {
              auto a = next();
              if (!a) return err(std::move(a).error());
              if (a->is('}')) break;
              if (!a->is(',')) return err(invalid());
              auto key = next();
              if (!key) return err(std::move(key).error());
              if (!key->is_string()) return err(invalid());
              auto c3 = next();
              if (!c3) return err(std::move(c3).error());
              if (!c3->is(':')) return err(invalid());
              auto val = next();
              if (!val) return err(std::move(val).error());
              QUVEX_TRY(skip_value(*val, 2));
            }
          }
        }
      }
      if (source_locale_is_string) return data == Data::Yes;
    } else {
      QUVEX_TRY(skip_value(*v, 1));
    }
    t = next();
    if (!t) return err(std::move(t).error());
    // {"source_locale":"en"} ends here with data still Unseen and gives false.
    if (t->is('}')) return source_locale_is_string && data == Data::Yes;
    if (!t->is(',')) return err(invalid());
    t = next();
    if (!t) return err(std::move(t).error());
  }
}

}  // namespace json_probe_detail

// True for the toolkit's own JSON export, false for another JSON object document; fails with
// kJsonProbeError (or the source's I/O error). The source is positioned after the byte order mark.
template <class Source>
IoResult<bool> probe_json_structure(Source& source) {
  json_probe_detail::Probe<Source> probe(source);
  return probe.run();
}

}  // namespace quvex::detect
