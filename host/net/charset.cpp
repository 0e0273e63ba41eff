/*
 * Decodes HTTP answer bodies into UTF-8 for display. decode_text takes the charset parameter from
 * the content type, maps browser-style labels to wider iconv character sets, and converts through
 * iconv, putting a replacement character where bytes cannot be decoded. first_chars then shortens
 * the decoded text by code points rather than bytes.
 */
#include "net/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

namespace vm::net {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Returns the first parameter named charset (case-insensitive), lowercased. Surrounding quotes are
// removed only when the value has them at both ends, so `text/html; Charset="GBK"` gives "gbk".
// Parameters without '=' are skipped.
std::optional<std::string> charset_param(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    content_type.remove_prefix(pos + 1);
    pos = content_type.find(';');
    std::string_view param = trim(content_type.substr(0, pos));
    auto eq = param.find('=');
    if (eq == std::string_view::npos || lower(trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return lower(value);
  }
  return std::nullopt;
}

// Labels as browsers read them: these names mean a wider character set than iconv gives them.
std::string iconv_name(const std::string& label) {
  // A label missing from this table is passed to iconv unchanged.
  static const std::pair<std::string_view, std::string_view> kAliases[] = {
      {"utf8", "UTF-8"},
      {"unicode-1-1-utf-8", "UTF-8"},
      {"iso-8859-1", "WINDOWS-1252"},
      {"iso8859-1", "WINDOWS-1252"},
      {"latin1", "WINDOWS-1252"},
      {"l1", "WINDOWS-1252"},
      {"ascii", "WINDOWS-1252"},
      {"us-ascii", "WINDOWS-1252"},
      {"gb2312", "GB18030"},
      {"gbk", "GB18030"},
      {"x-gbk", "GB18030"},
      {"csgb2312", "GB18030"},
      {"chinese", "GB18030"},
      {"utf-16", "UTF-16LE"}};
  for (const auto& [from, to] : kAliases) {
    if (label == from) return std::string(to);
  }
  return label;
}

struct IconvClose {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// E2BIG only means the 4096-byte buffer filled up; it has been flushed, so the loop goes on. For
// EILSEQ, one replacement is written and one byte skipped. For any other error, such as an
// incomplete sequence at the end, one replacement is written and the conversion stops.
std::string convert(iconv_t cd, std::string_view in) {
  std::string out;
  char buf[4096];
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  auto step = [&](char** from, std::size_t* from_left) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    std::size_t r = iconv(cd, from, from_left, &dst, &room);
    int err = r == static_cast<std::size_t>(-1) ? errno : 0;
    out.append(buf, static_cast<std::size_t>(dst - buf));
    return err;
  };
  while (left > 0) {
    int err = step(&src, &left);
    if (err == 0 || err == E2BIG) continue;
    out += kReplacement;
    if (err != EILSEQ) break;  // a sequence cut off by the end of the body
    ++src;
    --left;
  }
  step(nullptr, nullptr);  // the shift state of stateful character sets
  return out;
}

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view content_type) {
  std::string name = iconv_name(charset_param(content_type).value_or("utf-8"));
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  // An unknown character set falls back to UTF-8-to-UTF-8, which still replaces invalid bytes. If
  // even that cannot be opened, the raw bytes are returned unchanged.
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);
  std::unique_ptr<void, IconvClose> guard(cd);
  return convert(cd, bytes);
}

// Counts lead bytes and cuts just before the (n+1)th one. For "héllo" with n=2, the cut comes at
// byte 3 and gives "hé". Shorter text is returned whole.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == n) return text.substr(0, i);
    ++count;
  }
  return text;
}

}  // namespace vm::net
