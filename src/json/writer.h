#pragma once

// Compact and pretty JSON writers.
//
// Compact: no whitespace at all (one line, as the engine pipe, command replies and events need).
// Pretty: one member or element per line, two-space indent, `": "` after keys, empty containers
// closed on the line they open, no final newline (the settings file layout).
// Doubles are written in the shortest form that reads back to the same value, a whole value
// keeping `.0`; non-finite doubles are written as null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kestrova::json {

enum class Style { Compact, Pretty };

class Writer {
 public:
  explicit Writer(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the open object.
  void key(std::string_view key);

  void null();
  void boolean(bool b);
  void integer(long long v);
  void unsigned_integer(unsigned long long v);
  void number(double d);
  void string(std::string_view s);
  void value(const Value& v);

  Style style() const { return style_; }

 private:
  void before_value();
  void newline_indent(std::size_t depth);

  std::string& out_;
  Style style_;
  // Entries written so far in each open container.
  std::vector<std::size_t> counts_;
  bool after_key_ = false;
};

void append_double(std::string& out, double d);
void append_escaped(std::string& out, std::string_view s);

std::string to_compact(const Value& v);
std::string to_pretty(const Value& v);

}  // namespace kestrova::json
