// Path texts as the page and the guards see them: component-wise comparison, joining, the lossy
// UTF-8 conversion of host paths for messages, and the reversible one for paths the page keeps.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"

namespace vm::files {

// Repeated and trailing separators do not count and a `.` inside the path is dropped; a
// leading `.` of a relative path and every `..` stay, so nothing is resolved.
struct Components {
  bool absolute = false;
  std::vector<std::string_view> parts;
  bool operator==(const Components&) const = default;
};
Components components(std::string_view path);

// True when `path` equals `base` or lies below it, component by component.
bool lies_under(std::string_view path, std::string_view base);

std::string join(std::string_view base, std::string_view name);

// The path split before its last component, trailing separators and `.` dropped: "/a/b/"
// gives "/a" and "b", "x" gives "" and "x"; nullopt for "/" and the empty text.
struct Split {
  std::string parent;
  std::string name;
};
std::optional<Split> split_last(std::string_view path);

// A host path as page text, and back. The page carries paths as JSON text, but a path is bytes:
// each byte that is not part of UTF-8 text becomes the code point U+EF00 + byte (U+EF80..U+EFFF,
// private use), and a path that holds one of those code points itself has its three bytes
// written the same way, so no two paths give one text. Text without such bytes and code points is
// unchanged. `host_path` undoes it for any text: each of those code points is its byte.
std::string page_text(std::string_view path);
std::string host_path(std::string_view text);

using vm::lossy_utf8;
using vm::valid_utf8;

}  // namespace vm::files
