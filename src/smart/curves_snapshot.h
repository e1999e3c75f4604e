#pragma once

// Reading back the curves snapshot (`curves-snapshot.json`, written whenever smart mode becomes
// active), comparing it with the channels in force, and the configuration that puts it back.

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/env.h"
#include "platform/files.h"
#include "schema/codec.h"
#include "schema/config.h"
#include "settings/curve_merge.h"

namespace kestrova::smart {

struct CurvesSnapshot {
  std::uint32_t v = 0;
  std::uint64_t at_ms = 0;
  std::vector<settings::SnapshotChannel> channels;

  static const schema::Record<CurvesSnapshot>& schema();
};

// The most of curves-snapshot.json that is read; a bigger file reads as none (and stays).
inline constexpr std::uint64_t kMaxCurvesSnapshotBytes = 4 * 1024 * 1024;

// None for a missing, unreadable, damaged or too big file, or one whose `v` is not 1.
std::optional<CurvesSnapshot> load_curves_snapshot(platform::Files& files, const platform::Environment& env);

// Whether a channel of the snapshot differs, in one of its four parts, from the first channel of
// the configuration with its id.
bool snapshot_differs(const CurvesSnapshot& snapshot, const schema::KestrovaConfig& config);

// {"atMs":…,"channels":…,"differs":…}
std::string snapshot_summary_json(const CurvesSnapshot& snapshot, bool differs);

// The configuration with the snapshot's parts put back and smart mode off.
schema::KestrovaConfig apply_curves_snapshot(const schema::KestrovaConfig& config, const CurvesSnapshot& snapshot);

}  // namespace kestrova::smart
