// The host's edge: whatever a page sends, each request is answered with one line and nothing
// crashes, blocks or acts on another file than the one named. Each case is the smallest input
// that once did harm.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>

#include "app/config.h"
#include "app/dispatch.h"
#include "base/fd.h"
#include "media/internal.h"
#include "media/media.h"

namespace fs = std::filesystem;
using vm::Answer;
using vm::Call;
using vm::Json;

namespace {

// GLib caches the data folder on first use, so the private one is set before anything runs.
const fs::path kHome = [] {
  fs::path p = fs::temp_directory_path() / ("vm-edge-" + std::to_string(getpid()));
  fs::create_directories(p);
  setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (p / "cache").c_str(), 1);
  return p;
}();

struct Events {
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> seen;
  vm::AppHandle app() {
    vm::AppHandle a;
    a.emit = [this](const std::string& n, const Json& j) {
      std::lock_guard lock(mu);
      seen.emplace_back(n, j);
    };
    a.exit_app = [](int) {};
    return a;
  }
};

// Runs a command through the dispatcher, its job included, with a deadline: a command that
// blocks fails the test instead of hanging it (its thread is left behind).
vm::Result<Answer> run(const std::string& name, Json args, Events& ev) {
  Call call{name, std::move(args), {}};
  auto d = std::make_shared<vm::Dispatched>(vm::dispatch(std::move(call), ev.app()));
  if (std::holds_alternative<vm::NotFound>(*d)) return vm::fail("NOT FOUND");
  if (auto* r = std::get_if<vm::Result<Answer>>(d.get())) return *r;
  auto fut = std::async(std::launch::async, [d] { return std::get<vm::Job>(*d)(); });
  if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::thread([f = std::move(fut)]() mutable { f.wait(); }).detach();
    return vm::fail("BLOCKED");
  }
  return fut.get();
}

std::string error_of(const vm::Result<Answer>& r) { return r ? "OK" : r.error(); }

TEST(Edge, EveryShellOperationDecodesStrictly) {
  struct Case {
    const char* op;
    Json args;
    std::string expected;  // "" when decoding must pass
  };
  const std::vector<Case> cases = {
      {"window.setFullscreen", Json{{"fullscreen", "yes"}},
       "invalid args `fullscreen` for command `shell.window.setFullscreen`: type must be "
       "boolean, but is string"},
      {"window.setFullscreen", Json::object(),
       "invalid args `fullscreen` for command `shell.window.setFullscreen`: command "
       "shell.window.setFullscreen missing required key fullscreen"},
      {"window.setFullscreen", Json{{"fullscreen", true}}, ""},
      {"dialog.open", Json{{"title", 1}},
       "invalid args `title` for command `shell.dialog.open`: type must be string, but is "
       "integer"},
      {"dialog.open", Json{{"directory", "x"}},
       "invalid args `directory` for command `shell.dialog.open`: type must be boolean, but is "
       "string"},
      {"dialog.open", Json{{"multiple", 1}},
       "invalid args `multiple` for command `shell.dialog.open`: type must be boolean, but is "
       "integer"},
      {"dialog.open", Json{{"filters", "mp4"}},
       "invalid args `filters` for command `shell.dialog.open`: type must be array, but is "
       "string"},
      {"dialog.open", Json{{"filters", Json::array({Json{{"name", "v"}, {"extensions", "mp4"}}})}},
       "invalid args `filters` for command `shell.dialog.open`: type must be array, but is "
       "string"},
      {"dialog.open", Json{{"filters", Json::array({Json{{"name", "v"}}})}},
       "invalid args `filters` for command `shell.dialog.open`: a filter needs name and "
       "extensions"},
      {"dialog.open", Json{{"defaultPath", Json::array()}},
       "invalid args `defaultPath` for command `shell.dialog.open`: type must be string, but is "
       "array"},
      {"dialog.open",
       Json{{"title", "t"},
            {"directory", nullptr},
            {"multiple", true},
            {"filters", Json::array({Json{{"name", "v"}, {"extensions", {"mp4"}}}})},
            {"defaultPath", "/tmp"}},
       ""},
      {"dialog.save", Json{{"defaultPath", 3}},
       "invalid args `defaultPath` for command `shell.dialog.save`: type must be string, but is "
       "integer"},
      {"dialog.ask", Json{{"title", "t"}},
       "invalid args `message` for command `shell.dialog.ask`: command shell.dialog.ask missing "
       "required key message"},
      {"dialog.ask", Json{{"message", "m"}, {"cancelLabel", false}},
       "invalid args `cancelLabel` for command `shell.dialog.ask`: type must be string, but is "
       "boolean"},
      {"dialog.message", Json{{"message", Json::object()}},
       "invalid args `message` for command `shell.dialog.message`: type must be string, but is "
       "object"},
      {"dialog.message", Json{{"message", "m"}, {"okLabel", 2.5}},
       "invalid args `okLabel` for command `shell.dialog.message`: type must be string, but is "
       "floating point"},
      // Operations without arguments ignore whatever they are sent.
      {"window.close", Json{{"anything", Json::array({1, 2})}}, ""},
      {"path.videoDir", Json("not an object"), ""},
  };
  for (const auto& c : cases) {
    auto op = vm::decode_shell_op(c.op, c.args);
    ASSERT_TRUE(op.has_value()) << c.op;
    EXPECT_EQ(*op ? "" : op->error(), c.expected) << c.op << " " << c.args.dump();
  }
  auto bytes = vm::decode_shell_op("window.setFullscreen", vm::Bytes{1});
  ASSERT_TRUE(bytes && !*bytes);
  EXPECT_NE(bytes->error().find("bytes payload"), std::string::npos);
  EXPECT_FALSE(vm::decode_shell_op("window.explode", Json::object()).has_value());
  auto full = vm::decode_shell_op("dialog.ask", Json{{"message", "m"}, {"okLabel", "好"}});
  ASSERT_TRUE(full && *full);
  EXPECT_EQ((*full)->message, "m");
  EXPECT_EQ((*full)->ok_label, "好");
  EXPECT_FALSE((*full)->cancel_label);
}

TEST(Edge, DeepNestingIsRefusedBeforeParsing) {
  // 60,000 levels in 120 KB once ended the host in a recursive copy.
  std::string deep = std::string(60000, '[') + std::string(60000, ']');
  auto r = vm::parse_payload(deep, "run_ffmpeg");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid JSON payload for command run_ffmpeg: nested deeper than 256 levels");
  std::string objects;
  for (int i = 0; i < 60000; ++i) objects += "{\"a\":";
  objects += "1" + std::string(60000, '}');
  EXPECT_FALSE(vm::parse_payload(objects, "shell.window.setFullscreen"));

  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(vm::parse_payload(nested(vm::kMaxJsonDepth), "x"));
  EXPECT_FALSE(vm::parse_payload(nested(vm::kMaxJsonDepth + 1), "x"));
  // Brackets inside texts, escaped quotes included, are no nesting.
  std::string text = R"({"path":"\")" + std::string(1000, '[') + R"("})";
  auto t = vm::parse_payload(text, "read_text");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ((*t)["path"].get<std::string>().size(), 1001u);
  EXPECT_EQ(vm::parse_payload("{", "read_text").error(),
            "invalid JSON payload for command read_text");
}

TEST(Edge, OneCommandTableMirroredByThePage) {
  std::ifstream in(std::string(VM_SOURCE_DIR) + "/ui/shell/commands.ts");
  std::string ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto section = [&](const std::string& start) {
    auto from = ts.find(start);
    return ts.substr(from, ts.find("} as const;", from) - from);
  };
  auto strings = [](const std::vector<std::string_view>& v) {
    return std::vector<std::string>(v.begin(), v.end());
  };
  std::vector<std::string> page;
  std::set<std::string> page_async;
  std::string cmds = section("export const commands = {");
  std::regex entry(R"re(\n  (\w+): entry<[^\n]*\((true)?\),)re");
  for (std::sregex_iterator it(cmds.begin(), cmds.end(), entry), end; it != end; ++it) {
    page.push_back((*it)[1]);
    if ((*it)[2].matched) page_async.insert((*it)[1]);
  }
  EXPECT_EQ(page, strings(vm::command_names()));
  EXPECT_EQ(vm::command_names().size(), 37u);
  std::set<std::string> host_async;
  for (auto n : vm::command_names())
    if (vm::is_async_command(n)) host_async.insert(std::string(n));
  EXPECT_EQ(page_async, host_async);
  EXPECT_EQ(host_async.size(), 28u);

  std::string ops = section("export const shellOps = {");
  std::regex op(R"re(\n  "([\w.]+)": entry)re");
  std::vector<std::string> page_ops;
  for (std::sregex_iterator it(ops.begin(), ops.end(), op), end; it != end; ++it)
    page_ops.push_back((*it)[1]);
  EXPECT_EQ(page_ops, strings(vm::shell_op_names()));
}

TEST(Edge, OnlyOurPagesMayCallAndOnlyOurPagesAreShown) {
  struct Case {
    const char* origin;
    bool release, dev;
  } origins[] = {
      {"app://localhost", true, true},
      {"http://localhost:1420", false, true},
      {"http://localhost:38211", false, true},
      {"http://localhost", false, true},
      {"http://127.0.0.1:1420", false, false},
      {"http://localhost.evil.example:1420", false, false},
      {"http://localhost:1420@evil.example", false, false},
      {"https://localhost:1420", false, false},
      {"null", false, false},
      {"", false, false},
      {"app://localhost.evil", false, false},
  };
  for (const auto& c : origins) {
    EXPECT_EQ(vm::origin_may_call(c.origin, false), c.release) << c.origin;
    EXPECT_EQ(vm::origin_may_call(c.origin, true), c.dev) << c.origin;
  }
  vm::AppConfig release;
  release.window.content = "app://localhost/index.html";
  vm::AppConfig dev = release;
  dev.dev_server = true;
  dev.window.content = "http://127.0.0.1:5000/e2e/x.html";
  using N = vm::Navigation;
  struct Nav {
    const char* uri;
    N release, dev;
  } navs[] = {
      {"app://localhost/index.html#/editor", N::kAllow, N::kAllow},
      {"about:blank", N::kAllow, N::kAllow},
      {"https://beian.miit.gov.cn/", N::kExternal, N::kExternal},
      {"http://example.com/x", N::kExternal, N::kExternal},
      {"http://localhost:1420/index.html", N::kExternal, N::kAllow},
      {"http://127.0.0.1:5000/e2e/y.html", N::kExternal, N::kAllow},
      {"file:///etc/passwd", N::kRefuse, N::kRefuse},
      {"ipc://localhost/exit_app", N::kRefuse, N::kRefuse},
      {"javascript:alert(1)", N::kRefuse, N::kRefuse},
  };
  for (const auto& n : navs) {
    EXPECT_EQ(vm::navigation_for(n.uri, release), n.release) << n.uri;
    EXPECT_EQ(vm::navigation_for(n.uri, dev), n.dev) << n.uri;
  }
}

class EdgeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = kHome / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  std::string at(const std::string& name) const { return (dir / name).string(); }
  // Runs run_ffmpeg with a shell script standing in for ffmpeg, then puts ffmpeg back.
  vm::Result<Answer> run_fake_ffmpeg(const std::string& name, const std::string& body) {
    const std::string script = at(name);
    std::ofstream(script) << "#!/bin/sh\n" << body;
    ::chmod(script.c_str(), 0755);
    const std::string before = vm::media::tool("ffmpeg");
    vm::media::remember_tool("ffmpeg", script);
    auto r = run("run_ffmpeg", Json{{"args", Json::array()}}, ev);
    vm::media::remember_tool("ffmpeg", before);
    return r;
  }
  fs::path dir;
  Events ev;
};

TEST_F(EdgeFiles, AFifoIsRefusedWithoutBlocking) {
  const std::string fifo = at("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto drafts = run("drafts_root", Json::object(), ev);
  ASSERT_TRUE(drafts);
  const std::string in_drafts = std::get<Json>(*drafts).get<std::string>() + "/d/pipe-copy";
  const std::string not_regular = fifo + ": not a regular file";
  struct Case {
    const char* command;
    Json args;
    std::string expected;
  } cases[] = {
      {"read_text", Json{{"path", fifo}}, not_regular},
      {"read_file", Json{{"path", fifo}}, not_regular},
      {"write_text", Json{{"path", fifo}, {"content", "x"}}, not_regular},  // not replaced either
      {"file_md5", Json{{"path", fifo}}, not_regular},
      {"copy_in_drafts", Json{{"src", fifo}, {"dst", in_drafts}},
       in_drafts + ": the source path is neither a regular file nor a symlink to a regular file"},
      {"probe", Json{{"path", fifo}}, not_regular},
      {"waveform", Json{{"path", fifo}, {"out", at("w.bin")}}, not_regular},
      {"decode_pcm", Json{{"path", fifo}, {"start", 0}, {"duration", 1}}, not_regular},
      {"http_put_file",
       Json{{"id", "f"},
            {"url", "http://127.0.0.1:1/"},
            {"headers", Json::object()},
            {"path", fifo}},
       not_regular},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(run(c.command, c.args, ev)), c.expected) << c.command;
  // With a reader waiting, a write is refused all the same rather than fed into the pipe.
  vm::Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  EXPECT_EQ(error_of(run("write_text", Json{{"path", fifo}, {"content", "x"}}, ev)), not_regular);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(EdgeFiles, ASparseTerabyteIsRefusedOrCopiedAsHoles) {
  const std::string huge = at("huge.bin");
  {
    vm::Fd fd(::open(huge.c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(::ftruncate(fd.get(), off_t(1) << 40), 0);
  }
  const std::string too_big = huge + ": File too large (os error 27)";
  EXPECT_EQ(error_of(run("read_file", Json{{"path", huge}}, ev)), too_big);
  EXPECT_EQ(error_of(run("read_text", Json{{"path", huge}}, ev)), too_big);

  // A draft whose draft.json is huge is listed without its text (unreadable); the others whole.
  auto root = std::get<Json>(*run("drafts_root", Json::object(), ev)).get<std::string>();
  fs::create_directories(root + "/big");
  fs::create_directories(root + "/fine");
  std::ofstream(root + "/fine/draft.json") << "{}";
  {
    vm::Fd fd(::open((root + "/big/draft.json").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(::ftruncate(fd.get(), off_t(1) << 40), 0);
  }
  auto listed = run("list_drafts", Json::object(), ev);
  ASSERT_TRUE(listed) << listed.error();
  std::map<std::string, Json> by_dir;
  for (const auto& e : std::get<Json>(*listed)) by_dir[e["dir"]] = e["json"];
  EXPECT_EQ(by_dir,
            (std::map<std::string, Json>{{root + "/big", nullptr}, {root + "/fine", "{}"}}));

  // Copied into a draft, the holes stay holes: nothing like a terabyte is written.
  const std::string dst = root + "/fine/huge.bin";
  auto copied = run("copy_in_drafts", Json{{"src", huge}, {"dst", dst}}, ev);
  ASSERT_TRUE(copied) << copied.error();
  struct stat st {};
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t(1) << 40);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
}

TEST_F(EdgeFiles, ANulInAPathIsRefusedNotCutShort) {
  // The text before the NUL names a real file: acting on it would be acting on another file.
  const std::string real = at("a.wav");
  std::ofstream(real) << "RIFF";
  const std::string cut = real + std::string(1, '\0') + ".txt";
  const std::string nul = vm::kNulText;
  struct Case {
    const char* command;
    Json args;
  } cases[] = {
      {"probe", Json{{"path", cut}}},
      {"waveform", Json{{"path", cut}, {"out", at("w.bin")}}},
      {"waveform", Json{{"path", real}, {"out", at("w.bin") + std::string(1, '\0') + "x"}}},
      {"decode_pcm", Json{{"path", cut}, {"start", 0}, {"duration", 1}}},
      {"http_get_file", Json{{"id", "g"},
                             {"url", "http://127.0.0.1:1/"},
                             {"out", at("dl") + std::string(1, '\0') + "x"}}},
      {"http_put_file", Json{{"id", "p"},
                             {"url", "http://127.0.0.1:1/"},
                             {"headers", Json::object()},
                             {"path", cut}}},
  };
  for (const auto& c : cases) {
    std::string text = error_of(run(c.command, c.args, ev));
    EXPECT_NE(text.find(nul), std::string::npos) << c.command << ": " << text;
  }
  EXPECT_FALSE(fs::exists(at("w.bin")));
  EXPECT_FALSE(fs::exists(at("dl.part")));
  auto r = run("run_ffmpeg", Json{{"args", Json::array({"-i", cut})}}, ev);
  EXPECT_EQ(error_of(r), "启动 ffmpeg 失败: " + nul);
}

TEST_F(EdgeFiles, ACancelRightAfterTheCallStopsTheRun) {
  // The run is asked for, the cancel arrives before the job has even started.
  Call call{"run_ffmpeg",
            Json{{"args", Json::array({"-v", "error", "-re", "-f", "lavfi", "-i",
                                       "testsrc=rate=5:size=32x32", "-f", "null", "-"})}},
            {}};
  auto d = vm::dispatch(std::move(call), ev.app());
  ASSERT_TRUE(std::holds_alternative<vm::Job>(d));
  auto c = run("cancel_ffmpeg", Json::object(), ev);
  ASSERT_TRUE(c);
  auto fut = std::async(std::launch::async, [&] { return std::get<vm::Job>(d)(); });
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto r = fut.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<Json>(*r)["code"], -1);
  // A run asked for after the cancel is not touched by it.
  auto later = run("run_ffmpeg", Json{{"args", Json::array({"-version"})}}, ev);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(std::get<Json>(*later)["code"], 0);
}

TEST_F(EdgeFiles, OutputWithoutLineBreaksIsReadOnce) {
  // 64 MiB without a line break on each stream, then one progress line: each byte is looked at
  // once, and neither stream is held whole.
  auto r = run_fake_ffmpeg("noisy.sh",
                           "head -c 67108864 /dev/zero | tr '\\0' x\n"
                           "printf '\\nout_time_us=1500000\\n'\n"
                           "head -c 67108864 /dev/zero | tr '\\0' y >&2\nprintf '\\nlast' >&2\n");
  ASSERT_TRUE(r) << r.error();
  const Json& result = std::get<Json>(*r);
  EXPECT_EQ(result["code"], 0);
  const std::string tail = result["stderr_tail"];
  EXPECT_TRUE(tail.ends_with("\nlast"));
  EXPECT_LT(tail.size(), std::size_t(16) << 20);
  std::lock_guard lock(ev.mu);
  ASSERT_EQ(ev.seen.size(), 1u);
  EXPECT_EQ(ev.seen[0].second, Json(1.5));
}

TEST_F(EdgeFiles, NonUtf8ProgressStopsReadingAcrossChunks) {
  // A sequence split over two reads is valid; an invalid byte deep inside a long line stops the
  // reading, so the progress line after it sends nothing.
  auto r = run_fake_ffmpeg("bad.sh",
                           "printf 'out_time_us=1000000\\n'\n"
                           "head -c 100000 /dev/zero | tr '\\0' x; printf '\\377\\n'\n"
                           "printf 'out_time_us=2000000\\n'\n");
  ASSERT_TRUE(r) << r.error();
  std::lock_guard lock(ev.mu);
  ASSERT_EQ(ev.seen.size(), 1u);
  EXPECT_EQ(ev.seen[0].second, Json(1.0));
}

}  // namespace
