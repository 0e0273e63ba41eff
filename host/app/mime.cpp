/*
 * Maps a path's extension to a content type by a linear search of a fixed table, after lowercasing
 * the extension; a path with no extension, or with one not in the table, gets
 * application/octet-stream.
 */
#include "app/mime.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace vm {

const char* mime_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 28> kTypes = {{
      {"html", "text/html; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"}, {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"}, {"map", "application/json"},
      {"svg", "image/svg+xml"}, {"png", "image/png"},
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"gif", "image/gif"}, {"webp", "image/webp"},
      {"bmp", "image/bmp"}, {"ico", "image/x-icon"},
      {"ttf", "font/ttf"}, {"otf", "font/otf"},
      {"woff", "font/woff"}, {"woff2", "font/woff2"},
      {"mp4", "video/mp4"}, {"m4v", "video/mp4"},
      {"mov", "video/quicktime"}, {"webm", "video/webm"},
      {"mkv", "video/x-matroska"}, {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"}, {"wav", "audio/wav"},
      {"aac", "audio/aac"}, {"flac", "audio/flac"},
  }};
  // A dot counts only when it comes after the last slash, so "a.d/file" has no extension, while
  // "a/b.MP4" gives "MP4", which is lowered below to "mp4" and so gives "video/mp4".
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  // A trailing dot leaves an empty extension, which matches no entry.
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

}  // namespace vm
