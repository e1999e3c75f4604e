#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kestrova::json {

namespace {

// The longest text of a 64-bit number: a double in its shortest form ("-2.2250738585072014e-308")
// or an integer.
constexpr std::size_t kLongestNumber = 24;

template <class Integer>
void append_integer(std::string& out, Integer v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;  // 24 bytes hold any 64-bit integer
  out.append(buf, end);
}

// Long arrays are sized from their first elements: the records of a list are alike, and
// walking every one of a big document before writing it cost a tenth of the write.
constexpr std::size_t kSizedItems = 16;

// The written size of v when its strings need no escapes and its numbers take their longest
// form, long arrays judged by their first kSizedItems elements with an eighth to spare: room for
// the whole text in one allocation, not a string grown from small through every doubling (a copy
// and fresh pages each time, for a document of many megabytes). Text that outgrows it only costs
// one more move of what was written.
std::size_t size_hint(const Value& v, Style style, std::size_t depth) {
  switch (v.kind()) {
    case Kind::Null:
    case Kind::Bool: return 5;
    case Kind::Int:
    case Kind::UInt:
    case Kind::Double: return kLongestNumber;
    case Kind::String: return v.as_string().size() + 2;
    case Kind::Array: {
      const std::size_t line = style == Style::Pretty ? 1 + 2 * (depth + 1) : 0;
      const Array& items = v.as_array();
      const std::size_t sized = std::min(items.size(), kSizedItems);
      std::size_t n = 0;
      for (std::size_t i = 0; i < sized; ++i) n += 1 + line + size_hint(items[i], style, depth + 1);
      if (sized < items.size()) n = n / sized * items.size() + n / sized * items.size() / 8;
      return 2 + n + line;
    }
    case Kind::Object: {
      const std::size_t line = style == Style::Pretty ? 2 + 2 * (depth + 1) : 0;
      std::size_t n = 2;
      for (const auto& [key, item] : v.as_object()) n += key.size() + 4 + line + size_hint(item, style, depth + 1);
      return n + line;
    }
  }
  return 0;
}

// Text written through a cursor into a string's own buffer: one check of the room left per
// token, no call per byte. The string holds exactly the text written once the sink is gone. The
// cursor and the end of the room are held here rather than read back from the string, whose size
// and buffer would be loaded again after every byte stored.
class Sink {
 public:
  Sink(std::string& out, std::size_t expected) : out_(out) {
    const std::size_t used = out.size();
    out_.resize_and_overwrite(used + expected, [](char*, std::size_t k) { return k; });
    cur_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }
  ~Sink() { out_.resize(static_cast<std::size_t>(cur_ - out_.data())); }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  // At least n writable bytes at the cursor.
  [[gnu::always_inline]] char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    return cur_;
  }
  void advance(std::size_t n) { cur_ += n; }
  void put(char c) {
    *room(1) = c;
    ++cur_;
  }
  void put(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    cur_ += text.size();
  }
  void newline_indent(std::size_t depth) {
    char* p = room(1 + 2 * depth);
    *p = '\n';
    std::memset(p + 1, ' ', 2 * depth);
    cur_ += 1 + 2 * depth;
  }

 private:
  [[gnu::noinline]] void grow(std::size_t n) {
    // The bytes past the cursor hold nothing yet: only the text so far moves to a bigger buffer,
    // and the string spans its whole capacity, to be cut back to the text by the destructor.
    const auto used = static_cast<std::size_t>(cur_ - out_.data());
    out_.resize(used);
    const std::size_t capacity = out_.capacity();
    const std::size_t size = used + n <= capacity ? capacity : std::max(used + n, 2 * capacity);
    out_.resize_and_overwrite(size, [](char*, std::size_t k) { return k; });
    cur_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  char* cur_ = nullptr;
  char* end_ = nullptr;
};

// Bytes a string may hold as they are: anything but '"', '\\' and control characters.
bool plain_byte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// Whether any of eight bytes (the first in the lowest) must be escaped.
bool has_escape(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
  // Bytes of 0x80 and above are plain: the below-space test only counts bytes under 0x80.
  const std::uint64_t below_space = (v - kOnes * 0x20) & ~v & kHigh;
  return (has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')) | below_space) != 0;
}

// How many bytes at the start of s need no escape.
std::size_t plain_prefix(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (has_escape(word)) break;
  }
  while (i < s.size() && plain_byte(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// The escape of one byte that needs it, written at p; returns its length.
std::size_t write_escape(char* p, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  char short_form = 0;
  switch (c) {
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    case '\b': short_form = 'b'; break;
    case '\f': short_form = 'f'; break;
    case '\n': short_form = 'n'; break;
    case '\r': short_form = 'r'; break;
    case '\t': short_form = 't'; break;
    default:
      std::memcpy(p, "\\u00", 4);
      p[4] = kHex[c >> 4];
      p[5] = kHex[c & 0xF];
      return 6;
  }
  p[0] = '\\';
  p[1] = short_form;
  return 2;
}

constexpr std::size_t kLongestEscape = 6;

void put_escaped(Sink& out, std::string_view s) {
  // Plain text, the usual case, is copied a word at a time as it is checked, into room for the
  // quotes and a word to spare; the first byte to escape sends the rest the long way.
  char* p = out.room(s.size() + 2 + 8);
  *p = '"';
  const std::size_t n = s.size();
  std::size_t i = 0;
  if (n >= 4) {
    // The last bytes go as one word too, overlapping the ones before them: no byte loop and no
    // branch per byte, for the short keys and texts records are made of.
    for (; i + 8 <= n; i += 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (has_escape(word)) break;
      std::memcpy(p + 1 + i, &word, 8);
    }
    if (i + 8 > n) {
      std::uint64_t tail;
      if (n >= 8) {
        std::memcpy(&tail, s.data() + n - 8, 8);
      } else {
        // Four to seven bytes: the first four and the last four, which may overlap.
        std::uint32_t low, high;
        std::memcpy(&low, s.data(), 4);
        std::memcpy(&high, s.data() + n - 4, 4);
        tail = low | (std::uint64_t{high} << 32);
      }
      if (!has_escape(tail)) {
        if (n >= 8) {
          std::memcpy(p + 1 + n - 8, &tail, 8);
        } else {
          std::memcpy(p + 1, s.data(), 4);
          std::memcpy(p + 1 + n - 4, s.data() + n - 4, 4);
        }
        i = n;
      }
    }
  }
  while (i < n && plain_byte(static_cast<unsigned char>(s[i]))) {
    p[1 + i] = s[i];
    ++i;
  }
  if (i == n) {
    p[1 + i] = '"';
    out.advance(n + 2);
    return;
  }
  out.advance(1 + i);
  while (i < s.size()) {
    out.advance(write_escape(out.room(kLongestEscape), static_cast<unsigned char>(s[i])));
    ++i;
    const std::size_t run = plain_prefix(s.substr(i));
    out.put(s.substr(i, run));
    i += run;
  }
  out.put('"');
}

// Values of at most three decimals are written without the general shortest-form search, which
// costs several times more. Below this bound a thousand times the value fits 50 bits: the
// spacing of thousandths is then over four times a double's own spacing, so the one candidate
// that reads back is the shortest form, the one the search would find.
constexpr double kShortDecimalLimit = static_cast<double>(std::uint64_t{1} << 50) / 1000;

std::size_t decimal_digits(std::uint64_t v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// The text of d when a = |d| is `thousandths` / 1000 exactly as read back, at p; 0 when the
// shortest form would be the exponent one (a whole value with many trailing zeros), left to
// the general search.
std::size_t write_short_decimal(char* p, bool negative, std::uint64_t thousandths) {
  std::uint64_t m = thousandths;
  std::size_t fraction = 3;
  while (fraction > 0 && m % 10 == 0) {
    m /= 10;
    --fraction;
  }
  const std::size_t digits = decimal_digits(m);
  if (fraction == 0 && m != 0) {
    // The exponent form wins where it is shorter than the plain digits (a tie keeps the digits):
    // the significant digits, their point, and "e+NN".
    std::size_t significant = digits;
    for (std::uint64_t v = m; v % 10 == 0; v /= 10) --significant;
    if (digits > significant + (significant > 1 ? 1 : 0) + 4) return 0;
  }
  char* q = p;
  if (negative) *q++ = '-';
  char text[24];
  std::to_chars(text, text + sizeof text, m);
  if (fraction == 0) {
    std::memcpy(q, text, digits);
    std::memcpy(q + digits, ".0", 2);
    return static_cast<std::size_t>(q - p) + digits + 2;
  }
  if (digits > fraction) {
    std::memcpy(q, text, digits - fraction);
    q += digits - fraction;
    *q++ = '.';
  } else {
    std::memcpy(q, "0.00", 2 + fraction - digits);
    q += 2 + fraction - digits;
  }
  std::memcpy(q, text + digits - std::min(digits, fraction), std::min(digits, fraction));
  return static_cast<std::size_t>(q - p) + std::min(digits, fraction);
}

// The shortest form of d that reads back to it, at p; returns its length.
std::size_t write_double(char* p, double d) {
  if (!std::isfinite(d)) {
    std::memcpy(p, "null", 4);
    return 4;
  }
  const double a = std::fabs(d);
  if (a < kShortDecimalLimit) {
    // A thousand times the value, to the nearest whole: the check that it reads back decides.
    const auto thousandths = static_cast<std::uint64_t>(a * 1000 + 0.5);
    if (static_cast<double>(thousandths) / 1000 == a) {
      if (std::size_t n = write_short_decimal(p, std::signbit(d), thousandths)) return n;
    }
  }
  auto [end, ec] = std::to_chars(p, p + kLongestNumber, d);
  (void)ec;  // kLongestNumber bytes always hold the shortest form of a double
  std::size_t n = static_cast<std::size_t>(end - p);
  // A whole value keeps a fraction, so that it reads back as a double.
  bool whole = true;
  for (std::size_t i = 0; i < n; ++i) whole &= p[i] != '.' && p[i] != 'e';
  if (whole) {
    std::memcpy(p + n, ".0", 2);
    n += 2;
  }
  return n;
}

template <class Integer>
void put_integer(Sink& out, Integer v) {
  char* p = out.room(kLongestNumber);
  auto [end, ec] = std::to_chars(p, p + kLongestNumber, v);
  (void)ec;
  out.advance(static_cast<std::size_t>(end - p));
}

// A whole value at `depth` open containers, the comma and indentation before it already written.
void write_tree(Sink& out, const Value& v, Style style, std::size_t depth) {
  switch (v.kind()) {
    case Kind::Null: out.put("null"); return;
    case Kind::Bool: out.put(v.as_bool() ? std::string_view("true") : std::string_view("false")); return;
    case Kind::Int: put_integer(out, v.as_int()); return;
    case Kind::UInt: put_integer(out, v.as_uint()); return;
    case Kind::Double: out.advance(write_double(out.room(kLongestNumber + 2), v.as_double())); return;
    case Kind::String: put_escaped(out, v.as_string()); return;
    case Kind::Array: {
      const Array& items = v.as_array();
      out.put('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.put(',');
        if (style == Style::Pretty) out.newline_indent(depth + 1);
        write_tree(out, items[i], style, depth + 1);
      }
      if (!items.empty() && style == Style::Pretty) out.newline_indent(depth);
      out.put(']');
      return;
    }
    case Kind::Object: {
      const Object& members = v.as_object();
      out.put('{');
      bool first = true;
      for (const auto& [key, item] : members) {
        if (!first) out.put(',');
        first = false;
        if (style == Style::Pretty) out.newline_indent(depth + 1);
        put_escaped(out, key);
        out.put(style == Style::Pretty ? std::string_view(": ") : std::string_view(":"));
        write_tree(out, item, style, depth + 1);
      }
      if (!members.empty() && style == Style::Pretty) out.newline_indent(depth);
      out.put('}');
      return;
    }
  }
}

}  // namespace

void append_double(std::string& out, double d) {
  char buf[kLongestNumber + 2];
  out.append(buf, write_double(buf, d));
}

void append_escaped(std::string& out, std::string_view s) {
  if (plain_prefix(s) == s.size()) {
    out.push_back('"');
    out.append(s);
    out.push_back('"');
    return;
  }
  Sink sink(out, s.size() + 2);
  put_escaped(sink, s);
}

void Writer::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // An array element.
  if (counts_.back()++ > 0) out_.push_back(',');
  if (style_ == Style::Pretty) newline_indent(counts_.size());
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
}

void Writer::end_object() {
  std::size_t n = counts_.back();
  counts_.pop_back();
  if (n > 0 && style_ == Style::Pretty) newline_indent(counts_.size());
  out_.push_back('}');
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
}

void Writer::end_array() {
  std::size_t n = counts_.back();
  counts_.pop_back();
  if (n > 0 && style_ == Style::Pretty) newline_indent(counts_.size());
  out_.push_back(']');
}

void Writer::key(std::string_view key) {
  if (counts_.back()++ > 0) out_.push_back(',');
  if (style_ == Style::Pretty) newline_indent(counts_.size());
  append_escaped(out_, key);
  out_ += style_ == Style::Pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::integer(long long v) {
  before_value();
  append_integer(out_, v);
}

void Writer::unsigned_integer(unsigned long long v) {
  before_value();
  append_integer(out_, v);
}

void Writer::number(double d) {
  before_value();
  append_double(out_, d);
}

void Writer::string(std::string_view s) {
  before_value();
  append_escaped(out_, s);
}

void Writer::value(const Value& v) {
  before_value();
  const std::size_t depth = counts_.size();
  Sink sink(out_, v.is_array() || v.is_object() ? size_hint(v, style_, depth) : kLongestNumber + 2);
  write_tree(sink, v, style_, depth);
}

std::string to_compact(const Value& v) {
  std::string out;
  Writer(out, Style::Compact).value(v);
  return out;
}

std::string to_pretty(const Value& v) {
  std::string out;
  Writer(out, Style::Pretty).value(v);
  return out;
}

}  // namespace kestrova::json
