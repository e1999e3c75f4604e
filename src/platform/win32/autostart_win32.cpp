// windows.h comes before the other system headers, which need its types.
#include "platform/win32/win32_text.h"

#include <shellapi.h>

#include "platform/win32/autostart.h"

namespace kestrova::platform {

namespace {

// Owns one registry key handle and closes it on each return path. Copying is off because two
// owners would close the same handle twice.
class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() {
    if (key_) ::RegCloseKey(key_);
  }
  // For the open or create call to fill in. A handle already held would be overwritten without
  // being closed, so use it once per object.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::string with_code(std::string_view what, LSTATUS code) {
  return std::string(what) + " (code " + std::to_string(code) + ")";
}

// Keeps only the key and value names, as wide text. Each operation opens the key anew, asking for
// just the right it needs, so no handle outlives a call.
class RunKeyAutostart final : public Autostart {
 public:
  explicit RunKeyAutostart(RunKeyOptions options)
      : key_(win32::widen(options.key)), value_(win32::widen(options.value)) {}

  Result<std::filesystem::path> program_path() override {
    std::wstring buffer(32768, L'\0');
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A return equal to the buffer size means the path was cut off, so it counts as a failure like
    // 0 does.
    if (n == 0 || n >= buffer.size()) return fail("the program's own path cannot be read: " + win32::last_error_text());
    buffer.resize(n);
    return std::filesystem::path(buffer);
  }

  Status write(const AutostartCommand& command) override {
    RegKey key;
    // Opens the key or creates it when absent, so writing also works for a user who has no such
    // key yet.
    LSTATUS rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.out(), nullptr);
    if (rc != ERROR_SUCCESS) return fail(with_code("failed to open Run key", rc));
    const std::wstring text = win32::widen(run_value_text(command));
    // The size is in bytes and includes the ending NUL: two characters are stored as 6 bytes.
    rc = ::RegSetValueExW(key.get(), value_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return fail(with_code("failed to write Run value", rc));
    return {};
  }

  Status remove() override {
    RegKey key;
    LSTATUS rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_SET_VALUE, key.out());
    // A missing key means there is nothing to remove, which is success, as is a missing value
    // below; removing twice does no harm.
    if (rc == ERROR_FILE_NOT_FOUND) return {};
    if (rc != ERROR_SUCCESS) return fail(with_code("failed to open Run key", rc));
    rc = ::RegDeleteValueW(key.get(), value_.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return fail(with_code("failed to remove Run value", rc));
    return {};
  }

  Result<std::optional<AutostartCommand>> read() override {
    RegKey key;
    LSTATUS rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_QUERY_VALUE, key.out());
    if (rc == ERROR_FILE_NOT_FOUND) return std::optional<AutostartCommand>();
    if (rc != ERROR_SUCCESS) return fail(with_code("failed to open Run key", rc));
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer this call yields only the type and the size in bytes, which the checks and
    // the allocation below rely on.
    rc = ::RegQueryValueExW(key.get(), value_.c_str(), nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) return std::optional<AutostartCommand>();
    if (rc != ERROR_SUCCESS) return fail(with_code("failed to read Run value", rc));
    if (type != REG_SZ && type != REG_EXPAND_SZ) return fail("the Run value is not text");
    // One unit more than the data needs, so the text ends in a NUL even if the stored value does
    // not: 10 bytes give 6 units. A value that grows between the two calls makes the second fail.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    rc = ::RegQueryValueExW(key.get(), value_.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
    if (rc != ERROR_SUCCESS) return fail(with_code("failed to read Run value", rc));
    // Cuts at the first NUL, since the stored size may or may not count one.
    text.resize(::wcsnlen(text.c_str(), size / sizeof(wchar_t)));
    return parse(text);
  }

 private:
  // The value as the shell splits it when it starts the program at log-on.
  static Result<std::optional<AutostartCommand>> parse(const std::wstring& text) {
    // Must come before the split: for an empty string CommandLineToArgvW returns this program's
    // own path, which would look like a real entry.
    if (text.empty()) return std::optional<AutostartCommand>();
    int count = 0;
    wchar_t** parts = ::CommandLineToArgvW(text.c_str(), &count);
    if (!parts || count < 1) return fail("the Run value cannot be split");
    AutostartCommand command;
    command.program = std::filesystem::path(parts[0]);
    // The pointers and their strings share one allocation, so everything is copied out before it
    // is freed.
    for (int i = 1; i < count; ++i) command.arguments.push_back(win32::narrow(parts[i]));
    ::LocalFree(parts);
    return std::optional<AutostartCommand>(std::move(command));
  }

  std::wstring key_;
  std::wstring value_;
};

}  // namespace

std::unique_ptr<Autostart> make_run_key_autostart(RunKeyOptions options) {
  return std::make_unique<RunKeyAutostart>(std::move(options));
}

}  // namespace kestrova::platform
