#include "schema/smart.h"

namespace kestrova::schema {

SmartSettings default_smart_settings() { return SmartSettings{}; }
SmartQuietHours default_quiet_hours() { return SmartQuietHours{}; }

SmartSettings read_smart_settings(const json::Value&) { return default_smart_settings(); }

void write_smart_settings(const SmartSettings& s, json::Writer& w) {
  if (s.verbatim) {
    w.value(*s.verbatim);
    return;
  }
  w.begin_object();
  w.key("version");
  w.unsigned_integer(s.version);
  w.end_object();
}

void ProfileSmartRule::write(const std::optional<ProfileSmart>& p, json::Writer& w) {
  if (!p) {
    w.null();
    return;
  }
  w.begin_object();
  w.end_object();
}

}  // namespace kestrova::schema
