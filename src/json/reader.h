#pragma once

// The strict JSON text reader.
//
// `parse` reads a whole document into a Value. `TextReader` lets a record reader walk a document
// in document order (objects member by member, arrays element by element), read a leaf or a whole
// sub-value where it wants one, and report errors with the line and column where they arose.
// Nesting deeper than kMaxDepth containers, numbers that do not fit a double, invalid UTF-8 and
// lone surrogate escapes are refused everywhere.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "json/value.h"

namespace kestrova::json {

inline constexpr int kMaxDepth = 127;

// Reads one JSON document; only whitespace may surround it.
Result<Value> parse(std::string_view text);

// Whether text is valid UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Whether `key` holds no quote, backslash or control character: its text in a document is then
// its bytes, and TextReader::next_key can try it as the expected key.
bool is_plain_key(std::string_view key);

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // Next non-whitespace byte without consuming it; '\0' at the end of the text.
  [[gnu::always_inline]] char peek() {
    // Compact text has no whitespace between tokens, and no byte above a space is whitespace.
    if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') return text_[pos_];
    return peek_after_space();
  }

  // Containers walked member by member. begin_* consume the opening bracket.
  Status begin_object();
  // Reads the next key and its colon into `key` and returns true, or consumes the closing brace
  // and returns false.
  Result<bool> next_key(std::string& key);
  // next_key, first trying `expected` against the text: when the key's bytes are exactly those of
  // `expected`, `matched` is set and `key` is left as it was; otherwise the key is read into `key`.
  // `expected` must be a plain key (is_plain_key), or empty: nothing to try.
  Result<bool> next_key(std::string& key, std::string_view expected, bool* matched);
  Status begin_array();
  // True when an element follows (its comma consumed), false once the closing bracket is consumed.
  Result<bool> next_element();

  // One whole value at the cursor.
  Result<Value> read_value();
  // The same checks as read_value, nothing kept.
  Status skip_value();
  // A number at the cursor as the double read_value's Value converts to; any other value is a
  // fault ("invalid type: ..., expected f64"). For the many numbers of a big document, without
  // the general value's steps.
  Result<double> read_double();
  // Only whitespace may follow.
  Status finish();

  // `message` followed by " at line L column C" for the current position.
  std::string error_here(std::string_view message) const;
  // The position suffix rule for an arbitrary offset.
  std::string error_at(std::string_view message, std::size_t offset) const;

  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }
  int depth() const { return depth_; }

 private:
  void skip_ws();
  char peek_after_space();
  // peek() gives '\0' both here and for a NUL byte in the text; only this tells them apart.
  bool at_end() const { return pos_ >= text_.size(); }
  Status enter();
  // The value at the cursor read into out (left untouched unless keep).
  Status value_into(Value& out, bool keep);
  Status array_into(Value& out, bool keep);
  Status object_into(Value& out, bool keep);
  static bool opens_container(char c);
  // A value that is no container, whose first byte is c, read into out (untouched unless keep).
  Status leaf_into(Value& out, char c, bool keep);
  Status read_string(std::string* out);
  Status read_number(Value& out, bool keep);
  Status expect_literal(std::string_view word);
  Result<std::uint32_t> read_hex4();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // Per open container walked with next_key/next_element: whether its first entry is still to come.
  bool first_[kMaxDepth + 2] = {};
  // Entries of the containers being read into values, innermost last (see value_into).
  std::vector<Value> item_stack_;
  std::vector<Member> member_stack_;
  // The members of the last object read at a depth, in document order, and where each lands once
  // sorted (see object_into); indexed by depth.
  struct Shape {
    std::vector<std::string> keys;
    std::vector<std::uint32_t> slot;
    std::vector<bool> plain;  // the key can be matched against the text byte for byte
    Members blank;  // the keys in sorted order, each with a null value
    int misses = 0;
  };
  static constexpr std::size_t kMaxShape = 64;
  // Owned one by one so that growing the table leaves the shapes of the objects being read where
  // they are.
  std::vector<std::unique_ptr<Shape>> shapes_;
  std::string key_scratch_;
};

}  // namespace kestrova::json
