/*
 * Implements the path texts: a strict UTF-8 decoder drives the reversible byte escape between host
 * paths and page text, and pure text functions compare, join and split paths without touching the
 * file system. page_text escapes each byte that does not start valid UTF-8, and each byte of an
 * escape code point already present, as U+EF00 plus the byte; host_path turns every escape code
 * point back into its byte.
 */
#include "files/pathtext.h"

#include <algorithm>
#include <cstdint>

namespace vm::files {

namespace {

// Only bytes 0x80..0xFF are ever escaped, since ASCII is always valid, so every escape is a
// three-byte sequence.
constexpr char32_t kEscapeBase = 0xEF00;

// Bounds-checked, so a sequence cut short by the end of the text yields 0.
bool continuation(std::string_view s, std::size_t i) {
  return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// The length of the UTF-8 sequence at `i` and its code point; 0 when none starts there
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t sequence_at(std::string_view s, std::size_t i, char32_t& cp) {
  // The caller guarantees i < s.size().
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  char32_t min = 0;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < n; ++k) {
    if (!continuation(s, i + k)) return 0;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so C0 is escaped alone
  // and 80 after it.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool is_escape(char32_t cp) { return cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF; }

void put_escape(std::string& out, unsigned char byte) {
  // Byte 0xFF gives U+EFFF, written as EE BF BF.
  const char32_t cp = kEscapeBase + byte;
  out += static_cast<char>(0xE0 | (cp >> 12));
  out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

}  // namespace

std::string page_text(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    char32_t cp = 0;
    const std::size_t n = sequence_at(path, i, cp);
    if (n == 0) {
      put_escape(out, static_cast<unsigned char>(path[i]));
      ++i;
    } else if (is_escape(cp)) {
      // An escape code point already in the path has each of its three bytes escaped, so EE BF BF
      // becomes nine bytes, and host_path turns those back into EE BF BF.
      for (std::size_t k = 0; k < n; ++k) put_escape(out, static_cast<unsigned char>(path[i + k]));
      i += n;
    } else {
      out.append(path.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string host_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = sequence_at(text, i, cp);
    if (n != 0 && is_escape(cp)) {
      // The difference is always 0x80..0xFF, one byte.
      out += static_cast<char>(cp - kEscapeBase);
      i += n;
    } else {
      // An invalid byte is copied as it is, so host_path is defined for any text.
      const std::size_t step = n == 0 ? 1 : n;
      out.append(text.substr(i, step));
      i += step;
    }
  }
  return out;
}

Components components(std::string_view path) {
  Components c;
  c.absolute = !path.empty() && path.front() == '/';
  std::size_t i = 0;
  bool first = true;
  // The bound includes the end, so the piece after the last slash is also read: "a//b/" gives a
  // and b, and "/" gives no parts.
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
  // An absolute path never lies under a relative one, or the reverse; the comparison is by whole
  // components, so "/a/bc" is not under "/a/b".
  if (p.absolute != b.absolute || p.parts.size() < b.parts.size()) return false;
  return std::equal(b.parts.begin(), b.parts.end(), p.parts.begin());
}

std::string join(std::string_view base, std::string_view name) {
  std::string out(base);
  // An empty base gets no separator, so join("", "x") is "x".
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::optional<Split> split_last(std::string_view path) {
  for (;;) {
    // The size checks keep a lone "/", so "/a/b/./" trims to "/a/b".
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
  // A slash at position 0 keeps "/" as the parent: "/a" gives "/" and "a".
  return Split{std::string(path.substr(0, slash == 0 ? 1 : slash)),
               std::string(path.substr(slash + 1))};
}

}  // namespace vm::files
