/*
 * Loads fixtures and parses JSON for the pipe tests, reporting trouble as a test failure at once.
 */
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/value.h"

namespace kestrova::pipe::testing {

inline json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text << ": " << v.error();
  // EXPECT_TRUE does not stop the test, so a failed parse still has to return something: a null
  // value.
  return v ? std::move(*v) : json::Value();
}

inline json::Object parse_object(std::string_view text) {
  json::Value v = parse_json(text);
  EXPECT_TRUE(v.is_object()) << text;
  return v.is_object() ? std::move(v.as_object()) : json::Object();
}

inline std::string fixture_text(const std::string& name) {
  // Binary mode keeps line ends as they are in the file, since tests compare these texts byte for
  // byte.
  std::ifstream in(std::string(KESTROVA_FIXTURES) + "/pipe/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing fixture " << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A corpus file: one case per line, columns split by tabs; blank lines and lines starting with
// '#' are notes.
inline std::vector<std::vector<std::string>> corpus_rows(const std::string& name) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(fixture_text(name));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::size_t start = 0;
    while (true) {
      auto tab = line.find('\t', start);
      // Without a further tab the length is huge and substr stops at the line's end. Empty columns
      // are kept: "a", tab gives "a" and "".
      cols.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(std::move(cols));
  }
  // With no rows, a caller's loop would check nothing and still pass.
  EXPECT_FALSE(rows.empty()) << name;
  return rows;
}

}  // namespace kestrova::pipe::testing
