/*
 * Brings the saved snapshot and the live configuration to one shape so that they can be compared
 * part by part. The file text passes a size limit, the record reader and a version check before it
 * counts as a snapshot. The comparison then builds the same channel records from the configuration
 * and matches them by id. Putting the parts back is left to the settings module, and nothing here
 * writes a file.
 */
#include "smart/curves_snapshot.h"

#include "json/writer.h"
#include "smart/smart_paths.h"

namespace kestrova::smart {

namespace {

const json::Value* member(const json::Value& v, std::string_view key) {
  return v.is_object() ? v.as_object().find(key) : nullptr;
}

// The current parts of the named channels, as the snapshot would hold them.
std::vector<settings::SnapshotChannel> current_channels(const schema::KestrovaConfig& config) {
  std::vector<settings::SnapshotChannel> out;
  for (const auto& channel : config.channels) {
    // Matching goes by id, so a channel without one could never be paired with a saved channel.
    if (channel.channel_id.empty()) continue;
    auto value = schema::channel_config_to_value(channel);
    auto part = [&](std::string_view key) {
      const auto* found = member(value, key);
      // A part the channel's value lacks becomes null, which equals a saved null and so does not
      // count as a change.
      return found ? *found : json::Value(nullptr);
    };
    out.push_back({.channel_id = channel.channel_id,
                   .curve = part("curve"),
                   .output = part("output"),
                   .slew = part("slew"),
                   .feed_forward = part("feedForward")});
  }
  return out;
}

}  // namespace

const schema::Record<CurvesSnapshot>& CurvesSnapshot::schema() {
  static const schema::Record<CurvesSnapshot> record("Snapshot", {
      schema::field<&CurvesSnapshot::v>("v"),
      schema::field<&CurvesSnapshot::at_ms>("atMs"),
      schema::field<&CurvesSnapshot::channels, schema::ListOf<settings::SnapshotChannel>>("channels"),
  });
  return record;
}

std::optional<CurvesSnapshot> load_curves_snapshot(platform::Files& files, const platform::Environment& env) {
  auto path = curves_snapshot_path(env);
  if (!path) return std::nullopt;
  auto text = read_smart_file(files, *path, kMaxCurvesSnapshotBytes);
  if (!text) return std::nullopt;
  auto snapshot = schema::read_text<CurvesSnapshot>(*text);
  if (!snapshot || snapshot->v != 1) return std::nullopt;
  return std::move(*snapshot);
}

bool snapshot_differs(const CurvesSnapshot& snapshot, const schema::KestrovaConfig& config) {
  auto current = current_channels(config);
  for (const auto& saved : snapshot.channels) {
    auto it = std::ranges::find_if(current, [&](const auto& c) { return c.channel_id == saved.channel_id; });
    // A saved channel that has left the configuration is no difference, and a channel found only
    // in the configuration is never looked at.
    if (it == current.end()) continue;
    if (saved.curve != it->curve || saved.output != it->output || saved.slew != it->slew ||
        saved.feed_forward != it->feed_forward)
      return true;
  }
  return false;
}

std::string snapshot_summary_json(const CurvesSnapshot& snapshot, bool differs) {
  json::Object o{{"atMs", snapshot.at_ms}, {"channels", snapshot.channels.size()}, {"differs", differs}};
  // Keys in the record's order (which is also byte order).
  return json::to_compact(json::Value(std::move(o)));
}

// The given configuration stays as it is; the caller has to save and apply the returned one.
schema::KestrovaConfig apply_curves_snapshot(const schema::KestrovaConfig& config, const CurvesSnapshot& snapshot) {
  return settings::restore_snapshot_curves(config, snapshot.channels);
}

}  // namespace kestrova::smart
