/*
 * Judges co_await expressions by the shape of their tokens alone, with no knowledge of types or
 * declarations. The text is first cut into tokens, and the lines carrying the marker are gathered
 * separately from the raw text. For each co_await token, one Scanner then parses the operand that
 * follows, descending through its parentheses, call arguments and subscripts. Those parsing steps
 * share one list of reasons: if it is still empty at the end the operand passes, otherwise its
 * first entry explains the finding. Marked lines are dropped only after that parse.
 */
#include "await_scan.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

namespace kestrova::await_check {

namespace {

enum class Kind { Ident, Number, Text, Char, Punct };

// `offset` and `end` are byte positions in the source, `end` being one past the token, so that an
// excerpt can be copied as it was written. `line` is where the token starts, which matters for a
// raw text that spans several lines.
struct Token {
  Kind kind;
  std::string text;
  std::size_t line;
  std::size_t offset;
  std::size_t end;
};

// Plain ASCII ranges, independent of the locale. A byte outside ASCII therefore ends a name and
// becomes a one-byte Punct token.
bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Comments and line continuations are skipped; texts and characters become one token each.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  std::size_t line = 1;
  std::size_t i = 0;
  // Moves i while counting newlines. Whatever may contain a newline has to be skipped through
  // this, or every later token would report a wrong line; the branches that assign i directly
  // handle tokens without newlines.
  auto advance_to = [&](std::size_t to) {
    for (; i < to && i < s.size(); ++i) {
      if (s[i] == '\n') ++line;
    }
  };
  while (i < s.size()) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    // A backslash outside a text counts as white space, so a continued line simply goes on and its
    // newline is counted on the next turn.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\\') {
      ++i;
      continue;
    }
    if (s.substr(i, 2) == "//") {
      // Stops on the newline rather than after it, leaving it to the branch above to count.
      std::size_t end = s.find('\n', i);
      advance_to(end == std::string_view::npos ? s.size() : end);
      continue;
    }
    if (s.substr(i, 2) == "/*") {
      std::size_t end = s.find("*/", i + 2);
      advance_to(end == std::string_view::npos ? s.size() : end + 2);
      continue;
    }
    std::size_t start = i;
    std::size_t start_line = line;
    if (ident_start(c)) {
      std::size_t j = i;
      while (j < s.size() && ident_char(s[j])) ++j;
      std::string_view word = s.substr(i, j - i);
      // An encoding or raw prefix belongs to the text it starts.
      bool prefix = word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
      if (prefix && j < s.size() && s[j] == '"') {
        // The closing sequence is built from the delimiter between the quote and the parenthesis:
        // R"x(a)x" has delimiter x and ends at )x". Quotes and slashes inside are thus not taken
        // for tokens. Without a closing sequence the rest of the source becomes one text.
        std::size_t open = s.find('(', j);
        if (open == std::string_view::npos) open = s.size();
        std::string close = ")" + std::string(s.substr(j + 1, open - j - 1)) + "\"";
        std::size_t end = s.find(close, open);
        advance_to(end == std::string_view::npos ? s.size() : end + close.size());
        out.push_back({Kind::Text, std::string(s.substr(start, i - start)), start_line, start, i});
        continue;
      }
      if ((word == "u8" || word == "u" || word == "U" || word == "L") && j < s.size() && (s[j] == '"' || s[j] == '\'')) {
        // Falls through to the quote branch with i on the quote, while `start` stays on the
        // prefix, so the token's text includes u8, u, U or L.
        i = j;
        c = s[i];
      } else {
        i = j;
        out.push_back({Kind::Ident, std::string(word), start_line, start, i});
        continue;
      }
    }
    if (c == '"' || c == '\'') {
      std::size_t j = i + 1;
      while (j < s.size() && s[j] != c && s[j] != '\n') j += s[j] == '\\' ? 2 : 1;
      // An unclosed quote ends at its line's newline, which is consumed here and must be counted.
      // The min is needed because a backslash as the last character steps j past the end.
      advance_to(std::min(j + 1, s.size()));
      out.push_back({c == '"' ? Kind::Text : Kind::Char, std::string(s.substr(start, i - start)), start_line, start, i});
      continue;
    }
    if (digit(c) || (c == '.' && i + 1 < s.size() && digit(s[i + 1]))) {
      std::size_t j = i + 1;
      // Digit separators and signed exponents stay in the token: 1'000 and 1.5e-3 are one number
      // each. Otherwise the separator would open a character literal and the minus would look like
      // an operator.
      while (j < s.size() && (ident_char(s[j]) || s[j] == '.' || s[j] == '\'' ||
                              ((s[j] == '+' || s[j] == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E' || s[j - 1] == 'p')))) {
        ++j;
      }
      i = j;
      out.push_back({Kind::Number, std::string(s.substr(start, i - start)), start_line, start, i});
      continue;
    }
    // `>>` is deliberately absent from the pairs: it arrives as two `>` tokens, so nested template
    // arguments can close one level at a time. `->` is a pair, so its `>` does not count as a
    // closing one.
    static constexpr std::array<std::string_view, 10> kPairs = {"::", "->", "++", "--", "&&", "||", "==", "!=", "<=", ">="};
    std::size_t width = 1;
    for (std::string_view p : kPairs) {
      if (s.substr(i, 2) == p) width = 2;
    }
    i += width;
    out.push_back({Kind::Punct, std::string(s.substr(start, width)), start_line, start, i});
  }
  return out;
}

// Walks the token list by index; its ranges are half-open, with `limit` or `to` as the first token
// out of reach. It keeps only a view of the source and a reference to the tokens, so both must
// outlive it.
class Scanner {
 public:
  Scanner(std::string_view source, const std::vector<Token>& tokens) : source_(source), t_(tokens) {}

  // The operand of the co_await at `at`, and what in it is a temporary.
  std::optional<Finding> check_await(std::size_t at) {
    // One scanner serves the whole source, so reasons from the previous co_await must go first.
    reasons_.clear();
    std::size_t begin = at + 1;
    std::size_t end = operand(begin, t_.size(), true);
    // operand hands back its starting index when the first token cannot begin an expression it
    // knows, for instance a leading `::`.
    if (end == begin) reasons_.push_back("an operand the check cannot read");
    if (reasons_.empty()) return std::nullopt;
    Finding f;
    f.line = t_[at].line;
    f.expression = excerpt(begin, std::max(end, begin + 1));
    f.reason = reasons_.front();
    return f;
  }

 private:
  // The limit is tested before the token is read, so callers may ask about an index at or past the
  // end. The kind is tested too, which keeps the contents of literals from passing as punctuation.
  bool is(std::size_t k, std::size_t limit, std::string_view punct) const {
    return k < limit && t_[k].kind == Kind::Punct && t_[k].text == punct;
  }

  // The token closing the bracket at k (or `limit` when it is not closed before it).
  std::size_t match(std::size_t k, std::size_t limit) const {
    // One depth counter serves all three bracket kinds, without checking that they pair up. For
    // `(a[1])` the depth runs 1, 2, 1, 0 and the last token is returned. k has to be on an opening
    // bracket.
    int depth = 0;
    for (std::size_t j = k; j < limit; ++j) {
      if (t_[j].kind != Kind::Punct) continue;
      const std::string& p = t_[j].text;
      if (p == "(" || p == "[" || p == "{") ++depth;
      if (p == ")" || p == "]" || p == "}") {
        if (--depth == 0) return j;
      }
    }
    return limit;
  }

  // Template arguments after a name: the `<` at k and its `>`, if they close before anything
  // that cannot be inside them.
  std::optional<std::size_t> template_close(std::size_t k, std::size_t limit) const {
    // In `f<std::array<int, 2>>(x)` the depth runs 1, 2, 1, 0 and the second of the two adjacent
    // `>` is the close. In `a < b && c > d` the scan meets `&&` first and gives up, so the `<` is
    // read as a comparison.
    int depth = 0;
    for (std::size_t j = k; j < limit; ++j) {
      if (t_[j].kind != Kind::Punct) continue;
      const std::string& p = t_[j].text;
      if (p == "<") ++depth;
      else if (p == ">") {
        if (--depth == 0) return j;
      } else if (p == "(" || p == "[" || p == "{") {
        j = match(j, limit);
      } else if (p == ";" || p == ")" || p == "]" || p == "}" || p == "&&" || p == "||") {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // A name with its qualifiers and template arguments; returns the token after it.
  std::size_t name(std::size_t k, std::size_t limit, std::string* spelled) const {
    // Each turn takes one identifier and goes on only after `::`. Template arguments are spelled
    // as a bare `<>`, so `std::vector<int>::size` becomes `std::vector<>::size` and the callee
    // lists below need no entry per type. A `<` that does not close is left for the caller.
    for (;;) {
      if (k >= limit || t_[k].kind != Kind::Ident) return k;
      if (spelled) *spelled += t_[k].text;
      ++k;
      if (is(k, limit, "<")) {
        if (auto close = template_close(k, limit)) {
          if (spelled) *spelled += "<>";
          k = *close + 1;
        }
      }
      if (!is(k, limit, "::")) return k;
      if (spelled) *spelled += "::";
      ++k;
    }
  }

  static bool passes_value(std::string_view callee) {
    // These are compared with the spelling that name() builds, which is why forward is listed with
    // an empty `<>`. Being listed only excuses the call itself; what stands inside its parentheses
    // is still checked.
    return callee == "std::move" || callee == "std::ref" || callee == "std::cref" || callee == "std::as_const" ||
           callee == "std::forward<>" || callee == "move";
  }

  // Calls whose results are trivial (buffers, completion-token adaptors, durations, views).
  static bool makes_trivial(std::string_view callee) {
    // Matched as prefixes of the whole spelled chain, so `std::chrono::seconds` qualifies, and so
    // does a member called on the result of such a call.
    static constexpr std::array<std::string_view, 5> kPrefixes = {"asio::buffer", "asio::redirect_error",
                                                                  "std::chrono::", "std::string_view",
                                                                  "asio::as_tuple"};
    return std::ranges::any_of(kPrefixes, [&](std::string_view p) { return callee.starts_with(p); });
  }

  // Calls without arguments that hand out a reference to what their owner keeps (the runtime's
  // timers and blocking pool, the application's state cell) or a trivial time point.
  static bool reviewed_accessor(std::string_view callee, bool no_arguments) {
    // Matched as suffixes, dot included: `app.state` qualifies, while a free function `state` or
    // `app->state` does not. The same names called with arguments do not qualify either.
    static constexpr std::array<std::string_view, 5> kSuffixes = {".state", ".timers", ".blocking", "Deadline::max",
                                                                  "Deadline::min"};
    return no_arguments &&
           std::ranges::any_of(kSuffixes, [&](std::string_view s) { return callee.ends_with(s); });
  }

  // Parses a postfix expression from k: prefix operators, a primary, then member accesses, calls
  // and subscripts. With `awaited`, the last call is the awaited one: its arguments are checked and
  // any call before it is a temporary. Returns the token after the expression.
  std::size_t operand(std::size_t k, std::size_t limit, bool awaited) {
    // Prefix operators are stepped over without a reason, so `*x` is judged just as `x` is.
    while (k < limit && t_[k].kind == Kind::Punct &&
           (t_[k].text == "*" || t_[k].text == "&" || t_[k].text == "!" || t_[k].text == "~" || t_[k].text == "-")) {
      ++k;
    }
    if (k >= limit) return k;
    const Token& first = t_[k];
    std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> calls;
    std::string callee;
    if (first.kind == Kind::Punct && first.text == "(") {
      std::size_t close = match(k, limit);
      // The inner operand must reach the closing parenthesis. In `(flag ? a : b)` it reads `flag`
      // and stops at the `?`, so the whole is reported.
      std::size_t inner_end = operand(k + 1, close, awaited);
      if (inner_end != close) reasons_.push_back("an expression inside parentheses");
      k = close + 1;
    } else if (first.kind == Kind::Punct && first.text == "[") {
      reasons_.push_back("a lambda");
      k = match(k, limit) + 1;
      // The parameter list is optional, and anything between it and the body, such as `mutable` or
      // a return type, is skipped up to the brace.
      if (is(k, limit, "(")) k = match(k, limit) + 1;
      while (k < limit && !is(k, limit, "{")) ++k;
      k = match(k, limit) + 1;
    } else if (first.kind == Kind::Punct && first.text == "{") {
      reasons_.push_back("a braced value");
      k = match(k, limit) + 1;
    } else if (first.kind == Kind::Text) {
      reasons_.push_back("a literal text");
      ++k;
    } else if (first.kind == Kind::Number || first.kind == Kind::Char) {
      ++k;
    } else if (first.kind == Kind::Ident) {
      k = name(k, limit, &callee);
    } else {
      return k;
    }
    // `callee` grows into the spelling of the whole chain, and each call is recorded with the
    // spelling before its own parentheses. For `app.state().lock()` the records are `app.state`
    // and `app.state().lock`, both with empty ranges: the first passes as an accessor, the second
    // is the awaited call, and no reason is added.
    for (;;) {
      if (is(k, limit, ".") || is(k, limit, "->")) {
        callee += t_[k].text;
        ++k;
        // In `x.template get<int>()` the keyword is not the member's name and is stepped over.
        if (k < limit && t_[k].kind == Kind::Ident && t_[k].text == "template") ++k;
        k = name(k, limit, &callee);
      } else if (is(k, limit, "(")) {
        std::size_t close = match(k, limit);
        calls.push_back({callee, {k + 1, close}});
        callee += "()";
        // match returns the limit for an unclosed bracket, so the step past it is capped there.
        k = std::min(close + 1, limit);
      } else if (is(k, limit, "[")) {
        std::size_t close = match(k, limit);
        // No arithmetic is allowed in a subscript of the awaited chain itself, so `links[i + 1]`
        // is reported where `links[i]` is not.
        argument(k + 1, close, false);
        callee += "[]";
        k = std::min(close + 1, limit);
      } else if (is(k, limit, "{")) {
        reasons_.push_back("a braced value");
        k = std::min(match(k, limit) + 1, limit);
      } else if (is(k, limit, "++") || is(k, limit, "--")) {
        ++k;
      } else {
        break;
      }
    }
    if (!awaited) return k;
    // The calls are in source order and the last is the awaited one. In `make(x).run()`, `make`
    // comes earlier, is neither trivial nor an accessor, and is reported as a result before the
    // awaited call. Equal range ends mean an empty argument list.
    for (std::size_t c = 0; c < calls.size(); ++c) {
      const auto& [called, range] = calls[c];
      if (c + 1 < calls.size()) {
        if (!makes_trivial(called) && !reviewed_accessor(called, range.first == range.second))
          reasons_.push_back("the result of " + called + "(…) before the awaited call");
        continue;
      }
      // The arguments are checked before the call itself is reported, because the first reason is
      // the one shown: `send(std::string(s))` names the std::string result, while `send(x)` falls
      // back to the call with its arguments.
      for (auto [from, to] : split(range.first, range.second)) argument(from, to, false);
      // Even names and moved names: a call's arguments and its result are values of the co_await
      // expression. The call is named first and the name awaited.
      if (range.first != range.second && !passes_value(called))
        reasons_.push_back("the call " + called + "(…) with its arguments");
    }
    return k;
  }

  // The arguments between two tokens, split at the commas of their own level.
  std::vector<std::pair<std::size_t, std::size_t>> split(std::size_t from, std::size_t to) const {
    // For `f(a, g(b, c))` the parts are `a` and `g(b, c)`, since match jumps over the inner
    // parentheses. An empty argument list yields no parts at all.
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::size_t start = from;
    for (std::size_t j = from; j < to; ++j) {
      if (t_[j].kind == Kind::Punct && (t_[j].text == "(" || t_[j].text == "[" || t_[j].text == "{")) {
        j = match(j, to);
        continue;
      }
      if (is(j, to, ",")) {
        parts.push_back({start, j});
        start = j + 1;
      }
    }
    if (start < to || !parts.empty()) parts.push_back({start, to});
    return parts;
  }

  // One argument: a name, a number, a name passed on by std::move and the like, or a trivial
  // value (where arithmetic is fine too).
  void argument(std::size_t from, std::size_t to, bool arithmetic) {
    // Looks for a `?` at this level before parsing, so that `ok ? a : b` is reported as a
    // conditional; the loop below would stop at the same token and call it an operator's result.
    for (std::size_t j = from; j < to; ++j) {
      if (t_[j].kind == Kind::Punct && (t_[j].text == "(" || t_[j].text == "[" || t_[j].text == "{")) {
        j = match(j, to);
      } else if (is(j, to, "?")) {
        reasons_.push_back("a conditional");
        return;
      }
    }
    std::size_t k = from;
    // Terms and operators alternate. For `n + 1` the first term ends at `+`: without `arithmetic`
    // that is an operator's result, with it the `+` is stepped over and `1` completes the
    // argument. Two terms in a row, such as `new Foo`, cannot be read and are reported.
    for (;;) {
      k = term(k, to, arithmetic);
      if (k >= to) return;
      const Token& next = t_[k];
      bool op = next.kind == Kind::Punct && next.text != "(" && next.text != "[" && next.text != "{";
      if (!arithmetic || !op) {
        reasons_.push_back(op ? "an operator's result" : "an expression the check cannot read");
        return;
      }
      // This step moves the loop on even when term consumed nothing, so it cannot stand still on
      // one token.
      ++k;
    }
  }

  // Reads one term and returns the index after it. After adding a reason it mostly returns `to`,
  // which ends the caller's loop at once, as only the first reason is used.
  std::size_t term(std::size_t k, std::size_t to, bool arithmetic) {
    while (k < to && t_[k].kind == Kind::Punct &&
           (t_[k].text == "*" || t_[k].text == "&" || t_[k].text == "!" || t_[k].text == "~" || t_[k].text == "-")) {
      ++k;
    }
    if (k >= to) return k;
    const Token& first = t_[k];
    if (first.kind == Kind::Number || first.kind == Kind::Char) return k + 1;
    if (first.kind == Kind::Text) {
      reasons_.push_back("a literal text");
      return to;
    }
    if (first.kind == Kind::Punct && first.text == "[") {
      reasons_.push_back("a lambda");
      return to;
    }
    if (first.kind == Kind::Punct && first.text == "{") {
      reasons_.push_back("a braced value");
      return to;
    }
    if (first.kind == Kind::Punct && first.text == "(") {
      std::size_t close = match(k, to);
      // Parentheses pass the caller's rule on, so `(n + 1)` is accepted only where bare arithmetic
      // would be.
      argument(k + 1, close, arithmetic);
      return close + 1;
    }
    if (first.kind != Kind::Ident) return k;
    std::string callee;
    k = name(k, to, &callee);
    for (;;) {
      if (is(k, to, ".") || is(k, to, "->")) {
        callee += t_[k].text;
        ++k;
        k = name(k, to, &callee);
      } else if (is(k, to, "[")) {
        std::size_t close = match(k, to);
        // Index arithmetic is accepted here, unlike in a subscript of the awaited chain.
        argument(k + 1, close, true);
        k = close + 1;
      } else if (is(k, to, "(")) {
        std::size_t close = match(k, to);
        // A passed-on name must be a plain argument itself, so `std::move(a + b)` is still
        // reported. The arguments of a trivial call may hold arithmetic, as in `asio::buffer(data,
        // n * 2)`. Any other call counts as a temporary, even one without arguments such as
        // `x.size()`.
        if (passes_value(callee)) {
          argument(k + 1, close, false);
        } else if (makes_trivial(callee) || reviewed_accessor(callee, k + 1 == close)) {
          for (auto [from, end] : split(k + 1, close)) argument(from, end, true);
        } else {
          reasons_.push_back("the result of " + callee + "(…)");
          return to;
        }
        callee += "()";
        k = close + 1;
      } else if (is(k, to, "{")) {
        reasons_.push_back("a braced value");
        return to;
      } else {
        return k;
      }
    }
  }

  // Copies the source between the tokens, not the tokens themselves, and folds each run of white
  // space into one space, so a call broken over two lines reads as one. The range must hold at
  // least one token, and the cut at 160 counts bytes.
  std::string excerpt(std::size_t from, std::size_t to) const {
    std::size_t a = t_[from].offset;
    std::size_t b = t_[std::min(to, t_.size()) - 1].end;
    std::string text;
    bool space = false;
    for (char c : source_.substr(a, b - a)) {
      if (c == '\n' || c == '\t' || c == ' ' || c == '\r') {
        space = !text.empty();
        continue;
      }
      if (space) text += ' ';
      space = false;
      text += c;
    }
    if (text.size() > 160) text = text.substr(0, 160) + "…";
    return text;
  }

  std::string_view source_;
  const std::vector<Token>& t_;
  std::vector<std::string> reasons_;
};

// Works on the raw text because the tokenizer drops comments, where the marker normally stands.
// Both count from 1 and go up at each newline, so their line numbers can be compared.
std::set<std::size_t> reviewed_lines(std::string_view source) {
  std::set<std::size_t> lines;
  std::size_t line = 1;
  std::size_t start = 0;
  while (start <= source.size()) {
    std::size_t end = source.find('\n', start);
    std::string_view text = source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (text.find(kReviewedMarker) != std::string_view::npos) lines.insert(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
    ++line;
  }
  return lines;
}

}  // namespace

std::vector<Finding> scan_source(std::string_view source) {
  std::vector<Token> tokens = tokenize(source);
  std::set<std::size_t> reviewed = reviewed_lines(source);
  Scanner scanner(source, tokens);
  std::vector<Finding> findings;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    // Comments yield no tokens and texts have their own kind, so a co_await mentioned in either is
    // passed over. The loop advances one token at a time, so a co_await nested in another's
    // arguments is checked in its own right.
    if (tokens[k].kind != Kind::Ident || tokens[k].text != "co_await") continue;
    auto found = scanner.check_await(k);
    if (!found) continue;
    if (reviewed.contains(found->line) || reviewed.contains(found->line - 1)) continue;
    findings.push_back(std::move(*found));
  }
  return findings;
}

}  // namespace kestrova::await_check
