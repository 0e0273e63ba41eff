// The small base every host library shares: one owned file descriptor, one form of the
// system's error text, one UTF-8 check, and opening a path without ever blocking on it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/types.h"

namespace vm {

// "No such file or directory (os error 2)": the one form of a system error the page sees.
std::string os_text(int err);
std::unexpected<std::string> os_fail(int err);

// A path holding a NUL byte would be cut short by every system call, so it is refused first.
inline constexpr const char* kNulText = "file name contained an unexpected NUL byte";
inline bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// What a FIFO, a socket or a device answers where a file is expected.
inline constexpr const char* kNotRegularText = "not a regular file";

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { (void)close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  // Closes now and answers errno, or 0. close(2) reports delayed write errors, so writers
  // check it. The descriptor is gone even when it fails: never closed twice.
  int close();

 private:
  int fd_ = -1;
};

// A file's identity as "dev:ino": the same file under any of its names (links, `//`, `..`).
std::string file_identity(const struct stat& st);

// open(2) of a file that must be a regular one (or is created as one), close-on-exec. It never
// blocks: a FIFO without a writer would hold the calling thread forever. A folder answers
// EISDIR's text, any other kind of entry kNotRegularText. Errors are the text alone.
Result<Fd> open_file(const std::string& path, int flags, mode_t mode = 0666);

// The whole content of a regular file of at most `limit` bytes; a larger one is refused with
// EFBIG's text before anything is read, so no size of file can exhaust the memory.
Result<std::string> read_file_limited(const std::string& path, std::uint64_t limit);
Result<Bytes> read_bytes_limited(const std::string& path, std::uint64_t limit);

// For programs handed a path (ffmpeg, ffprobe): refuses a NUL byte and an existing entry that
// is not a regular file, which the program would block on; a missing path is left to it.
Result<void> check_input_path(const std::string& path);

Result<void> write_all(int fd, std::string_view data);

bool valid_utf8(std::string_view bytes);
// Every invalid sequence (its longest valid-looking start) becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace vm
