// The guided test's machine questions on Windows: token elevation and integrity, the signer of a
// program file (WinVerifyTrust), mains power, and the hardware-error events of the System log.

// windows.h comes before the other system headers, which need its types.
#include "platform/win32/win32_text.h"

#include <softpub.h>
#include <wincrypt.h>
#include <winevt.h>
#include <wintrust.h>

#include <algorithm>
#include <optional>

#include "platform/test_host.h"
#include "platform/win32/test_host_calls.h"

namespace kestrova::platform {

namespace {

using win32::Handle;

class Win32Tokens final : public Tokens {
 public:
  Result<TokenInfo> own() override { return win32::check_token_elevation(::GetCurrentProcess()); }
  Result<TokenInfo> of_process(std::uint32_t pid) override {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return fail("process " + std::to_string(pid) + ": " + win32::last_error_text());
    return win32::check_token_elevation(process.get());
  }
};

class Win32Signers final : public Signers {
 public:
  std::optional<std::string> signer_certificate(const std::filesystem::path& file) override {
    const std::wstring path = file.wstring();
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG verdict = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::optional<std::string> certificate;
    if (verdict == ERROR_SUCCESS) {
      if (CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(data.hWVTStateData)) {
        if (CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0)) {
          if (CRYPT_PROVIDER_CERT* cert = ::WTHelperGetProvCertFromChain(signer, 0); cert && cert->pCert) {
            DWORD n = cert->pCert->cbCertEncoded;
            if (n >= 1 && n <= 0xFFFFF)
              certificate = std::string(reinterpret_cast<const char*>(cert->pCert->pbCertEncoded), n);
          }
        }
      }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return certificate;
  }
};

class Win32MainsPower final : public MainsPower {
 public:
  bool on_ac_power() override {
    SYSTEM_POWER_STATUS status{};
    if (!::GetSystemPowerStatus(&status)) return true;
    return status.ACLineStatus != 0;
  }
};

class Win32HardwareErrorLog final : public HardwareErrorLog {
 public:
  Result<std::vector<std::string>> query(const HardwareErrorQuery& q) override { return win32::query_event_log(q); }
};

}  // namespace

namespace win32 {

namespace {

// The most a token's integrity label takes; a larger size is no label this check reads.
constexpr DWORD kMaxLabelBytes = 4096;
// The most of one rendered event that is read.
constexpr DWORD kMaxEventBytes = 0xFFFFF;
constexpr DWORD kBatch = 32;
constexpr DWORD kBatchWaitMs = 1000;

// One event log handle, closed through the calls it came from.
class EvtOwner {
 public:
  EvtOwner(EVT_HANDLE h, decltype(&::EvtClose) close) : h_(h), close_(close) {}
  EvtOwner(const EvtOwner&) = delete;
  EvtOwner& operator=(const EvtOwner&) = delete;
  ~EvtOwner() {
    if (h_) (void)close_(h_);
  }
  EVT_HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  EVT_HANDLE h_;
  decltype(&::EvtClose) close_;
};

// The event as XML, or nothing when it cannot be rendered (or is empty or oversized).
std::optional<std::string> render_xml(EVT_HANDLE event, const EventLogCalls& calls) {
  DWORD used = 0;
  DWORD properties = 0;
  (void)calls.render(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &properties);
  if (used == 0 || used > kMaxEventBytes) return std::nullopt;
  // Whole UTF-16 units, and one more that stays NUL.
  std::wstring buffer((used + 1) / 2 + 1, L'\0');
  const auto room = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
  if (!calls.render(nullptr, event, EvtRenderEventXml, room, buffer.data(), &used, &properties)) return std::nullopt;
  buffer.resize(::wcsnlen(buffer.c_str(), buffer.size()));
  return narrow(buffer);
}

}  // namespace

Result<TokenInfo> check_token_elevation(HANDLE process, const TokenCalls& calls) {
  HANDLE raw = nullptr;
  if (!calls.open(process, TOKEN_QUERY, &raw)) return fail("OpenProcessToken: " + last_error_text());
  Handle token(raw);
  TokenInfo info;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!calls.query(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
    return fail("TokenElevation: " + last_error_text());
  info.elevated = elevation.TokenIsElevated != 0;
  size = 0;
  (void)calls.query(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
  if (size == 0 || size > kMaxLabelBytes) return fail(std::string("TokenIntegrityLevel: no size"));
  std::vector<unsigned char> buffer(size);
  if (!calls.query(token.get(), TokenIntegrityLevel, buffer.data(), size, &size))
    return fail("TokenIntegrityLevel: " + last_error_text());
  auto* label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data());
  PSID sid = label->Label.Sid;
  const UCHAR count = *::GetSidSubAuthorityCount(sid);
  if (count == 0) return fail(std::string("integrity SID has no sub-authority"));
  info.integrity_rid = *::GetSidSubAuthority(sid, count - 1);
  return info;
}

Result<std::vector<std::string>> query_event_log(const HardwareErrorQuery& q, const EventLogCalls& calls) {
  const std::wstring xpath = widen(hardware_error_xpath(q));
  EvtOwner results(calls.query(nullptr, L"System", xpath.c_str(), EvtQueryChannelPath | EvtQueryReverseDirection),
                   calls.close);
  if (!results) return fail("EvtQuery: " + last_error_text());
  std::vector<std::string> out;
  while (out.size() < q.max) {
    EVT_HANDLE batch[kBatch] = {};
    DWORD got = 0;
    // No more events, a time-out or an error alike: what was read so far is the answer, so one
    // odd read never costs the test its watch.
    if (!calls.next(results.get(), kBatch, batch, kBatchWaitMs, 0, &got) || got == 0) break;
    got = std::min(got, kBatch);
    for (DWORD i = 0; i < got; ++i) {
      EvtOwner event(batch[i], calls.close);
      if (out.size() >= q.max) continue;
      // An event that cannot be rendered is skipped; the others still count.
      if (auto xml = render_xml(event.get(), calls)) out.push_back(std::move(*xml));
    }
  }
  return out;
}

}  // namespace win32

std::unique_ptr<Tokens> make_system_tokens(const Environment&) { return std::make_unique<Win32Tokens>(); }
std::unique_ptr<Signers> make_system_signers() { return std::make_unique<Win32Signers>(); }
std::unique_ptr<MainsPower> make_system_mains_power(std::optional<std::filesystem::path>) {
  return std::make_unique<Win32MainsPower>();
}
std::unique_ptr<HardwareErrorLog> make_system_hardware_error_log(std::optional<std::filesystem::path>) {
  return std::make_unique<Win32HardwareErrorLog>();
}

}  // namespace kestrova::platform
