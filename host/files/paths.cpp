#include <glib.h>

#include "files/files.h"

namespace vm::files {

namespace {
constexpr const char* kBundleId = "com.velunmira.cut";
}

Result<std::string> app_data_dir() {
  const char* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0') return fail("No data directory found");
  return std::string(base) + "/" + kBundleId;
}

}  // namespace vm::files
