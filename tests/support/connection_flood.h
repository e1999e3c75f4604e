#pragma once

// Local processes crowding the browser host with connections, loopback only:
//  - a flood: connections opened as fast as they go, each sending half a request head, the oldest
//    closed once a few hundred are open; bounded: it stops when told, after a number of
//    connections or after a time, whichever comes first;
//  - a crowd: a fixed number of connections, each sending a few bytes or nothing and never more,
//    a new one opened as soon as the host closes one, until told to stop.
// Header-only (see ws_client.h).

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::test_support {

struct FloodLimits {
  // Connections opened a second; 0: as fast as they go.
  std::size_t per_second = 0;
  std::size_t held = 400;
  std::size_t max_opened = 2'000'000;
  std::chrono::milliseconds max_time{60'000};
};

class ConnectionFlood {
 public:
  explicit ConnectionFlood(std::uint16_t port, FloodLimits limits = {})
      : thread_([this, port, limits] { run(port, limits); }) {}
  ~ConnectionFlood() { stop(); }
  ConnectionFlood(const ConnectionFlood&) = delete;
  ConnectionFlood& operator=(const ConnectionFlood&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t opened() const { return opened_; }

 private:
  void run(std::uint16_t port, FloodLimits limits) {
    const std::string half = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAccept: ";
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + limits.max_time;
    std::deque<int> open;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (!stop_ && opened_ < limits.max_opened && std::chrono::steady_clock::now() < until) {
      if (limits.per_second > 0) {
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (static_cast<double>(opened_) >= elapsed.count() * static_cast<double>(limits.per_second)) {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
          continue;
        }
      }
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // A loopback connect is mostly done at once; one still on its way sends nothing.
      (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      (void)::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
      open.push_back(fd);
      ++opened_;
      if (open.size() > limits.held) {
        ::close(open.front());
        open.pop_front();
      }
    }
    for (int fd : open) ::close(fd);
  }

  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> opened_ = 0;
  std::thread thread_;
};

class ConnectionCrowd {
 public:
  ConnectionCrowd(std::uint16_t port, std::size_t size, std::string bytes)
      : thread_([this, port, size, bytes = std::move(bytes)] { run(port, size, bytes); }) {}
  ~ConnectionCrowd() { stop(); }
  ConnectionCrowd(const ConnectionCrowd&) = delete;
  ConnectionCrowd& operator=(const ConnectionCrowd&) = delete;

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Connections the host has closed (and the crowd opened again) so far.
  std::size_t reopened() const { return reopened_; }
  // Whether all of the first `size` are connected.
  bool up() const { return up_; }

 private:
  void run(std::uint16_t port, std::size_t size, const std::string& bytes) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A loopback connect is done once the system has the connection in its queue, whether or not
    // the host has taken it yet.
    auto open = [&](pollfd& one) {
      one.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      one.events = POLLIN;
      if (one.fd >= 0 && ::connect(one.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          !bytes.empty()) {
        (void)::send(one.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
    };
    std::vector<pollfd> crowd(size);
    for (pollfd& one : crowd) open(one);
    up_ = true;
    while (!stop_) {
      if (::poll(crowd.data(), crowd.size(), 10) <= 0) continue;
      for (pollfd& one : crowd) {
        if (one.revents == 0) continue;
        char drained[512];
        if (one.fd >= 0 && ::recv(one.fd, drained, sizeof drained, MSG_DONTWAIT) > 0) continue;
        if (one.fd >= 0) ::close(one.fd);
        open(one);
        ++reopened_;
      }
    }
    for (pollfd& one : crowd)
      if (one.fd >= 0) ::close(one.fd);
  }

  std::atomic<bool> stop_ = false;
  std::atomic<bool> up_ = false;
  std::atomic<std::size_t> reopened_ = 0;
  std::thread thread_;
};

}  // namespace kestrova::test_support
