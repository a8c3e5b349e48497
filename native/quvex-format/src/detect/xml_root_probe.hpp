// Names an XML document's format by its first element: a scanner of the prolog (declaration,
// processing instructions, comments, document type, text, CDATA) up to the end of the first start
// tag. Nothing is kept but the first element's local name, at most a few bytes of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "detect/source.hpp"

namespace quvex::detect {

enum class XmlNameSet { Basic, Extended };

// Bytes after the byte order mark that the probe reads at most.
inline constexpr std::uint64_t kXmlProbeLimit = 64ull * 1024 * 1024;

std::optional<std::string_view> xml_root_format(std::string_view local_name, XmlNameSet set);

namespace xml_probe_detail {

// Hands out at most `limit` bytes of the inner source, then the end of input.
template <class Source>
class Limited {
 public:
  Limited(Source& inner, std::uint64_t limit) : inner_(inner), left_(limit) {}
  int get() {
    if (left_ == 0) return kEnd;
    --left_;
    return inner_.get();
  }

 private:
  Source& inner_;
  std::uint64_t left_;
};

inline bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// After "<?": up to and including "?>".
template <class S>
bool skip_pi(S& s) {
  bool question = false;
  for (;;) {
    int c = s.get();
    if (c < 0) return false;
    if (question && c == '>') return true;
    question = (c == '?');
  }
}

// After "<!--": a comment holding "--" anywhere but at its end is an error.
template <class S>
bool skip_comment(S& s) {
  int dashes = 0;
  for (;;) {
    int c = s.get();
    if (c < 0) return false;
    if (dashes >= 2) return c == '>';
    dashes = (c == '-') ? dashes + 1 : 0;
  }
}

// After "<!DOCTYPE": up to the '>' that closes it, outside quotes and the internal subset.
template <class S>
bool skip_doctype(S& s) {
  int quote = 0;
  int depth = 0;
  for (;;) {
    int c = s.get();
    if (c < 0) return false;
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      return true;
    }
  }
}

template <class S>
bool expect(S& s, std::string_view word) {
  for (char w : word)
    if (s.get() != static_cast<unsigned char>(w)) return false;
  return true;
}

template <class S>
bool skip_cdata_end(S& s) {
  int brackets = 0;
  for (;;) {
    int c = s.get();
    if (c < 0) return false;
    if (c == '>' && brackets >= 2) return true;
    brackets = (c == ']') ? brackets + 1 : 0;
  }
}

// The first start tag, its '<' read and `first` its first byte: the format of its local name
// once the tag has ended with '>', quote-aware.
template <class S>
std::optional<std::string_view> read_start_tag(S& s, int first, XmlNameSet set) {
  constexpr std::size_t kKeep = 6;  // longer than every known local name
  char local[kKeep];
  std::size_t local_len = 0;
  bool colon_seen = false;
  bool name_ended = false;
  int c = first;
  if (c == '/' || c == '>' || is_space(c)) return std::nullopt;  // no name
  int quote = 0;
  for (;; c = s.get()) {
    if (c < 0) return std::nullopt;
    if (!name_ended) {
      if (c == '/' || c == '>' || is_space(c)) {
        name_ended = true;
      } else {
        if (c == ':' && !colon_seen) {
          colon_seen = true;
          local_len = 0;
        } else if (local_len < kKeep) {
          local[local_len++] = static_cast<char>(c);
        } else {
          local_len = kKeep;
        }
        continue;
      }
    }
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return xml_root_format(std::string_view(local, local_len), set);
    } else if (c == '<') {
      return std::nullopt;  // malformed tag
    }
  }
}

}  // namespace xml_probe_detail

// The source is positioned after the byte order mark; it is read, never closed.
template <class Source>
std::optional<std::string_view> probe_xml_root(Source& source, XmlNameSet set) {
  namespace pd = xml_probe_detail;
  pd::Limited<Source> s(source, kXmlProbeLimit);
  for (;;) {
    int c = s.get();
    if (c < 0) return std::nullopt;
    if (c != '<') continue;  // character data and references before the root are passed over
    c = s.get();
    if (c < 0) return std::nullopt;
    if (c == '?') {
      if (!pd::skip_pi(s)) return std::nullopt;
    } else if (c == '!') {
      c = s.get();
      if (c == '-') {
        if (s.get() != '-' || !pd::skip_comment(s)) return std::nullopt;
      } else if (c == 'D') {
        if (!pd::expect(s, "OCTYPE") || !pd::skip_doctype(s)) return std::nullopt;
      } else if (c == '[') {
        if (!pd::expect(s, "CDATA[") || !pd::skip_cdata_end(s)) return std::nullopt;
      } else {
        return std::nullopt;
      }
    } else if (c == '/') {
      return std::nullopt;  // an end tag with no open element
    } else {
      return pd::read_start_tag(s, c, set);
    }
  }
}

}  // namespace quvex::detect
