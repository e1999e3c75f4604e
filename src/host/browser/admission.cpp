/*
 * Decides, by bookkeeping alone, which connections keep a place and which must close. An entry
 * starts in `take`, normally after `may_take` agreed, has its progress recorded by `note` and gets
 * its place in `claim`; `join_page` and `open_bridge` move it to kinds with limits of their own.
 * All of them share one map, and the kind is worked out from an entry's flags and stage each time
 * it is needed. No socket is touched here: the caller closes whatever a call reports as given up.
 */
#include "host/browser/admission.h"

#include <algorithm>
#include <tuple>

namespace kestrova::host::browser {

Admission::Admission(AdmissionLimits limits) : limits_(limits) {
  // Without a place of each kind nothing could ever be taken or served.
  limits_.places = std::max<std::size_t>(limits_.places, 1);
  limits_.silent_places = std::max<std::size_t>(limits_.silent_places, 1);
  limits_.page_places = std::max<std::size_t>(limits_.page_places, 1);
}

// The order of the tests is the rule: a bridge no longer counts among the page's connections, and
// a page connection counts in neither crowd, whatever its stage.
Admission::Kind Admission::kind(const Entry& entry) {
  if (entry.bridge) return Kind::Bridge;
  if (entry.page) return Kind::Page;
  if (!entry.placed) return Kind::Unplaced;
  return entry.stage == Stage::Silent ? Kind::Silent : Kind::Crowd;
}

std::size_t Admission::count(Kind of) const {
  return static_cast<std::size_t>(std::ranges::count_if(entries_, [&](const auto& e) { return kind(e.second) == of; }));
}

std::map<Admission::Serial, Admission::Entry>::iterator Admission::first_to_go(Kind of, Serial except) {
  auto chosen = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == except || kind(it->second) != of) continue;
    // The strict comparison leaves the lower serial chosen when stage and time are both equal.
    if (chosen == entries_.end() ||
        std::tie(it->second.stage, it->second.since) < std::tie(chosen->second.stage, chosen->second.since)) {
      chosen = it;
    }
  }
  return chosen;
}

bool Admission::may_take(Clock::time_point now) const {
  // Each connection not looked at yet may need a silent place; a place held past its first look
  // can be had.
  std::size_t waiting = 0, silent = 0, past_first_look = 0;
  for (const auto& [serial, entry] : entries_) {
    if (!entry.page && entry.stage == Stage::Fresh) ++waiting;
    if (kind(entry) != Kind::Silent) continue;
    ++silent;
    if (now - entry.since >= limits_.first_look) ++past_first_look;
  }
  // With 64 silent places, 60 silent entries of which 10 are past their first look, and 13
  // waiting, 73 < 74 still allows one more; a 14th waiting would not.
  return waiting + silent < limits_.silent_places + past_first_look;
}

void Admission::take(Serial serial, Clock::time_point now) { entries_[serial] = Entry{Stage::Fresh, now}; }

bool Admission::note(Serial serial, Stage stage, bool restart, Clock::time_point now) {
  auto it = entries_.find(serial);
  if (it == entries_.end()) return false;
  Entry& entry = it->second;
  if (restart) entry.since = now;
  // Must come before the new stage is stored, because `kind` reads the old one to see that a
  // silent place is being left.
  if (kind(entry) == Kind::Silent && stage != Stage::Silent) entry.placed = false;
  entry.stage = stage;
  return kind(entry) == Kind::Unplaced;
}

Admission::Claim Admission::claim(Serial serial, Clock::time_point now) {
  auto it = entries_.find(serial);
  if (it == entries_.end()) return {};
  Entry& entry = it->second;
  if (kind(entry) != Kind::Unplaced) return {.kept = true, .given_up = std::nullopt};
  // Looked at and found with nothing is silent, whatever was noted.
  if (entry.stage == Stage::Fresh) entry.stage = Stage::Silent;
  const Kind joining = entry.stage == Stage::Silent ? Kind::Silent : Kind::Crowd;
  const std::size_t places = joining == Kind::Silent ? limits_.silent_places : limits_.places;
  // The claiming entry is still unplaced, so it is not in this count.
  if (count(joining) < places) {
    entry.placed = true;
    return {.kept = true, .given_up = std::nullopt};
  }
  auto going = first_to_go(joining, serial);
  // The silent keep their place for their first look; among the rest the newcomer gives way
  // when every other has shown more.
  const bool newcomer_goes =
      going == entries_.end() ||
      (joining == Kind::Silent ? now - going->second.since < limits_.first_look : entry.stage < going->second.stage);
  if (newcomer_goes) {
    entries_.erase(it);
    return {};
  }
  // Read before the erase, which invalidates `going`; `entry` stays valid, since a map erase
  // affects no other element.
  const Serial given_up = going->first;
  entries_.erase(going);
  entry.placed = true;
  return {.kept = true, .given_up = given_up};
}

std::optional<Admission::Serial> Admission::join_page(Serial serial) {
  auto it = entries_.find(serial);
  if (it == entries_.end() || it->second.page) return std::nullopt;
  it->second.page = true;
  it->second.placed = true;
  // The newcomer is already counted, so the limit is exceeded by it before another one goes.
  if (count(Kind::Page) <= limits_.page_places) return std::nullopt;
  auto going = first_to_go(Kind::Page, serial);
  if (going == entries_.end()) return std::nullopt;
  const Serial given_up = going->first;
  entries_.erase(going);
  return given_up;
}

bool Admission::open_bridge(Serial serial) {
  auto it = entries_.find(serial);
  if (it == entries_.end()) return false;
  if (it->second.bridge) return true;
  if (bridges_ >= limits_.bridges) return false;
  // Entries dropped by `claim` and `join_page` are never bridges, so only `leave` has to lower
  // this count.
  ++bridges_;
  it->second.bridge = true;
  return true;
}

bool Admission::leave(Serial serial) {
  auto it = entries_.find(serial);
  // A connection given up earlier ends here when its close is reported.
  if (it == entries_.end()) return false;
  const bool bridge = it->second.bridge;
  entries_.erase(it);
  if (!bridge) return false;
  --bridges_;
  return bridges_ == 0;
}

}  // namespace kestrova::host::browser
