// One child-process type for every program the media bridge starts: an explicit argument list
// (never a shell), its pipes, the draining of them, the wait and the stop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/types.h"
#include "media/media.h"

namespace vm::media {

using vm::Fd;

enum class Stdio { kInherit, kNull, kPipe };

struct ExitStatus {
  bool signaled = false;
  int code = 0;  // the exit code, or the signal's number when `signaled`
  bool success() const { return !signaled && code == 0; }
  // What the page is told: the exit code, or -1 for an end by a signal.
  int reported() const { return signaled ? -1 : code; }
};

// Lets any thread signal a running process without ever reaching a recycled pid: the process
// is waited for without being reaped, then reaped under `mu_`, so a signal sent under `mu_`
// before `reaped_` is set can only land on our own process or its zombie.
class ProcessHandle {
 public:
  explicit ProcessHandle(pid_t pid) : pid_(pid) {}
  void signal(int sig);
  pid_t pid() const { return pid_; }

 private:
  friend class Child;
  std::mutex mu_;
  const pid_t pid_;
  bool reaped_ = false;
};

// Takes one chunk read from a pipe; answering false closes that pipe.
using Sink = std::function<bool(std::span<const std::uint8_t>)>;

class Child {
 public:
  // `program` is a path, or a bare name looked up in PATH now. On failure: the system's text;
  // a NUL byte in the program or an argument is refused. The process is killed when the thread
  // that started it ends (its parent-death signal), so the host's end, even by SIGKILL, takes it
  // along: callers therefore wait for their child on the thread that started it.
  static Result<Child> start(const std::string& program, const std::vector<std::string>& args,
                             Stdio in, Stdio out, Stdio err);
  Child(Child&& o) noexcept = default;
  Child& operator=(Child&&) = delete;
  // A process still running here (an early return) is killed and reaped: none is left behind.
  ~Child();

  const std::shared_ptr<ProcessHandle>& handle() const { return handle_; }

  // Reads both piped streams at once until each ends or its sink declines more, so the
  // process never stalls on a full pipe. A read error ends that stream; the first one is
  // answered once both are done. `bulk_out`: standard output is bulk data whose latency does
  // not matter (see drain()).
  Result<void> drain(const Sink& out, const Sink& err, bool bulk_out = false);
  // Waits for the end and reaps. No lock is held while the process runs.
  Result<ExitStatus> wait();

 private:
  Child(std::shared_ptr<ProcessHandle> handle, Fd out, Fd err)
      : handle_(std::move(handle)), out_(std::move(out)), err_(std::move(err)) {}
  std::shared_ptr<ProcessHandle> handle_;
  Fd out_;
  Fd err_;
  bool waited_ = false;
};

// One of the max_children() places, held for the object's life; waits, in the order of arrival, for
// a place to be free.
class ChildSlot {
 public:
  ChildSlot();
  ~ChildSlot();
  ChildSlot(const ChildSlot&) = delete;
  ChildSlot& operator=(const ChildSlot&) = delete;
};

struct Captured {
  ExitStatus status;
  Bytes out;
  std::string err;
};

// Runs a program to its end with standard input empty, collecting both outputs whole; it holds
// a ChildSlot while it runs.
// `bulk_out` as for Child::drain.
Result<Captured> capture(const std::string& program, const std::vector<std::string>& args,
                         bool bulk_out = false);

// A sink that appends every chunk to `to`.
template <typename Buffer>
Sink append_to(Buffer& to) {
  return [&to](std::span<const std::uint8_t> b) {
    to.insert(to.end(), b.begin(), b.end());
    return true;
  };
}

// The system's text for an errno value, in the one form of the whole host.
inline std::string system_text(int errnum) { return os_text(errnum); }
using vm::valid_utf8;
// Invalid UTF-8 sequences become U+FFFD.
inline std::string lossy_text(std::string_view bytes) { return lossy_utf8(bytes); }
inline std::string_view as_text(const Bytes& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace vm::media
