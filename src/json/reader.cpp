#include "json/reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "json/decimal.h"
#include "json/errors.h"

namespace kestrova::json {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Eight bytes as a word whose lowest byte is the first in the text.
std::uint64_t load8(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

constexpr std::uint64_t kEightSpaces = 0x2020202020202020;

// Whether n bytes at a and b are the same; for the short keys of records, without a call.
bool same_bytes(const char* a, const char* b, std::size_t n) {
  auto* x = reinterpret_cast<const unsigned char*>(a);
  auto* y = reinterpret_cast<const unsigned char*>(b);
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 <= n; i += 8)
      if (load8(x + i) != load8(y + i)) return false;
    return load8(x + n - 8) == load8(y + n - 8);
  }
  if (n >= 4) {
    std::uint32_t p, q, r, t;
    std::memcpy(&p, x, 4);
    std::memcpy(&q, y, 4);
    std::memcpy(&r, x + n - 4, 4);
    std::memcpy(&t, y + n - 4, 4);
    return p == q && r == t;
  }
  return n == 0 || (x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1]);
}

// Index of the first nonzero byte of a nonzero word from load8.
std::size_t first_set_byte(std::uint64_t v) { return static_cast<std::size_t>(std::countr_zero(v)) / 8; }

// Whether any of the eight bytes ends a plain run of string text: '"', '\\', a control
// character or a byte of a multi-byte sequence. Lets long strings be scanned a word at a time.
bool has_special_byte(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  std::uint64_t below_space = (v - kOnes * 0x20) & ~v & kHigh;
  return (has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')) | below_space | (v & kHigh)) != 0;
}

// Length of the valid UTF-8 sequence starting at p (lead byte >= 0x80), 0 when invalid.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  std::size_t len;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return len;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  auto* p = reinterpret_cast<const unsigned char*>(text.data());
  auto* end = p + text.size();
  while (p < end) {
    // Plain ASCII eight bytes at a time.
    std::uint64_t word = 0;
    if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ull) == 0)) {
      p += 8;
      continue;
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    std::size_t len = utf8_sequence(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

Result<Value> parse(std::string_view text) {
  TextReader reader(text);
  TRY_ASSIGN(Value value, reader.read_value());
  TRY(reader.finish());
  return value;
}

std::string TextReader::error_at(std::string_view message, std::size_t offset) const {
  if (offset > text_.size()) offset = text_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return at_position(message, line, offset - line_start);
}

std::string TextReader::error_here(std::string_view message) const { return error_at(message, pos_); }

namespace {

// Where the whitespace from pos ends, in the text at base of the given size.
[[gnu::always_inline]] inline std::size_t skip_ws_from(const unsigned char* base, std::size_t size, std::size_t pos) {
#if defined(__SSE2__)
  // A line break and its indentation in one step: sixteen bytes classed at once.
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i newline = _mm_set1_epi8('\n');
  const __m128i ret = _mm_set1_epi8('\r');
  const __m128i tab = _mm_set1_epi8('\t');
  while (pos + 16 <= size) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + pos));
    const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, newline)),
                                    _mm_or_si128(_mm_cmpeq_epi8(bytes, ret), _mm_cmpeq_epi8(bytes, tab)));
    const auto others = static_cast<unsigned>(~_mm_movemask_epi8(ws)) & 0xFFFFu;
    if (others != 0) return pos + static_cast<std::size_t>(std::countr_zero(others));
    pos += 16;
  }
#endif
  while (pos < size) {
    const unsigned char c = base[pos];
    if (c == ' ' && pos + 8 <= size) {
      // Indentation comes in runs of spaces: take them eight at a time, the last word up to its
      // first other byte.
      const std::uint64_t others = load8(base + pos) ^ kEightSpaces;
      pos += others == 0 ? 8 : first_set_byte(others);
    } else if (is_ws(static_cast<char>(c))) {
      ++pos;
    } else {
      break;
    }
  }
  return pos;
}

}  // namespace

void TextReader::skip_ws() {
  pos_ = skip_ws_from(reinterpret_cast<const unsigned char*>(text_.data()), text_.size(), pos_);
}

char TextReader::peek_after_space() {
  // Worked on in registers, the position stored once.
  const auto* base = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  std::size_t pos = pos_;
  // The one space after a colon of a pretty document.
  if (pos + 1 < size && base[pos] == ' ' && base[pos + 1] > ' ') {
    pos_ = pos + 1;
    return static_cast<char>(base[pos + 1]);
  }
  pos = skip_ws_from(base, size, pos);
  pos_ = pos;
  return pos < size ? static_cast<char>(base[pos]) : '\0';
}

Status TextReader::enter() {
  if (depth_ >= kMaxDepth) return fail(error_at(kRecursionLimit, pos_ + 1));
  ++depth_;
  first_[depth_] = true;
  return {};
}

Status TextReader::begin_object() {
  char c = peek();
  if (c != '{') {
    if (pos_ >= text_.size()) return fail(error_here(kEofValue));
    return fail(error_at(kExpectedValue, pos_ + 1));
  }
  TRY(enter());
  ++pos_;
  return {};
}

bool is_plain_key(std::string_view key) {
  return std::none_of(key.begin(), key.end(),
                      [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

Result<bool> TextReader::next_key(std::string& key) { return next_key(key, {}, nullptr); }

Result<bool> TextReader::next_key(std::string& key, std::string_view expected, bool* matched) {
  char c = peek();
  if (c == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first_[depth_]) {
    if (at_end()) return fail(error_here(kEofObject));
    if (c != ',') return fail(error_at(kExpectedObjectComma, pos_ + 1));
    ++pos_;
    c = peek();
    if (c == '}') return fail(error_at(kTrailingComma, pos_ + 1));
  }
  first_[depth_] = false;
  if (at_end()) return fail(error_here(kEofObject));
  if (c != '"') return fail(error_at(kKeyMustBeString, pos_ + 1));
  ++pos_;
  // The expected key holds no quote, backslash or control character: when the text repeats its
  // bytes up to a closing quote, that is the key, and valid.
  if (matched) *matched = false;
  if (!expected.empty() && text_.size() - pos_ > expected.size() && text_[pos_ + expected.size()] == '"' &&
      same_bytes(text_.data() + pos_, expected.data(), expected.size())) {
    pos_ += expected.size() + 1;
    *matched = true;
  } else {
    key.clear();
    TRY(read_string(&key));
  }
  c = peek();
  if (at_end()) return fail(error_here(kEofObject));
  if (c != ':') return fail(error_at(kExpectedColon, pos_ + 1));
  ++pos_;
  return true;
}

Status TextReader::begin_array() {
  char c = peek();
  if (c != '[') {
    if (pos_ >= text_.size()) return fail(error_here(kEofValue));
    return fail(error_at(kExpectedValue, pos_ + 1));
  }
  TRY(enter());
  ++pos_;
  return {};
}

Result<bool> TextReader::next_element() {
  char c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first_[depth_]) {
    if (at_end()) return fail(error_here(kEofList));
    if (c != ',') return fail(error_at(kExpectedListComma, pos_ + 1));
    ++pos_;
    c = peek();
    if (c == ']') return fail(error_at(kTrailingComma, pos_ + 1));
  }
  first_[depth_] = false;
  if (at_end()) return fail(error_here(kEofList));
  return true;
}

Result<Value> TextReader::read_value() {
  Value value;
  TRY(value_into(value, true));
  return value;
}

Status TextReader::skip_value() {
  Value ignored;
  return value_into(ignored, false);
}

Status TextReader::finish() {
  skip_ws();
  if (!at_end()) return fail(error_at(kTrailingCharacters, pos_ + 1));
  return {};
}

Status TextReader::expect_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) == word) {
    pos_ += word.size();
    return {};
  }
  // Report the first byte that differs.
  std::size_t i = 0;
  while (pos_ + i < text_.size() && i < word.size() && text_[pos_ + i] == word[i]) ++i;
  if (pos_ + i >= text_.size()) return fail(error_at(kEofValue, text_.size()));
  return fail(error_at(kExpectedValue, pos_ + i + 1));
}

Status TextReader::value_into(Value& out, bool keep) {
  char c = peek();
  if (c == '[') return array_into(out, keep);
  if (c == '{') return object_into(out, keep);
  return leaf_into(out, c, keep);
}

bool TextReader::opens_container(char c) { return c == '[' || c == '{'; }

Status TextReader::leaf_into(Value& out, char c, bool keep) {
  switch (c) {
    case '\0':
      // A NUL byte inside the text is no end of it.
      if (!at_end()) return fail(error_at(kExpectedValue, pos_ + 1));
      return fail(error_here(kEofValue));
    case 'n':
      TRY(expect_literal("null"));
      if (keep) out = Value();
      return {};
    case 't':
      TRY(expect_literal("true"));
      if (keep) out = Value(true);
      return {};
    case 'f':
      TRY(expect_literal("false"));
      if (keep) out = Value(false);
      return {};
    case '"':
      ++pos_;
      return read_string(keep ? &out.emplace_string() : nullptr);
    default:
      if (c == '-' || is_digit(c)) return read_number(out, keep);
      return fail(error_at(kExpectedValue, pos_ + 1));
  }
}

Status TextReader::array_into(Value& out, bool keep) {
  TRY(begin_array());
  // Elements gather on a stack shared by every open array, so that each array is allocated
  // once, at its final size. Leaves are read straight into their slot; a nested container is
  // built first, since building it may move the stack.
  const std::size_t first = item_stack_.size();
  Value ignored;
  while (true) {
    TRY_ASSIGN(bool more, next_element());
    if (!more) break;
    char c = peek();
    if (opens_container(c)) {
      Value item;
      TRY(value_into(item, keep));
      if (keep) item_stack_.push_back(std::move(item));
    } else if (keep) {
      item_stack_.emplace_back();
      TRY(leaf_into(item_stack_.back(), c, true));
    } else {
      TRY(leaf_into(ignored, c, false));
    }
  }
  if (!keep) return {};
  auto begin = item_stack_.begin() + static_cast<std::ptrdiff_t>(first);
  out.emplace_array().assign(std::make_move_iterator(begin), std::make_move_iterator(item_stack_.end()));
  item_stack_.erase(begin, item_stack_.end());
  return {};
}

Status TextReader::object_into(Value& out, bool keep) {
  TRY(begin_object());
  if (!keep) {
    while (true) {
      TRY_ASSIGN(bool more, next_key(key_scratch_));
      if (!more) break;
      TRY(value_into(out, false));
    }
    return {};
  }
  const auto depth = static_cast<std::size_t>(depth_);
  while (shapes_.size() <= depth) shapes_.push_back(std::make_unique<Shape>());
  Shape& shape = *shapes_[depth];
  // Records in an array repeat their members in one order: while an object follows the last
  // shape seen at its depth, each member is read straight into its sorted place. Members gather
  // on the shared stack otherwise, and from the point where an object leaves the shape.
  bool in_shape = !shape.keys.empty();
  Members placed = in_shape ? shape.blank : Members();
  const std::size_t first = member_stack_.size();
  std::size_t count = 0;
  auto leave_shape = [&] {
    for (std::size_t k = 0; k < count; ++k) member_stack_.push_back(std::move(placed[shape.slot[k]]));
    in_shape = false;
    ++shape.misses;
  };
  while (true) {
    if (in_shape) {
      bool raw_match = false;
      const bool hint = count < shape.keys.size() && shape.plain[count];
      TRY_ASSIGN(bool more, next_key(key_scratch_, hint ? std::string_view(shape.keys[count]) : std::string_view(),
                                     &raw_match));
      if (!more) {
        if (count == shape.keys.size()) {
          shape.misses = 0;
          out.emplace_object() = Object::take_sorted(std::move(placed));
          return {};
        }
        leave_shape();
        break;
      }
      if (raw_match || (count < shape.keys.size() && key_scratch_ == shape.keys[count])) {
        Member& member = placed[shape.slot[count]];
        ++count;
        // Nothing read below moves `placed`.
        TRY(value_into(member.second, true));
        continue;
      }
      leave_shape();
      member_stack_.emplace_back();
      member_stack_.back().first = key_scratch_;
    } else {
      member_stack_.emplace_back();
      TRY_ASSIGN(bool more, next_key(member_stack_.back().first));
      if (!more) {
        member_stack_.pop_back();
        break;
      }
    }
    ++count;
    const std::size_t slot = member_stack_.size() - 1;
    char c = peek();
    if (opens_container(c)) {
      // Built aside: reading it may move the stack.
      Value inner;
      TRY(value_into(inner, true));
      member_stack_[slot].second = std::move(inner);
    } else {
      TRY(leaf_into(member_stack_[slot].second, c, true));
    }
  }
  auto members = std::span<Member>(member_stack_).subspan(first);
  // A new shape is taken from an object without repeated keys, when there is none yet or the one
  // there has missed twice in a row (documents that alternate shapes keep the first).
  const bool take_shape = count > 0 && count <= kMaxShape && (shape.keys.empty() || shape.misses >= 2);
  if (take_shape) {
    shape.keys.clear();
    shape.plain.clear();
    for (const Member& m : members) {
      shape.keys.push_back(m.first);
      shape.plain.push_back(is_plain_key(m.first));
    }
  }
  Object object = Object::take_unsorted(members);
  member_stack_.erase(member_stack_.begin() + static_cast<std::ptrdiff_t>(first), member_stack_.end());
  if (take_shape) {
    if (object.size() == count) {
      shape.slot.resize(count);
      shape.blank.assign(count, Member());
      for (std::size_t k = 0; k < count; ++k) {
        auto at = std::lower_bound(object.begin(), object.end(), shape.keys[k],
                                   [](const Member& m, const std::string& key) { return m.first < key; });
        shape.slot[k] = static_cast<std::uint32_t>(at - object.begin());
        shape.blank[shape.slot[k]].first = shape.keys[k];
      }
      shape.misses = 0;
    } else {
      shape.keys.clear();
    }
  }
  out.emplace_object() = std::move(object);
  return {};
}

namespace {

// Powers of ten a double holds exactly.
constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t kExactMantissa = std::uint64_t{1} << 53;
constexpr long kExponentCap = 100000;

// The digits of a decimal literal gathered while it is scanned, for the short-decimal path.
struct Decimal {
  // Nineteen digits always fit 64 bits.
  static constexpr std::uint64_t kMantissaLimit = 10000000000000000000u;

  std::uint64_t mantissa = 0;
  bool exact = true;  // every digit is in mantissa
  long fraction_digits = 0;

  void add(char c) {
    if (mantissa >= kMantissaLimit / 10) {
      exact = false;
      return;
    }
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
  }

  // Eight digits at once (a word from load8 that holds only digits). With a mantissa of 10^11 or
  // more they would pass nineteen digits, so the digits no longer all fit then.
  void add8(std::uint64_t word) {
    if (mantissa >= 100000000000u) {
      exact = false;
      return;
    }
    mantissa = mantissa * 100000000u + eight_digit_value(word);
  }

  // The number eight ASCII digits spell, the first digit in the lowest byte.
  static std::uint64_t eight_digit_value(std::uint64_t word) {
    word -= 0x3030303030303030;
    word = word * 10 + (word >> 8);  // each even byte: two digits
    word = (((word & 0x000000FF000000FF) * (100 + (1000000ull << 32))) +
            (((word >> 16) & 0x000000FF000000FF) * (1 + (10000ull << 32)))) >>
           32;
    return word;
  }

  // Per byte of a word from load8: 0x33 for a digit, something else for any other byte. A byte
  // of 0xFA or more carries into the next one, which only ever follows a byte that is no digit.
  static std::uint64_t digit_marks(std::uint64_t word) {
    constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0;
    // Each byte 0x30..0x39: its high nibble is 3, and still 3 after adding 6.
    return (word & kHighNibbles) | (((word + 0x0606060606060606) & kHighNibbles) >> 4);
  }

  // The first k (1..7) digits of a word: the others give way to leading zeros.
  void add_first(std::uint64_t word, std::size_t k) {
    static constexpr std::uint64_t kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    static constexpr std::uint64_t kRoom[] = {0, 1000000000000000000u, 100000000000000000u, 10000000000000000u,
                                              1000000000000000u, 100000000000000u, 10000000000000u,
                                              1000000000000u};
    // The mantissa stays under 10^19 while it has room for k more digits.
    if (mantissa >= kRoom[k]) {
      exact = false;
      return;
    }
    const std::uint64_t padded = (word << (8 * (8 - k))) | (0x3030303030303030u >> (8 * k));
    mantissa = mantissa * kPowers[k] + eight_digit_value(padded);
  }

  // Reads a run of digits from pos, a word at a time while eight bytes are left; returns where
  // the run ends. The run's last word is taken whole as well, up to its first byte that is no
  // digit, instead of a digit at a time with a branch on each.
  std::size_t read_digits(const char* text, std::size_t pos, std::size_t size) {
    const auto* base = reinterpret_cast<const unsigned char*>(text);
    while (pos + 8 <= size) {
      const std::uint64_t word = load8(base + pos);
      const std::uint64_t others = digit_marks(word) ^ 0x3333333333333333;
      if (others == 0) {
        add8(word);
        pos += 8;
        continue;
      }
      const std::size_t k = first_set_byte(others);
      if (k > 0) add_first(word, k);
      return pos + k;
    }
    while (pos < size && is_digit(text[pos])) add(text[pos++]);
    return pos;
  }

  // The value when every digit is in the mantissa and the power of ten is a short one; false
  // leaves the literal to the full conversion.
  bool value(long exponent, bool negative, double& out) const {
    if (!exact) return false;
    const long power = exponent - fraction_digits;
    if (mantissa <= kExactMantissa && power >= -22 && power <= 22) {
      // Both the digits and the power of ten are exact doubles: one multiplication or division
      // rounds once, as the full conversion would.
      auto m = static_cast<double>(mantissa);
      double d = power < 0 ? m / kExactPowers[-power] : m * kExactPowers[power];
      out = negative ? -d : d;
      return true;
    }
    if (power < -kShortDecimalPower || power > kShortDecimalPower) return false;
    return short_decimal_to_double(mantissa, static_cast<int>(power), negative, out);
  }
};

}  // namespace

Status TextReader::read_number(Value& out, bool keep) {
  const std::size_t start = pos_;
  const std::size_t size = text_.size();
  const char* text = text_.data();
  Decimal decimal;
  bool negative = false;
  if (text[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= size) return fail(error_here(kEofValue));
  if (!is_digit(text[pos_])) return fail(error_at(kInvalidNumber, pos_ + 1));
  const std::size_t int_start = pos_;
  if (text[pos_] == '0') {
    ++pos_;
    if (pos_ < size && is_digit(text[pos_])) return fail(error_at(kInvalidNumber, pos_ + 1));
  } else {
    pos_ = decimal.read_digits(text, pos_, size);
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  if (pos_ < size && text[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (pos_ >= size) return fail(error_here(kEofValue));
    if (!is_digit(text[pos_])) return fail(error_at(kInvalidNumber, pos_ + 1));
    const std::size_t frac_start = pos_;
    pos_ = decimal.read_digits(text, pos_, size);
    decimal.fraction_digits = static_cast<long>(pos_ - frac_start);
  }
  long exponent = 0;
  if (pos_ < size && (text[pos_] == 'e' || text[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (pos_ < size && (text[pos_] == '+' || text[pos_] == '-')) exp_negative = text[pos_++] == '-';
    if (pos_ >= size) return fail(error_here(kEofValue));
    if (!is_digit(text[pos_])) return fail(error_at(kInvalidNumber, pos_ + 1));
    while (pos_ < size && is_digit(text[pos_])) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (text[pos_] - '0');
      else decimal.exact = false;
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
  }

  if (!is_float) {
    // Integers that fit 64 bits keep their kind; longer literals fall back to a double. Every
    // digit is in the gathered mantissa unless there were more than nineteen.
    std::uint64_t magnitude = decimal.mantissa;
    bool overflow = false;
    if (!decimal.exact) {
      magnitude = 0;
      for (std::size_t i = int_start; i < int_end; ++i) {
        auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflow = true;
          break;
        }
        magnitude = magnitude * 10 + digit;
      }
    }
    if (!overflow) {
      if (!keep) return {};
      if (!negative) {
        out = Value(static_cast<unsigned long long>(magnitude));
        return {};
      }
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (magnitude <= kMinMagnitude) {
        long long v = magnitude == kMinMagnitude ? std::numeric_limits<long long>::min()
                                                 : -static_cast<long long>(magnitude);
        out = Value(v);
        return {};
      }
    }
  }

  double d = 0;
  if (!decimal.value(exponent, negative, d)) {
    const char* first = text + start;
    const char* last = text + pos_;
    auto [ptr, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range) {
      // from_chars does not say whether the literal overflowed or underflowed; strtod does.
      std::string copy(first, last);
      d = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(d)) return fail(error_at(kNumberOutOfRange, pos_));
    } else if (ec != std::errc() || ptr != last) {
      return fail(error_at(kInvalidNumber, pos_));
    }
  }
  if (keep) out = Value(d);
  return {};
}

Result<double> TextReader::read_double() {
  const char c = peek();
  if (c != '-' && !is_digit(c)) {
    TRY_ASSIGN(Value other, read_value());
    return fail(error_here(invalid_type(other, "f64")));
  }
  // Most numbers of a big document are short decimals ("45.5"): up to nineteen digits, no
  // exponent, read here at once. Their digits and the power of ten are exact doubles, so one
  // division rounds once, as the full conversion would; anything else takes the full path.
  const char* begin = text_.data() + pos_;
  const char* end = text_.data() + text_.size();
  const char* p = begin;
  const bool negative = *p == '-';
  if (negative) ++p;
  std::uint64_t mantissa = 0;
  int digits = 0;
  const char* int_start = p;
  if (p < end && *p == '0') {
    ++p;
  } else {
    for (; p < end && is_digit(*p) && digits < 19; ++p, ++digits) mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
  }
  bool fraction = false;
  int fraction_digits = 0;
  if (p > int_start && p < end && *p == '.') {
    const char* frac_start = ++p;
    for (; p < end && is_digit(*p) && digits < 19; ++p, ++digits, ++fraction_digits)
      mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    fraction = p > frac_start;
  }
  const bool short_form = p > int_start && (fraction || p[-1] != '.') &&
                          (p == end || (!is_digit(*p) && *p != '.' && *p != 'e' && *p != 'E')) &&
                          mantissa <= kExactMantissa;
  if (!short_form) {
    Value number;
    TRY(read_number(number, true));
    return number.to_double();
  }
  pos_ += static_cast<std::size_t>(p - begin);
  double d = static_cast<double>(mantissa);
  if (fraction_digits > 0) d /= kExactPowers[fraction_digits];
  // An integer literal reads as an integer value first: "-0" is 0.
  if (negative && (fraction || mantissa != 0)) d = -d;
  return d;
}

Result<std::uint32_t> TextReader::read_hex4() {
  if (text_.size() - pos_ < 4) return fail(error_at(kEofString, text_.size()));
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    char c = text_[pos_];
    std::uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
    else return fail(error_at(kInvalidEscape, pos_ + 1));
    v = (v << 4) | digit;
    ++pos_;
  }
  return v;
}

// Reads the rest of a string whose opening quote was consumed; appends the text to out when given.
Status TextReader::read_string(std::string* out) {
  const auto* base = reinterpret_cast<const unsigned char*>(text_.data());
  const std::size_t size = text_.size();
  while (true) {
    // Copy the longest run of plain ASCII at once.
    std::size_t run = pos_;
    while (run + 8 <= size && !has_special_byte(load8(base + run))) run += 8;
    while (run < size) {
      unsigned char c = base[run];
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    if (out && run > pos_) out->append(text_.data() + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= size) return fail(error_at(kEofString, size));
    unsigned char c = base[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    if (c < 0x20) return fail(error_at(kControlCharacter, pos_ + 1));
    if (c >= 0x80) {
      std::size_t len = utf8_sequence(base + pos_, base + size);
      if (len == 0) return fail(error_at(kInvalidUtf8, pos_ + 1));
      if (out) out->append(text_.data() + pos_, len);
      pos_ += len;
      continue;
    }
    // Escape.
    ++pos_;
    if (pos_ >= size) return fail(error_at(kEofString, size));
    char e = text_[pos_++];
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        TRY_ASSIGN(std::uint32_t cp, read_hex4());
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(error_at(kInvalidUnicode, pos_));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (size - pos_ < 2 || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return fail(error_at(kLoneSurrogate, pos_));
          pos_ += 2;
          TRY_ASSIGN(std::uint32_t low, read_hex4());
          if (low < 0xDC00 || low > 0xDFFF) return fail(error_at(kLoneSurrogate, pos_));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
        continue;
      }
      default:
        return fail(error_at(kInvalidEscape, pos_));
    }
    if (out) out->push_back(plain);
  }
}

}  // namespace kestrova::json
