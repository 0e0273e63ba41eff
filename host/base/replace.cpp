// The one way a whole file is replaced: written beside, renamed over. The file commands that write
// a file whole (write_file, write_text, write_text_atomic), the login and the waveform files all
// come here.
#include "base/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>

#include "base/fd.h"
#include "base/stop.h"

namespace vm {

namespace {

constexpr std::string_view kTmpSuffix = ".tmp";

// Every temporary of this process has a number of its own.
std::atomic<std::uint64_t> seq{0};

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// The path split at its last separator, as written: nothing is dropped, so "dir/." keeps its
// "." and "dir/" its empty name, which name folders and are refused.
struct Place {
  std::string folder;  // "" for the current folder
  std::string name;
};

Result<Place> place_of(std::string_view path) {
  if (path.empty()) return os_fail(ENOENT);
  if (has_nul(path)) return fail(kNulText);
  auto slash = path.rfind('/');
  Place p;
  p.name = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (slash != std::string_view::npos)
    p.folder = std::string(path.substr(0, slash == 0 ? 1 : slash));
  if (p.name.empty() || p.name == "." || p.name == "..") return os_fail(EISDIR);
  return p;
}

// What a link at `path` points to, followed to the end: the file that is really replaced. A
// missing entry is written where the last link points.
Result<std::string> through_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    auto at = place_of(path);
    if (!at) return fail(at.error());
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string to(PATH_MAX, '\0');
    ssize_t n = ::readlink(path.c_str(), to.data(), to.size());
    if (n < 0) return os_fail(errno);
    to.resize(static_cast<std::size_t>(n));
    if (to.empty()) return os_fail(ENOENT);
    path = to.front() == '/' || at->folder.empty() ? to : join(at->folder, to);
  }
  return os_fail(ELOOP);
}

// The new file's permission bits (and owner) as `how` asks: 0 or errno.
int set_mode(int fd, const std::optional<struct stat>& old, const Replace& how) {
  if (how.exact_mode) return ::fchmod(fd, how.mode) != 0 ? errno : 0;
  if (!old || !how.keep_mode) return 0;
  if (::fchmod(fd, old->st_mode & 07777) != 0) return errno;
  // Only a program running as another user (root) can keep the owner too; it tries.
  if (old->st_uid != ::geteuid() || old->st_gid != ::getegid())
    (void)::fchown(fd, old->st_uid, old->st_gid);
  return 0;
}

void flush_folder(const Place& at) {
  Fd folder(
      ::open(at.folder.empty() ? "." : at.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The file is in place already; a folder that cannot be flushed is no failure of the write.
  if (folder) (void)::fsync(folder.get());
}

std::string beside(const Place& at, const std::string& name) {
  return at.folder.empty() ? name : join(at.folder, name);
}

// The noted way: the content written to a file without a name in the target's folder, noted with
// its identity, then named: the target itself when there is none yet, else a temporary renamed
// over it. A kill at any moment leaves no name the note does not cover. Answers nothing when
// this system cannot give an unnamed file a name (no /proc), to be written the named way.
std::optional<Result<void>> replace_unnamed(Fd fd, const std::string& path,
                                            const std::string& target, const Place& at,
                                            const std::optional<struct stat>& old,
                                            std::string_view data, const Replace& how) {
  if (int e = set_mode(fd.get(), old, how)) return os_fail(e);
  if (auto w = write_all(fd.get(), data); !w) return w;
  if (how.flush && ::fsync(fd.get()) != 0) return os_fail(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fail(errno);
  const std::string id = file_identity(st);
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  auto name_it = [&](const std::string& p) {
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, p.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                         : errno;
  };
  if (!old) {
    how.note(target, id);
    stop_point("replacing", path);
    const int e = name_it(target);
    if (e == 0) {
      if (int c = fd.close()) {
        ::unlink(target.c_str());
        return os_fail(c);
      }
      if (how.flush_folder) flush_folder(at);
      return Result<void>{};
    }
    if (e == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return std::nullopt;
    // A file of that name made meanwhile is replaced like any other.
    if (e != EEXIST) return os_fail(e);
  }
  std::string tmp;
  for (int tries = 0;; ++tries) {
    if (tries == 64) return os_fail(EEXIST);
    tmp = beside(at, replace_temporary(at.name, ++seq));
    how.note(tmp, id);
    const int e = name_it(tmp);
    if (e == 0) break;
    if (e == ENOENT && ::access("/proc/self/fd", F_OK) != 0) return std::nullopt;
    if (e != EEXIST) return os_fail(e);
  }
  if (int c = fd.close()) {
    ::unlink(tmp.c_str());
    return os_fail(c);
  }
  stop_point("replacing", path);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return os_fail(e);
  }
  if (how.flush_folder) flush_folder(at);
  return Result<void>{};
}

}  // namespace

std::string replace_temporary(std::string_view name, std::uint64_t n) {
  return replace_temporary(name, n, std::to_string(::getpid()));
}

std::string replace_temporary(std::string_view name, std::uint64_t n, std::string_view pid) {
  const std::string tail =
      "." + std::string(pid) + "-" + std::to_string(n) + std::string(kTmpSuffix);
  // A name near the longest an entry may have still gets a temporary beside it: the name is cut,
  // on a character's first byte.
  const std::size_t room = NAME_MAX - 1 - tail.size();
  std::size_t keep = std::min(name.size(), room);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  return "." + std::string(name.substr(0, keep)) + tail;
}

bool is_replace_temporary(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kTmpSuffix)) return false;
  name.remove_suffix(kTmpSuffix.size());
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < 2) return false;
  std::string_view token = name.substr(dot + 1);
  auto dash = token.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == token.size()) return false;
  for (std::size_t i = 0; i < token.size(); ++i)
    if (i != dash && (token[i] < '0' || token[i] > '9')) return false;
  return true;
}

Result<void> replace_file(const std::string& path, std::string_view data, const Replace& how) {
  auto asked = place_of(path);
  if (!asked) return fail(asked.error());
  std::string target = path;
  struct stat st {};
  const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  if (link && !how.follow_link) return os_fail(ELOOP);
  if (link) {
    auto real = through_links(path);
    if (!real) return fail(real.error());
    target = std::move(*real);
  }
  const auto at = place_of(target);
  if (!at) return fail(at.error());
  std::optional<struct stat> old;
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return os_fail(EISDIR);
    // A device or a FIFO is not replaced by a file.
    if (!S_ISREG(st.st_mode)) return fail(kNotRegularText);
    old = st;
  }

  if (how.note) {
    int raw;
    do {
      raw = ::open(at->folder.empty() ? "." : at->folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                   how.mode);
    } while (raw < 0 && errno == EINTR);
    if (raw >= 0) {
      if (auto done = replace_unnamed(Fd(raw), path, target, *at, old, data, how)) return *done;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return os_fail(errno);
    }
    // This file system makes no unnamed files: the temporary is noted before it is made.
  }

  // A temporary of this write's own, never one that is there already (a killed run's), never
  // the target's own name.
  std::string tmp;
  Fd fd;
  for (int tries = 0; !fd; ++tries) {
    if (tries == 64) return os_fail(EEXIST);
    std::string name = replace_temporary(at->name, ++seq);
    if (name == at->name) continue;
    tmp = beside(*at, name);
    if (how.note) how.note(tmp, "");
    int raw;
    do {
      raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, how.mode);
    } while (raw < 0 && errno == EINTR);
    if (raw >= 0) {
      fd = Fd(raw);
    } else if (errno != EEXIST) {
      return os_fail(errno);
    }
  }
  auto give_up = [&](int err) {
    fd.reset();
    ::unlink(tmp.c_str());
    return os_fail(err);
  };
  if (how.note) {
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) return give_up(errno);
    how.note(tmp, file_identity(made));
  }
  if (int e = set_mode(fd.get(), old, how)) return give_up(e);
  if (auto w = write_all(fd.get(), data); !w) {
    fd.reset();
    ::unlink(tmp.c_str());
    return w;
  }
  if (how.flush && ::fsync(fd.get()) != 0) return give_up(errno);
  if (int e = fd.close()) return give_up(e);
  stop_point("replacing", path);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return give_up(errno);
  if (how.flush_folder) flush_folder(*at);
  return {};
}

}  // namespace vm
