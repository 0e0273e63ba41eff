#include "media/child.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace vm::media {

void ProcessHandle::signal(int sig) {
  std::lock_guard lock(mu_);
  if (!reaped_) ::kill(pid_, sig);
}

namespace {

// The program as execve wants it: a path as given, a bare name looked up in PATH now (in the
// parent, since the child may only make system calls between vfork and exec).
Result<std::string> resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* env = std::getenv("PATH");
  std::string_view path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  int err = ENOENT;
  while (true) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (errno == EACCES) err = EACCES;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return fail(system_text(err));
}

// Puts `fd` at `target` for the exec; dup2 onto itself would keep close-on-exec set.
bool move_to(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

int open_null(int flags) { return ::open("/dev/null", flags | O_CLOEXEC); }

// The child between vfork and exec, on the parent's memory and stack: system calls only, no
// allocation, no return. Any failure goes back as an errno through `report` (closed by the exec
// on success).
[[noreturn]] void exec_child(pid_t parent, int report, const char* exe, char* const* argv, Stdio in,
                             int out_w, Stdio out, int err_w, Stdio err) {
  // The child ends with the thread that started it; every caller waits for its child on that
  // same thread, so this is the host's end. A parent gone before this line is caught below.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  auto die = [report](int e) {
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  };
  if (::getppid() != parent) ::_exit(127);
  // Handlers of this process mean nothing in the program; SIGPIPE gets its default back.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if (sig == SIGPIPE || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN))
      ::sigaction(sig, &dfl, nullptr);
  }
  // Nothing here writes to a child, so a piped input is simply an empty one.
  if (in != Stdio::kInherit) {
    int fd = open_null(O_RDONLY);
    if (fd < 0 || !move_to(fd, 0)) die(errno);
  }
  if (out == Stdio::kPipe && !move_to(out_w, 1)) die(errno);
  if (out == Stdio::kNull) {
    int fd = open_null(O_WRONLY);
    if (fd < 0 || !move_to(fd, 1)) die(errno);
  }
  if (err == Stdio::kPipe && !move_to(err_w, 2)) die(errno);
  if (err == Stdio::kNull) {
    int fd = open_null(O_WRONLY);
    if (fd < 0 || !move_to(fd, 2)) die(errno);
  }
  // Descriptors the rest of the process forgot to mark close-on-exec stay with us.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(exe, argv, environ);
  die(errno);
  ::_exit(127);  // not reached: the lambda cannot carry [[noreturn]]
}

}  // namespace

Result<Child> Child::start(const std::string& program, const std::vector<std::string>& args,
                           Stdio in, Stdio out, Stdio err) {
  // A NUL would cut an argument short without a word: the program would get another file.
  if (has_nul(program)) return fail(kNulText);
  for (const auto& a : args)
    if (has_nul(a)) return fail(kNulText);
  auto exe = resolve_program(program);
  if (!exe) return fail(exe.error());
  Fd out_r, out_w, err_r, err_w, report_r, report_w;
  auto make_pipe = [](Fd& r, Fd& w) {
    int p[2];
    // Close-on-exec so that no other child started meanwhile inherits our ends.
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    r = Fd(p[0]);
    w = Fd(p[1]);
    return 0;
  };
  if (out == Stdio::kPipe)
    if (int e = make_pipe(out_r, out_w)) return fail(system_text(e));
  if (err == Stdio::kPipe)
    if (int e = make_pipe(err_r, err_w)) return fail(system_text(e));
  if (int e = make_pipe(report_r, report_w)) return fail(system_text(e));

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // No handler of ours may run in the child before it has reset them all.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = ::getpid();
  // vfork, not fork: the child borrows this process's memory until its exec. A fork marks every
  // page of the whole program (the web view's side included) copy-on-write, and each thread then
  // takes a fault on its next write to each page: with probes starting many times a second the
  // main loop spent most of its time there, and every request of the page waited on it.
  const pid_t pid = ::vfork();
  if (pid == 0)
    exec_child(parent, report_w.get(), exe->c_str(), argv.data(), in, out_w.get(), out, err_w.get(),
               err);
  const int fork_err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return fail(system_text(fork_err));
  out_w.reset();
  err_w.reset();
  report_w.reset();
  auto handle = std::make_shared<ProcessHandle>(pid);
  int child_err = 0;
  ssize_t got;
  do {
    got = ::read(report_r.get(), &child_err, sizeof child_err);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_err)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(system_text(child_err));
  }
  return Child(std::move(handle), std::move(out_r), std::move(err_r));
}

Child::~Child() {
  if (!handle_ || waited_) return;
  out_.reset();
  err_.reset();
  handle_->signal(SIGKILL);
  (void)wait();
}

Result<void> Child::drain(const Sink& out, const Sink& err, bool bulk_out) {
  // One buffer for both streams; 64 KiB matches a pipe's default capacity.
  std::vector<std::uint8_t> buf(64 * 1024);
  // ffmpeg flushes every packet into a pipe, a few hundred bytes at a time, and waking this
  // reader for each write costs the writer about a fifth of its decoding speed. For bulk output
  // the pipe is widened to 1 MiB and emptied every 2 ms instead; at ffmpeg's rate that pipe
  // needs tens of milliseconds to fill, so the writer never waits for us.
  const bool pace = bulk_out && out_ && ::fcntl(out_.get(), F_SETPIPE_SZ, 1 << 20) >= 0;
  int first_error = 0;
  Fd* streams[2] = {&out_, &err_};
  const Sink* sinks[2] = {&out, &err};
  while (out_ || err_) {
    pollfd fds[2];
    int which[2];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (!*streams[i]) continue;
      fds[n] = {streams[i]->get(), POLLIN, 0};
      which[n++] = i;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(system_text(errno));
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      Fd& fd = *streams[which[k]];
      ssize_t got = ::read(fd.get(), buf.data(), buf.size());
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        if (first_error == 0) first_error = errno;
        fd.reset();
      } else if (got == 0) {
        fd.reset();
      } else {
        const Sink& sink = *sinks[which[k]];
        if (sink && !sink(std::span<const std::uint8_t>(buf.data(), static_cast<size_t>(got))))
          fd.reset();
        if (pace && which[k] == 0 && static_cast<size_t>(got) < buf.size())
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  if (first_error != 0) return fail(system_text(first_error));
  return {};
}

Result<ExitStatus> Child::wait() {
  ProcessHandle& h = *handle_;
  waited_ = true;
  siginfo_t info{};
  // Wait without reaping: until the reap below the pid stays ours, so signals stay safe.
  while (::waitid(P_PID, h.pid_, &info, WEXITED | WNOWAIT) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    std::lock_guard lock(h.mu_);
    h.reaped_ = true;
    return fail(system_text(e));
  }
  std::lock_guard lock(h.mu_);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(h.pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  h.reaped_ = true;
  if (r < 0) return fail(system_text(errno));
  if (WIFSIGNALED(status)) return ExitStatus{true, WTERMSIG(status)};
  return ExitStatus{false, WEXITSTATUS(status)};
}

namespace {

// Tickets in order of arrival; the ticket being served takes the next free place.
struct Slots {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t next = 0;
  std::uint64_t serving = 0;
  std::size_t used = 0;
};

Slots& slots() {
  // Never destroyed: a worker may still hold a place while the process ends.
  static Slots* s = new Slots;
  return *s;
}

}  // namespace

std::size_t max_children() {
  static const std::size_t n = std::max(2u, std::thread::hardware_concurrency());
  return n;
}

ChildSlot::ChildSlot() {
  Slots& s = slots();
  std::unique_lock lock(s.mu);
  const std::uint64_t mine = s.next++;
  s.cv.wait(lock, [&] { return s.serving == mine && s.used < max_children(); });
  ++s.serving;
  ++s.used;
  // The next ticket may find a place free too.
  s.cv.notify_all();
}

ChildSlot::~ChildSlot() {
  Slots& s = slots();
  {
    std::lock_guard lock(s.mu);
    --s.used;
  }
  s.cv.notify_all();
}

Result<Captured> capture(const std::string& program, const std::vector<std::string>& args,
                         bool bulk_out) {
  ChildSlot slot;
  auto child = Child::start(program, args, Stdio::kNull, Stdio::kPipe, Stdio::kPipe);
  if (!child) return fail(child.error());
  Captured c;
  if (auto read = child->drain(append_to(c.out), append_to(c.err), bulk_out); !read)
    return fail(read.error());
  auto status = child->wait();
  if (!status) return fail(status.error());
  c.status = *status;
  return c;
}

}  // namespace vm::media
