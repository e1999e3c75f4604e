// Child programs on Windows: each starts suspended, joins a job object with the kill-on-close
// limit, and only then runs, so no process of the job ever runs outside it. Arguments are quoted
// by the rules the C runtime's command-line parser undoes; only the pipe ends meant for the child
// are inherited (an explicit handle list).

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/executable_name.h"
#include "platform/process.h"
#include "platform/win32/job.h"
#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

using win32::Handle;

// Launches child programs inside jobs and hands back their pipes. A caller gets a containment from
// create_containment and passes it to start, which builds the streams, command line and
// environment, creates the process suspended, assigns it to the job and resumes it unless the
// options ask otherwise. The containment owns the job handle, so destroying it ends the processes
// still in the job, whoever holds their child objects. Error texts come from the thread's last
// Win32 error, so they must be built before another system call can replace it.
std::string last_error() { return win32::last_error_text(); }

// One argument as CommandLineToArgvW and the C runtime read it back: backslashes double only
// before a quote, and the whole is quoted when it is empty or holds a blank or a quote.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  // An argument without blanks or quotes goes in untouched, backslashes included. An empty one
  // must not take this way: it would leave nothing on the line, and the arguments after it would
  // move up one place.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t slashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // A run of backslashes is held back until the next character shows how to write it. For one
    // backslash before a quote, slashes is 1 and three are written: two read back as the one
    // backslash, the third makes the quote literal.
    if (c == L'"') line.append(slashes * 2 + 1, L'\\');
    else line.append(slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

std::wstring command_line(const ProcessOptions& options) {
  std::wstring line;
  append_quoted(line, options.program.wstring());
  for (const auto& a : options.arguments) {
    line += L' ';
    append_quoted(line, win32::widen(a));
  }
  return line;
}

// This program's environment with the options' pairs set on top, as the block CreateProcessW
// reads (sorted, case-insensitively unique names, double-null terminated).
std::wstring environment_block(const ProcessOptions& options) {
  // Names that differ only in case are one variable to Windows, so they must be one key here too;
  // the ordinal comparison keeps the order independent of the user's locale.
  struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
             CSTR_LESS_THAN;
    }
  };
  std::map<std::wstring, std::wstring, NoCase> vars;
  std::vector<std::wstring> drive_vars;  // "=C:=C:\\..." entries keep their place in front
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
      std::wstring_view entry(p);
      // These entries start with the equals sign, so the split below would give each an empty name
      // and the map would keep just one of them.
      if (entry.starts_with(L'=')) {
        drive_vars.emplace_back(entry);
        continue;
      }
      auto eq = entry.find(L'=');
      if (eq == std::wstring_view::npos) continue;
      vars[std::wstring(entry.substr(0, eq))] = std::wstring(entry.substr(eq + 1));
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : options.environment) {
    auto wide = win32::widen(name);
    // Assigning to an existing key keeps the key's old spelling. Erasing first lets the option's
    // spelling win: with Path inherited and PATH in the options, the child sees PATH.
    vars.erase(wide);
    vars[wide] = win32::widen(value);
  }
  std::wstring out;
  for (const auto& d : drive_vars) (out += d) += L'\0';
  for (const auto& [name, value] : vars) ((out += name) += L'=') += value, out += L'\0';
  // Each entry already ends in its own null; this further one marks the end of the block.
  out += L'\0';
  return out;
}

class HandleReader final : public PipeReader {
 public:
  explicit HandleReader(Handle h) : h_(std::move(h)) {}
  // Blocks until bytes arrive or the stream ends, and may return fewer bytes than asked for. Zero
  // stands for the end of the stream, so callers loop until they get it.
  Result<std::size_t> read_some(char* data, std::size_t size) override {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
    if (!::ReadFile(h_.get(), data, want, &got, nullptr)) {
      DWORD why = ::GetLastError();
      // A broken pipe is the normal end here: the last handle to the write end has closed and the
      // buffered bytes have been read.
      if (why == ERROR_BROKEN_PIPE || why == ERROR_HANDLE_EOF) return std::size_t{0};
      return fail(win32::error_text(why));
    }
    return static_cast<std::size_t>(got);
  }

 private:
  Handle h_;
};

class HandleWriter final : public PipeWriter {
 public:
  explicit HandleWriter(Handle h) : h_(std::move(h)) {}
  // Returns once all bytes are handed over, in pieces of at most 1 MiB: 2,500,000 bytes are asked
  // for as 1,048,576 twice and then 402,848. It blocks while the pipe is full, so a caller that
  // also reads the child's output should not do both in turn on one thread.
  Status write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD put = 0;
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      if (!::WriteFile(h_.get(), bytes.data(), want, &put, nullptr)) return fail(last_error());
      // Without this check a write that succeeds but takes nothing would repeat forever.
      if (put == 0) return fail("the write took no bytes");
      bytes.remove_prefix(put);
    }
    return {};
  }

 private:
  Handle h_;
};

class Win32Child final : public ChildProcess {
 public:
  Win32Child(Handle process, Handle thread, DWORD pid, bool suspended)
      : process_(std::move(process)), thread_(std::move(thread)), pid_(pid), suspended_(suspended) {}

  std::uint32_t process_id() const override { return pid_; }

  Status resume() override {
    // The lock makes the test and the change of suspended_ one step, so two threads calling resume
    // cannot both reach ResumeThread.
    std::lock_guard lock(mutex_);
    if (!suspended_ || !thread_) return {};
    suspended_ = false;
    if (::ResumeThread(thread_.get()) == static_cast<DWORD>(-1)) return fail(last_error());
    return {};
  }

  Result<std::optional<std::uint32_t>> exit_code() override { return wait_for(std::chrono::milliseconds(0)); }

  Result<std::optional<std::uint32_t>> wait_for(std::chrono::milliseconds limit) override {
    // The upper bound stays one below INFINITE, so a huge limit is still a finite wait; a negative
    // limit becomes 0, a plain poll.
    DWORD ms = static_cast<DWORD>(std::clamp<std::int64_t>(limit.count(), 0, INFINITE - 1));
    DWORD waited = ::WaitForSingleObject(process_.get(), ms);
    if (waited == WAIT_TIMEOUT) return std::optional<std::uint32_t>();
    if (waited != WAIT_OBJECT_0) return fail(last_error());
    DWORD code = 0;
    // The process has ended by now, so a value must be returned even if its code cannot be read;
    // an empty optional would say it is still running.
    if (!::GetExitCodeProcess(process_.get(), &code)) return std::optional<std::uint32_t>(kUnknownExitCode);
    return std::optional<std::uint32_t>(code);
  }

  // A process that has already ended counts as success and keeps its own exit code.
  // TerminateProcess only begins the ending, hence the wait of up to five seconds; its result is
  // not reported, so a caller that must know the process is gone asks wait_for.
  Status terminate(std::uint32_t code) override {
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};
    if (!::TerminateProcess(process_.get(), code)) {
      DWORD why = ::GetLastError();
      // It ended meanwhile.
      if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return {};
      return fail(win32::error_text(why));
    }
    ::WaitForSingleObject(process_.get(), 5000);
    return {};
  }

  // Each of the three ends can be taken once; a second call gives null, as does a stream that was
  // not opened as a pipe.
  std::unique_ptr<PipeWriter> take_stdin() override { return std::move(stdin_); }
  std::unique_ptr<PipeReader> take_stdout() override { return std::move(stdout_); }
  std::unique_ptr<PipeReader> take_stderr() override { return std::move(stderr_); }

  std::unique_ptr<PipeWriter> stdin_;
  std::unique_ptr<PipeReader> stdout_;
  std::unique_ptr<PipeReader> stderr_;

 private:
  std::mutex mutex_;
  Handle process_;
  Handle thread_;
  DWORD pid_;
  bool suspended_;
};

class Win32Containment final : public Containment {
 public:
  Win32Containment(Handle job, std::vector<LimitNotApplied> not_applied)
      : job_(std::move(job)), not_applied_(std::move(not_applied)) {}
  ~Win32Containment() override {
    // Kill-on-close ends the processes when the last handle goes; ending them first gives them
    // the documented exit code.
    ::TerminateJobObject(job_.get(), kContainmentClosedExitCode);
  }
  const std::vector<LimitNotApplied>& not_applied() const override { return not_applied_; }
  void terminate_all(std::uint32_t code) override { ::TerminateJobObject(job_.get(), code); }
  HANDLE job() const { return job_.get(); }

 private:
  Handle job_;
  std::vector<LimitNotApplied> not_applied_;
};

// The child's end of one standard stream and, for a pipe, this program's end.
struct StreamEnds {
  Handle child;
  Handle ours;
};

// Builds one stream so that only the child's end is inheritable. The field ours stays empty except
// for a pipe, and start tells by that whether to give the child object a reader or writer.
Result<StreamEnds> stream_for(StreamMode mode, DWORD which, bool child_reads) {
  StreamEnds ends;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  switch (mode) {
    case StreamMode::Inherit: {
      // The copy is inheritable even where the original is not, and StreamEnds can close it
      // without closing this program's own stream. With no standard handle, the child's end stays
      // empty and that is no error.
      HANDLE own = ::GetStdHandle(which);
      if (own && own != INVALID_HANDLE_VALUE) {
        HANDLE dup = nullptr;
        if (::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
          ends.child.reset(dup);
      }
      return ends;
    }
    case StreamMode::Discard:
      ends.child.reset(::CreateFileW(L"NUL", child_reads ? GENERIC_READ : GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr));
      if (!ends.child) return fail(last_error());
      return ends;
    case StreamMode::Pipe: {
      HANDLE read = nullptr;
      HANDLE write = nullptr;
      // Null attributes make both ends non-inheritable, and only the child's end is switched
      // afterwards. If the child also held our end, a pipe could stay open after we close ours,
      // and the child would never see the end of its input.
      if (!::CreatePipe(&read, &write, nullptr, 0)) return fail(last_error());
      Handle r(read), w(write);
      Handle& child_end = child_reads ? r : w;
      if (!::SetHandleInformation(child_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return fail(last_error());
      ends.child = std::move(child_end);
      ends.ours = std::move(child_reads ? w : r);
      return ends;
    }
  }
  return ends;
}

class Win32Processes final : public Processes {
 public:
  Result<std::unique_ptr<Containment>> create_containment(const ContainmentLimits& limits) override {
    TRY_ASSIGN(auto made, win32::create_limited_job(limits));
    return std::unique_ptr<Containment>(
        std::make_unique<Win32Containment>(std::move(made.job), std::move(made.not_applied)));
  }

  Result<std::unique_ptr<ChildProcess>> start(Containment& containment, const ProcessOptions& options) override {
    // The job handle is reachable only through this class, so any other Containment is turned down
    // before anything is created.
    auto* job = dynamic_cast<Win32Containment*>(&containment);
    if (!job) return fail("the containment was not made by this system's processes");

    TRY_ASSIGN(auto in, stream_for(options.standard_input, STD_INPUT_HANDLE, true));
    TRY_ASSIGN(auto out, stream_for(options.standard_output, STD_OUTPUT_HANDLE, false));
    TRY_ASSIGN(auto err, stream_for(options.standard_error, STD_ERROR_HANDLE, false));

    // Only these handles reach the child, whatever else is inheritable in this program.
    std::vector<HANDLE> inherited;
    // Empty streams are left out, since a null handle is no valid entry in the list.
    for (const Handle* h : {&in.child, &out.child, &err.child}) {
      if (*h && std::find(inherited.begin(), inherited.end(), h->get()) == inherited.end()) inherited.push_back(h->get());
    }
    // The first call is meant to fail; it only reports how many bytes a list with one attribute
    // needs.
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<unsigned char> attr_storage(attr_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attr_size)) return fail(last_error());
    // Declared after attr_storage and so destroyed before it, on every return path: the list must
    // be deleted while its memory still exists.
    struct AttributeListEnd {
      LPPROC_THREAD_ATTRIBUTE_LIST list;
      ~AttributeListEnd() { ::DeleteProcThreadAttributeList(list); }
    } attribute_end{attributes};
    // The attribute keeps a pointer to the vector's elements, not a copy, so inherited must not
    // change or go away until the list is deleted.
    if (!inherited.empty() &&
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                     inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return fail(last_error());
    }

    STARTUPINFOEXW startup{};
    // The size must be that of the extended structure; together with EXTENDED_STARTUPINFO_PRESENT
    // it makes CreateProcessW read the attribute list.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in.child.get();
    startup.StartupInfo.hStdOutput = out.child.get();
    startup.StartupInfo.hStdError = err.child.get();
    startup.lpAttributeList = attributes;

    std::wstring line = command_line(options);
    std::wstring env = environment_block(options);
    std::wstring folder = options.working_folder ? options.working_folder->wstring() : std::wstring();
    // The environment block is wide text, which CreateProcessW would take for ANSI without the
    // Unicode flag.
    DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (options.no_window) flags |= CREATE_NO_WINDOW;
    PROCESS_INFORMATION pi{};
    std::wstring program = options.program.wstring();
    // Naming the program separately keeps Windows from working it out of the command line. The
    // line must be a writable buffer, as CreateProcessW may change it, and inheritance must be on
    // for the handle list to have effect.
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE, flags,
                          env.data(), folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &pi)) {
      return fail(last_error());
    }
    Handle process(pi.hProcess), thread(pi.hThread);
    if (!::AssignProcessToJobObject(job->job(), process.get())) {
      // The text is taken first because the calls below may replace the last error. The process is
      // outside the job at this point, so closing the job would not end it; it has to be ended
      // directly.
      std::string why = last_error();
      ::TerminateProcess(process.get(), kContainmentClosedExitCode);
      ::WaitForSingleObject(process.get(), 5000);
      return fail(std::string(kJoinRefused) + why);
    }
    auto child = std::make_unique<Win32Child>(std::move(process), std::move(thread), pi.dwProcessId, true);
    if (in.ours) child->stdin_ = std::make_unique<HandleWriter>(std::move(in.ours));
    if (out.ours) child->stdout_ = std::make_unique<HandleReader>(std::move(out.ours));
    if (err.ours) child->stderr_ = std::make_unique<HandleReader>(std::move(err.ours));
    // The child's pipe ends in this program close when start returns. They have to, or a reader
    // here would never see the end of the output.
    if (!options.suspended) {
      if (auto resumed = child->resume(); !resumed) return fail(resumed.error());
    }
    return std::unique_ptr<ChildProcess>(std::move(child));
  }
};

}  // namespace

namespace win32 {

// Makes the job in two tiers: the extended limits must be accepted or the call fails, while a
// refused CPU or user-interface limit is only recorded in not_applied with its error text. The two
// system calls go through calls, so a caller can supply its own.
Result<LimitedJob> create_limited_job(const ContainmentLimits& limits, const JobCalls& calls) {
  LimitedJob made;
  made.job.reset(calls.create(nullptr, nullptr));
  if (!made.job) return fail(last_error());

  // Kill-on-close and the main limits in one step: a job that holds the load without them does
  // not confine it, so their refusal ends the job here.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  auto& basic = info.BasicLimitInformation;
  basic.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (limits.single_process) {
    basic.LimitFlags |= JOB_OBJECT_LIMIT_ACTIVE_PROCESS;
    basic.ActiveProcessLimit = 1;
  }
  if (limits.below_normal_priority) {
    basic.LimitFlags |= JOB_OBJECT_LIMIT_PRIORITY_CLASS;
    basic.PriorityClass = BELOW_NORMAL_PRIORITY_CLASS;
  }
  if (limits.memory_bytes) {
    basic.LimitFlags |= JOB_OBJECT_LIMIT_JOB_MEMORY;
    info.JobMemoryLimit = static_cast<SIZE_T>(*limits.memory_bytes);
  }
  if (limits.die_on_unhandled_exception) basic.LimitFlags |= JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  // Tells the two failures apart: kLimitsRefused is reported only if a limit beyond kill-on-close
  // was asked for.
  const bool main_limits = basic.LimitFlags != JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!calls.set(made.job.get(), JobObjectExtendedLimitInformation, &info, sizeof info)) {
    if (main_limits) return fail(std::string(kLimitsRefused) + last_error());
    return fail("the job cannot end its processes on close: " + last_error());
  }

  if (limits.cpu_rate) {
    JOBOBJECT_CPU_RATE_CONTROL_INFORMATION cpu{};
    cpu.ControlFlags = JOB_OBJECT_CPU_RATE_CONTROL_ENABLE | JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP;
    // The rate counts hundredths of a percent of all processor time, so 2500 is 25 percent. A
    // value of 0 is raised to 1, and anything above 10000 becomes the full 100 percent.
    cpu.CpuRate = std::clamp<std::uint32_t>(*limits.cpu_rate, 1, 10000);
    if (!calls.set(made.job.get(), JobObjectCpuRateControlInformation, &cpu, sizeof cpu))
      made.not_applied.push_back({ContainmentLimit::CpuRate, last_error()});
  }
  if (limits.no_user_interface) {
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui{};
    ui.UIRestrictionsClass = JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                             JOB_OBJECT_UILIMIT_EXITWINDOWS | JOB_OBJECT_UILIMIT_GLOBALATOMS |
                             JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_READCLIPBOARD |
                             JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_WRITECLIPBOARD;
    if (!calls.set(made.job.get(), JobObjectBasicUIRestrictions, &ui, sizeof ui))
      made.not_applied.push_back({ContainmentLimit::NoUserInterface, last_error()});
  }
  return made;
}

}  // namespace win32

std::unique_ptr<Processes> make_system_processes() { return std::make_unique<Win32Processes>(); }

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

// The stem is not examined: "tool" gives "tool.exe", and a stem that already has the ending gets
// it twice.
std::string executable_name(std::string_view stem) { return std::string(stem) + ".exe"; }

}  // namespace kestrova::platform
