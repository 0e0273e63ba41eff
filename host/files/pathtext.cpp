#include "files/pathtext.h"

#include <algorithm>
#include <cstdint>

namespace vm::files {

Components components(std::string_view path) {
  Components c;
  c.absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  bool first = true;
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    // A leading "." says "relative to here" and is kept; anywhere else it means nothing.
    if (!part.empty() && (part != "." || (first && !c.absolute))) c.parts.push_back(part);
    first = false;
    i = end + 1;
  }
  return c;
}

bool lies_under(std::string_view path, std::string_view base) {
  Components p = components(path);
  Components b = components(base);
  if (p.absolute != b.absolute || p.parts.size() < b.parts.size()) return false;
  return std::equal(b.parts.begin(), b.parts.end(), p.parts.begin());
}

std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<Split> split_last(std::string_view path) {
  for (;;) {
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() > 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  if (path.empty() || path == "/") return std::nullopt;
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return Split{"", std::string(path)};
  return Split{std::string(path.substr(0, slash == 0 ? 1 : slash)),
               std::string(path.substr(slash + 1))};
}

}  // namespace vm::files
