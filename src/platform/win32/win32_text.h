#pragma once

// What every Windows layer shares: UTF-8 and UTF-16 conversions, the system's error texts, one
// owner for a kernel handle and one for a service-manager handle.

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

// One service-manager handle (the manager's or a service's), closed when the owner ends.
class ServiceHandleOwner {
 public:
  explicit ServiceHandleOwner(SC_HANDLE h) : h_(h) {}
  ServiceHandleOwner(const ServiceHandleOwner&) = delete;
  ServiceHandleOwner& operator=(const ServiceHandleOwner&) = delete;
  ~ServiceHandleOwner() {
    if (h_) ::CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  SC_HANDLE h_;
};

}  // namespace kestrova::platform::win32
