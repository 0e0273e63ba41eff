// Small POSIX layer under the file commands: error texts as the page sees them, owned file
// descriptors, folder creation, copying and recursive removal.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "app/types.h"

namespace vm::files {

// "No such file or directory (os error 2)"
std::string os_text(int err);
std::unexpected<std::string> os_fail(int err);

// A path holding a NUL byte would be cut short by every system call, so it is refused first.
inline constexpr const char* kNulText = "file name contained an unexpected NUL byte";

// "{path}: {text}", the form of the commands that name one file.
inline std::string with_path(const std::string& path, const std::string& text) {
  return path + ": " + text;
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release();
  // close(2) reports delayed write errors; callers that wrote check it.
  Result<void> close();

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC; the error is the system text alone.
Result<Fd> open_path(const std::string& path, int flags, mode_t mode = 0666);

Result<void> write_all(int fd, std::string_view data);
Result<std::string> read_all(const std::string& path);

// Creates the folder and every missing parent (0777 before umask); an existing folder is fine.
Result<void> make_dirs(const std::string& path);

// Copies the content of src (following links) to dst, creating or truncating it.
Result<void> copy_file(const std::string& src, const std::string& dst);

// Copies a folder tree; symbolic links are copied as the files they point to.
Result<void> copy_tree(const std::string& src, const std::string& dst);

// Removes a folder and everything in it without following any symbolic link inside. A link
// given as the path itself is removed as a link; a plain file is refused ("Not a directory").
Result<void> remove_tree(const std::string& path);

// Milliseconds since 1970 of a modification time; 0 before 1970.
std::int64_t to_ms(const struct timespec& t);

}  // namespace vm::files
