/*
 * Turns rule text into Rule values and folds the rules that match a request into one ReplyEffect.
 * Parsing goes from script to line to token, and apply_token stores each token in the rule; the
 * first error ends the parse and gains context on its way up. A setting that a rule does not name
 * stays unset, which is what lets effect_for lay several rules over each other. The counters
 * behind `after` and `times` sit in the rules themselves, so effect_for has to run exactly once
 * per request.
 */
#include "script.h"

#include <algorithm>
#include <charconv>

#include "json/reader.h"
#include "json/writer.h"

namespace kestrova::standin {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Result<std::uint64_t> read_count(std::string_view key, std::string_view value) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // from_chars stops at the first character that is not a digit, so `12x` parses as 12 with `end`
  // short of the value, and comparing `end` refuses it. A minus sign fails as well because the
  // type is unsigned.
  if (ec != std::errc() || end != value.data() + value.size() || value.empty())
    return fail("`" + std::string(key) + "` needs a whole number, got `" + std::string(value) + "`");
  return n;
}

Result<std::int64_t> read_millis(std::string_view key, std::string_view value) {
  TRY_ASSIGN(std::uint64_t n, read_count(key, value));
  // A day is far more than any test waits; larger values are refused rather than overflowing
  // the deadline arithmetic.
  if (n > 86'400'000) return fail("`" + std::string(key) + "` is longer than a day");
  return static_cast<std::int64_t>(n);
}

bool listed(std::string_view word, const auto& list) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// One `key` or `key=value` token. A value is a bare word, a JSON string or a JSON object/array.
struct Token {
  std::string key;
  std::optional<std::string> word;   // bare or quoted text
  std::optional<json::Value> value;  // an object or array
};

// Leaves `pos` just past the token, where parse_rule goes on: `delay=3000 times=1` read from 0
// yields key `delay`, word `3000` and `pos` 10.
Result<Token> next_token(std::string_view text, std::size_t& pos) {
  Token token;
  std::size_t start = pos;
  while (pos < text.size() && !is_space(text[pos]) && text[pos] != '=') ++pos;
  token.key = std::string(text.substr(start, pos - start));
  if (pos >= text.size() || text[pos] != '=') return token;
  ++pos;
  if (pos < text.size() && (text[pos] == '"' || text[pos] == '{' || text[pos] == '[')) {
    // A JSON value may itself hold spaces, so its end comes from the reader's offset and not from
    // a search for the next space.
    json::TextReader reader(text.substr(pos));
    auto value = reader.read_value();
    if (!value) return fail("`" + token.key + "`: " + value.error());
    pos += reader.offset();
    if (value->is_string()) token.word = value->as_string();
    else token.value = std::move(*value);
    return token;
  }
  start = pos;
  while (pos < text.size() && !is_space(text[pos])) ++pos;
  token.word = std::string(text.substr(start, pos - start));
  return token;
}

std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    // Empty parts are dropped: `blank,,utf8,` gives two kinds, and an empty text gives an empty
    // list.
    if (comma > start) parts.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return parts;
}

Status apply_token(Rule& rule, const Token& t) {
  const std::string& k = t.key;
  auto word = [&]() -> Result<std::string> {
    if (!t.word) return fail("`" + k + "` needs a value");
    return *t.word;
  };
  // A bare key means on. An explicit off is stored as false rather than left unset, so a later
  // rule can undo an earlier one.
  auto flag = [&](std::optional<bool>& field) -> Status {
    if (t.value) return fail("`" + k + "` takes no JSON value");
    if (!t.word) {
      field = true;
      return {};
    }
    if (*t.word == "true" || *t.word == "on") field = true;
    else if (*t.word == "false" || *t.word == "off") field = false;
    else return fail("`" + k + "` is on or off, got `" + *t.word + "`");
    return {};
  };

  if (k == "delay") {
    TRY_ASSIGN(std::string w, word());
    TRY_ASSIGN(rule.delay_ms, read_millis(k, w));
  } else if (k == "error") {
    // `error` alone refuses with a stock text; `error=TEXT` with that text.
    rule.refuse = true;
    rule.error_text = std::optional<std::string>(t.word ? *t.word : "scripted failure");
  } else if (k == "fail") {
    // A refusal without any `error` member.
    rule.refuse = true;
    // The outer optional is set and the inner one is empty: this rule does decide the error text,
    // namely none. Assigning nullopt instead would leave the setting unset and let an earlier
    // rule's text through.
    rule.error_text = std::optional<std::string>();
  } else if (k == "ok") {
    // Stored as false, not left unset, so `* error` followed by `ping ok` refuses every kind but
    // ping.
    rule.refuse = false;
  } else if (k == "silent") {
    TRY(flag(rule.silent));
  } else if (k == "close") {
    TRY(flag(rule.close));
  } else if (k == "crlf") {
    TRY(flag(rule.crlf));
  } else if (k == "split") {
    TRY_ASSIGN(std::string w, word());
    TRY_ASSIGN(std::uint64_t n, read_count(k, w));
    // Server::queue_line takes a split of 0 as "not set" and falls back to the server-wide option,
    // so 0 cannot mean anything here.
    if (n == 0) return fail("`split` needs at least 1 byte");
    rule.split = static_cast<std::size_t>(n);
  } else if (k == "pause") {
    TRY_ASSIGN(std::string w, word());
    TRY_ASSIGN(rule.pause_ms, read_millis(k, w));
  } else if (k == "before") {
    TRY_ASSIGN(std::string w, word());
    auto kinds = split_commas(w);
    for (const auto& kind : kinds)
      if (!listed(kind, kNoiseKinds)) return fail("unknown noise line `" + kind + "`");
    // `before=` with nothing after it stores an empty list, which clears the noise lines of an
    // earlier rule.
    rule.before = std::move(kinds);
  } else if (k == "size") {
    TRY_ASSIGN(std::string w, word());
    TRY_ASSIGN(std::uint64_t n, read_count(k, w));
    // Large enough to overflow any sane line buffer, small enough to build in memory.
    if (n > (std::uint64_t{256} << 20)) return fail("`size` is limited to 256 MiB");
    rule.noise_size = static_cast<std::size_t>(n);
  } else if (k == "mangle") {
    TRY_ASSIGN(std::string w, word());
    if (!listed(w, kMangleKinds)) return fail("unknown mangle `" + w + "`");
    rule.mangle = w;
  } else if (k == "flood") {
    TRY_ASSIGN(std::string w, word());
    TRY_ASSIGN(std::uint64_t n, read_count(k, w));
    if (n > 100'000) return fail("`flood` is limited to 100000 events");
    rule.flood = n;
  } else if (k == "reverse") {
    TRY_ASSIGN(std::string w, word());
    TRY_ASSIGN(rule.reverse, read_count(k, w));
  } else if (k == "after") {
    TRY_ASSIGN(std::string w, word());
    TRY_ASSIGN(rule.after, read_count(k, w));
  } else if (k == "times") {
    TRY_ASSIGN(std::string w, word());
    TRY_ASSIGN(rule.times, read_count(k, w));
  } else if (k == "merge") {
    if (!t.value || !t.value->is_object()) return fail("`merge` needs a JSON object");
    rule.merge = t.value->as_object();
  } else {
    return fail("unknown rule setting `" + k + "`");
  }
  return {};
}

}  // namespace

Result<Rule> parse_rule(std::string_view text) {
  Rule rule;
  rule.text = std::string(text);
  std::size_t pos = 0;
  while (pos < text.size() && is_space(text[pos])) ++pos;
  std::size_t start = pos;
  while (pos < text.size() && !is_space(text[pos])) ++pos;
  if (pos == start) return fail("a rule starts with a request kind or `*`");
  rule.cmd = std::string(text.substr(start, pos - start));
  while (true) {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    if (pos >= text.size()) break;
    TRY_ASSIGN(Token token, next_token(text, pos));
    // A token that starts with `=` ends up here, since next_token stops at once and returns an
    // empty key.
    if (token.key.empty()) return fail("a setting has no name");
    TRY(apply_token(rule, token));
    // Catches text glued to a quoted or JSON value, as in `merge={}x`; a bare word runs to the
    // next space and cannot trip this.
    if (pos < text.size() && !is_space(text[pos]))
      return fail("`" + token.key + "`: text follows its value without a space");
  }
  return rule;
}

// Skipped lines are counted too, so the number in an error is the line's place in the text. One
// bad line refuses the whole script.
Result<std::vector<Rule>> parse_script(std::string_view text) {
  std::vector<Rule> rules;
  std::size_t line_no = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_no;
    std::size_t first = 0;
    while (first < line.size() && is_space(line[first])) ++first;
    if (first == line.size() || line[first] == '#') continue;
    auto rule = parse_rule(line);
    if (!rule) return fail("line " + std::to_string(line_no) + ": " + rule.error());
    rules.push_back(std::move(*rule));
  }
  return rules;
}

ReplyEffect Script::effect_for(std::string_view cmd) {
  ReplyEffect e;
  for (auto& r : rules_) {
    if (r.cmd != "*" && r.cmd != cmd) continue;
    // Counted before the test against `after`. With `after=2 times=1` the first two matches are
    // passed over, the third applies, and the fourth finds `applied` at its limit.
    ++r.seen;
    if (r.seen <= r.after) continue;
    if (r.times && r.applied >= *r.times) continue;
    ++r.applied;
    auto take = [](auto& into, const auto& setting) {
      if (setting) into = *setting;
    };
    take(e.delay_ms, r.delay_ms);
    take(e.refuse, r.refuse);
    // Only the outer optional is unwrapped, so a `fail` rule's empty inner value overwrites the
    // text of an earlier `error` rule.
    take(e.error_text, r.error_text);
    take(e.silent, r.silent);
    take(e.close, r.close);
    take(e.crlf, r.crlf);
    take(e.split, r.split);
    take(e.pause_ms, r.pause_ms);
    take(e.before, r.before);
    take(e.noise_size, r.noise_size);
    take(e.mangle, r.mangle);
    take(e.flood, r.flood);
    take(e.reverse, r.reverse);
    // Merges add up key by key over all applying rules; a later rule replaces only the members it
    // names.
    if (r.merge)
      for (const auto& [key, value] : *r.merge) e.merge.set(key, value);
  }
  return e;
}

std::string noise_line(std::string_view kind, std::size_t size) {
  if (kind == "malformed") return R"({"id":1,"ok":tru)";
  if (kind == "utf8") return std::string("{\"event\":\"standinNoise\",\"text\":\"bad \xff\xfe bytes\"}");
  if (kind == "blank") return "";
  if (kind == "spaces") return "   \t  ";
  if (kind == "stray") return R"({"id":0,"ok":true,"stray":true})";
  if (kind == "unknown-event") return R"({"event":"standinNoise","detail":"an event kind no client knows"})";
  if (kind == "bad-event") return R"({"event":42,"detail":"the tag is not a string"})";
  if (kind == "array") return "[1,2,3]";
  if (kind == "oversized") {
    // A well-formed event of an unknown kind, padded to the requested length.
    std::string head = R"({"event":"standinPadding","pad":")";
    std::string tail = "\"}";
    std::string line = head;
    // The frame takes 33 + 2 bytes, so a size of 100 gets 65 bytes of padding. A size below the
    // frame gets none; the unsigned subtraction would otherwise wrap to a huge count.
    std::size_t pad = size > head.size() + tail.size() ? size - head.size() - tail.size() : 0;
    line.append(pad, 'x');
    line += tail;
    return line;
  }
  return {};
}

}  // namespace kestrova::standin
