// kestrova-engine: the stand-in engine. See README.md beside this file, or `--help`.

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <optional>
#include <string>
#include <tuple>

#include "platform/clock.h"
#include "platform/env.h"
#include "server.h"
#include "socket_path.h"

namespace {

volatile int g_stop = 0;

// Only sets the flag, because very little may be done inside a signal handler; the closing down
// happens in ordinary code.
extern "C" void on_signal(int) { g_stop = 1; }

// Printed exactly as written. The raw string ends at the first closing parenthesis followed by a
// double quote, so that pair must not appear in the text. Defaults and ranges are repeated here by
// hand and need changing along with the code.
constexpr const char* kHelp = R"(kestrova-engine: the stand-in engine, with a simulated machine.

Listens on a Unix-domain socket and answers the engine pipe protocol: one JSON object per line
(LF-terminated) each way; every request kind gets its reply, and the engine's events are sent to
every client (telemetry to clients that subscribed).

Usage: kestrova-engine [options]

Socket and files
  --socket PATH        listen here instead of ${dir}/kestrova-engine.sock, dir being
                       KESTROVA_PIPE_DIR, else XDG_RUNTIME_DIR, else /tmp/kestrova-<uid>
  --record FILE        append every received line to FILE, exactly as received
  --data-dir DIR       where smartRecorderDump writes its files, keeping the newest 5 dumps
                       (default: the socket's folder)
  --quiet              no log lines on standard error

Simulated machine
  --seed N             seed of the sensor and fan noise (default 1)
  --ambient C          room temperature in degrees Celsius (default 24)
  --lab                report lab mode and accept injectSensor (also when the environment
                       has KESTROVA_STANDIN_LAB=1, for engines a program starts itself)
  --sensors N          size the machine: at least N sensors in all, the extra ones on drives
                       and memory modules (also KESTROVA_STANDIN_SENSORS=N in the environment)
  --fans F             at least F fan headers, the extra ones on fan hubs of eight, each with its
                       tachometer, duty and probe (also KESTROVA_STANDIN_FANS=F)
  --elevated           report the engine as running with administrator rights
  --conflictor NAME[:CLASS]   report other fan software (repeatable; CLASS superio,
                       vendorHub or rgbOnly; default superio)
  --crash-recovery     report a crashRecovery section in every ping reply
  --tune-scale X       multiply the guided test's phase lengths by X (default 1; without
                       the option, KESTROVA_STANDIN_TUNE_SCALE from the environment, so a
                       program started with it runs quick tests, e.g. 0.05)
  --learn-day S        seconds of one smart learning day: a learned successor each (default 120;
                       also KESTROVA_STANDIN_LEARN_DAY=S in the environment)
  --prudent-day S      seconds from the armed prudent first day to the promotion (default 300;
                       also KESTROVA_STANDIN_PRUDENT_DAY=S in the environment)
  --ignore-shutdown    answer `shutdown` but keep running

Scripting (see README.md for the rule language)
  --rule TEXT          one rule, e.g. "ping delay=3000 times=1" (repeatable)
  --script FILE        rules, one per line; '#' starts a comment line
  --close-after N      close each connection once N requests are answered
  --silence-after N    write nothing more on a connection after answering N requests
  --crlf               end every line written with CR LF
  --split N            write every line in pieces of N bytes ...
  --split-pause MS     ... with this pause between the pieces (default 50)

  -h, --help           this text

Rule settings: delay=MS error[=TEXT] fail ok silent close crlf split=N pause=MS
  before=KIND[,KIND..] size=BYTES mangle=KIND flood=N reverse=N merge={JSON} after=N times=N
  noise kinds: malformed utf8 blank spaces oversized stray unknown-event bad-event array
  mangle kinds: malformed utf8 id-double no-ok no-id

Control requests (the stand-in's own, never sent by the program):
  standinScript {rules:[TEXT..], reset:BOOL}   standinReport {}
  standinEmit {events:[{..}], lines:[TEXT..], noise:KIND, flood:N, to:"self"|"all"}
  standinLoad {cpu:0..1, gpu:0..1}
  standinFault {kind: stall|failsafe|loopStall|conflict|smartWarning|smartFault, control, active, ...}
)";

struct Cli {
  kestrova::standin::Options options;
  bool help = false;
  // Empty means the command line was accepted.
  std::string error;
  // The given flags record that an option was used, which its value cannot show: a size or scale
  // typed on the command line may equal the default. main uses them to let the option win over the
  // environment.
  bool tune_scale_given = false;
  bool sensors_given = false, fans_given = false;
};



bool read_number(const std::string& text, double& out) {
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  // The whole text must be used up, so "12x" is refused, and so is "1e999", which overflows to
  // infinity. Empty text needs its own check because strtod then stops at the terminator, as it
  // does after a good number.
  return !text.empty() && end && *end == '\0' && std::isfinite(out);
}

bool read_count(const std::string& text, std::uint64_t& out) {
  // Digits only, since stoull would accept "-1" and wrap it to a huge number. Nineteen digits at
  // most fit in 64 bits, so stoull cannot throw here.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) return false;
  out = std::stoull(text);
  return true;
}

// A machine size from an option or the environment, or why it is refused.
std::optional<std::string> read_size(const std::string& name, const std::string& text, std::size_t max, std::size_t& out) {
  std::uint64_t n = 0;
  // Returns the message on refusal and nothing on success. The maximum itself is allowed, and out
  // is left alone when the text is refused.
  if (!read_count(text, n) || n > max) return name + " needs a whole number from 0 to " + std::to_string(max);
  out = static_cast<std::size_t>(n);
  return std::nullopt;
}

// Stops at the first error. Options set before it stay in the result, but main gives up before
// using them.
Cli parse_args(int argc, char** argv) {
  Cli cli;
  auto& o = cli.options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument whatever it looks like, so "--record --quiet" records to a file
    // named "--quiet". It moves i forward, so it must be called once per option.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    // A missing value sets the error and yields empty text, so the caller can carry on; the loop
    // ends after this option.
    auto need = [&](std::optional<std::string> v) {
      if (!v) cli.error = arg + " needs a value";
      return v.value_or("");
    };
    std::uint64_t n = 0;
    double d = 0;
    if (arg == "-h" || arg == "--help") cli.help = true;
    else if (arg == "--socket") o.socket_path = need(value());
    else if (arg == "--record") o.record_path = need(value());
    else if (arg == "--data-dir") o.data_dir = need(value());
    else if (arg == "--quiet") o.quiet = true;
    else if (arg == "--lab") o.machine.lab = true;
    else if (arg == "--elevated") o.machine.elevated = true;
    else if (arg == "--crash-recovery") o.crash_recovery = true;
    else if (arg == "--ignore-shutdown") o.ignore_shutdown = true;
    else if (arg == "--crlf") o.crlf = true;
    else if (arg == "--conflictor") o.machine.conflictors.push_back(need(value()));
    else if (arg == "--seed") {
      // With the value missing, the empty text fails read_count as well, and this message replaces
      // the one from need.
      if (!read_count(need(value()), n)) cli.error = "--seed needs a whole number";
      o.machine.seed = n;
    } else if (arg == "--ambient") {
      if (!read_number(need(value()), d) || d < -20 || d > 60) cli.error = "--ambient needs a temperature from -20 to 60";
      o.machine.ambient_c = d;
    } else if (arg == "--sensors" || arg == "--fans") {
      bool sensors = arg == "--sensors";
      std::string text = need(value());
      // Skipped after a missing value, so that "needs a value" is not overwritten by the message
      // about the range.
      if (cli.error.empty())
        if (auto e = read_size(arg, text, sensors ? kestrova::standin::kMaxMachineSensors : kestrova::standin::kMaxMachineFans,
                               sensors ? o.machine.sensors : o.machine.fans))
          cli.error = *e;
      (sensors ? cli.sensors_given : cli.fans_given) = true;
    } else if (arg == "--learn-day" || arg == "--prudent-day") {
      // The upper bound is 100 days in seconds. The options hold milliseconds, so 120 is stored as
      // 120000.
      if (!read_count(need(value()), n) || n == 0 || n > 8'640'000) cli.error = arg + " needs a number of seconds above 0";
      auto ms = static_cast<std::int64_t>(n) * 1000;
      if (arg == "--learn-day") o.machine.smart.learn_every_ms = ms;
      else o.machine.smart.prudent_ms = ms;
    } else if (arg == "--tune-scale") {
      if (!read_number(need(value()), d) || d <= 0 || d > 100) cli.error = "--tune-scale needs a number above 0";
      o.tune_scale = d;
      cli.tune_scale_given = true;
    } else if (arg == "--close-after" || arg == "--silence-after" || arg == "--split" || arg == "--split-pause") {
      if (!read_count(need(value()), n)) cli.error = arg + " needs a whole number";
      // The four options share one check and differ only in where the number goes. A pause above
      // 86'400'000 ms, one day, is cut to that instead of being refused.
      if (arg == "--close-after") o.close_after = n;
      else if (arg == "--silence-after") o.silence_after = n;
      else if (arg == "--split") o.split = static_cast<std::size_t>(n);
      else o.split_pause_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(n, 86'400'000));
    } else if (arg == "--rule") {
      // Rules from --rule and --script go into one list in the order they are given, so mixing the
      // two keeps the command line's order.
      auto rule = kestrova::standin::parse_rule(need(value()));
      if (!rule) cli.error = "--rule: " + rule.error();
      else o.rules.push_back(std::move(*rule));
    } else if (arg == "--script") {
      std::string path = need(value());
      std::ifstream in(path, std::ios::binary);
      if (!in) {
        cli.error = "cannot read script " + path;
      } else {
        std::stringstream ss;
        ss << in.rdbuf();
        auto rules = kestrova::standin::parse_script(ss.str());
        // A script with an error adds none of its rules; the message is prefixed with the path to
        // tell it from a --rule error.
        if (!rules) cli.error = path + ": " + rules.error();
        else
          for (auto& r : *rules) o.rules.push_back(std::move(r));
      }
    } else {
      cli.error = "unknown option " + arg;
    }
    // Leaving at once keeps the message about the option that failed; a later bad one would
    // overwrite it.
    if (!cli.error.empty()) break;
  }
  return cli;
}

}  // namespace

// Exit status 0 is for help, 2 for a bad option or machine size, and 1 for a socket that cannot be
// listened on; after that the status is whatever the server's run returns.
int main(int argc, char** argv) {
  Cli cli = parse_args(argc, argv);
  // Checked before the error, so "--help" followed by an unknown option still prints the help and
  // returns 0.
  if (cli.help) {
    std::cout << kHelp;
    return 0;
  }
  if (!cli.error.empty()) {
    std::cerr << "kestrova-engine: " << cli.error << "\n(see --help)\n";
    return 2;
  }
  kestrova::platform::ProcessEnvironment env;
  // An empty path counts as not given, so --socket with an empty argument also gets the default.
  if (cli.options.socket_path.empty()) cli.options.socket_path = kestrova::standin::standin_socket_path(env).string();
  // The variable can switch lab mode on but not off: any value other than "1" leaves --lab as it
  // was.
  if (env.get("KESTROVA_STANDIN_LAB") == "1") cli.options.machine.lab = true;
  // The learning day and the prudent day, shortened for a run by the program's side.
  for (auto [name, ms] : {std::pair{"KESTROVA_STANDIN_LEARN_DAY", &cli.options.machine.smart.learn_every_ms},
                          std::pair{"KESTROVA_STANDIN_PRUDENT_DAY", &cli.options.machine.smart.prudent_ms}}) {
    std::uint64_t seconds = 0;
    // An unset, malformed, zero or too large value is passed over silently and the setting stays
    // as it is, unlike a bad machine size below, which ends the program.
    if (auto day = env.get(name); day && read_count(*day, seconds) && seconds > 0 && seconds <= 8'640'000)
      *ms = static_cast<std::int64_t>(seconds) * 1000;
  }
  // The machine's size for an engine the program starts itself; a bad value is refused as the
  // option would be.
  for (auto [name, given, max, out] :
       {std::tuple{"KESTROVA_STANDIN_SENSORS", cli.sensors_given, kestrova::standin::kMaxMachineSensors,
                   &cli.options.machine.sensors},
        std::tuple{"KESTROVA_STANDIN_FANS", cli.fans_given, kestrova::standin::kMaxMachineFans, &cli.options.machine.fans}}) {
    auto text = env.get(name);
    // When the option was used the variable is not even checked, so a bad value in the environment
    // cannot stop a start that sets its own size.
    if (given || !text) continue;
    if (auto e = read_size(name, *text, max, *out)) {
      std::cerr << "kestrova-engine: " << *e << "\n";
      return 2;
    }
  }
  // Started by the program (which passes no arguments), the test's pace comes from the environment.
  if (!cli.tune_scale_given) {
    if (auto scale = env.get("KESTROVA_STANDIN_TUNE_SCALE")) {
      double d = 0;
      // Uses the range --tune-scale has, but a value outside it is ignored and the default pace
      // stays.
      if (read_number(*scale, d) && d > 0 && d <= 100) cli.options.tune_scale = d;
    }
  }

  kestrova::standin::ignore_broken_pipes();
  // Installed before the server exists, so a signal during start-up sets the flag instead of
  // ending the process by the default action.
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  kestrova::platform::SystemClock clock;
  // The options are moved out, so cli.options must not be read after this line. The clock is
  // declared first and is therefore destroyed after the server that was given it.
  kestrova::standin::Server server(std::move(cli.options), clock);
  if (auto s = server.listen(); !s) {
    std::cerr << "kestrova-engine: " << s.error() << "\n";
    return 1;
  }
  return server.run(g_stop);
}
