#pragma once

// The user's smart-mode settings and the learned model in force (the `smart` section of the
// configuration), and a profile's smart overrides.
//
// The reader never fails: a section from a newer program is held whole and written back unchanged
// (every operation that would change it must refuse); in any other section an unusable value takes
// its default, unknown members survive after the known ones, and everything is normalised into its
// range.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "schema/codec.h"
#include "schema/smart_model.h"

namespace kestrova::schema {

enum class SmartMode { Off, Trial, Active };
enum class SmartCharacter { Silent, Balanced, Cool, Max };
enum class CpuPolicy { Quiet, Clocks, Auto };
enum class NoiseListener { Front, Left, Right, Behind };
enum class ActiveLevel { Prudent, Auto };

template <>
struct WordsOf<SmartMode> {
  static constexpr std::string_view name = "SmartMode";
  static constexpr std::pair<SmartMode, std::string_view> words[] = {
      {SmartMode::Off, "off"}, {SmartMode::Trial, "trial"}, {SmartMode::Active, "active"}};
};

template <>
struct WordsOf<SmartCharacter> {
  static constexpr std::string_view name = "SmartCharacter";
  static constexpr std::pair<SmartCharacter, std::string_view> words[] = {{SmartCharacter::Silent, "silent"},
                                                                          {SmartCharacter::Balanced, "balanced"},
                                                                          {SmartCharacter::Cool, "cool"},
                                                                          {SmartCharacter::Max, "max"}};
};

template <>
struct WordsOf<CpuPolicy> {
  static constexpr std::string_view name = "CpuPolicy";
  static constexpr std::pair<CpuPolicy, std::string_view> words[] = {
      {CpuPolicy::Quiet, "quiet"}, {CpuPolicy::Clocks, "clocks"}, {CpuPolicy::Auto, "auto"}};
};

template <>
struct WordsOf<NoiseListener> {
  static constexpr std::string_view name = "NoiseListener";
  static constexpr std::pair<NoiseListener, std::string_view> words[] = {{NoiseListener::Front, "front"},
                                                                         {NoiseListener::Left, "left"},
                                                                         {NoiseListener::Right, "right"},
                                                                         {NoiseListener::Behind, "behind"}};
};

template <>
struct WordsOf<ActiveLevel> {
  static constexpr std::string_view name = "ActiveLevel";
  static constexpr std::pair<ActiveLevel, std::string_view> words[] = {{ActiveLevel::Prudent, "prudent"},
                                                                       {ActiveLevel::Auto, "auto"}};
};

// The part records carry field tables for their writers; they are read by hand (smart.cpp).

struct SmartCpuComponent {
  std::optional<double> ceiling_c;
  double tjmax_c = 95.0;
  double weight = 1.5;

  bool operator==(const SmartCpuComponent&) const = default;
  static const Record<SmartCpuComponent>& schema();
};

struct SmartGpuComponent {
  std::optional<double> ceiling_c;
  double weight = 1.0;

  bool operator==(const SmartGpuComponent&) const = default;
  static const Record<SmartGpuComponent>& schema();
};

struct SmartCoolantComponent {
  double soft_max_c = 45.0;
  double weight = 1.5;

  bool operator==(const SmartCoolantComponent&) const = default;
  static const Record<SmartCoolantComponent>& schema();
};

struct SmartCaseComponent {
  std::optional<double> max_delta_c;
  double weight = 0.5;

  bool operator==(const SmartCaseComponent&) const = default;
  static const Record<SmartCaseComponent>& schema();
};

struct SmartComponents {
  SmartCpuComponent cpu;
  SmartGpuComponent gpu;
  SmartCoolantComponent coolant;
  SmartCaseComponent case_air;

  bool operator==(const SmartComponents&) const = default;
  static const Record<SmartComponents>& schema();
};

struct SmartActuator {
  bool excluded = false;
  double max_pct = 100.0;
  std::optional<double> listen_weight;

  bool operator==(const SmartActuator&) const = default;
  static const Record<SmartActuator>& schema();
};

struct SmartQuietHours {
  bool enabled = false;
  std::string from = "22:00";
  std::string to = "07:30";
  double cap_dba = 28.0;

  bool operator==(const SmartQuietHours&) const = default;
  static const Record<SmartQuietHours>& schema();
};

struct SmartNoise {
  std::optional<double> cap_dba;
  NoiseListener listener = NoiseListener::Front;
  double rise_db_per_sec = 2.5;
  bool beat_avoid = true;
  SmartQuietHours quiet_hours;

  bool operator==(const SmartNoise&) const = default;
  static const Record<SmartNoise>& schema();
};

struct HeaderConfirmation {
  double max_current_a = 3.0;

  bool operator==(const HeaderConfirmation&) const = default;
  static const Record<HeaderConfirmation>& schema();
};

struct SmartPressure {
  bool enabled = true;
  double lo = 0.05;
  double hi = 0.2;

  bool operator==(const SmartPressure&) const = default;
  static const Record<SmartPressure>& schema();
};

struct SmartSettings {
  std::uint32_t version = 1;
  SmartMode mode = SmartMode::Off;
  double ceiling_c = 80.0;
  SmartCharacter character = SmartCharacter::Balanced;
  double engage_band_c = 4.0;
  CpuPolicy cpu_policy = CpuPolicy::Auto;
  SmartComponents components;
  std::map<std::string, SmartActuator> actuators;
  SmartNoise noise;
  std::optional<double> ambient_override_c;
  std::map<std::string, HeaderConfirmation> header_confirmations;
  std::optional<SmartModel> model;
  bool active_requested = false;
  bool first_day_prudent = true;
  SmartPressure pressure;
  ActiveLevel active_level = ActiveLevel::Auto;
  std::uint64_t prudent_until_ms = 0;
  std::string prudent_tune_id;
  // Members this program does not know, written after the known ones in key order.
  json::Object other;
  // A section from a newer program, held whole and written back unchanged.
  std::optional<json::Value> verbatim;

  bool too_new() const { return verbatim.has_value(); }
  bool operator==(const SmartSettings&) const = default;
};

SmartSettings default_smart_settings();
SmartQuietHours default_quiet_hours();

// Never fails; a value that is not an object gives the defaults.
SmartSettings read_smart_settings(const json::Value& v);
void normalise_smart_settings(SmartSettings& s);
SmartQuietHours read_quiet_hours(const json::Value* q);
void normalise_quiet_hours(SmartQuietHours& q);

// Works for both writer styles; a held newer section is written as its JSON value.
void write_smart_settings(const SmartSettings& s, json::Writer& w);
std::string serialize_smart_settings(const SmartSettings& s);
std::string serialize_smart_settings_pretty(const SmartSettings& s);
json::Value smart_settings_to_value(const SmartSettings& s);

// The codec rule of the `smart` member: the member is read as a whole value, then leniently.
struct SmartSettingsRule {
  static Result<SmartSettings> from_value(const json::Value& v) { return read_smart_settings(v); }
  static void write(const SmartSettings& s, json::Writer& w) { write_smart_settings(s, w); }
};

template <>
struct DefaultRule<SmartSettings> : SmartSettingsRule {};

// ---------------------------------------------------------------------------------------------
// Profile overrides

struct ProfileSmartNoise {
  std::optional<double> cap_dba;

  bool operator==(const ProfileSmartNoise&) const = default;
  static const Record<ProfileSmartNoise>& schema();
};

struct ProfileSmart {
  std::optional<double> ceiling_c;
  std::optional<SmartCharacter> character;
  ProfileSmartNoise noise;

  bool operator==(const ProfileSmart&) const = default;
  // Writers only; read with read_profile_smart.
  static const Record<ProfileSmart>& schema();
};

// Nothing when the value is not an object (the profile has no override). Never fails.
std::optional<ProfileSmart> read_profile_smart(const json::Value& v);
void normalise_profile_smart(ProfileSmart& p);
void apply_profile_smart(SmartSettings& s, const ProfileSmart& p);
json::Value serialize_profile_smart(const ProfileSmart& p);

// The codec rule of a profile's `smart` member (absent written as null).
struct ProfileSmartRule {
  static Result<std::optional<ProfileSmart>> from_value(const json::Value& v) { return read_profile_smart(v); }
  static void write(const std::optional<ProfileSmart>& p, json::Writer& w);
};

template <>
struct DefaultRule<std::optional<ProfileSmart>> : ProfileSmartRule {};

// ---------------------------------------------------------------------------------------------
// The prudent first day, the pending answer and the section sent to the engine

inline constexpr std::uint64_t kPrudentPeriodMs = 86'400'000;

void start_prudent_period(SmartSettings& s, std::uint64_t now_ms);
void keep_prudent_period(SmartSettings& next, const SmartSettings& old);

enum class PendingAnswerOutcome { NothingDone, TurnedActive, StaysOff };
PendingAnswerOutcome apply_pending_smart_answer(SmartSettings& s, std::uint64_t now_ms);

SmartSettings normalise_effective_smart(const SmartSettings& s);

}  // namespace kestrova::schema
