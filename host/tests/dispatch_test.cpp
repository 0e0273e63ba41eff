#include "app/dispatch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "app/lifecycle.h"
#include "app/pool.h"
#include "files/files.h"
#include "media/media.h"
#include "net/net.h"

namespace fs = std::filesystem;
using vm::Answer;
using vm::Call;
using vm::Json;

namespace {

// GLib caches the data folder on first use, so the private one is set before anything runs.
const fs::path kData = [] {
  fs::path p = fs::temp_directory_path() / ("vm-dispatch-" + std::to_string(getpid()));
  fs::create_directories(p);
  setenv("XDG_DATA_HOME", p.c_str(), 1);
  return p;
}();

struct Recorder {
  std::vector<int> exits;
  vm::AppHandle app() {
    vm::AppHandle a;
    a.emit = [](const std::string&, const Json&) {};
    a.exit_app = [this](int code) { exits.push_back(code); };
    return a;
  }
};

vm::Result<Answer> call_sync(const Call& c, Recorder& rec) {
  auto d = vm::dispatch(c, rec.app());
  if (auto* r = std::get_if<vm::Result<Answer>>(&d)) return *r;
  if (auto* job = std::get_if<vm::Job>(&d)) return (*job)();
  return vm::fail("NOT FOUND");
}

Call json_call(std::string name, Json args) { return Call{std::move(name), std::move(args), {}}; }

TEST(Dispatch, KnowsExactlyItsNames) {
  EXPECT_EQ(vm::command_names().size(), 37u);
  Recorder rec;
  auto d = vm::dispatch(json_call("list_draft", Json::object()), rec.app());
  EXPECT_TRUE(std::holds_alternative<vm::NotFound>(d));
  EXPECT_EQ(vm::not_found_text("list_draft"), "Command list_draft not found");
  // Names are compared case-sensitively.
  EXPECT_TRUE(std::holds_alternative<vm::NotFound>(
      vm::dispatch(json_call("Read_Text", Json::object()), rec.app())));
}

TEST(Dispatch, WaitingCommandsRunAsJobs) {
  Recorder rec;
  // Dispatching an asynchronous command only hands back the job; nothing runs yet.
  for (const char* name : {"run_ffmpeg", "waveform", "decode_pcm", "file_md5", "probe",
                           "http_get_text", "http_get_file", "http_put_file"}) {
    auto d = vm::dispatch(json_call(name, Json::object()), rec.app());
    EXPECT_TRUE(std::holds_alternative<vm::Job>(d)) << name;
  }
  auto d = vm::dispatch(json_call("api_base", Json::object()), rec.app());
  EXPECT_TRUE(std::holds_alternative<vm::Result<Answer>>(d));
}

struct ArgCase {
  const char* command;
  Json args;
  std::string expected;  // the whole rejection text, or a prefix ending in "…"
};

TEST(Dispatch, ArgumentTexts) {
  const std::vector<ArgCase> cases = {
      {"read_text", Json::object(),
       "invalid args `path` for command `read_text`: command read_text missing required key path"},
      {"read_text", Json{{"path", 5}},
       "invalid args `path` for command `read_text`: type must be string, but is integer"},
      {"read_text", Json{{"path", nullptr}},
       "invalid args `path` for command `read_text`: type must be string, but is null"},
      {"exit_app", Json{{"code", 1.5}},
       "invalid args `code` for command `exit_app`: invalid type: floating point `1.5`, expected "
       "i32"},
      {"exit_app", Json{{"code", 2147483648LL}},
       "invalid args `code` for command `exit_app`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"exit_app", Json{{"code", "1"}},
       "invalid args `code` for command `exit_app`: type must be number, but is string"},
      {"copy_draft", Json{{"dst", "x"}},
       "invalid args `src` for command `copy_draft`: command copy_draft missing required key src"},
      // Decoding stops at the first argument that fails, in the table's order.
      {"write_text", Json{{"content", 1}},
       "invalid args `path` for command `write_text`: command write_text missing required key "
       "path"},
      {"run_ffmpeg", Json{{"args", "-version"}},
       "invalid args `args` for command `run_ffmpeg`: type must be array, but is string"},
      {"run_ffmpeg", Json{{"args", Json::array({"-i", 3})}},
       "invalid args `args` for command `run_ffmpeg`: type must be string, but is integer"},
      {"decode_pcm", Json{{"path", "p"}, {"start", "0"}, {"duration", 1}},
       "invalid args `start` for command `decode_pcm`: type must be number, but is string"},
      {"http_put_file", Json{{"id", "a"}, {"url", "u"}, {"headers", Json{{"x", 1}}}, {"path", "p"}},
       "invalid args `headers` for command `http_put_file`: type must be string, but is integer"},
      {"auth_save", Json{{"content", 3}},
       "invalid args `content` for command `auth_save`: type must be string, but is integer"},
  };
  for (const auto& c : cases) {
    Recorder rec;
    auto r = call_sync(json_call(c.command, c.args), rec);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.expected) << c.command << " " << c.args.dump();
    EXPECT_TRUE(rec.exits.empty());
  }
}

TEST(Dispatch, BytesPayloadFailsEveryKeyedArgument) {
  Recorder rec;
  Call c{"read_text", vm::Bytes{1, 2, 3}, {}};
  auto r = call_sync(c, rec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `path` for command `read_text`: command read_text expected a value for "
            "key path but the IPC call used a bytes payload");
}

TEST(Dispatch, ExitAppAcceptsWholeNumbersInRange) {
  for (long long code : {0LL, 1LL, 3LL, -2147483648LL, 2147483647LL}) {
    Recorder rec;
    auto r = call_sync(json_call("exit_app", Json{{"code", code}}), rec);
    ASSERT_TRUE(r) << code;
    EXPECT_EQ(std::get<Json>(*r), Json(nullptr));
    ASSERT_EQ(rec.exits.size(), 1u);
    EXPECT_EQ(rec.exits[0], code);
  }
}

TEST(Dispatch, UnreadKeysAreIgnoredAndIntegersAreFloats) {
  Recorder rec;
  // file_info answers a missing path as exists false.
  auto r =
      call_sync(json_call("file_info", Json{{"path", "/nonexistent/x"}, {"extra", true}}), rec);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<Json>(*r).dump(), R"({"exists":false,"size":0,"mtime_ms":0})");
  // decode_pcm takes integer start and duration as 64-bit floats: decoding passes, so the
  // answer (whatever the body says) is not an argument error.
  auto d = call_sync(
      json_call("decode_pcm", Json{{"path", "/nonexistent"}, {"start", 0}, {"duration", 10}}), rec);
  if (!d) {
    EXPECT_EQ(d.error().find("invalid args"), std::string::npos) << d.error();
  }
}

TEST(Dispatch, AuthSaveContentIsOptional) {
  Recorder rec;
  for (Json args : {Json::object(), Json{{"content", nullptr}}}) {
    auto r = call_sync(json_call("auth_save", args), rec);
    if (!r) {
      EXPECT_EQ(r.error().find("invalid args"), std::string::npos) << r.error();
    }
  }
}

TEST(Dispatch, RecordKeysKeepTheirOrder) {
  EXPECT_EQ(to_json(vm::media::FfmpegResult{1, "a\nb"}).dump(),
            R"({"code":1,"stderr_tail":"a\nb"})");
  EXPECT_EQ(to_json(vm::media::Encoders{"libx264", "libx264", "libx265", "aac"}).dump(),
            R"({"h264":"libx264","h264_hw":"libx264","hevc":"libx265","aac":"aac"})");
  EXPECT_EQ(to_json(vm::net::HttpResult{409, "<Error/>"}).dump(),
            R"({"status":409,"body":"<Error/>"})");
  vm::files::DraftEntry e{"/d", "{}", 5, std::nullopt, std::string("")};
  EXPECT_EQ(to_json(e).dump(), R"({"dir":"/d","json":"{}","mtime_ms":5,"cloud":null,"trash":""})");
}

// ---------------------------------------------------------------------------------------------

struct SelftestCase {
  const char* name;
  std::optional<std::string> env;                           // nullopt: unset
  std::optional<std::pair<std::string, std::string>> file;  // name under the data folder, bytes
  std::optional<std::string> expected;
};

TEST(SelftestConfig, Table) {
  fs::path app = kData / "com.velunmira.cut";
  fs::create_directories(app);
  fs::path abs = kData / "abs.json";
  std::ofstream(abs) << R"({"suite":"e2e"})";
  const std::vector<SelftestCase> cases = {
      {"unset", std::nullopt, std::nullopt, std::nullopt},
      {"empty names the folder itself", "", std::nullopt, std::nullopt},
      {"bare name in the data folder", "st.json", {{"st.json", "{\"a\":1}"}}, "{\"a\":1}"},
      {"missing file", "nope.json", std::nullopt, std::nullopt},
      {"invalid UTF-8 content", "bad.json", {{"bad.json", "\xff\xfe{"}}, std::nullopt},
      {"empty file", "empty.json", {{"empty.json", ""}}, ""},
      {"absolute path", abs.string(), std::nullopt, R"({"suite":"e2e"})"},
      {"a folder", kData.string(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.file) std::ofstream(app / c.file->first, std::ios::binary) << c.file->second;
    if (c.env)
      setenv("VUZOZ_SELFTEST", c.env->c_str(), 1);
    else
      unsetenv("VUZOZ_SELFTEST");
    EXPECT_EQ(vm::selftest_config(), c.expected) << c.name;
    EXPECT_EQ(vm::selftest_env().has_value(), c.env.has_value()) << c.name;
  }
  setenv("VUZOZ_SELFTEST", "\xff\xfe", 1);
  EXPECT_FALSE(vm::selftest_env()) << "invalid UTF-8 counts as unset";
  EXPECT_FALSE(vm::selftest_config());
  unsetenv("VUZOZ_SELFTEST");
}

TEST(Pool, LongJobsDoNotStarveShortOnes) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int done = 0;
  // More blocked long jobs than their pool holds: a pool shared with short work would starve it.
  const int blocked = static_cast<int>(vm::lane_ceiling(vm::Lane::kLong)) + 4;
  for (int i = 0; i < blocked; ++i) {
    vm::run_blocking(
        [&] {
          std::unique_lock lock(mu);
          cv.wait(lock, [&] { return release; });
          ++done;
          cv.notify_all();
        },
        vm::Lane::kLong);
  }
  std::promise<void> quick;
  vm::run_blocking([&] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done == blocked; }));
}

}  // namespace

namespace {

// The names of the entries of `dir` that were opened, read, changed, made, moved or removed
// since the watch began, as the argument keys they stand for (`path.123-1.json.tmp` and
// `.out.part` are files made for `path` and `out`).
class Touched {
 public:
  explicit Touched(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, dir.c_str(), IN_ALL_EVENTS);
  }
  ~Touched() { ::close(fd_); }
  std::set<std::string> keys() {
    std::set<std::string> out;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (char* at = buf; at < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(at);
        std::string name = e->len > 0 ? e->name : "";
        // The folder itself (listed, opened): not a file the call names.
        if (!name.empty() && !(e->mask & IN_ISDIR)) {
          if (name.front() == '.') name.erase(0, 1);
          out.insert(name.substr(0, name.find('.')));
        }
        at += sizeof(inotify_event) + e->len;
      }
    }
    return out;
  }

 private:
  int fd_;
};

}  // namespace

// A fifth of a second of a 440 Hz tone: 8 kHz, mono, 16-bit PCM in a WAV file.
std::string tiny_wav() {
  const std::uint32_t rate = 8000, samples = rate / 5;
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
  };
  out += "RIFF";
  u32(36 + samples * 2);
  out += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(samples * 2);
  for (std::uint32_t i = 0; i < samples; ++i)
    u16(static_cast<std::uint16_t>(
        static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate))));
  return out;
}

// Every file a command's body opens, changes or removes is one that its entry names: a call
// cannot reach a file outside the order of the calls on it. Each body runs with every argument
// it may ask for, the file ones pointing at files of a watched folder.
TEST(Dispatch, EveryFileABodyTouchesIsNamedInItsEntry) {
  const std::vector<std::string> keys = {"path", "src", "dst", "dir", "from", "to", "out"};
  Recorder rec;
  int touching = 0;
  for (std::string_view name : vm::command_names()) {
    // A body on the main loop runs at once and names no file (checked as the table builds).
    if (!vm::is_async_command(name)) continue;
    const fs::path dir = kData / "touched" / std::string(name);
    fs::create_directories(dir);
    Json args = Json::object();
    // The file read is real sound, so that a body goes on to what it does with it (waveform's
    // write of its output after ffmpeg); the others are one byte.
    for (const auto& k : keys) {
      std::ofstream(dir / k, std::ios::binary) << (k == "src" || k == "path" ? tiny_wav() : "x");
      args[k] = (dir / k).string();
    }
    args["url"] = "http://127.0.0.1:1/";
    args["id"] = "touched-" + std::string(name);
    args["headers"] = Json::object();
    args["content"] = "y";
    args["args"] = Json::array({"-version"});
    args["start"] = 0;
    args["duration"] = 0.1;
    args["max"] = 1;
    Touched touched(dir);
    Call call = json_call(std::string(name), args);
    if (name == "write_file") {
      call.payload = vm::Bytes{'y'};
      call.headers = {{"x-path", (dir / "path").string()}};
    }
    auto d = vm::dispatch(std::move(call), rec.app());
    ASSERT_TRUE(std::holds_alternative<vm::Job>(d)) << name;
    (void)std::get<vm::Job>(d)();
    std::set<std::string> named;
    for (auto k : vm::file_args(name)) named.insert(k == "x-path" ? "path" : std::string(k));
    const std::set<std::string> seen = touched.keys();
    if (!seen.empty()) ++touching;
    for (const auto& k : seen)
      EXPECT_TRUE(named.contains(k)) << name << " touches `" << k << "`, not named in its entry";
  }
  // The watch sees what bodies do: reads, writes, probes and uploads of these files at least.
  EXPECT_GE(touching, 8);
}
