#include "app/instance.h"

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "files/files.h"
#include "files/sys.h"

namespace vm {
namespace {

using namespace std::chrono_literals;

// A later start asks through the bus; the first program may be busy on its main loop for a
// moment (a folder copy), or just ending, so the asking is repeated for a while, short enough
// that a start the first program never answers says so in a few seconds.
constexpr auto kHandOverFor = 5s;
constexpr auto kAskFor = 3s;
// A program that just ended on another bus may still hold the lock for a moment.
constexpr auto kLockFor = 3s;

std::function<void()>* g_on_activate = nullptr;

void on_activate(GApplication*, gpointer) {
  if (g_on_activate != nullptr && *g_on_activate) (*g_on_activate)();
}

std::string object_path(const std::string& id) {
  std::string path = "/" + id;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  return path;
}

// Cancels `cancel` at `at` unless it is gone first. GApplication's registration asks a running
// program on the bus for its actions with the bus's default time of 25 s: a stopped program would
// hold the start that long.
class CancelAt {
 public:
  CancelAt(GCancellable* cancel, std::chrono::steady_clock::time_point at)
      : thread_([this, cancel, at] {
          std::unique_lock lock(mutex_);
          if (!woken_.wait_until(lock, at, [this] { return done_; })) g_cancellable_cancel(cancel);
        }) {}
  ~CancelAt() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }
  CancelAt(const CancelAt&) = delete;
  CancelAt& operator=(const CancelAt&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  std::thread thread_;
};

// Asks the program that answers as `id` to show its window, waiting at most until `until`;
// true once it has.
bool ask_to_activate(const std::string& id, std::chrono::steady_clock::time_point until) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto left = duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
  const int ask_ms = static_cast<int>(std::clamp<milliseconds::rep>(
      left.count(), 500, duration_cast<milliseconds>(kAskFor).count()));
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  if (const char* startup = g_getenv("DESKTOP_STARTUP_ID"))
    g_variant_builder_add(&platform, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, id.c_str(), object_path(id).c_str(), "org.gtk.Application", "Activate",
      g_variant_new("(a{sv})", &platform), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, ask_ms,
      nullptr, &error);
  return reply != nullptr;
}

// Holds the data folder's lock for the life of the process; false when another process has it.
bool hold_lock(const std::string& dir) {
  const std::string path = dir + "/.instance.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A read-only folder: a lock file made earlier still serves; without one nothing can be held.
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const auto until = std::chrono::steady_clock::now() + kLockFor;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;  // kept open: released at exit
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(fd);
      return true;  // a file system without locks: the bus alone keeps starts apart
    }
    if (std::chrono::steady_clock::now() >= until) {
      ::close(fd);
      return false;
    }
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace

std::string instance_app_id(const std::string& data_dir) {
  // The folder as the system names it, so two spellings of one folder are one program.
  g_autofree char* real = realpath(data_dir.c_str(), nullptr);
  const std::string key = real != nullptr ? real : data_dir;
  g_autofree char* sum = g_compute_checksum_for_string(G_CHECKSUM_SHA256, key.c_str(), -1);
  return "com.velunmira.cut.d" + std::string(sum).substr(0, 16);
}

Claim claim_data_folder(std::function<void()> on_activate_fn) {
  auto data = files::app_data_dir();
  if (!data) return Claim::kFirst;  // no folder, nothing to keep apart
  (void)files::make_dirs(*data);
  const std::string id = instance_app_id(*data);
  g_on_activate = new std::function<void()>(std::move(on_activate_fn));
  const auto until = std::chrono::steady_clock::now() + kHandOverFor;
  for (;;) {
    GApplication* app = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_autoptr(GCancellable) cancel = g_cancellable_new();
    bool registered = false;
    {
      // The name may be free by now (the first program ended): time enough to take it.
      CancelAt deadline(cancel, std::max(until, std::chrono::steady_clock::now() + 1s));
      registered = g_application_register(app, cancel, nullptr);
    }
    if (!registered) {
      g_object_unref(app);
      // The program that has the name on this bus did not answer in time.
      if (g_cancellable_is_cancelled(cancel)) return Claim::kNoAnswer;
      // Without a session bus the application counts as the first; the lock below decides.
      break;
    }
    if (!g_application_get_is_remote(app)) {
      // Kept for the life of the process: it answers the later starts.
      g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
      break;
    }
    g_object_unref(app);
    if (ask_to_activate(id, until)) return Claim::kHandedOver;
    // The first program did not answer: it may be ending. Ask again, or take its place.
    if (std::chrono::steady_clock::now() >= until) return Claim::kNoAnswer;
    std::this_thread::sleep_for(200ms);
  }
  return hold_lock(*data) ? Claim::kFirst : Claim::kBusy;
}

}  // namespace vm
