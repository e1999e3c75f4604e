#pragma once

// The token check and the hardware-error log on Windows, with the system calls they make coming
// in through a table, so that the Windows suite can answer in ways no test machine does on
// demand (an event that cannot be rendered, a read that times out, a label without a level).

// windows.h comes before the event log's header, which needs its types.
#include "platform/win32/win32_text.h"

#include <winevt.h>

#include <string>
#include <vector>

#include "json/result.h"
#include "platform/test_host.h"

namespace kestrova::platform::win32 {

struct TokenCalls {
  decltype(&::OpenProcessToken) open = &::OpenProcessToken;
  decltype(&::GetTokenInformation) query = &::GetTokenInformation;
};

// Elevation and integrity of a process's token. Errors: "OpenProcessToken: {}",
// "TokenElevation: {}", "TokenIntegrityLevel: no size" (a label of 0 or more than 4096 bytes),
// "TokenIntegrityLevel: {}", "integrity SID has no sub-authority".
Result<TokenInfo> check_token_elevation(HANDLE process, const TokenCalls& calls = {});

struct EventLogCalls {
  decltype(&::EvtQuery) query = &::EvtQuery;
  decltype(&::EvtNext) next = &::EvtNext;
  decltype(&::EvtRender) render = &::EvtRender;
  decltype(&::EvtClose) close = &::EvtClose;
};

// The matching events of the System log as XML, newest first, at most `query.max`. Only a query
// that cannot be started is an error ("EvtQuery: {}"); reading stops quietly at the first failed
// EvtNext, and an event that cannot be rendered is skipped.
Result<std::vector<std::string>> query_event_log(const HardwareErrorQuery& query, const EventLogCalls& calls = {});

}  // namespace kestrova::platform::win32
