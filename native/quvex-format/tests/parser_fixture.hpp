// Test support: parses a document written to a temporary file and collects what came out.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "quvex/document_parser.hpp"

namespace quvex::testing_support {

// The canonical example document, every block kind in its canonical order.
inline const std::string kExampleDocument =
      "@quvex 1\n"
      "document {\n"
      "  source_locale = \"en\"\n"
      "  target_locale = \"fr\"\n"
      "  target_locales = [\"fr\", \"de\"]\n"
      "  extension \"input_format\" = \"po\"\n"
      "}\n"
      "\n"
      "unit \"menu.file\" {\n"
      "  source = \"Open \\\"File\\\"\\n\"\n"
      "  target \"fr\" {\n"
      "    text = \"Ouvrir\"\n"
      "    status = translated\n"
      "  }\n"
      "  tags {\n"
      "    source_tag \"t1\" {\n"
      "      id = \"1\"\n"
      "      type = b.open\n"
      "      attribute \"class\" = \"x\"\n"
      "      position = 5\n"
      "      pair_id = \"t2\"\n"
      "    }\n"
      "    source_parts {\n"
      "      text = \"Open \"\n"
      "      code = \"t1\"\n"
      "    }\n"
      "  }\n"
      "  meta {\n"
      "    usage_count = 0\n"
      "  }\n"
      "  status = draft\n"
      "  comment {\n"
      "    context = \"tab\\there\\u0007\"\n"
      "    origin {\n"
      "      system = \"po\"\n"
      "    }\n"
      "  }\n"
      "  extension \"flags\" = \"fuzzy\"\n"
      "}\n";

// n pairs "{prefix}{i}" = "v{i}" for i in [from, to).
inline StringMap numbered(const char* prefix, int from, int to) {
  StringMap m;
  for (int i = from; i < to; ++i) {
    std::string key(prefix), value("v");
    key += std::to_string(i);
    value += std::to_string(i);
    m.emplace_back(std::move(key), std::move(value));
  }
  return m;
}

inline std::string write_temp(const std::string& content) {
  static int counter = 0;
  std::string path = ::testing::TempDir() + "/quvex_parser_" + std::to_string(::getpid()) + "_" +
                     std::to_string(counter++) + ".qvx";
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

struct Outcome {
  DocumentHeader header;
  std::vector<UnitEntry> units;
  std::optional<document::DocumentDiagnostic> diag;
};

// Reads the header and every unit, stopping at the first diagnostic.
inline Outcome parse_all(const std::string& content) {
  std::string path = write_temp(content);
  Outcome out;
  auto p = document::DocumentParser::open(path);
  std::remove(path.c_str());
  if (!p) {
    out.diag = std::move(p).error();
    return out;
  }
  out.header = p->header();
  for (;;) {
    auto u = p->next_unit();
    if (!u) {
      out.diag = std::move(u).error();
      return out;
    }
    if (!*u) return out;
    out.units.push_back(std::move(**u));
  }
}

// The diagnostic's text, or "ok" for a document that parses.
inline std::string diag_text(const std::string& content) {
  auto o = parse_all(content);
  return o.diag ? o.diag->text() : "ok";
}

}  // namespace quvex::testing_support
