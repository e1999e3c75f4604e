/*
 * Puts saved curve sections back by way of JSON: a channel is turned into a value, the saved
 * sections replace its members, and the result is read back as a channel. The merge works in
 * place, while the restore works on a copy and applies the pump rules after merging.
 */
#include "settings/curve_merge.h"

#include <utility>

#include "schema/channel.h"
#include "schema/smart.h"
#include "settings/effective.h"

namespace kestrova::settings {

namespace {

// The returned pointer leads into `snapshot`, so it is good only while that vector is left
// unchanged.
const SnapshotChannel* saved_for(const schema::ChannelConfig& channel, const std::vector<SnapshotChannel>& snapshot) {
  for (const auto& saved : snapshot)
    if (!saved.channel_id.empty() && saved.channel_id == channel.channel_id) return &saved;
  return nullptr;
}

}  // namespace

const schema::Record<SnapshotChannel>& SnapshotChannel::schema() {
  static const schema::Record<SnapshotChannel> record("SnapshotChannel", {
      schema::field<&SnapshotChannel::channel_id>("channelId"),
      schema::field<&SnapshotChannel::curve>("curve"),
      schema::field<&SnapshotChannel::output>("output"),
      schema::field<&SnapshotChannel::slew>("slew"),
      schema::field<&SnapshotChannel::feed_forward>("feedForward"),
  });
  return record;
}

schema::KestrovaConfig restore_snapshot_curves(const schema::KestrovaConfig& config,
                                               const std::vector<SnapshotChannel>& snapshot) {
  schema::KestrovaConfig out = config;
  // Merging comes first so that the floors also reach the restored values: a pump point saved at
  // 20 % comes back as 20 and is then raised to 30.
  merge_snapshot_curves(out, snapshot);
  // Also the channels whose saved sections did not read back: a pump never leaves a restore
  // without its floors.
  for (auto& channel : out.channels)
    if (saved_for(channel, snapshot)) apply_pump_rules(channel);
  return out;
}

void merge_snapshot_curves(schema::KestrovaConfig& config, const std::vector<SnapshotChannel>& snapshot) {
  for (auto& channel : config.channels) {
    const SnapshotChannel* saved = saved_for(channel, snapshot);
    if (!saved) continue;
    json::Value merged = schema::channel_config_to_value(channel);
    const std::pair<const char*, const json::Value*> sections[] = {
        {"curve", &saved->curve}, {"output", &saved->output}, {"slew", &saved->slew}, {"feedForward", &saved->feed_forward}};
    // A null section is skipped, so the channel keeps its present one.
    for (const auto& [key, value] : sections)
      if (!value->is_null()) merged.as_object().set(key, *value);
    // The four sections stand or fall together: one that does not read leaves the channel without
    // the other three too.
    if (auto read_back = schema::read_channel_config_value(merged)) channel = std::move(*read_back);
  }
  if (!config.smart.too_new()) config.smart.mode = schema::SmartMode::Off;
}

}  // namespace kestrova::settings
