// The one way a whole file is replaced, shared by every library that writes one: written beside,
// flushed as the caller needs, renamed over.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/types.h"

namespace vm {

// How replace_file puts a file in place. Every writer of a whole file goes through it; what
// differs between them is named here, never copied.
struct Replace {
  // The new bytes reach the disk before they take the name (a power cut never leaves an empty
  // file under it).
  bool flush = false;
  // The rename reaches the disk before the call answers.
  bool flush_folder = false;
  // An existing file keeps its permission bits (a new one gets 0666 before the umask).
  bool keep_mode = true;
  // A link is replaced where it points and stays a link; otherwise a link is refused.
  bool follow_link = true;
  // The new file's mode from its creation on: before the umask, or exactly (a login, never
  // readable by others, whatever the umask or the old file's mode).
  mode_t mode = 0666;
  bool exact_mode = false;
  // Notes the new file before it has a name in the folder, for a file made where a crash must
  // leave nothing of the program's (a user's folder): called with the path the file takes first
  // (the target when it is new, else the temporary beside it) and the file's identity
  // ("dev:ino"). Where the file system makes no unnamed files, called with an empty identity
  // before the temporary is made, and again with its identity before anything is written to it.
  std::function<void(const std::string& path, const std::string& identity)> note = nullptr;
};

// Writes `data` to a temporary file beside `path` and renames it over `path`: on any failure
// the old file is whole and no temporary is left. A path whose last name is missing, `.` or
// `..` names a folder and is refused at once. Errors are the system text alone. With `note`,
// the new content is written unnamed first and a new file takes its name at once, without a
// temporary beside it.
Result<void> replace_file(const std::string& path, std::string_view data, const Replace& how);

// The temporary name replace_file uses for `name` in its folder (`.<name>.<pid>-<n>.tmp`, the
// name cut on a character's first byte so that the whole fits in a folder entry, whatever the
// lengths of the process id and of n), and whether an entry's name is one. `pid`: this process's
// own unless given.
std::string replace_temporary(std::string_view name, std::uint64_t n);
std::string replace_temporary(std::string_view name, std::uint64_t n, std::string_view pid);
bool is_replace_temporary(std::string_view name);

}  // namespace vm
