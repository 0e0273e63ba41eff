#include "base/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vm {

std::string os_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::unexpected<std::string> os_fail(int err) { return fail(os_text(err)); }

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

void Fd::reset(int fd) {
  (void)close();
  fd_ = fd;
}

int Fd::close() {
  int fd = std::exchange(fd_, -1);
  if (fd < 0) return 0;
  // Linux releases the descriptor even when close fails; EINTR is not an error here.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

std::string file_identity(const struct stat& st) {
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

Result<Fd> open_file(const std::string& path, int flags, mode_t mode) {
  if (has_nul(path)) return fail(kNulText);
  int raw;
  do {
    raw = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return os_fail(errno);
  Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fail(errno);
  if (S_ISDIR(st.st_mode)) return os_fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(kNotRegularText);
  // Regular files ignore O_NONBLOCK, but nothing later should see it set.
  int fl = ::fcntl(fd.get(), F_GETFL);
  if (fl >= 0 && (fl & O_NONBLOCK) != 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

namespace {

// Reads straight into the answer's own buffer: sized once from the file's length, grown only
// when the file grows while it is read.
template <typename Buffer>
Result<Buffer> read_limited(const std::string& path, std::uint64_t limit) {
  auto fd = open_file(path, O_RDONLY);
  if (!fd) return fail(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return os_fail(errno);
  if (static_cast<std::uint64_t>(st.st_size) > limit) return os_fail(EFBIG);
  Buffer out;
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (out.size() > limit) return os_fail(EFBIG);
      out.resize(std::min<std::uint64_t>(out.size() * 2, limit + 1));
    }
    ssize_t n = ::read(fd->get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used > limit) return os_fail(EFBIG);
  out.resize(used);
  return out;
}

}  // namespace

Result<std::string> read_file_limited(const std::string& path, std::uint64_t limit) {
  return read_limited<std::string>(path, limit);
}

Result<Bytes> read_bytes_limited(const std::string& path, std::uint64_t limit) {
  return read_limited<Bytes>(path, limit);
}

Result<void> check_input_path(const std::string& path) {
  if (has_nul(path)) return fail(kNulText);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return os_fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(path + ": " + kNotRegularText);
  return {};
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

namespace {

// Length of the sequence starting at i and whether it is valid; an invalid one is cut at the
// first byte that cannot continue it (at least one byte), so decoding resumes there.
std::size_t sequence(std::string_view s, std::size_t i, bool& ok) {
  auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t b0 = at(i);
  ok = false;
  if (b0 < 0x80) {
    ok = true;
    return 1;
  }
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = i + 1;
  for (std::size_t n = 0; n < need; ++n, ++k) {
    if (k >= s.size()) return k - i;
    std::uint8_t b = at(k);
    bool in = n == 0 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!in) return k - i;
  }
  ok = true;
  return k - i;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  bool ok = true;
  for (std::size_t i = 0; i < bytes.size() && ok;) i += sequence(bytes, i, ok);
  return ok;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    bool ok = false;
    std::size_t n = sequence(bytes, i, ok);
    if (ok)
      out.append(bytes.substr(i, n));
    else
      out += "\xEF\xBF\xBD";
    i += n;
  }
  return out;
}

}  // namespace vm
