// Small POSIX layer under the file commands: error texts as the page sees them, owned file
// descriptors, folder creation, copying and recursive removal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/fd.h"
#include "base/replace.h"
#include "base/types.h"

namespace vm::files {

// The shared base, under the names these commands have always used.
using vm::Fd;
using vm::file_identity;
using vm::is_replace_temporary;
using vm::kNulText;
using vm::os_fail;
using vm::os_text;
using vm::Replace;
using vm::replace_file;
using vm::replace_temporary;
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
