// The guided test's machine questions on Windows: token elevation and integrity, the signer of a
// program file (WinVerifyTrust), mains power, and the hardware-error events of the System log.

// windows.h comes before the other system headers, which need its types.
#include "platform/win32/win32_text.h"

#include <softpub.h>
#include <wincrypt.h>
#include <winevt.h>
#include <wintrust.h>

#include "platform/test_host.h"

namespace kestrova::platform {

namespace {

using win32::Handle;

Result<TokenInfo> token_info(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return fail("token: " + win32::last_error_text());
  Handle token(raw);
  TokenInfo info;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
    return fail("token elevation: " + win32::last_error_text());
  info.elevated = elevation.TokenIsElevated != 0;
  ::GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
  if (size == 0) return fail("token integrity: " + win32::last_error_text());
  std::vector<unsigned char> buffer(size);
  if (!::GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size))
    return fail("token integrity: " + win32::last_error_text());
  auto* label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data());
  PSID sid = label->Label.Sid;
  UCHAR count = *::GetSidSubAuthorityCount(sid);
  if (count == 0) return fail("token integrity: the label has no level");
  info.integrity_rid = *::GetSidSubAuthority(sid, count - 1);
  return info;
}

class Win32Tokens final : public Tokens {
 public:
  Result<TokenInfo> own() override { return token_info(::GetCurrentProcess()); }
  Result<TokenInfo> of_process(std::uint32_t pid) override {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return fail("process " + std::to_string(pid) + ": " + win32::last_error_text());
    return token_info(process.get());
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

using EvtHandleOwner = win32::OwnedHandle<EVT_HANDLE, &::EvtClose>;

Result<std::string> render_xml(EVT_HANDLE event) {
  DWORD used = 0;
  DWORD properties = 0;
  if (::EvtRender(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &properties) ||
      ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return fail("event render: " + win32::last_error_text());
  }
  if (used == 0 || used > 0xFFFFF) return fail("event render: an event of " + std::to_string(used) + " bytes");
  std::wstring buffer(used / sizeof(wchar_t) + 1, L'\0');
  if (!::EvtRender(nullptr, event, EvtRenderEventXml, used, buffer.data(), &used, &properties))
    return fail("event render: " + win32::last_error_text());
  buffer.resize(::wcsnlen(buffer.c_str(), used / sizeof(wchar_t)));
  return win32::narrow(buffer);
}

class Win32HardwareErrorLog final : public HardwareErrorLog {
 public:
  Result<std::vector<std::string>> query(const HardwareErrorQuery& q) override {
    const std::wstring xpath = win32::widen(hardware_error_xpath(q));
    EvtHandleOwner results(::EvtQuery(nullptr, L"System", xpath.c_str(), EvtQueryChannelPath | EvtQueryReverseDirection));
    if (!results) return fail("event log query: " + win32::last_error_text());
    std::vector<std::string> out;
    while (out.size() < q.max) {
      EVT_HANDLE batch[32];
      DWORD got = 0;
      if (!::EvtNext(results.get(), 32, batch, 1000, 0, &got)) {
        DWORD why = ::GetLastError();
        if (why == ERROR_NO_MORE_ITEMS) break;
        return fail("event log read: " + win32::error_text(why));
      }
      for (DWORD i = 0; i < got; ++i) {
        EvtHandleOwner event(batch[i]);
        if (out.size() >= q.max) continue;
        auto xml = render_xml(event.get());
        if (!xml) return fail(xml.error());
        out.push_back(std::move(*xml));
      }
    }
    return out;
  }
};

}  // namespace

std::unique_ptr<Tokens> make_system_tokens(const Environment&) { return std::make_unique<Win32Tokens>(); }
std::unique_ptr<Signers> make_system_signers() { return std::make_unique<Win32Signers>(); }
std::unique_ptr<MainsPower> make_system_mains_power(std::optional<std::filesystem::path>) {
  return std::make_unique<Win32MainsPower>();
}
std::unique_ptr<HardwareErrorLog> make_system_hardware_error_log(std::optional<std::filesystem::path>) {
  return std::make_unique<Win32HardwareErrorLog>();
}

}  // namespace kestrova::platform
