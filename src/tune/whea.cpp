/*
 * Reads hardware-error events out of their XML text, sums up a week of them as a baseline, and
 * counts new ones while a test runs. The XML is searched as plain text, not parsed, so entities
 * are not decoded. The week's summary seeds a watch, and every later batch is measured against
 * that watch and moves its last seen record id forward. The same watch therefore has to be carried
 * from batch to batch, and the report section is built from what it has gathered.
 */
#include "tune/whea.h"

#include <algorithm>
#include <limits>

namespace kestrova::tune {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the caller's text and lives no longer than that text does.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The position just after `<name` of the first start tag of that element, or npos.
std::size_t find_start_tag(std::string_view xml, std::string_view name) {
  std::string open = "<" + std::string(name);
  std::size_t from = 0;
  while (true) {
    auto at = xml.find(open, from);
    if (at == std::string_view::npos) return at;
    auto after = at + open.size();
    if (after < xml.size()) {
      char c = xml[after];
      // The name must end here, so a search for `Event` passes over `<EventID>` and goes on to the
      // next match.
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '>') return after;
    }
    from = at + 1;
  }
}

// A decimal number with at most one leading '+'; nothing for anything else or an overflow.
std::optional<std::uint64_t> read_unsigned(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With a maximum of 255 and v at 25, digit 5 gives (255
    // - 5) / 10 = 25 and passes, while digit 6 gives 24 and is refused.
    if (v > (max - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// Has no overflow check, because the callers below pass at most four characters. An empty view
// gives 0.
std::optional<int> digits(std::string_view s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<std::string> find_xml_tag_value(std::string_view xml, std::string_view name) {
  auto after = find_start_tag(xml, name);
  if (after == std::string_view::npos) return std::nullopt;
  auto close = xml.find('>', after);
  if (close == std::string_view::npos) return std::nullopt;
  // A self-closed element has no end tag to look for; searching on could pick up the end tag of a
  // later element.
  if (xml[close - 1] == '/') return std::string();
  std::string end = "</" + std::string(name) + ">";
  auto stop = xml.find(end, close + 1);
  if (stop == std::string_view::npos) return std::nullopt;
  return std::string(trim(xml.substr(close + 1, stop - close - 1)));
}

// Counts in years that start in March, so a leap day falls at the end of a year. For 1970-01-01
// the year becomes 1969, era 4, year of era 369, day of year 306 and day of era 135080; 4 * 146097
// + 135080 - 719468 is 0. The day must be at least 1, since the day sum is unsigned.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are shifted first: year -1 belongs to era
  // -1, not 0.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  auto yoe = static_cast<std::int64_t>(y - era * 400);
  std::int64_t doy = (153 * ((m + 9) % 12) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::uint64_t parse_system_time_ms(std::string_view t) {
  // The length test comes first and keeps the fixed positions up to 18 inside the text.
  if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
    return 0;
  std::int64_t year = 0;
  // A signed year still takes four characters, the sign and three digits, so the later positions
  // do not move.
  if (t[0] == '+' || t[0] == '-') {
    auto v = digits(t.substr(1, 3));
    if (!v) return 0;
    year = t[0] == '-' ? -*v : *v;
  } else {
    auto v = digits(t.substr(0, 4));
    if (!v) return 0;
    year = *v;
  }
  auto month = digits(t.substr(5, 2));
  auto day = digits(t.substr(8, 2));
  auto hour = digits(t.substr(11, 2));
  auto minute = digits(t.substr(14, 2));
  auto second = digits(t.substr(17, 2));
  if (!month || !day || !hour || !minute || !second) return 0;
  // Second 60 is let through for leap seconds; 23:59:60 comes out as midnight of the next day.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) return 0;
  std::int64_t ms = 0;
  if (t.size() > 19 && t[19] == '.') {
    std::string frac;
    for (std::size_t i = 20; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) frac.push_back(t[i]);
    // The padding guarantees three digits, so the dereference below holds a value: ".5" becomes
    // 500 ms and ".1234567" becomes 123 ms.
    frac += "000";
    ms = *digits(std::string_view(frac).substr(0, 3));
  }
  std::int64_t days = days_from_civil(year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
  std::int64_t total = ((days * 86400 + *hour * 3600 + *minute * 60 + *second) * 1000) + ms;
  if (total < 1) return 0;
  return static_cast<std::uint64_t>(total);
}

std::optional<WheaEvent> whea_event_from_xml(std::string_view xml) {
  WheaEvent e;
  auto record = find_xml_tag_value(xml, "EventRecordID");
  if (!record) return std::nullopt;
  auto record_id = read_unsigned(*record, std::numeric_limits<std::uint64_t>::max());
  if (!record_id) return std::nullopt;
  e.record_id = *record_id;
  auto level_text = find_xml_tag_value(xml, "Level");
  if (!level_text) return std::nullopt;
  auto level = read_unsigned(*level_text, 255);
  if (!level) return std::nullopt;
  e.level = static_cast<std::uint8_t>(*level);
  // Unlike the record id and the level, the event id may be missing or unreadable; the event is
  // kept with id 0.
  if (auto id_text = find_xml_tag_value(xml, "EventID"))
    e.event_id = static_cast<std::uint32_t>(read_unsigned(*id_text, 0xFFFFFFFFu).value_or(0));
  auto after = find_start_tag(xml, "TimeCreated");
  if (after != std::string_view::npos) {
    auto close = xml.find('>', after);
    if (close != std::string_view::npos) {
      std::string_view tag = xml.substr(after, close - after);
      std::size_t from = 0;
      while (true) {
        auto at = tag.find("SystemTime", from);
        if (at == std::string_view::npos) break;
        auto eq = at + 10;
        // Accepts the attribute only with `=` and a quote right after its name; the value ends at
        // the same kind of quote.
        if (eq < tag.size() && tag[eq] == '=' && eq + 1 < tag.size() && (tag[eq + 1] == '"' || tag[eq + 1] == '\'')) {
          char quote = tag[eq + 1];
          auto end = tag.find(quote, eq + 2);
          if (end != std::string_view::npos) e.time_ms = parse_system_time_ms(trim(tag.substr(eq + 2, end - eq - 2)));
          break;
        }
        from = at + 1;
      }
    }
  }
  return e;
}

WheaSummary summarise_whea_week(std::span<const WheaEvent> week, std::span<const WheaEvent> newest) {
  WheaSummary s;
  for (const auto& e : week) {
    if (e.level == 1 || e.level == 2) ++s.errors;
    else if (e.level == 3) ++s.warnings;
    // Events of every level raise the baseline, even those counted neither as errors nor as
    // warnings.
    s.baseline = std::max(s.baseline, e.record_id);
  }
  // Only the first entry is read, so the newest must come first. It gives a baseline even when the
  // week is empty.
  if (!newest.empty()) s.baseline = std::max(s.baseline, newest.front().record_id);
  return s;
}

WheaWatch new_whea_watch(const WheaSummary& summary, std::uint64_t wall_ms) {
  WheaWatch w;
  w.baseline = summary.baseline;
  w.baseline_errors = summary.errors;
  w.baseline_warnings = summary.warnings;
  w.last_record_id = summary.baseline;
  // Clamped because the subtraction is unsigned: a start at 50000 ms gives 0, one at 90000 ms
  // gives 30000.
  w.since_ms = wall_ms > 60000 ? wall_ms - 60000 : 0;
  return w;
}

std::optional<WheaEvent> account_whea_events(WheaWatch& watch, std::span<const WheaEvent> events) {
  std::vector<WheaEvent> fresh;
  for (const auto& e : events)
    if (e.record_id > watch.last_record_id) fresh.push_back(e);
  // Ids must rise, because the mark below only moves up: taking 12 before 11 would drop 11.
  std::stable_sort(fresh.begin(), fresh.end(), [](const auto& a, const auto& b) { return a.record_id < b.record_id; });
  std::optional<WheaEvent> first_error;
  for (const auto& e : fresh) {
    // The same id twice in one batch is counted once.
    if (e.record_id <= watch.last_record_id) continue;
    // Moved before the age check, so an event that is too old is also used up. An event without a
    // time skips that check and counts.
    watch.last_record_id = e.record_id;
    if (e.time_ms != 0 && e.time_ms < watch.since_ms) continue;
    bool error = e.level == 1 || e.level == 2;
    if (e.level == 3) {
      // Warnings in the baseline week make a new one tolerable: it is counted as corrected and the
      // test goes on. With no such warnings, the first one is returned like an error and
      // `corrected` stays 0.
      if (watch.baseline_warnings > 0) {
        watch.during.push_back(e);
        ++watch.corrected;
        continue;
      }
      error = true;
    }
    if (!error) continue;
    watch.during.push_back(e);
    // Keeps the error with the lowest id, while the rest of the batch is still recorded for the
    // report.
    if (!first_error) first_error = e;
  }
  return first_error;
}

json::Value whea_report_section(const WheaWatch& watch) {
  json::Array during;
  for (const auto& e : watch.during)
    during.push_back(json::Object{{"atMs", e.time_ms}, {"id", e.event_id}, {"level", static_cast<unsigned>(e.level)}});
  json::Object section;
  section.set("baseline7d", json::Object{{"error", watch.baseline_errors}, {"warning", watch.baseline_warnings}});
  section.set("corrected", watch.corrected);
  section.set("during", std::move(during));
  return section;
}

}  // namespace kestrova::tune
