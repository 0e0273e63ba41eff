// A small HTTP server on 127.0.0.1 that breaks the rules the stand-in keeps: answers without a
// length that never end, bodies that trickle a byte at a time. One thread accepts; each
// connection gets its own thread running the test's handler after the request's head is read.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vm::test {

class HostileServer {
 public:
  // What one connection does once the request's head is in; it returns as soon as `send` or
  // `pause` answers false (the client has gone, or the server stops).
  using Handler = std::function<void(HostileServer& server, int fd, const std::string& head)>;

  explicit HostileServer(Handler handler) : handler_(std::move(handler)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(listen_);
      throw std::runtime_error("bind");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~HostileServer() { stop(); }

  // Stops accepting and waits for every connection's handler to end, so that what they noted
  // (body_bytes) is complete.
  void stop() {
    if (listen_ < 0) return;
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mu_);
      done.swap(workers_);
    }
    for (auto& t : done) t.join();
    ::close(listen_);
    listen_ = -1;
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Writes all of `bytes`; false when the client is gone or the server stops. With `sent`, each
  // write's bytes are added to it as they go: a client may have read part of a piece that the
  // server never finished.
  bool send(int fd, std::string_view bytes, std::atomic<std::uint64_t>* sent = nullptr) {
    while (!bytes.empty()) {
      if (stopping_) return false;
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (sent) *sent += static_cast<std::uint64_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Waits, in small steps so a stop is seen; false when the client has closed meanwhile.
  bool pause(int fd, std::chrono::milliseconds how_long) {
    auto end = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < end) {
      if (stopping_) return false;
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 20) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        return false;
      }
    }
    return true;
  }

  // Bytes of bodies sent on all connections so far.
  std::atomic<std::uint64_t> body_bytes{0};

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) return;
        continue;
      }
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] {
        std::string head = read_head(fd);
        if (!head.empty()) handler_(*this, fd, head);
        ::close(fd);
      });
    }
  }

  static std::string read_head(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return {};
      head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
};

}  // namespace vm::test
