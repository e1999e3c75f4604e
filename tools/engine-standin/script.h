#pragma once

// Scripted behaviour of the stand-in engine.
//
// A rule names a request kind (or `*` for every kind) and what to do to its reply: delay it,
// refuse it, leave it unanswered, write it in pieces, surround it with noise lines, close the
// connection instead, and so on. Rules come from `--rule TEXT`, from the lines of a `--script`
// file and from the `standinScript` control request; they all share one text form:
//
//   ping delay=3000 times=1
//   enumerate error="no hardware access"
//   * crlf split=7 pause=20
//   setManual before=malformed,utf8 merge={"note":"x"}
//
// Every rule whose kind matches a request applies, in the order the rules were given; a later
// rule's setting wins over an earlier one's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "json/value.h"

namespace kestrova::standin {

// What the rules make of one reply. Filled by Script::effect_for.
struct ReplyEffect {
  std::int64_t delay_ms = 0;
  bool refuse = false;                      // answer ok:false
  std::optional<std::string> error_text;   // the `error` member of a refusal; none leaves it out
  bool silent = false;                      // write no reply at all
  bool close = false;                       // close the connection instead of answering
  bool crlf = false;                        // end the reply with CR LF
  std::size_t split = 0;                    // write the reply in pieces of this many bytes
  std::int64_t pause_ms = 50;               // pause between the pieces
  std::vector<std::string> before;          // noise lines written before the reply
  std::size_t noise_size = 1 << 20;         // length of an `oversized` noise line
  std::string mangle;                       // how the reply itself is damaged; empty: not at all
  std::uint64_t flood = 0;                  // telemetry frames written right after the reply
  std::uint64_t reverse = 0;                // hold replies until this many, then send them reversed
  json::Object merge;                       // members added to (or replacing those of) the reply
};

struct Rule {
  std::string cmd = "*";
  std::string text;  // the rule as given, for reports

  std::optional<std::int64_t> delay_ms;
  std::optional<bool> refuse;
  std::optional<std::optional<std::string>> error_text;
  std::optional<bool> silent;
  std::optional<bool> close;
  std::optional<bool> crlf;
  std::optional<std::size_t> split;
  std::optional<std::int64_t> pause_ms;
  std::optional<std::vector<std::string>> before;
  std::optional<std::size_t> noise_size;
  std::optional<std::string> mangle;
  std::optional<std::uint64_t> flood;
  std::optional<std::uint64_t> reverse;
  std::optional<json::Object> merge;

  // Applies only to matching requests after the first `after` of them, and at most `times` times.
  std::uint64_t after = 0;
  std::optional<std::uint64_t> times;
  std::uint64_t seen = 0;
  std::uint64_t applied = 0;
};

// The noise line kinds of `before=`.
inline constexpr std::string_view kNoiseKinds[] = {
    "malformed", "utf8", "blank", "spaces", "oversized", "stray", "unknown-event", "bad-event", "array",
};
// The reply damage kinds of `mangle=`.
inline constexpr std::string_view kMangleKinds[] = {"malformed", "utf8", "id-double", "no-ok", "no-id"};

// Reads one rule; the error text names what is wrong.
Result<Rule> parse_rule(std::string_view text);

// Reads a script: one rule per line; blank lines and lines starting with '#' are skipped.
// An error names the line.
Result<std::vector<Rule>> parse_script(std::string_view text);

class Script {
 public:
  void add(Rule rule) { rules_.push_back(std::move(rule)); }
  void clear() { rules_.clear(); }
  std::size_t size() const { return rules_.size(); }
  const std::vector<Rule>& rules() const { return rules_; }

  // The combined effect of every rule that matches `cmd`; counts the match on each rule.
  ReplyEffect effect_for(std::string_view cmd);

 private:
  std::vector<Rule> rules_;
};

// The noise line of one kind, without its line feed (the caller adds it).
std::string noise_line(std::string_view kind, std::size_t size);

}  // namespace kestrova::standin
