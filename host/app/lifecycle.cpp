#include "app/lifecycle.h"

#include <glib.h>

#include <cstdlib>

#include "base/fd.h"
#include "files/files.h"

namespace vm {

std::optional<std::string> selftest_env() {
  const char* v = std::getenv("VUZOZ_SELFTEST");
  if (v == nullptr) return std::nullopt;
  if (!g_utf8_validate(v, -1, nullptr)) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> selftest_config() {
  auto value = selftest_env();
  if (!value) return std::nullopt;
  std::string path = *value;
  if (path.empty() || path.front() != '/') {
    auto base = files::app_data_dir();
    if (!base) return std::nullopt;
    // An empty name names the folder itself, which then fails to read below.
    path = path.empty() ? *base : *base + "/" + path;
  }
  // Any failure (missing, a folder, a FIFO, no permission, absurdly large) answers nothing.
  auto text = read_file_limited(path, 64u << 20);
  if (!text || !valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace vm
