#pragma once

// Shared by the schema suites: reading one text through both roads, and a configuration that fills
// every record of the tree with values other than its defaults.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "schema/codec.h"
#include "schema/config.h"
#include "schema/ui_settings.h"

namespace kestrova::schema::testing {

// The value of a test text that must parse (null, with a failure, when it does not).
inline json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : json::Value();
}

// The record from the parsed value of `text` (no positions in errors).
template <class T>
Result<T> from_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return fail("test text does not parse: " + v.error());
  return read_value<T>(*v);
}

// The error from text must be the value error followed by a position.
inline bool has_position_after(const std::string& text_error, const std::string& value_error) {
  return text_error.starts_with(value_error + " at line ");
}

KestrovaConfig full_config();
UiSettings full_ui_settings();

}  // namespace kestrova::schema::testing
