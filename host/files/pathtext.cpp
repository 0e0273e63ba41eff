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

}  // namespace vm::files
