#include "files/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "files/pathtext.h"

namespace vm::files {

std::string os_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::unexpected<std::string> os_fail(int err) { return fail(os_text(err)); }

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<void> Fd::close() {
  int fd = release();
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return os_fail(errno);
  return {};
}

Result<Fd> open_path(const std::string& path, int flags, mode_t mode) {
  if (path.find('\0') != std::string::npos) return fail(kNulText);
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_fail(errno);
  return Fd(fd);
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_all(const std::string& path) {
  auto fd = open_path(path, O_RDONLY);
  if (!fd) return fail(fd.error());
  std::string out;
  struct stat st {};
  if (::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

namespace {

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<void> make_dirs(const std::string& path) {
  if (path.empty()) return {};
  if (path.find('\0') != std::string::npos) return fail(kNulText);
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err != ENOENT) {
    if (is_dir(path)) return {};
    return os_fail(err);
  }
  auto split = split_last(path);
  if (!split) return os_fail(err);
  if (auto r = make_dirs(split->parent); !r) return r;
  if (::mkdir(path.c_str(), 0777) == 0 || is_dir(path)) return {};
  return os_fail(errno);
}

Result<void> copy_file(const std::string& src, const std::string& dst) {
  auto in = open_path(src, O_RDONLY);
  if (!in) return fail(in.error());
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return os_fail(errno);
  if (!S_ISREG(st.st_mode))
    return fail("the source path is neither a regular file nor a symlink to a regular file");
  mode_t perm = st.st_mode & 07777;
  auto out = open_path(dst, O_WRONLY | O_CREAT | O_TRUNC, perm);
  if (!out) return fail(out.error());
  // An existing target keeps its mode otherwise.
  if (::fchmod(out->get(), perm) != 0) return os_fail(errno);

  bool kernel_copy = true;
  std::unique_ptr<char[]> buf;
  for (;;) {
    if (kernel_copy) {
      ssize_t n = ::copy_file_range(in->get(), nullptr, out->get(), nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) break;
      if (errno == EINTR) continue;
      // Across file systems or on old kernels: copy through user space from here on.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
          errno != EPERM)
        return os_fail(errno);
      kernel_copy = false;
      buf = std::make_unique<char[]>(1 << 20);
    }
    ssize_t n = ::read(in->get(), buf.get(), 1 << 20);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    if (auto w = write_all(out->get(), std::string_view(buf.get(), static_cast<std::size_t>(n)));
        !w)
      return w;
  }
  return out->close();
}

Result<void> copy_tree(const std::string& src, const std::string& dst) {
  if (auto r = make_dirs(dst); !r) return r;
  if (src.find('\0') != std::string::npos) return fail(kNulText);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(src.c_str()), ::closedir);
  if (!dir) return os_fail(errno);
  // A failing listing step ends the listing; what was listed is copied.
  while (struct dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string from = join(src, name);
    std::string to = join(dst, name);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return os_fail(errno);
    auto r = S_ISDIR(st.st_mode) ? copy_tree(from, to) : copy_file(from, to);
    if (!r) return r;
  }
  return {};
}

namespace {

// Removes `name` under the folder `parent` (or the cwd), not following links anywhere.
Result<void> remove_at(int parent, const char* name, bool top) {
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // Not a folder (or a link): an entry inside the tree is simply unlinked.
    if (!top && (err == ENOTDIR || err == ELOOP)) {
      if (::unlinkat(parent, name, 0) != 0) return os_fail(errno);
      return {};
    }
    return os_fail(err);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return os_fail(err);
  }
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return os_fail(errno);
      break;
    }
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    Result<void> r;
    if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
      r = remove_at(::dirfd(dir.get()), e->d_name, false);
    } else if (::unlinkat(::dirfd(dir.get()), e->d_name, 0) != 0) {
      r = os_fail(errno);
    }
    if (!r) return r;
  }
  dir.reset();
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return os_fail(errno);
  return {};
}

}  // namespace

Result<void> remove_tree(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail(kNulText);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return os_fail(errno);
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return os_fail(errno);
    return {};
  }
  return remove_at(AT_FDCWD, path.c_str(), true);
}

std::int64_t to_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace vm::files
