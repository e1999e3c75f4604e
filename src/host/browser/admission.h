#pragma once

// Who keeps a place among the browser host's connections, and who gives way when the places are
// taken. Anyone on the machine may connect, so a crowd of peers that connect and send nothing,
// or only part of a request, must never keep the user's browser out.
//
// Four kinds of connection hold places of their own:
//  - open bridges, never given up for anyone;
//  - the page's connections (their request carried the token or the page's cookie), given up only
//    to make room for the page's own;
//  - connections that have sent nothing yet: a browser connects a moment before it sends its
//    request, so each such keeps its place for `first_look` whatever comes. Past that, the one
//    that has been silent longest gives way to a newcomer that also sent nothing. While every such
//    place is held by one still within its first look, no connection is taken: newcomers wait in
//    the system's queue of connections, where their requests arrive, and a browser's request is
//    there when its connection is taken;
//  - the rest of the crowd, which has sent something: when full, the one that has shown least
//    gives way (part of a request line, then a head with its line, then kept alive asking nothing,
//    then being answered; the longest-standing first), the newcomer itself when all the others
//    have shown more than it.
// A connection that has sent nothing never takes the place of one that has, nor the other way
// round: a crowd of one kind cannot push out the browser's connections while they are of the
// other.
//
// Not thread-safe: the host calls it under its lock. Time comes from the caller.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

namespace kestrova::host::browser {

// Where a connection stands, from what shows least to what shows most.
enum class Stage : std::uint8_t {
  Fresh,    // taken; what it brought not looked at yet (it may be a whole request)
  Silent,   // looked at: nothing received since it was taken
  NoLine,   // part of a request line
  Partial,  // the request line whole, the rest of the head still to come
  Waiting,  // kept alive after an answer, asking nothing
  Serving,  // a whole request being answered
};

struct AdmissionLimits {
  // The crowd's connections that have sent something.
  std::size_t places = 64;
  // Connections that have sent nothing yet.
  std::size_t silent_places = 64;
  // The page's connections: those whose request carried the token (the page's own address) or
  // the cookie the host gives the browser that loaded it; open bridges aside.
  std::size_t page_places = 32;
  // Open bridges; one more is refused.
  std::size_t bridges = 16;
  // How long a connection that has sent nothing keeps its place whatever comes: a browser sends
  // its request a moment after it connects.
  std::chrono::milliseconds first_look{250};
};

class Admission {
 public:
  using Clock = std::chrono::steady_clock;
  using Serial = std::uint64_t;

  explicit Admission(AdmissionLimits limits);

  // Whether another connection may be taken now: it may turn out to have sent nothing, and then
  // it needs a place among those that have not, free or held by one past its first look.
  bool may_take(Clock::time_point now) const;
  // A connection just taken: not looked at yet.
  void take(Serial serial, Clock::time_point now);
  // Its stage from now on; `restart`: the stage begins now, otherwise it goes on from when the
  // last one began. True when the connection now has to claim a place (see claim): it was looked
  // at and had sent nothing, and now has.
  bool note(Serial serial, Stage stage, bool restart, Clock::time_point now);

  struct Claim {
    // False: it gives way (or was given up already), and closes.
    bool kept = false;
    // The one that gives way to it, to be closed; already out of the places.
    std::optional<Serial> given_up;
  };
  // Once looked at, and again once a silent connection has sent something: its place by its
  // stage. A connection that holds one keeps it.
  Claim claim(Serial serial, Clock::time_point now);
  // It presented the token or the page's cookie: the page's from now on. The page's one to give up
  // when they are more than their places (never this one), already out of the places.
  std::optional<Serial> join_page(Serial serial);
  // Its bridge opens, unless all bridges are open or it was given up already.
  bool open_bridge(Serial serial);
  // It is closed. True when it was an open bridge and the last one.
  bool leave(Serial serial);

 private:
  struct Entry {
    Stage stage = Stage::Fresh;
    Clock::time_point since;
    bool page = false;
    bool bridge = false;
    // Holds a place among the silent or the rest of the crowd (the page's always do).
    bool placed = false;
  };
  enum class Kind : std::uint8_t { Unplaced, Silent, Crowd, Page, Bridge };
  static Kind kind(const Entry& entry);
  std::size_t count(Kind of) const;
  // The one of `of` (not `except`) to give up first: the earliest stage, the longest-standing in it.
  std::map<Serial, Entry>::iterator first_to_go(Kind of, Serial except);

  AdmissionLimits limits_;
  std::map<Serial, Entry> entries_;
  std::size_t bridges_ = 0;
};

}  // namespace kestrova::host::browser
