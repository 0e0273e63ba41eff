// Small POSIX layer under the file commands: error texts as the page sees them, owned file
// descriptors, folder creation, copying and recursive removal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/types.h"

namespace vm::files {

// The shared base, under the names these commands have always used.
using vm::Fd;
using vm::kNulText;
using vm::os_fail;
using vm::os_text;
using vm::write_all;

// "{path}: {text}", the form of the commands that name one file.
inline std::string with_path(const std::string& path, const std::string& text) {
  return path + ": " + text;
}

// The largest files the read commands answer: a byte answer is handed to the page without a
// copy; a text travels inside a JSON answer, which the encoding copies.
inline constexpr std::uint64_t kByteReadLimit = 1ull << 30;
inline constexpr std::uint64_t kTextReadLimit = 256ull << 20;

// A regular file opened without blocking (see vm::open_file); the error is the system text alone.
inline Result<Fd> open_path(const std::string& path, int flags, mode_t mode = 0666) {
  return open_file(path, flags, mode);
}

Result<std::string> read_all(const std::string& path, std::uint64_t limit = kTextReadLimit);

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
};

// Writes `data` to a temporary file beside `path` and renames it over `path`: on any failure
// the old file is whole and no temporary is left. A path whose last name is missing, `.` or
// `..` names a folder and is refused at once. Errors are the system text alone.
Result<void> replace_file(const std::string& path, std::string_view data, const Replace& how);

// The temporary name replace_file uses for `name` in its folder (`.<name>.<pid>-<n>.tmp`, the
// name cut so that the whole fits in a folder entry), and whether an entry's name is one.
std::string replace_temporary(std::string_view name, std::uint64_t n);
bool is_replace_temporary(std::string_view name);

// Creates the folder and every missing parent (0777 before umask); an existing folder is fine.
Result<void> make_dirs(const std::string& path);

// Copies the content of src (following links) to dst, creating or truncating it.
Result<void> copy_file(const std::string& src, const std::string& dst);

// Copies a folder tree; symbolic links are copied as the files they point to.
Result<void> copy_tree(const std::string& src, const std::string& dst);

// Removes a folder and everything in it without following any symbolic link inside. A link
// given as the path itself is removed as a link; a plain file is refused ("Not a directory").
// The folder is first moved to a hidden name beside it (`.<name>.<pid>-<n>.removing`); when
// something in it cannot be removed it takes its own name back with what is left, the files
// named in `last` (at its top) among them: they go only once everything else has gone.
Result<void> remove_tree(const std::string& path, std::span<const std::string_view> last = {});

// Removes the folder `name` under the open folder `parent` where it lies, without renaming it
// and without following any link inside.
Result<void> remove_tree_at(int parent, const std::string& name);

// Milliseconds since 1970 of a modification time; 0 before 1970.
std::int64_t to_ms(const struct timespec& t);

}  // namespace vm::files
