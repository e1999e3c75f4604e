/*
 * Turns a power event into fixed text; a value outside the enum passes the switch and gives
 * "unknown".
 */
#include "platform/power.h"

namespace kestrova::platform {

std::string_view power_event_name(PowerEvent event) {
  switch (event) {
    case PowerEvent::Suspend: return "suspend";
    case PowerEvent::ResumeUser: return "resume-user";
    case PowerEvent::ResumeAutomatic: return "resume-automatic";
    case PowerEvent::QueryEndSession: return "query-end-session";
  }
  return "unknown";
}

}  // namespace kestrova::platform
