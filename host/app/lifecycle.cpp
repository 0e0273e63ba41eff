#include "app/lifecycle.h"

#include <glib.h>

#include <cstdlib>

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
  gchar* data = nullptr;
  gsize len = 0;
  // Any failure (missing, a folder, no permission) answers nothing.
  if (!g_file_get_contents(path.c_str(), &data, &len, nullptr)) return std::nullopt;
  std::string text(data, len);
  g_free(data);
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  return text;
}

}  // namespace vm
