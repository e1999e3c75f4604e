#pragma once

// What every Windows layer shares: UTF-8 and UTF-16 conversions, the system's error texts, one
// owner for a kernel handle and one for the handles closed by a function of their own.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::platform::win32 {

// UTF-16 from UTF-8; an invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// UTF-8 from UTF-16; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The system's text for an error code alone, without its line break; empty when it has none.
std::string error_message(DWORD code);
// The system's text for an error code, without its line break ("Access is denied."), followed
// by " (code N)".
std::string error_text(DWORD code);
// error_text of GetLastError().
std::string last_error_text();

// One kernel handle, closed when the owner ends. INVALID_HANDLE_VALUE and null both mean none.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (*this) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// One handle of a kind closed by its own function (a service manager's, the event log's, an HTTP
// session's), closed when the owner ends.
template <class H, auto Close>
class OwnedHandle {
 public:
  explicit OwnedHandle(H h) : h_(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (h_) (void)Close(h_);
  }
  H get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  H h_;
};

// A service manager's or a service's handle.
using ServiceHandleOwner = OwnedHandle<SC_HANDLE, &::CloseServiceHandle>;

}  // namespace kestrova::platform::win32
