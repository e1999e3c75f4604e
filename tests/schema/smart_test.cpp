/*
 * Checks the smart section of the configuration, the profile override laid over it, and the steps
 * that change its mode and its prudent period. Reading is lenient: each value that does not fit is
 * replaced, limited or dropped, and normalising brings hand-built records into the same ranges. A
 * section of a higher version is carried whole and left untouched by these steps. For use, an
 * override is applied to a copy of the base section and the copy is then reduced to its effective
 * form. The last test reads both records as members of a larger one.
 */
#include <gtest/gtest.h>

#include "schema/config_fixture.h"
#include "schema/smart.h"

namespace kestrova::schema {
namespace {

using testing::parse;

SmartSettings read(std::string_view text) { return read_smart_settings(parse(text)); }

// Compared as bytes, so the order of members and the written form of numbers, such as 80.0, are
// part of what is checked.
const char* const kDefaultCompact =
    R"({"version":1,"mode":"off","ceilingC":80.0,"character":"balanced","engageBandC":4.0,"cpuPolicy":"auto",)"
    R"("components":{"cpu":{"ceilingC":null,"tjmaxC":95.0,"weight":1.5},"gpu":{"ceilingC":null,"weight":1.0},)"
    R"("coolant":{"softMaxC":45.0,"weight":1.5},"case":{"maxDeltaC":null,"weight":0.5}},"actuators":{},)"
    R"("noise":{"capDba":null,"listener":"front","riseDbPerSec":2.5,"beatAvoid":true,)"
    R"("quietHours":{"enabled":false,"from":"22:00","to":"07:30","capDba":28.0}},"ambientOverrideC":null,)"
    R"("headerConfirmations":{},"model":null,"activeRequested":false,"firstDayPrudent":true,)"
    R"("pressure":{"enabled":true,"lo":0.05,"hi":0.2},"activeLevel":"auto","prudentUntilMs":0,"prudentTuneId":""})";

TEST(SmartSettings, DefaultsAndNonObjects) {
  EXPECT_EQ(serialize_smart_settings(default_smart_settings()), kDefaultCompact);
  for (auto text : {"null", "[1]", "3", "\"x\"", "{}"}) EXPECT_EQ(read(text), default_smart_settings()) << text;
  // The pretty form holds the same value.
  EXPECT_EQ(parse(serialize_smart_settings_pretty(default_smart_settings())), parse(kDefaultCompact));
}

TEST(SmartSettings, NewerSectionIsHeldWholeAndWrittenBackUnchanged) {
  const char* text = R"({"version": 2, "mode": "turbo", "ceilingC": 400, "zz": {"deep": [1, 2.5, null]}, "aa": 1})";
  SmartSettings s = read(text);
  // The rest of the test relies on the section being held, so a failure here stops it.
  ASSERT_TRUE(s.too_new());
  EXPECT_EQ(s.version, 2u);
  // The known members keep their defaults in a held section; "turbo" and 400 exist only in the
  // content that is written back.
  EXPECT_EQ(s.mode, SmartMode::Off);
  EXPECT_EQ(parse(serialize_smart_settings(s)), parse(text));
  EXPECT_EQ(parse(serialize_smart_settings_pretty(s)), parse(text));
  SmartSettings copy = s;
  // Neither normalising nor an override may alter a held section. If the override applied, the
  // ceiling would become 70 and the comparison would fail.
  normalise_smart_settings(copy);
  EXPECT_EQ(copy, s);
  ProfileSmart override_ceiling{70.0, std::nullopt, {}};
  apply_profile_smart(copy, override_ceiling);
  EXPECT_EQ(copy, s);

  // A version too large for 32 bits stops at the highest value and still counts as newer.
  EXPECT_EQ(read(R"({"version": 1e300})").version, 4294967295u);
  // A version that is not a whole number above 1 is read as 1, and the other members are still
  // used, which the trial mode proves.
  for (auto v : {"2.5", "\"3\"", "0", "-4", "1", "null"}) {
    SmartSettings r = read(std::string(R"({"version": )") + v + R"(, "mode": "trial"})");
    EXPECT_FALSE(r.too_new()) << v;
    EXPECT_EQ(r.version, 1u) << v;
    EXPECT_EQ(r.mode, SmartMode::Trial) << v;
  }
}

TEST(SmartSettings, UnknownKeysFollowTheKnownOnesInKeyOrder) {
  // Input order is reversed on purpose, both for the unknown members and for the actuators, so
  // that only sorted output can pass.
  SmartSettings s = read(R"({"zeta": [1], "mode": "active", "alpha": {"x": null},
                             "actuators": {"b": {"excluded": true}, "a": {}}})");
  std::string out = serialize_smart_settings(s);
  EXPECT_TRUE(out.ends_with(R"("prudentTuneId":"","alpha":{"x":null},"zeta":[1]})")) << out;
  EXPECT_NE(out.find(R"("actuators":{"a":{"excluded":false,"maxPct":100.0,"listenWeight":null},"b":{"excluded":true,)"),
            std::string::npos)
      << out;
  // Reading what was written gives the same record.
  EXPECT_EQ(read(out), s);
  EXPECT_EQ(read(serialize_smart_settings_pretty(s)), s);
}

TEST(SmartSettings, ReaderTakesWhatFitsAndNormalises) {
  // The ceiling is rounded to whole degrees and kept within 55 to 95. A half goes up: 80.5 gives
  // 81, where rounding to even would give 80.
  EXPECT_EQ(read(R"({"ceilingC": 80.5})").ceiling_c, 81.0);
  EXPECT_EQ(read(R"({"ceilingC": 79.5})").ceiling_c, 80.0);
  EXPECT_EQ(read(R"({"ceilingC": 54})").ceiling_c, 55.0);
  EXPECT_EQ(read(R"({"ceilingC": 130})").ceiling_c, 95.0);
  EXPECT_EQ(read(R"({"ceilingC": 1e308})").ceiling_c, 95.0);
  // A wrong type gives the default 80, not a limit of the range.
  EXPECT_EQ(read(R"({"ceilingC": "70"})").ceiling_c, 80.0);
  EXPECT_EQ(read(R"({"mode": "Active"})").mode, SmartMode::Off);
  // An unusable level, null included, falls to prudent, although an absent one defaults to auto.
  // Treating null as absent would change the result.
  EXPECT_EQ(read(R"({"activeLevel": "full"})").active_level, ActiveLevel::Prudent);
  EXPECT_EQ(read(R"({"activeLevel": null})").active_level, ActiveLevel::Prudent);
  EXPECT_EQ(read(R"({"activeLevel": "auto"})").active_level, ActiveLevel::Auto);
  EXPECT_EQ(read(R"({"character": "cool", "cpuPolicy": "clocks"})").character, SmartCharacter::Cool);

  // hi lies below lo, so it is raised to 0.05 above it: 0.5 + 0.05 = 0.55. lo is kept as given.
  SmartSettings p = read(R"({"pressure": {"lo": 0.5, "hi": 0.3, "enabled": false}})");
  EXPECT_EQ(p.pressure, (SmartPressure{false, 0.5, 0.55}));

  // Times need two-digit hours and stop at 23:59, so "7:30" and "24:00" each return to their own
  // default, 22:00 and 07:30. The cap of 12 is raised to 16 and the rise of 0 to 0.5.
  SmartSettings q = read(R"({"noise": {"quietHours": {"enabled": true, "from": "7:30", "to": "24:00", "capDba": 12},
                                       "listener": "left", "riseDbPerSec": 0}})");
  EXPECT_EQ(q.noise.quiet_hours, (SmartQuietHours{true, "22:00", "07:30", 16.0}));
  EXPECT_EQ(q.noise.listener, NoiseListener::Left);
  EXPECT_EQ(q.noise.rise_db_per_sec, 0.5);
  EXPECT_EQ(read(R"({"noise": {"quietHours": {"from": "23:59", "to": "00:00"}}})").noise.quiet_hours.from, "23:59");

  // Entries with an empty name or a non-object value are dropped. An empty object is a valid entry
  // with default values, which is why `h2` stays with 3 A. The numbers are limited: 10 percent
  // becomes 20, weight 5 becomes 2 and 9 A becomes 5.
  SmartSettings a = read(R"({"actuators": {"": {}, "fan1": 3, "fan2": {"maxPct": 10, "listenWeight": 5}},
                             "headerConfirmations": {"h1": {"maxCurrentA": 9}, "h2": {}, "": {}, "h3": "x"}})");
  ASSERT_EQ(a.actuators.size(), 1u);
  EXPECT_EQ(a.actuators.at("fan2"), (SmartActuator{false, 20.0, 2.0}));
  ASSERT_EQ(a.header_confirmations.size(), 2u);
  EXPECT_EQ(a.header_confirmations.at("h1").max_current_a, 5.0);
  EXPECT_EQ(a.header_confirmations.at("h2").max_current_a, 3.0);

  // Out-of-range values move to the nearest limit: the processor ceiling from 30.25 to 40, tjmax
  // from 200 to 105, the weight from -1 to 0. The case delta of 4.5 is in range and is not
  // rounded, unlike the main ceiling.
  SmartSettings c = read(R"({"components": {"cpu": {"ceilingC": 30.25, "tjmaxC": 200, "weight": -1},
                                            "gpu": {}, "case": {"maxDeltaC": 4.5}},
                             "ambientOverrideC": 50.5, "engageBandC": 1})");
  EXPECT_EQ(c.components.cpu, (SmartCpuComponent{40.0, 105.0, 0.0}));
  EXPECT_EQ(c.components.gpu, SmartGpuComponent{});
  EXPECT_EQ(c.components.case_air.max_delta_c, 4.5);
  EXPECT_EQ(c.ambient_override_c, 40.0);
  EXPECT_EQ(c.engage_band_c, 2.0);

  // Times: negative gives 0, fractions are cut, huge values stop at 9e15 without overflowing.
  EXPECT_EQ(read(R"({"prudentUntilMs": -5})").prudent_until_ms, 0u);
  EXPECT_EQ(read(R"({"prudentUntilMs": 1234.9})").prudent_until_ms, 1234u);
  // 9e15 is below 2^53, so a double holds it exactly; the second input is the largest 64-bit
  // integer and meets the same limit.
  EXPECT_EQ(read(R"({"prudentUntilMs": 1e30})").prudent_until_ms, 9'000'000'000'000'000u);
  EXPECT_EQ(read(R"({"prudentUntilMs": 18446744073709551615})").prudent_until_ms, 9'000'000'000'000'000u);

  EXPECT_FALSE(read(R"({"model": null})").model);
  EXPECT_FALSE(read(R"({"model": [1]})").model);
  // An empty object is a model with default values, whereas null and an array mean that there is
  // none.
  EXPECT_TRUE(read(R"({"model": {}})").model);
}

TEST(SmartSettings, NormaliseRepairsNonFiniteValues) {
  // JSON has no NaN or infinity, so these values can only be set in code. Required numbers return
  // to their defaults and optional ones become empty. Infinity is not taken as a very large
  // number: the engage band becomes 4, not its upper limit.
  SmartSettings s;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  s.ceiling_c = nan;
  s.engage_band_c = inf;
  s.components.cpu.ceiling_c = nan;
  s.actuators["h"] = SmartActuator{false, inf, -inf};
  s.noise.cap_dba = -inf;
  s.pressure = {true, nan, nan};
  s.ambient_override_c = nan;
  normalise_smart_settings(s);
  SmartSettings expected;
  expected.actuators["h"] = SmartActuator{false, 100.0, std::nullopt};
  // NaN is unequal to itself, so this comparison would also fail if one were left in the record.
  EXPECT_EQ(s, expected);
}

TEST(ProfileSmart, ReadNormaliseAndWrite) {
  // An override uses the same rounding and limits as the section: 70.5 becomes 71 and a cap of 70
  // becomes 60. An unknown character becomes absent.
  auto p = read_profile_smart(parse(R"({"ceilingC": 70.5, "character": "loud", "noise": {"capDba": 70}})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->ceiling_c, 71.0);
  EXPECT_FALSE(p->character);
  EXPECT_EQ(p->noise.cap_dba, 60.0);
  EXPECT_EQ(read_profile_smart(parse(R"({"ceilingC": 200})"))->ceiling_c, 95.0);
  // A wrong type leaves the ceiling absent, not 80, because a default here would override the base
  // section.
  EXPECT_EQ(read_profile_smart(parse(R"({"ceilingC": "70", "character": "max"})")),
            (ProfileSmart{std::nullopt, SmartCharacter::Max, {}}));
  EXPECT_FALSE(read_profile_smart(parse("[1]")));
  EXPECT_FALSE(read_profile_smart(parse("null")));
  // An empty object is an override that changes nothing, which differs from having no override, as
  // null and an array do. Its absent values are written as null.
  auto empty = read_profile_smart(parse("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(to_compact(*empty), R"({"ceilingC":null,"character":null,"noise":{"capDba":null}})");
  EXPECT_EQ(to_compact(*p), R"({"ceilingC":71.0,"character":null,"noise":{"capDba":60.0}})");
  EXPECT_EQ(serialize_profile_smart(*p), parse(to_compact(*p)));
}

TEST(ProfileSmart, OverrideReachesTheEffectiveSectionOnly) {
  SmartSettings base = read(R"({"ceilingC": 80, "noise": {"capDba": 40}})");
  auto override_smart = read_profile_smart(parse(R"({"ceilingC": 70.5})"));
  ASSERT_TRUE(override_smart);
  // Applying changes its argument in place, so the override goes onto a copy and the base keeps
  // its 80.
  SmartSettings effective = base;
  apply_profile_smart(effective, *override_smart);
  effective = normalise_effective_smart(effective);
  EXPECT_EQ(effective.ceiling_c, 71.0);
  EXPECT_EQ(base.ceiling_c, 80.0);
  EXPECT_NE(serialize_smart_settings(effective).find(R"("ceilingC":71.0)"), std::string::npos);

  // Absent values leave the settings alone: an override cannot remove the base noise cap.
  SmartSettings s = base;
  apply_profile_smart(s, ProfileSmart{std::nullopt, SmartCharacter::Cool, {}});
  EXPECT_EQ(s.ceiling_c, 80.0);
  EXPECT_EQ(s.noise.cap_dba, 40.0);
  EXPECT_EQ(s.character, SmartCharacter::Cool);
  // An override built by hand is normalised before it applies.
  apply_profile_smart(s, ProfileSmart{200.0, std::nullopt, {5.0}});
  EXPECT_EQ(s.ceiling_c, 95.0);
  EXPECT_EQ(s.noise.cap_dba, 16.0);
}

// Builds a section whose model is of the known version and accepted unless told otherwise, so that
// a test varies one condition at a time.
SmartSettings with_model(SmartMode mode, std::string tune_id, bool accepted = true) {
  SmartSettings s;
  s.mode = mode;
  SmartModel m;
  m.tune_id = std::move(tune_id);
  m.accepted = accepted;
  s.model = m;
  return s;
}

TEST(SmartPrudentPeriod, StartsOncePerModel) {
  SmartSettings s = with_model(SmartMode::Active, "t1");
  // The period lasts 24 hours: 1000 + 86,400,000 ms = 86,401,000. The tune id is stored beside it
  // to mark which model it belongs to.
  start_prudent_period(s, 1000);
  EXPECT_EQ(s.prudent_tune_id, "t1");
  EXPECT_EQ(s.prudent_until_ms, 86'401'000u);
  // The stored tune id already matches, so a later call must not extend the period.
  start_prudent_period(s, 5000);
  EXPECT_EQ(s.prudent_until_ms, 86'401'000u);
  // A new model arms a new period.
  s.model->tune_id = "t2";
  start_prudent_period(s, 5000);
  EXPECT_EQ(s.prudent_tune_id, "t2");
  EXPECT_EQ(s.prudent_until_ms, 86'405'000u);

  SmartSettings late = with_model(SmartMode::Active, "t1");
  // Adding a day this close to the end of the 64-bit range would wrap round to a time long past;
  // the sum stops at the maximum instead.
  start_prudent_period(late, std::numeric_limits<std::uint64_t>::max() - 5);
  EXPECT_EQ(late.prudent_until_ms, std::numeric_limits<std::uint64_t>::max());

  SmartSettings trial = with_model(SmartMode::Trial, "t1");
  SmartSettings promoted = with_model(SmartMode::Active, "t1");
  promoted.first_day_prudent = false;
  SmartSettings no_model;
  no_model.mode = SmartMode::Active;
  SmartSettings newer_model = with_model(SmartMode::Active, "t1");
  newer_model.model = read_smart_model(parse(R"({"version": 2, "tuneId": "t1"})"));
  // No period starts in trial mode, with the first-day option off, without a model, or with a
  // model of a higher version. The whole record is compared, so the tune id must stay unset as
  // well.
  for (SmartSettings* unchanged : {&trial, &promoted, &no_model, &newer_model}) {
    SmartSettings before = *unchanged;
    start_prudent_period(*unchanged, 1000);
    EXPECT_EQ(*unchanged, before);
  }
}

TEST(SmartPrudentPeriod, KeptAcrossChangesThatKeepTheModel) {
  SmartSettings old = with_model(SmartMode::Active, "t1");
  old.prudent_tune_id = "t1";
  old.prudent_until_ms = 777;
  SmartSettings next = with_model(SmartMode::Off, "t1");
  next.first_day_prudent = false;
  // Only the tune id of the model has to match. The period carries over although the new section
  // is off and has the first-day option disabled.
  keep_prudent_period(next, old);
  EXPECT_EQ(next.prudent_tune_id, "t1");
  EXPECT_EQ(next.prudent_until_ms, 777u);

  SmartSettings other = with_model(SmartMode::Active, "t2");
  // A different model must not inherit the period, so the end time stays 0.
  keep_prudent_period(other, old);
  EXPECT_EQ(other.prudent_until_ms, 0u);

  SmartSettings armed = with_model(SmartMode::Active, "t1");
  armed.prudent_tune_id = "t1";
  armed.prudent_until_ms = 5;
  // A section that already holds a period for this model keeps its own end time, 5, and does not
  // take 777.
  keep_prudent_period(armed, old);
  EXPECT_EQ(armed.prudent_until_ms, 5u);
}

TEST(SmartPendingAnswer, Outcomes) {
  SmartSettings trial = with_model(SmartMode::Trial, "t1");
  trial.active_requested = true;
  // Turning active also consumes the request and starts the prudent period in the same call, again
  // 1000 + 86,400,000.
  EXPECT_EQ(apply_pending_smart_answer(trial, 1000), PendingAnswerOutcome::TurnedActive);
  EXPECT_EQ(trial.mode, SmartMode::Active);
  EXPECT_FALSE(trial.active_requested);
  EXPECT_EQ(trial.prudent_until_ms, 86'401'000u);

  SmartSettings off = with_model(SmartMode::Off, "t1");
  off.active_requested = true;
  // The request is cleared even though the mode stays off, so the same answer cannot take effect
  // later.
  EXPECT_EQ(apply_pending_smart_answer(off, 1000), PendingAnswerOutcome::StaysOff);
  EXPECT_FALSE(off.active_requested);
  EXPECT_EQ(off.mode, SmartMode::Off);

  SmartSettings active = with_model(SmartMode::Active, "t1");
  active.active_requested = true;
  EXPECT_EQ(apply_pending_smart_answer(active, 1000), PendingAnswerOutcome::NothingDone);
  // NothingDone leaves the request standing, so callers cannot assume that it has been cleared.
  EXPECT_TRUE(active.active_requested);

  // The model is not accepted, and that alone keeps a trial from turning active.
  SmartSettings refused = with_model(SmartMode::Trial, "t1", false);
  refused.active_requested = true;
  EXPECT_EQ(apply_pending_smart_answer(refused, 1000), PendingAnswerOutcome::NothingDone);
  EXPECT_EQ(refused.mode, SmartMode::Trial);
}

TEST(SmartEffective, NewerSectionsAndModelsAreReducedToTheirVersion) {
  SmartSettings held = read(R"({"version": 3, "mode": "active", "many": [1, 2]})");
  // The effective form of a held section keeps nothing but its version. The function returns a new
  // record, so the source can still be written back in full.
  SmartSettings effective = normalise_effective_smart(held);
  EXPECT_EQ(serialize_smart_settings(effective), R"({"version":3})");
  EXPECT_EQ(parse(serialize_smart_settings(held)), parse(R"({"version": 3, "mode": "active", "many": [1, 2]})"));

  SmartSettings with_newer = read(R"({"mode": "trial", "model": {"version": 4, "params": {}}})");
  ASSERT_TRUE(with_newer.model && with_newer.model->too_new());
  // Only the model is reduced here; the section around it is of the known version and keeps its
  // mode.
  SmartSettings reduced = normalise_effective_smart(with_newer);
  EXPECT_NE(serialize_smart_settings(reduced).find(R"("model":{"version":4},)"), std::string::npos);
  EXPECT_EQ(reduced.mode, SmartMode::Trial);

  SmartSettings plain = read(R"({"mode": "trial", "x": 1, "model": {"tuneId": "t"}})");
  // With nothing newer inside, the effective form equals the input, unknown member `x` included.
  EXPECT_EQ(normalise_effective_smart(plain), plain);
}

// The smart members as another record holds them: the configuration and a profile.
struct Holder {
  std::uint32_t n = 0;
  SmartSettings smart;
  std::optional<ProfileSmart> profile_smart;

  static const Record<Holder>& schema() {
    // Built once on first use and returned by reference. The order of the fields is the order of
    // writing.
    static const Record<Holder> r("Holder", {field<&Holder::n>("n"), field<&Holder::smart>("smart"),
                                             field<&Holder::profile_smart>("profileSmart")});
    return r;
  }
};

TEST(SmartSettingsRule, ReadsTheMemberWholeFromTextAndValue) {
  // `n` comes last in the text but is written first, following the schema. Inside the held section
  // the members come out in key order, so `b` precedes `version`.
  const char* text = R"({"smart": {"version": 2, "b": [1, {"c": null}]}, "profileSmart": {"ceilingC": 60.4}, "n": 1})";
  auto from_text = read_text<Holder>(text);
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_TRUE(from_text->smart.too_new());
  EXPECT_EQ(from_text->profile_smart->ceiling_c, 60.0);
  EXPECT_EQ(to_compact(*from_text),
            R"({"n":1,"smart":{"b":[1,{"c":null}],"version":2},"profileSmart":{"ceilingC":60.0,"character":null,)"
            R"("noise":{"capDba":null}}})");
  // Content of the wrong type does not fail the outer record: the section takes its defaults and
  // the profile override becomes absent.
  auto lenient = read_text<Holder>(R"({"smart": 5, "profileSmart": "x"})");
  ASSERT_TRUE(lenient) << lenient.error();
  EXPECT_EQ(lenient->smart, default_smart_settings());
  EXPECT_FALSE(lenient->profile_smart);
  // Lenient about content, not about syntax.
  EXPECT_FALSE(read_text<Holder>(R"({"smart": {"mode": }})"));
  auto pretty = to_pretty(*from_text);
  auto back = read_text<Holder>(pretty);
  ASSERT_TRUE(back) << back.error();
  // The texts are compared after a second read, so the held section must also survive the indented
  // form.
  EXPECT_EQ(to_pretty(*back), pretty);
}

}  // namespace
}  // namespace kestrova::schema
