#pragma once

// Small owners of file descriptors for the Linux layers.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <utility>

#include "json/result.h"

namespace kestrova::platform {

// The system's text for an errno value (thread-safe, unlike strerror).
inline std::string system_error_text(int error) { return std::error_code(error, std::system_category()).message(); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Closes now, so that a failing close is reported.
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }
  // Hands the descriptor over to a new owner.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct PipePair {
  Fd read;
  Fd write;
};

// A pipe whose ends are closed when a program is started (a child gets only what it is given).
inline Result<PipePair> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  return PipePair{Fd(fds[0]), Fd(fds[1])};
}

}  // namespace kestrova::platform
