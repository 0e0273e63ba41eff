// The service's base address, the stored login and the ICP filing lookup page.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/replace.h"
#include "files/files.h"
#include "net/charset.h"
#include "net/client.h"
#include "net/net.h"

namespace vm::net {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultApiBase = "https://cut.velunmira.com/api/cut";
constexpr const char* kIcpLookupUrl = "https://beian.miit.gov.cn/";
// A login is a few hundred bytes.
constexpr off_t kAuthLimit = 1 << 20;

Result<std::string> auth_path() {
  auto dir = files::app_data_dir();
  if (!dir) return fail(dir.error());
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return fail(ec.message());
  return (fs::path(*dir) / "auth.json").string();
}

}  // namespace

std::string api_base() {
  const char* v = std::getenv("VUZOZ_API");
  if (v == nullptr || !valid_utf8(v)) return kDefaultApiBase;
  return v;
}

Result<std::optional<std::string>> auth_load() {
  auto path = auth_path();
  if (!path) return std::nullopt;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return fail(sys_text(errno));
  }
  // Not a file, or far too large for a login: read as far as it goes and found no login.
  if (!S_ISREG(st.st_mode) || st.st_size > kAuthLimit) return std::nullopt;
  // A file that is there but cannot be read (no permission, an I/O error) is not ours to
  // judge: the page is told, and the file stays where it is.
  auto text = read_file_limited(*path, kAuthLimit);
  if (!text) return fail(text.error());
  if (!valid_utf8(*text)) return std::nullopt;
  return std::optional<std::string>(std::move(*text));
}

Result<void> auth_save(const std::optional<std::string>& content) {
  auto path = auth_path();
  if (!path) return fail(path.error());
  if (!content) {
    // Signed out: no file is as good as a deleted one.
    ::unlink(path->c_str());
    return {};
  }
  // Written beside and renamed over, the file made 0600 by its creation: the login is never
  // readable by others, not even for a moment. A leftover of the older fixed temporary name, which
  // may be readable, goes first.
  const std::string older = fs::path(*path).replace_extension("json.tmp").string();
  if (::unlink(older.c_str()) != 0 && errno != ENOENT) return fail(sys_text(errno));
  if (auto w = replace_file(
          *path, *content,
          Replace{.flush = true, .keep_mode = false, .mode = 0600, .exact_mode = true});
      !w)
    return fail(w.error());
  return {};
}

Result<void> open_icp_query() {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(kIcpLookupUrl, nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "cannot open the address";
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

}  // namespace vm::net
