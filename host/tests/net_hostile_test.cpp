// Transfers against a server that does not keep the rules: bodies without end, bodies that
// trickle, answers to a PUT that never stop. Each must end with an error in bounded time and
// bounded memory, and leave on disk no more than it may.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <future>
#include <optional>
#include <thread>

#include "hostile_server.h"
#include "net/client.h"
#include "net/net.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
using vm::test::Events;
using vm::test::HostileServer;
using vm::test::read_all;
using vm::test::write_all;
using namespace std::chrono_literals;

// An answer that streams `piece` for ever (until the client goes, or past `stop_after` bytes),
// with no length; a request for a range gets it as the rest of the file (206), as from a server
// that resumes.
HostileServer::Handler endless(std::string piece, std::uint64_t stop_after = UINT64_MAX) {
  return [=](HostileServer& s, int fd, const std::string& head) {
    bool ranged = head.find("\r\nRange: ") != std::string::npos;
    if (!s.send(fd, std::string(ranged ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK") +
                        "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n")) {
      return;
    }
    while (s.body_bytes < stop_after && s.send(fd, piece, &s.body_bytes)) {
    }
  };
}

// An answer declaring `length` bytes that sends one every `gap`.
HostileServer::Handler trickle(std::size_t length, std::chrono::milliseconds gap) {
  return [=](HostileServer& s, int fd, const std::string&) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    if (!s.send(fd, head)) return;
    for (std::size_t i = 0; i < length; ++i) {
      if (!s.send(fd, "t")) return;
      s.body_bytes += 1;
      if (!s.pause(fd, gap)) return;
    }
  };
}

class NetHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = vm::test::fresh_dir("hostile");
    out = (dir / "m.bin").string();
    part = out + ".part";
  }
  void TearDown() override {
    vm::net::set_low_speed_window(60);
    fs::remove_all(dir);
  }

  // Runs a download under a file size limit of `max` for the whole process: a write past it
  // fails with EFBIG (SIGXFSZ ignored), so a download that ever let its partial file grow
  // beyond `max` would end with that error, not with the limit's own text.
  vm::Result<void> get_within(const std::string& id, const std::string& url, std::uint64_t max) {
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit cap{static_cast<rlim_t>(max), old.rlim_max};
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &cap), 0);
    auto r = vm::net::http_get_file(events.emit(), id, url, out, max);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    return r;
  }

  fs::path dir;
  std::string out, part;
  Events events;
};

TEST_F(NetHostile, AnEndlessAnswerStopsAtTheLimitAndLeavesNothing) {
  const std::uint64_t max = 300000;
  struct Case {
    const char* name;
    std::string before;  // the partial file before the call
  };
  // Two thirds of the file there already (answered with 206): a resume that counted its limit
  // from zero instead of from the partial file's end would write past the limit.
  const Case cases[] = {{"no partial file", ""},
                        {"a partial file to resume", std::string(200000, 'p')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.before.empty()) write_all(part, c.before);
    HostileServer server(endless(std::string(16384, 'e')));
    auto r = get_within(c.name, server.url("/m.bin"), max);
    // What the server handed the client is known once its handler has ended: on a busy machine
    // the client can read a piece the server is still writing.
    server.stop();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), vm::net::kTooBigText);
    EXPECT_GT(server.body_bytes.load(), max - c.before.size());
    EXPECT_FALSE(fs::exists(part));
    EXPECT_FALSE(fs::exists(out));
    for (const auto& e : events.of(c.name)) EXPECT_LE(e.done, max);
  }
}

TEST_F(NetHostile, WithoutALimitTheSameAnswerRunsOnUntilCancelled) {
  // The limit is what stops the endless answer above: without one it is only cancelled.
  HostileServer server(endless(std::string(16384, 'e')));
  std::promise<void> past;
  std::once_flag once;
  events.on_event = [&](const Events::Event& e) {
    if (e.done > 1000000) std::call_once(once, [&] { past.set_value(); });
  };
  auto job = std::async(std::launch::async, [&] {
    return vm::net::http_get_file(events.emit(), "nolimit", server.url("/m.bin"), out);
  });
  ASSERT_EQ(past.get_future().wait_for(60s), std::future_status::ready);
  vm::net::cancel_transfer("nolimit");
  auto r = job.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "已取消");
}

TEST_F(NetHostile, ATrickleIsStalledAfterTheWindowAndItsPartialFileKept) {
  vm::net::set_low_speed_window(3);
  HostileServer server(trickle(100000, 200ms));
  auto job = std::async(std::launch::async, [&] {
    return vm::net::http_get_file(events.emit(), "trickle", server.url("/m.bin"), out, 100000);
  });
  // Five bytes a second would take hours; below 1 KiB/s for 3 s it is stalled.
  if (job.wait_for(60s) != std::future_status::ready) {
    vm::net::cancel_transfer("trickle");
    FAIL() << "the trickle is still being read";
  }
  auto r = job.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("网络错误：")) << r.error();
  // As a dropped connection: what arrived stays for a resume.
  EXPECT_TRUE(fs::exists(part));
  EXPECT_LT(fs::file_size(part), 100000u);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(NetHostile, ASteadySlowTransferAboveTheMinimumRateIsNotStalled) {
  const auto window = 2s;
  vm::net::set_low_speed_window(window.count());
  const std::size_t length = 8 * 4096;
  // 4 KiB every 500 ms: 8 KiB/s for 4 s, twice the window. A stall is only the client's fault
  // when the server kept that pace: the server notes its longest silence (from the call's start
  // to its first piece, then between pieces), and an attempt in which a busy machine held it
  // quiet for half a window or more judges nothing and is made again.
  using Clock = std::chrono::steady_clock;
  std::string why;
  for (int attempt = 0; attempt < 3; ++attempt) {
    fs::remove(part);
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    std::optional<vm::Result<void>> got;
    {
      HostileServer server([&](HostileServer& s, int fd, const std::string&) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
        if (!s.send(fd, head)) return;
        for (std::size_t sent = 0; sent < length; sent += 4096) {
          if (!s.send(fd, std::string(4096, 's'))) return;
          longest = std::max(longest, Clock::now() - last);
          last = Clock::now();
          if (!s.pause(fd, 500ms)) return;
        }
      });
      got = vm::net::http_get_file(events.emit(), "steady", server.url("/m.bin"), out, length);
    }  // the server's threads are joined: its notes are complete
    auto& r = *got;
    if (r) {
      EXPECT_EQ(read_all(out), std::string(length, 's'));
      return;
    }
    auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
    if (longest < window / 2) {
      FAIL() << r.error() << " while the server kept its pace (silent for " << silent << " ms at most)";
    }
    why += " " + r.error() + " (server silent for " + std::to_string(silent) + " ms);";
  }
  FAIL() << "the machine never kept the server's pace:" << why;
}

TEST_F(NetHostile, AnEndlessAnswerToAPutIsCutOffAndCountsAsEmpty) {
  // Ended by the server at 4 MiB, far past any storage answer: a client that reads on past
  // its cap then ends with the whole answer as its body, instead of reading for ever.
  HostileServer server(endless(std::string(65536, 'a'), 4u << 20));
  write_all(dir / "up.bin", "ten bytes!");
  auto job = std::async(std::launch::async, [&] {
    return vm::net::http_put_file(events.emit(), "put", server.url("/up"), {},
                                  (dir / "up.bin").string());
  });
  if (job.wait_for(60s) != std::future_status::ready) {
    vm::net::cancel_transfer("put");
    FAIL() << "the answer is still being read";
  }
  auto r = job.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), 0u) << "an answer far past any storage answer was kept";
}

}  // namespace
