#include "files/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/stop.h"
#include "files/pathtext.h"

namespace vm::files {

Result<std::string> read_all(const std::string& path, std::uint64_t limit) {
  return read_file_limited(path, limit);
}

namespace {

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies [from, to) of `in` to the same offsets of `out`, in the kernel while it can.
Result<void> copy_range(int in, int out, off_t from, off_t to, bool& kernel_copy,
                        std::unique_ptr<char[]>& buf) {
  constexpr std::size_t kPiece = 1 << 20;
  while (from < to) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(to - from, 1 << 30));
    if (kernel_copy) {
      off_t src = from, dst = from;
      ssize_t n = ::copy_file_range(in, &src, out, &dst, want, 0);
      if (n > 0) {
        from += n;
        continue;
      }
      if (n == 0) return {};  // the file shrank under us
      if (errno == EINTR) continue;
      // Across file systems or on old kernels: copy through user space from here on.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
          errno != EPERM)
        return os_fail(errno);
      kernel_copy = false;
      buf = std::make_unique<char[]>(kPiece);
    }
    ssize_t n = ::pread(in, buf.get(), std::min(want, kPiece), from);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) return {};
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      ssize_t w = ::pwrite(out, buf.get() + done, static_cast<std::size_t>(n) - done,
                           from + static_cast<off_t>(done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return os_fail(errno);
      }
      done += static_cast<std::size_t>(w);
    }
    from += n;
  }
  return {};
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
  if (!in) {
    // A folder or a FIFO opens (without blocking) and is refused after a look at its kind.
    if (in.error() == os_text(EISDIR) || in.error() == kNotRegularText)
      return fail("the source path is neither a regular file nor a symlink to a regular file");
    return fail(in.error());
  }
  struct stat st {};
  if (::fstat(in->get(), &st) != 0) return os_fail(errno);
  mode_t perm = st.st_mode & 07777;
  auto out = open_path(dst, O_WRONLY | O_CREAT | O_TRUNC, perm);
  if (!out) return fail(out.error());
  // An existing target keeps its mode otherwise.
  if (::fchmod(out->get(), perm) != 0) return os_fail(errno);

  // Only the data extents are copied and the holes stay holes: a sparse file of a terabyte
  // copies in an instant instead of writing a terabyte of zeros.
  const off_t size = st.st_size;
  off_t pos = 0;
  bool kernel_copy = true;
  std::unique_ptr<char[]> buf;
  while (pos < size) {
    off_t data = ::lseek(in->get(), pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole up to the end
      data = pos;                 // no hole support here: everything is data
    }
    off_t hole = ::lseek(in->get(), data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    if (auto r = copy_range(in->get(), out->get(), data, hole, kernel_copy, buf); !r) return r;
    pos = hole;
  }
  if (::ftruncate(out->get(), size) != 0) return os_fail(errno);
  if (int e = out->close()) return os_fail(e);
  return {};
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
    stop_point("copied", to);
  }
  return {};
}

namespace {

// Removes `name` under the folder `parent` (or the cwd), not following links anywhere. Entries
// that vanish meanwhile are gone as wished; one that appears meanwhile is found by the next
// pass over the folder.
// At the top, the files named in `last` go only after everything else has.
Result<void> remove_at(int parent, const char* name, bool top, int depth = 0,
                       std::span<const std::string_view> last = {}) {
  // A tree this deep is not ours to walk (each level holds a descriptor).
  if (depth > 256) return os_fail(ELOOP);
  for (int pass = 0;; ++pass) {
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (!top && err == ENOENT) return {};
      // Not a folder (or a link): an entry inside the tree is simply unlinked.
      if (!top && (err == ENOTDIR || err == ELOOP)) {
        if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return {};
        // A folder took its place meanwhile: the next pass walks it.
        if (errno == EISDIR && pass < 8) continue;
        return os_fail(errno);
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
      if (depth == 0 && std::ranges::find(last, entry) != last.end()) continue;
      Result<void> r;
      if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN) {
        r = remove_at(::dirfd(dir.get()), e->d_name, false, depth + 1);
      } else if (::unlinkat(::dirfd(dir.get()), e->d_name, 0) != 0) {
        if (errno == EISDIR)
          r = remove_at(::dirfd(dir.get()), e->d_name, false, depth + 1);
        else if (errno != ENOENT)
          r = os_fail(errno);
      }
      if (!r) return r;
    }
    for (std::string_view kept : last)
      if (depth == 0 && ::unlinkat(::dirfd(dir.get()), std::string(kept).c_str(), 0) != 0 &&
          errno != ENOENT)
        return os_fail(errno);
    dir.reset();
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0) return {};
    const int err = errno;
    if (err == ENOENT && (!top || pass > 0)) return {};
    // Something was added while the folder was walked: walk it again, a bounded number of
    // times (a folder renamed away first, as remove_tree does, takes no new names).
    if ((err == ENOTEMPTY || err == EEXIST) && pass < 64) continue;
    return os_fail(err);
  }
}

}  // namespace

Result<void> remove_tree(const std::string& path, std::span<const std::string_view> last) {
  if (path.find('\0') != std::string::npos) return fail(kNulText);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return os_fail(errno);
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(path.c_str()) != 0) return os_fail(errno);
    return {};
  }
  // A folder is first renamed to a hidden name beside it: from then on nothing that names its
  // files by their paths adds to it, and its old name is free at once. A start after a kill
  // removes the hidden folder (it ends in `.removing`).
  if (S_ISDIR(st.st_mode)) {
    if (auto split = split_last(path); split && split->name != "." && split->name != "..") {
      static std::atomic<std::uint64_t> seq{0};
      const std::string hidden =
          join(split->parent, "." + split->name + "." + std::to_string(::getpid()) + "-" +
                                  std::to_string(++seq) + ".removing");
      if (::rename(path.c_str(), hidden.c_str()) == 0) {
        auto removed = remove_at(AT_FDCWD, hidden.c_str(), true, 0, last);
        // What cannot be removed stays where the user sees it, under its own name, and can be
        // removed again; unless that name was taken meanwhile, when the next start sweeps it.
        if (!removed)
          (void)::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        return removed;
      }
    }
  }
  return remove_at(AT_FDCWD, path.c_str(), true, 0, last);
}

Result<void> remove_tree_at(int parent, const std::string& name) {
  if (name.find('\0') != std::string::npos) return fail(kNulText);
  return remove_at(parent, name.c_str(), true);
}

std::int64_t to_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace vm::files
