// The guided test's Windows layers answered in ways no test machine answers on demand: the job's
// limits refused, a token without a readable label, an event that cannot be rendered and a read
// of the event log that fails half-way. Each system call comes in through the layer's own table.

#include <windows.h>

#include <winevt.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/test_host.h"
#include "platform/win32/job.h"
#include "platform/win32/test_host_calls.h"

namespace kestrova::platform::win32 {
namespace {

// ---- the job

// What the job's SetInformationJobObject calls were asked, and which of them refuse.
struct JobScript {
  // Keyed by information class; the value is the error code the refused call leaves for
  // GetLastError. A class without an entry is accepted.
  std::map<JOBOBJECTINFOCLASS, DWORD> refuse;
  // Holds refused requests too, in call order, so a test can tell both what was asked and where
  // asking stopped.
  std::vector<JOBOBJECTINFOCLASS> asked;
  DWORD limit_flags = 0;
  DWORD active_processes = 0;
  DWORD priority = 0;
  SIZE_T memory = 0;
  DWORD cpu_flags = 0;
  DWORD cpu_rate = 0;
  DWORD ui = 0;
};
// The system's signature leaves no room for a context argument, so the scripted call finds its
// answers through this pointer. It must be set before a job is created with `scripted_set`, which
// dereferences it unchecked.
JobScript* job_script = nullptr;

BOOL WINAPI scripted_set(HANDLE job, JOBOBJECTINFOCLASS what, LPVOID info, DWORD size) {
  // Recorded ahead of the refusal check; otherwise a refused class would be missing from `asked`.
  job_script->asked.push_back(what);
  if (auto it = job_script->refuse.find(what); it != job_script->refuse.end()) {
    ::SetLastError(it->second);
    return FALSE;
  }
  // The values are copied out during the call because `info` is the caller's buffer and need not
  // outlive it.
  if (what == JobObjectExtendedLimitInformation) {
    const auto* limits = static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(info);
    job_script->limit_flags = limits->BasicLimitInformation.LimitFlags;
    job_script->active_processes = limits->BasicLimitInformation.ActiveProcessLimit;
    job_script->priority = limits->BasicLimitInformation.PriorityClass;
    job_script->memory = limits->JobMemoryLimit;
  } else if (what == JobObjectCpuRateControlInformation) {
    const auto* cpu = static_cast<JOBOBJECT_CPU_RATE_CONTROL_INFORMATION*>(info);
    job_script->cpu_flags = cpu->ControlFlags;
    job_script->cpu_rate = cpu->CpuRate;
  } else if (what == JobObjectBasicUIRestrictions) {
    job_script->ui = static_cast<JOBOBJECT_BASIC_UI_RESTRICTIONS*>(info)->UIRestrictionsClass;
  }
  (void)job;
  (void)size;
  // Success is reported without passing anything on to Windows, so the real job object gets none
  // of these limits.
  return TRUE;
}

// The processor rate is in hundredths of a percent, so 7500 is a cap of 75 %; 0x40000000 bytes is
// 1 GiB.
const ContainmentLimits kLoadLimits{.single_process = true,
                                    .below_normal_priority = true,
                                    .memory_bytes = 0x40000000ULL,
                                    .cpu_rate = 7500,
                                    .no_user_interface = true,
                                    .die_on_unhandled_exception = true};

// Only a refusal of the extended limits costs the job. A refused processor cap or interface
// restriction still yields one, with the limit and the system's reason listed in `not_applied`.
TEST(Win32Job, TheMainLimitsGoInOneStepAndTheirRefusalIsNoJob) {
  struct Row {
    const char* name;
    std::map<JOBOBJECTINFOCLASS, DWORD> refuse;
    std::string error;  // empty: a job
    std::vector<ContainmentLimit> not_applied;
  };
  const std::vector<Row> rows{
      {"every limit taken", {}, "", {}},
      {"main limits refused",
       {{JobObjectExtendedLimitInformation, ERROR_ACCESS_DENIED}},
       "job limits: " + error_text(ERROR_ACCESS_DENIED),
       {}},
      {"processor cap and interface refused",
       {{JobObjectCpuRateControlInformation, ERROR_INVALID_PARAMETER},
        {JobObjectBasicUIRestrictions, ERROR_ACCESS_DENIED}},
       "",
       {ContainmentLimit::CpuRate, ContainmentLimit::NoUserInterface}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    JobScript script{.refuse = row.refuse};
    job_script = &script;
    auto made = create_limited_job(kLoadLimits, JobCalls{.set = &scripted_set});
    // Cleared before the assertions, since a failing ASSERT leaves the function and `script` ends
    // with this iteration; the pointer would otherwise dangle.
    job_script = nullptr;
    if (!row.error.empty()) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), row.error);
      // After the main refusal the other two classes must not even be asked for.
      EXPECT_EQ(script.asked, std::vector<JOBOBJECTINFOCLASS>{JobObjectExtendedLimitInformation});
      continue;
    }
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->job);
    // One process, below-normal priority, 1 GiB, the end of a crashing process, kill on close.
    EXPECT_EQ(script.limit_flags, 0x2628u);
    EXPECT_EQ(script.active_processes, 1u);
    EXPECT_EQ(script.priority, static_cast<DWORD>(BELOW_NORMAL_PRIORITY_CLASS));
    EXPECT_EQ(script.memory, 0x40000000u);
    EXPECT_EQ(script.asked, (std::vector<JOBOBJECTINFOCLASS>{JobObjectExtendedLimitInformation,
                                                              JobObjectCpuRateControlInformation,
                                                              JobObjectBasicUIRestrictions}));
    std::vector<ContainmentLimit> missing;
    for (const auto& n : made->not_applied) {
      missing.push_back(n.limit);
      // The system's own text, nothing in front of it.
      EXPECT_EQ(n.reason, error_text(row.refuse.at(n.limit == ContainmentLimit::CpuRate
                                                       ? JobObjectCpuRateControlInformation
                                                       : JobObjectBasicUIRestrictions)));
    }
    // Compared as a list, so order counts: the processor cap comes before the interface
    // restriction, as in the calls.
    EXPECT_EQ(missing, row.not_applied);
    if (row.not_applied.empty()) {
      // Checked only when nothing was refused, because `scripted_set` returns before copying a
      // refused class and these fields would still be 0. 5 is the enable bit (1) plus the hard cap
      // bit (4); 0xFF is all eight interface restrictions.
      EXPECT_EQ(script.cpu_flags, 5u);
      EXPECT_EQ(script.cpu_rate, 7500u);
      EXPECT_EQ(script.ui, 0xFFu);
    }
  }
}

// The real system takes the main limits the load generator's job asks for.
TEST(Win32Job, TheSystemTakesTheLoadGeneratorsLimits) {
  // No call table is given here, so the defaults are used. `not_applied` is left unchecked: a
  // system that declines the processor cap or the interface restriction still passes.
  auto made = create_limited_job(kLoadLimits);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(made->job);
}

TEST(Win32Job, AJobWithoutLimitsOnlyEndsItsProcessesOnClose) {
  JobScript script;
  job_script = &script;
  auto made = create_limited_job({}, JobCalls{.set = &scripted_set});
  job_script = nullptr;
  ASSERT_TRUE(made) << made.error();
  // An exact comparison: kill on close is set even with no limit requested, and no other flag may
  // come with it.
  EXPECT_EQ(script.limit_flags, static_cast<DWORD>(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE));
  EXPECT_EQ(script.asked, std::vector<JOBOBJECTINFOCLASS>{JobObjectExtendedLimitInformation});
}

// ---- the token

// How the scripted token calls answer.
struct TokenScript {
  // In this script an error of 0 means the step is not interfered with and goes to the real call.
  DWORD open_error = 0;
  DWORD elevation_error = 0;
  // The size the first integrity call reports; none keeps the real one.
  std::optional<DWORD> label_size;
  // Applies to the second integrity call, the one with a buffer; the size call before it is
  // governed by `label_size`.
  DWORD label_error = 0;
  bool label_without_level = false;
};
TokenScript* token_script = nullptr;

BOOL WINAPI scripted_open(HANDLE process, DWORD access, PHANDLE token) {
  if (token_script->open_error) {
    ::SetLastError(token_script->open_error);
    return FALSE;
  }
  // A real token is opened, so the queries that are not scripted have a valid handle to work on.
  return ::OpenProcessToken(process, access, token);
}

// Integrity is read in two calls: one with a null `info` to learn the size, then one with a
// buffer. The script can fail either one separately, and whatever it does not cover falls through
// to the real query.
BOOL WINAPI scripted_query(HANDLE token, TOKEN_INFORMATION_CLASS what, LPVOID info, DWORD size, PDWORD used) {
  const auto& s = *token_script;
  if (what == TokenElevation && s.elevation_error) {
    ::SetLastError(s.elevation_error);
    return FALSE;
  }
  if (what == TokenIntegrityLevel) {
    if (!info && s.label_size) {
      *used = *s.label_size;
      ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    if (info && s.label_error) {
      ::SetLastError(s.label_error);
      return FALSE;
    }
    if (info && s.label_without_level) {
      // A label whose SID names an authority and no sub-authority at all.
      auto* label = static_cast<TOKEN_MANDATORY_LABEL*>(info);
      // The label holds just a pointer to its SID, so the SID must live as long as the label. It
      // is therefore built in the caller's buffer, right behind the label, which needs a buffer
      // with room for both; the row using this reports 4096 bytes.
      auto* sid = reinterpret_cast<SID*>(static_cast<unsigned char*>(info) + sizeof(TOKEN_MANDATORY_LABEL));
      sid->Revision = SID_REVISION;
      sid->SubAuthorityCount = 0;
      sid->IdentifierAuthority = SECURITY_MANDATORY_LABEL_AUTHORITY;
      label->Label.Sid = sid;
      label->Label.Attributes = SE_GROUP_INTEGRITY;
      *used = size;
      return TRUE;
    }
  }
  return ::GetTokenInformation(token, what, info, size, used);
}

TEST(Win32Tokens, EachUnreadableStepSaysWhichInItsOwnWords) {
  struct Row {
    const char* name;
    TokenScript script;
    std::string error;
  };
  // The sizes probe both ends of the accepted range: 0 and 4097 stop at the size check, while 64
  // and 4096 get past it to the second call, where the scripted answer decides the error.
  const std::vector<Row> rows{
      {"no token", {.open_error = ERROR_ACCESS_DENIED}, "OpenProcessToken: " + error_text(ERROR_ACCESS_DENIED)},
      {"no elevation", {.elevation_error = ERROR_INVALID_HANDLE}, "TokenElevation: " + error_text(ERROR_INVALID_HANDLE)},
      {"a label of no size", {.label_size = 0u}, "TokenIntegrityLevel: no size"},
      {"a label past 4096 bytes", {.label_size = 4097}, "TokenIntegrityLevel: no size"},
      {"a label that cannot be read", {.label_size = 64, .label_error = ERROR_ACCESS_DENIED},
       "TokenIntegrityLevel: " + error_text(ERROR_ACCESS_DENIED)},
      {"a label without a level", {.label_size = 4096, .label_without_level = true},
       "integrity SID has no sub-authority"},
  };
  // Copied because `token_script` points to a non-const script and the rows are const.
  for (auto row : rows) {
    SCOPED_TRACE(row.name);
    token_script = &row.script;
    auto info = check_token_elevation(::GetCurrentProcess(), TokenCalls{.open = &scripted_open, .query = &scripted_query});
    token_script = nullptr;
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error(), row.error);
  }
  // A size of exactly 4096 is read, and the last sub-authority is the level.
  TokenScript real;
  // With nothing scripted, both functions only forward, so this run reads the test process's own
  // token.
  token_script = &real;
  auto info = check_token_elevation(::GetCurrentProcess(), TokenCalls{.open = &scripted_open, .query = &scripted_query});
  token_script = nullptr;
  ASSERT_TRUE(info) << info.error();
  // 0x1000 is the low integrity level, with medium at 0x2000 and high at 0x3000. The lower bound
  // lets the test run elevated or not.
  EXPECT_GE(info->integrity_rid, 0x1000u);
}

// ---- the event log

// A played System log: the events it holds, newest first, the batches EvtNext hands out, and how
// the reading ends.
struct LogScript {
  DWORD query_error = 0;
  // Each event's XML; an empty one cannot be rendered.
  std::vector<std::wstring> events;
  // The most events one call hands out, whatever room the caller offers.
  std::size_t batch = 32;
  // Once every event is handed out: ERROR_NO_MORE_ITEMS, or another failure (a time-out).
  DWORD end_error = ERROR_NO_MORE_ITEMS;
  // Whether the second batch fails with `end_error` before the log is read whole.
  bool fail_second_batch = false;
  // Index of the next event to hand out; it also numbers that event's handle.
  std::size_t handed = 0;
  // Counts failing calls as well, which is how the second one is recognised.
  int batches = 0;
  std::vector<std::uintptr_t> closed;
};
LogScript* log_script = nullptr;

// Invented handle values, which work because all four event log calls are replaced. Event i gets
// 0x8000 + i, so the third is 0x8002, and the query's handle stays distinct from them.
constexpr std::uintptr_t kQueryHandle = 0x7000;
constexpr std::uintptr_t kFirstEvent = 0x8000;

EVT_HANDLE WINAPI scripted_evt_query(EVT_HANDLE, LPCWSTR channel, LPCWSTR, DWORD flags) {
  EXPECT_STREQ(channel, L"System");
  // 0x201 is the channel path flag (0x1) plus reverse direction (0x200), which asks for the newest
  // events first.
  EXPECT_EQ(flags, 0x201u);
  if (log_script->query_error) {
    ::SetLastError(log_script->query_error);
    return nullptr;
  }
  return reinterpret_cast<EVT_HANDLE>(kQueryHandle);
}

BOOL WINAPI scripted_evt_next(EVT_HANDLE, DWORD size, EVT_HANDLE* events, DWORD, DWORD, PDWORD returned) {
  auto& s = *log_script;
  ++s.batches;
  // With three events, a batch of 2 and `fail_second_batch`, the first call hands out 0x8000 and
  // 0x8001; the second fails here and the third event is never handed out.
  if (s.handed == s.events.size() || (s.fail_second_batch && s.batches == 2)) {
    ::SetLastError(s.end_error);
    return FALSE;
  }
  DWORD n = 0;
  // Stops at whichever comes first: the caller's array is full, the batch is complete or the
  // events have run out.
  while (n < size && n < s.batch && s.handed < s.events.size())
    events[n++] = reinterpret_cast<EVT_HANDLE>(kFirstEvent + s.handed++);
  *returned = n;
  return TRUE;
}

BOOL WINAPI scripted_evt_render(EVT_HANDLE, EVT_HANDLE event, DWORD, DWORD size, PVOID buffer, PDWORD used, PDWORD) {
  // Turns the handle back into an index; `at` throws on a handle that was never an event's.
  const auto& xml = log_script->events.at(reinterpret_cast<std::uintptr_t>(event) - kFirstEvent);
  if (xml.empty()) {
    ::SetLastError(ERROR_EVT_MESSAGE_NOT_FOUND);
    return FALSE;
  }
  // The size is in bytes and includes the terminating zero: three characters take (3 + 1) * 2 = 8
  // bytes.
  const DWORD bytes = static_cast<DWORD>((xml.size() + 1) * sizeof(wchar_t));
  *used = bytes;
  // `used` is already set at this point, so a caller probing with no buffer, or with one too
  // small, learns the size to retry with.
  if (!buffer || size < bytes) {
    ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, xml.c_str(), bytes);
  return TRUE;
}

BOOL WINAPI scripted_evt_close(EVT_HANDLE h) {
  log_script->closed.push_back(reinterpret_cast<std::uintptr_t>(h));
  return TRUE;
}

const EventLogCalls kPlayedLog{.query = &scripted_evt_query,
                               .next = &scripted_evt_next,
                               .render = &scripted_evt_render,
                               .close = &scripted_evt_close};

std::wstring event(int record) { return L"<Event><EventRecordID>" + std::to_wstring(record) + L"</EventRecordID></Event>"; }
std::string event_utf8(int record) { return "<Event><EventRecordID>" + std::to_string(record) + "</EventRecordID></Event>"; }

// Only a query that cannot start is an error. A failure later on keeps the events read so far, and
// an unrenderable event drops out alone.
TEST(Win32HardwareErrorLog, OneOddEventOrReadNeverCostsTheWholeQuery) {
  struct Row {
    const char* name;
    LogScript script;
    std::size_t max;
    Result<std::vector<std::string>> expected;
    // Events handed out, all of which are closed, with the query.
    std::size_t handles;
  };
  // `handles` can exceed the number of results: the skipped event and the one beyond the maximum
  // were handed out too, so they must be closed as well.
  const std::vector<Row> rows{
      {"a query that cannot start", {.query_error = ERROR_EVT_CHANNEL_NOT_FOUND}, 256,
       fail("EvtQuery: " + error_text(ERROR_EVT_CHANNEL_NOT_FOUND)), 0},
      {"an empty log", {}, 256, std::vector<std::string>{}, 0},
      {"an event that cannot be rendered is skipped", {.events = {event(9), L"", event(7)}}, 256,
       std::vector<std::string>{event_utf8(9), event_utf8(7)}, 3},
      {"a read that times out ends the list", {.events = {event(9), event(8), event(7)}, .batch = 2,
        .end_error = ERROR_TIMEOUT, .fail_second_batch = true}, 256,
       std::vector<std::string>{event_utf8(9), event_utf8(8)}, 2},
      {"a failure after the last event", {.events = {event(9)}, .end_error = ERROR_INVALID_OPERATION}, 256,
       std::vector<std::string>{event_utf8(9)}, 1},
      {"the maximum inside a batch", {.events = {event(9), event(8), event(7)}}, 2,
       std::vector<std::string>{event_utf8(9), event_utf8(8)}, 3},
  };
  for (auto row : rows) {
    SCOPED_TRACE(row.name);
    log_script = &row.script;
    // The scripted query ignores the query text, so `after` does not choose which events are
    // played; `max` is what varies by row.
    auto got = query_event_log(HardwareErrorQuery{.kind = HardwareErrorQuery::Kind::After, .after = 5, .max = row.max},
                               kPlayedLog);
    log_script = nullptr;
    EXPECT_EQ(got, row.expected);
    std::vector<std::uintptr_t> closed = row.script.closed;
    // The order of closing is left free, but a leaked handle or one closed twice still changes the
    // list.
    std::sort(closed.begin(), closed.end());
    std::vector<std::uintptr_t> expected_closed;
    // A failed query returned no handle, so there is nothing to close. The expected list needs no
    // sorting, as the query's value is below the events'.
    if (!row.script.query_error) expected_closed.push_back(kQueryHandle);
    for (std::size_t i = 0; i < row.handles; ++i) expected_closed.push_back(kFirstEvent + i);
    EXPECT_EQ(closed, expected_closed);
  }
}

}  // namespace
}  // namespace kestrova::platform::win32
