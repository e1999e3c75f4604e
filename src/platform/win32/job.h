#pragma once

// The job object behind a containment on Windows. The system calls come in through JobCalls so
// that the Windows suite can refuse one of them, which no real system does on demand.
//
// One SetInformationJobObject(JobObjectExtendedLimitInformation) sets kill-on-close together with
// the main limits asked for (one process, below-normal priority, the memory limit, the end of a
// process that crashes); its refusal closes the job and fails with "job limits: {}". The processor
// cap (JobObjectCpuRateControlInformation, enabled with a hard cap) and the interface restrictions
// (JobObjectBasicUIRestrictions, 0xFF) follow, one call each; a refusal of either leaves the job
// running without it, as a LimitNotApplied with the system's text.

#include <vector>

#include "json/result.h"
#include "platform/process.h"
#include "platform/win32/win32_text.h"

namespace kestrova::platform::win32 {

struct JobCalls {
  decltype(&::CreateJobObjectW) create = &::CreateJobObjectW;
  decltype(&::SetInformationJobObject) set = &::SetInformationJobObject;
};

struct LimitedJob {
  Handle job;
  std::vector<LimitNotApplied> not_applied;
};

// The error of a job that cannot be made at all is the system's text alone.
Result<LimitedJob> create_limited_job(const ContainmentLimits& limits, const JobCalls& calls = {});

}  // namespace kestrova::platform::win32
