// Who keeps a place among the browser host's connections, on a virtual clock: the silent ones
// and their first look, the crowd's order of giving way, the page's and the bridges' places.

#include "host/browser/admission.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrova::host::browser {
namespace {

using namespace std::chrono_literals;
using Serial = Admission::Serial;
const Admission::Clock::time_point kStart{};

// Connections arriving at the host as its accept loop and connections drive the admission.
class Arrivals {
 public:
  explicit Arrivals(AdmissionLimits limits) : admission(limits) {}

  // A connection taken at `at` (ms) and looked at there, having sent what `stage` says.
  Admission::Claim arrive(Serial serial, Stage stage, int at) {
    admission.take(serial, time(at));
    admission.note(serial, stage, true, time(at));
    return admission.claim(serial, time(at));
  }
  // A connection that holds its place moves on; what its claim then says when it has to claim.
  std::optional<Admission::Claim> moves(Serial serial, Stage stage, int at) {
    if (!admission.note(serial, stage, true, time(at))) return std::nullopt;
    return admission.claim(serial, time(at));
  }
  bool may_take(int at) const { return admission.may_take(time(at)); }
  static Admission::Clock::time_point time(int ms) { return kStart + std::chrono::milliseconds(ms); }

  Admission admission;
};

constexpr AdmissionLimits kSmall{.places = 3, .silent_places = 3, .page_places = 2, .bridges = 2, .first_look = 250ms};

// The silent places: each keeps its first look whatever comes, and while all are within it no
// connection is taken; past it, the longest-silent gives way to a silent newcomer, never to one
// that sent something, and a silent newcomer never pushes out one that did.
TEST(Admission, TheSilentKeepTheirFirstLookThenTheLongestSilentGivesWay) {
  Arrivals host(kSmall);
  for (Serial s = 0; s < 3; ++s) EXPECT_TRUE(host.arrive(s, Stage::Silent, static_cast<int>(s) * 10).kept);
  EXPECT_FALSE(host.may_take(100));
  EXPECT_FALSE(host.may_take(249));
  ASSERT_TRUE(host.may_take(250));

  Admission::Claim late = host.arrive(3, Stage::Silent, 250);
  EXPECT_TRUE(late.kept);
  EXPECT_EQ(late.given_up, Serial{0});
  // Serial 1 is past its first look at 260, and the newcomer is not.
  EXPECT_FALSE(host.may_take(259));
  EXPECT_TRUE(host.may_take(260));

  // Whole requests fill the crowd's places and push out the crowd, never the silent.
  for (Serial s = 10; s < 16; ++s) {
    Admission::Claim claim = host.arrive(s, Stage::Serving, 1000);
    EXPECT_TRUE(claim.kept);
    EXPECT_EQ(claim.given_up, s >= 13 ? std::optional<Serial>(s - 3) : std::nullopt);
  }
  Admission::Claim silent = host.arrive(20, Stage::Silent, 1000);
  EXPECT_TRUE(silent.kept);
  EXPECT_EQ(silent.given_up, Serial{1});
}

// A connection taken but not looked at yet may need a silent place: the listener waits for room
// for it before it takes another.
TEST(Admission, ConnectionsNotLookedAtYetHoldTheirSilentPlaceInReserve) {
  Arrivals host(kSmall);
  host.admission.take(0, Arrivals::time(0));
  host.admission.take(1, Arrivals::time(0));
  EXPECT_TRUE(host.may_take(0));
  host.admission.take(2, Arrivals::time(0));
  EXPECT_FALSE(host.may_take(1000));
  // One brought a whole request: its silent place is free again.
  host.admission.note(2, Stage::Serving, true, Arrivals::time(1));
  EXPECT_TRUE(host.may_take(1));
}

// The crowd's places when full: the one that has shown least gives way (part of a line, then a
// head with its line, then kept alive asking nothing, then being answered; the longest-standing
// first), the newcomer itself when every other has shown more.
TEST(Admission, TheCrowdMemberThatShowedLeastGivesWay) {
  struct Member {
    Stage stage;
    int since;
  };
  struct Case {
    const char* name;
    std::vector<Member> crowd;  // serials 0, 1, 2
    Stage newcomer;
    std::optional<Serial> given_up;  // nothing: the newcomer gives way
  };
  const Case cases[] = {
      {"part of a line first", {{Stage::Serving, 0}, {Stage::Waiting, 1}, {Stage::NoLine, 2}}, Stage::Serving, 2},
      {"then a head with its line", {{Stage::Serving, 0}, {Stage::Partial, 1}, {Stage::Waiting, 2}}, Stage::Serving, 1},
      {"then kept alive", {{Stage::Serving, 0}, {Stage::Waiting, 1}, {Stage::Serving, 2}}, Stage::Serving, 1},
      {"the longest-standing first", {{Stage::Partial, 5}, {Stage::Partial, 3}, {Stage::Partial, 4}}, Stage::Partial, 1},
      {"a whole request pushes out one being answered", {{Stage::Serving, 2}, {Stage::Serving, 1}, {Stage::Serving, 3}},
       Stage::Serving, 1},
      {"part of a line gives way to requests", {{Stage::Serving, 0}, {Stage::Waiting, 1}, {Stage::Partial, 2}},
       Stage::NoLine, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arrivals host(kSmall);
    for (Serial s = 0; s < c.crowd.size(); ++s) {
      host.arrive(s, Stage::NoLine, 0);
      host.admission.note(s, c.crowd[s].stage, true, Arrivals::time(c.crowd[s].since));
    }
    Admission::Claim claim = host.arrive(9, c.newcomer, 10);
    EXPECT_EQ(claim.kept, c.given_up.has_value());
    EXPECT_EQ(claim.given_up, c.given_up);
    // What gave way holds no place any more.
    Serial gone = c.given_up.value_or(9);
    EXPECT_FALSE(host.admission.claim(gone, Arrivals::time(11)).kept);
    EXPECT_FALSE(host.admission.open_bridge(gone));
  }
}

// A silent connection that sends its request leaves the silent places (room for another) and
// claims one among the crowd, where the crowd's least gives way; one that shows only part of a
// line when the crowd is all whole requests gives way itself.
TEST(Admission, ASilentConnectionThatSendsMovesToTheCrowd) {
  Arrivals host(kSmall);
  for (Serial s = 0; s < 3; ++s) host.arrive(s, Stage::Silent, 0);
  for (Serial s = 10; s < 13; ++s) host.arrive(s, Stage::Serving, static_cast<int>(s));
  EXPECT_FALSE(host.may_take(20));

  auto request = host.moves(0, Stage::Serving, 20);
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->kept);
  EXPECT_EQ(request->given_up, Serial{10});
  EXPECT_TRUE(host.may_take(20));

  auto byte = host.moves(1, Stage::NoLine, 30);
  ASSERT_TRUE(byte);
  EXPECT_FALSE(byte->kept);
  EXPECT_EQ(byte->given_up, std::nullopt);
  // Moving on inside the crowd claims nothing.
  EXPECT_EQ(host.moves(0, Stage::Waiting, 40), std::nullopt);
}

// The page's connections: the crowd never pushes them out; past their places the page's own
// least goes, never the one joining; an open bridge is never given up, and bridges are bounded.
TEST(Admission, ThePagesConnectionsAndBridgesKeepTheirPlaces) {
  Arrivals host(kSmall);
  host.arrive(0, Stage::Serving, 0);
  EXPECT_EQ(host.admission.join_page(0), std::nullopt);
  host.arrive(1, Stage::Serving, 1);
  EXPECT_EQ(host.admission.join_page(1), std::nullopt);
  EXPECT_TRUE(host.admission.open_bridge(1));
  host.arrive(2, Stage::Serving, 2);
  EXPECT_EQ(host.admission.join_page(2), std::nullopt);

  // A crowd of whole requests many times its places pushes out only its own.
  for (Serial s = 10; s < 30; ++s) {
    Admission::Claim claim = host.arrive(s, Stage::Serving, static_cast<int>(s));
    EXPECT_TRUE(claim.kept);
    EXPECT_GE(claim.given_up.value_or(Serial{10}), Serial{10});
  }

  // A third of the page's own (the bridge aside) pushes out its least: the longest-standing.
  host.arrive(3, Stage::Serving, 50);
  EXPECT_EQ(host.admission.join_page(3), Serial{0});
  host.admission.note(2, Stage::Waiting, true, Arrivals::time(60));
  host.arrive(4, Stage::Serving, 70);
  EXPECT_EQ(host.admission.join_page(4), Serial{2});

  EXPECT_TRUE(host.admission.open_bridge(3));
  EXPECT_FALSE(host.admission.open_bridge(4));
  EXPECT_FALSE(host.admission.leave(1));
  EXPECT_TRUE(host.admission.open_bridge(4));
  EXPECT_FALSE(host.admission.leave(3));
  EXPECT_FALSE(host.admission.leave(10));
  EXPECT_TRUE(host.admission.leave(4));
}

}  // namespace
}  // namespace kestrova::host::browser
