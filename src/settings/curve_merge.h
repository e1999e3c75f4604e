#pragma once

// Putting back the curves saved in the curves snapshot: each channel named in the snapshot gets
// its saved curve, output, slew and feed-forward sections back, and smart mode goes off.

#include <string>
#include <vector>

#include "json/value.h"
#include "schema/codec.h"
#include "schema/config.h"

namespace kestrova::settings {

// One channel of the curves snapshot: the four sections as they were when it was taken, each kept
// as whatever JSON it was; null means nothing is saved for that section. Read from the file, a
// missing `channelId` is the empty text and a missing section null.
struct SnapshotChannel {
  std::string channel_id;
  json::Value curve;
  json::Value output;
  json::Value slew;
  json::Value feed_forward;

  bool operator==(const SnapshotChannel&) const = default;
  static const schema::Record<SnapshotChannel>& schema();
};

// A copy of `config` with the snapshot merged in and the pump floors applied to every channel the
// snapshot names. Never fails; `config` is not changed.
schema::KestrovaConfig restore_snapshot_curves(const schema::KestrovaConfig& config,
                                               const std::vector<SnapshotChannel>& snapshot);

// Replaces, in each channel the snapshot names (first match by exact `channelId`; an empty id
// matches nothing), the saved sections whole; a channel that would not read back stays as it was.
// Then turns smart mode off unless the smart section is held as newer than understood.
void merge_snapshot_curves(schema::KestrovaConfig& config, const std::vector<SnapshotChannel>& snapshot);

}  // namespace kestrova::settings
