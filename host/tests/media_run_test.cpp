#include <sys/resource.h>
#include <unistd.h>

#include <future>
#include <mutex>

#include "media_fixtures.h"

namespace vm::media::testing {
namespace {

// Collects the ffmpeg-progress events of one run.
struct Events {
  std::mutex mu;
  std::vector<double> seconds;
  std::vector<std::string> others;
  Emit emit() {
    return [this](const std::string& name, const Json& payload) {
      std::lock_guard lock(mu);
      if (name == "ffmpeg-progress" && payload.is_number()) {
        seconds.push_back(payload.get<double>());
      } else {
        others.push_back(name + " " + payload.dump());
      }
    };
  }
  size_t count() {
    std::lock_guard lock(mu);
    return seconds.size();
  }
};

TEST(RunFfmpeg, ReportsProgressOfARealEncode) {
  TempDir dir;
  Events events;
  auto r = run_ffmpeg({"-v",        "error",
                       "-f",        "lavfi",
                       "-i",        "testsrc=size=96x64:rate=25:duration=10",
                       "-f",        "lavfi",
                       "-i",        "sine=duration=10",
                       "-c:v",      "libx264",
                       "-preset",   "ultrafast",
                       "-c:a",      "aac",
                       "-progress", "pipe:1",
                       "-nostats",  dir / "out 片.mp4"},
                      events.emit());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->code, 0);
  EXPECT_EQ(r->stderr_tail, "");
  ASSERT_FALSE(events.seconds.empty());
  EXPECT_TRUE(events.others.empty());
  for (size_t i = 1; i < events.seconds.size(); ++i)
    EXPECT_LE(events.seconds[i - 1], events.seconds[i]) << "event " << i;
  EXPECT_NEAR(events.seconds.back(), 10.0, 0.1);
  EXPECT_TRUE(fs::exists(dir / "out 片.mp4"));
  EXPECT_TRUE(no_child_left());
}

TEST(RunFfmpeg, AnUnknownOptionIsAnAnswerNotAnError) {
  Events events;
  auto r = run_ffmpeg({"-no_such_option", "-progress", "pipe:1", "-f", "null", "-"}, events.emit());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->code, 1);
  EXPECT_NE(r->stderr_tail.find("Unrecognized option 'no_such_option'"), std::string::npos)
      << r->stderr_tail;
  EXPECT_TRUE(events.seconds.empty());
  EXPECT_TRUE(no_child_left());
}

// A stand-in ffmpeg that writes exact bytes, so the reading rules can be checked byte by byte.
struct FakeRun {
  std::string out;
  std::string err;
  std::string ending;  // the script's last line
};

Result<FfmpegResult> run_fake(const FakeRun& fake, Events& events) {
  TempDir dir;
  write_bytes(dir / "out.bin", fake.out);
  write_bytes(dir / "err.bin", fake.err);
  write_bytes(dir / "ffmpeg",
              "#!/bin/sh\nd=$(dirname \"$0\")\ncat \"$d/out.bin\"\ncat \"$d/err.bin\" >&2\n" +
                  fake.ending + "\n",
              true);
  ToolOverride fake_tool("ffmpeg", dir / "ffmpeg");
  return run_ffmpeg({"-progress", "pipe:1"}, events.emit());
}

std::string numbered_lines(int from, int to, const std::string& eol) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + eol;
  return s;
}

TEST(RunFfmpeg, ReadsProgressLinesAndKeepsTheLastThirtyErrorLines) {
  struct Case {
    std::string what;
    FakeRun fake;
    std::vector<double> seconds;
    int code;
    std::string tail;
  } cases[] = {
      {"only out_time_us counts; placeholders skipped; blanks and \\r trimmed",
       {"frame=1\nout_time_us=N/A\nout_time_us=1500000\nout_time_ms=1500000\n"
        "out_time=00:00:01.500000\nout_time_us= -250000 \r\nprogress=continue\nOUT_TIME_US=9\n"
        "out_time_us=2000000",
        "", "exit 0"},
       {1.5, -0.25, 2.0},
       0,
       ""},
      {"reading stops at a line that is not UTF-8",
       {"out_time_us=1000000\nbad \xff\xfe\nout_time_us=2000000\n", "", "exit 0"},
       {1.0},
       0,
       ""},
      {"31 lines: the first is dropped",
       {"", numbered_lines(1, 31, "\n"), "exit 3"},
       {},
       3,
       numbered_lines(2, 30, "\n") + "line 31"},
      {"30 lines with CRLF and no final break: all of them, no \\r",
       {"", numbered_lines(1, 29, "\r\n") + "line 30", "exit 1"},
       {},
       1,
       numbered_lines(1, 29, "\n") + "line 30"},
      {"error output that is not UTF-8 gives an empty tail",
       {"", "ok\n\xc3(\n", "exit 2"},
       {},
       2,
       ""},
      {"blank lines in the middle are lines", {"", "a\n\nb\n", "exit 255"}, {}, 255, "a\n\nb"},
      {"an end by a signal is -1",
       {"out_time_us=500000\n", "partial\n", "kill -9 $$"},
       {0.5},
       -1,
       "partial"},
  };
  for (const auto& c : cases) {
    Events events;
    auto r = run_fake(c.fake, events);
    ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error();
    EXPECT_EQ(events.seconds, c.seconds) << c.what;
    EXPECT_EQ(r->code, c.code) << c.what;
    EXPECT_EQ(r->stderr_tail, c.tail) << c.what;
  }
  EXPECT_TRUE(no_child_left());
}

TEST(RunFfmpeg, NeverReadsTheHostsStandardInput) {
  // Give this process a standard input with something in it; ffmpeg must not see it.
  int saved = ::dup(0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ASSERT_EQ(::write(p[1], "typed by the user\n", 18), 18);
  ::close(p[1]);
  ::dup2(p[0], 0);
  ::close(p[0]);
  Events events;
  auto r = run_fake({"", "", "cat >&2"}, events);
  ::dup2(saved, 0);
  ::close(saved);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->code, 0);
  EXPECT_EQ(r->stderr_tail, "");
}

TEST(RunFfmpeg, FailsToStartWithTheSystemText) {
  TempDir dir;
  Events events;
  {
    ToolOverride missing("ffmpeg", dir / "nowhere/ffmpeg");
    auto r = run_ffmpeg({"-version"}, events.emit());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "启动 ffmpeg 失败: No such file or directory (os error 2)");
  }
  {
    // No candidate was found and PATH does not hold it either.
    ToolOverride bare("ffmpeg", "ffmpeg");
    std::string empty_path = dir.path().string();
    EnvOverride path("PATH", empty_path.c_str());
    auto r = run_ffmpeg({"-version"}, events.emit());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "启动 ffmpeg 失败: No such file or directory (os error 2)");
  }
  // Nothing stayed registered: a cancel now has nothing to stop.
  cancel_ffmpeg();
  EXPECT_TRUE(no_child_left());
}

TEST(CancelFfmpeg, StopsEveryRunInFlight) {
  cancel_ffmpeg();  // nothing running: nothing happens
  const std::vector<std::string> endless = {
      "-v",        "error",  "-re",      "-f", "lavfi", "-i", "sine=frequency=440",
      "-progress", "pipe:1", "-nostats", "-f", "null",  "-"};
  Events a_events, b_events;
  auto a = std::async(std::launch::async, [&] { return run_ffmpeg(endless, a_events.emit()); });
  auto b = std::async(std::launch::async, [&] { return run_ffmpeg(endless, b_events.emit()); });
  // A run that sent progress is registered; only then does the cancel reach both.
  for (int i = 0; i < 300 && (a_events.count() == 0 || b_events.count() == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(a_events.count(), 0u);
  ASSERT_GT(b_events.count(), 0u);
  cancel_ffmpeg();
  // Both sources are endless: only the cancel can end them. The bound only keeps a failure
  // from hanging the suite.
  ASSERT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  for (auto* f : {&a, &b}) {
    auto r = f->get();
    ASSERT_TRUE(r.has_value()) << r.error();
    // ffmpeg traps SIGTERM, closes its output and exits with 255: that is what is reported.
    EXPECT_EQ(r->code, 255);
  }
  EXPECT_TRUE(no_child_left());
}

// A process that ends without a word (killed, crashed) takes its children with it.
TEST(Child, EndsWithTheProcessThatStartedIt) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t helper = ::fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    auto child = Child::start(tool("ffmpeg"),
                              {"-v", "error", "-re", "-f", "lavfi", "-i",
                               "testsrc=rate=5:size=32x32", "-f", "null", "-"},
                              Stdio::kNull, Stdio::kNull, Stdio::kNull);
    pid_t pid = child ? child->handle()->pid() : -1;
    (void)!::write(p[1], &pid, sizeof pid);
    ::pause();
    ::_exit(0);
  }
  ::close(p[1]);
  pid_t ffmpeg = -1;
  ASSERT_EQ(::read(p[0], &ffmpeg, sizeof ffmpeg), static_cast<ssize_t>(sizeof ffmpeg));
  ::close(p[0]);
  ASSERT_GT(ffmpeg, 0);
  ::kill(helper, SIGKILL);
  ::waitpid(helper, nullptr, 0);
  // Gone, or a zombie waiting for whoever adopted it.
  auto ended = [&] {
    std::ifstream stat("/proc/" + std::to_string(ffmpeg) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
  };
  bool gone = false;
  for (int i = 0; i < 200 && !(gone = ended()); ++i) usleep(50000);
  EXPECT_TRUE(gone) << "ffmpeg " << ffmpeg << " outlived the process that started it";
  if (!gone) ::kill(ffmpeg, SIGKILL);
}

// Starting a child leaves this process's memory alone: a fork would make every page of the host
// (the web view's side with it) copy-on-write, and each thread would then fault on its next
// write to each page, the main loop among them.
TEST(Child, StartsWithoutMarkingTheHostsPagesCopyOnWrite) {
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<char> memory(std::size_t{64} << 20);
  auto touch = [&](char v) {
    for (std::size_t i = 0; i < memory.size(); i += static_cast<std::size_t>(page)) memory[i] = v;
  };
  touch(1);
  auto faults = [] {
    rusage u{};
    ::getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt;
  };
  const long before = faults();
  auto child = Child::start("/bin/true", {}, Stdio::kNull, Stdio::kNull, Stdio::kNull);
  ASSERT_TRUE(child.has_value()) << child.error();
  ASSERT_TRUE(child->wait().has_value());
  touch(2);
  const long pages = static_cast<long>(memory.size()) / page;
  EXPECT_LT(faults() - before, pages / 10) << "writes after a child's start faulted page by page";
}

}  // namespace
}  // namespace vm::media::testing
