#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "app/config.h"
#include "app/dispatch.h"
#include "app/instance.h"
#include "app/lifecycle.h"
#include "app/refusal.h"
#include "app/shell.h"
#include "base/fd.h"
#include "files/files.h"
#include "media/media.h"

namespace vm {
namespace {

// Ends the process at once with `code`. Worker threads may still be inside a command (an
// upload, an ffmpeg run) and use the host's shared tables; running static destructors under
// them could crash and turn the asked code into a signal's. Children end with us through their
// parent-death signal.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

[[noreturn]] void fatal(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  end_process(101);
}

// The start stops, saying why in a window (the user may have started it from the desktop).
[[noreturn]] void refuse(const std::string& why, const std::string& folder) {
  show_start_refusal(why, folder);
  end_process(101);
}

std::string data_folder_text() {
  auto data = files::app_data_dir();
  return data ? "数据文件夹: " + lossy_utf8(*data) : std::string();
}

struct ConfigJob {
  std::optional<AppConfig> config;
  std::string error;
};

void* build_config_thread(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->config = build_config();
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// The configuration is built on a thread of its own with an 8 MiB stack.
AppConfig build_config_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  ConfigJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_config_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("无法创建 8 MiB 配置线程", std::to_string(rc));
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fprintf(stderr, "构建应用配置失败: %s\n", job.error.c_str());
    end_process(101);
  }
  return std::move(*job.config);
}

void startup_hook() {
  try {
    std::thread([] { media::detect_encoders(); }).detach();
  } catch (const std::system_error& e) {
    fatal("无法启动编码器检测线程", e.what());
  }
  if (!selftest_env()) return;
  pin_main_window();
}

// Every clip and sound of an export is a file ffmpeg holds open, and ffmpeg inherits our limits:
// the usual soft limit of 1,024 would end a long draft's export. Capped, since some programs
// walk every possible descriptor.
void raise_open_file_limit() {
  constexpr rlim_t enough = 65536;
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return;
  const rlim_t want = r.rlim_max == RLIM_INFINITY ? enough : std::min(r.rlim_max, enough);
  if (r.rlim_cur >= want) return;
  r.rlim_cur = want;
  setrlimit(RLIMIT_NOFILE, &r);
}

int run() {
  raise_open_file_limit();
  // Before anything in the data folder is touched: a second start on it hands over and ends.
  switch (claim_data_folder(present_main_window)) {
    case Claim::kHandedOver:
      end_process(0);
    case Claim::kBusy:
      refuse("这个数据文件夹正由另一个 Velunmira剪辑 使用", data_folder_text());
    case Claim::kNoAnswer:
      refuse("这个数据文件夹正由另一个 Velunmira剪辑 使用，它没有响应", data_folder_text());
    case Claim::kFirst:
      break;
  }
  // Nothing of this folder runs yet: what killed runs left behind can go before the page lists.
  files::sweep_leftovers();
  ShellBuilder builder;
  builder.plugin("dialog").plugin("opener").setup(startup_hook).invoke_handler(dispatch);
  AppConfig config = build_config_on_big_stack();
  auto code = builder.run(config);
  // An export still encoding when the window went must not run on without its program.
  media::cancel_ffmpeg();
  if (!code) fatal("启动失败", code.error());
  end_process(*code);
}

}  // namespace
}  // namespace vm

int main() { return vm::run(); }
