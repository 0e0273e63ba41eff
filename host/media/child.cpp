#include "media/child.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace vm::media {

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void Fd::reset() { (void)close(); }

int Fd::close() {
  if (fd_ < 0) return 0;
  // The descriptor is gone after close() even when it reports an error: never close twice.
  int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

std::string system_text(int errnum) { return std::strerror(errnum); }

bool valid_utf8(std::string_view bytes) {
  // g_utf8_validate_len refuses NUL bytes, which are valid UTF-8; check the pieces between them.
  size_t pos = 0;
  while (pos <= bytes.size()) {
    size_t nul = bytes.find('\0', pos);
    size_t end = nul == std::string_view::npos ? bytes.size() : nul;
    if (!g_utf8_validate_len(bytes.data() + pos, end - pos, nullptr)) return false;
    if (nul == std::string_view::npos) break;
    pos = nul + 1;
  }
  return true;
}

std::string lossy_text(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    const char* stop = nullptr;
    g_utf8_validate_len(p, end - p, &stop);
    out.append(p, stop);
    p = stop;
    if (p == end) break;
    if (*p == '\0') {
      out.push_back('\0');
    } else {
      out.append("\xEF\xBF\xBD");
    }
    ++p;
  }
  return out;
}

void ProcessHandle::signal(int sig) {
  std::lock_guard lock(mu_);
  if (!reaped_) ::kill(pid_, sig);
}

namespace {

// Frees the spawn attributes and file actions whatever way start() leaves.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Result<Child> Child::start(const std::string& program, const std::vector<std::string>& args,
                           Stdio in, Stdio out, Stdio err) {
  SpawnSetup s;
  Fd out_r, out_w, err_r, err_w;
  auto make_pipe = [](Fd& r, Fd& w) {
    int p[2];
    // Close-on-exec so that no other child started meanwhile inherits our ends.
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    r = Fd(p[0]);
    w = Fd(p[1]);
    return 0;
  };
  auto route = [&](int target, Stdio how, Fd& write_end, int null_flags) {
    if (how == Stdio::kPipe)
      return posix_spawn_file_actions_adddup2(&s.actions, write_end.get(), target);
    if (how == Stdio::kNull)
      return posix_spawn_file_actions_addopen(&s.actions, target, "/dev/null", null_flags, 0);
    return 0;
  };
  if (out == Stdio::kPipe)
    if (int e = make_pipe(out_r, out_w)) return fail(system_text(e));
  if (err == Stdio::kPipe)
    if (int e = make_pipe(err_r, err_w)) return fail(system_text(e));
  // Nothing here writes to a child, so a piped input is simply an empty one.
  Fd no_pipe;
  int rc = route(0, in == Stdio::kPipe ? Stdio::kNull : in, no_pipe, O_RDONLY);
  if (rc == 0) rc = route(1, out, out_w, O_WRONLY);
  if (rc == 0) rc = route(2, err, err_w, O_WRONLY);
  // Descriptors the rest of the process forgot to mark close-on-exec stay with us.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  // The child starts with no blocked signals and a default SIGPIPE, whatever this process set.
  sigset_t none, pipe_only;
  sigemptyset(&none);
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &pipe_only);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) return fail(system_text(rc));

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  rc = ::posix_spawnp(&pid, program.c_str(), &s.actions, &s.attr, argv.data(), environ);
  if (rc != 0) return fail(system_text(rc));
  return Child(std::make_shared<ProcessHandle>(pid), std::move(out_r), std::move(err_r));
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

Result<Captured> capture(const std::string& program, const std::vector<std::string>& args,
                         bool bulk_out) {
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
