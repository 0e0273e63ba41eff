// The service's base address, the stored login and the ICP filing lookup page.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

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

Result<void> write_private(const std::string& path, const std::string& content) {
  // A fresh file made 0600 by open itself: the login is never readable by others, not even
  // between creating the file and setting its mode. A leftover from a failed save goes first.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(sys_text(errno));
  auto fd = open_file(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) return fail(fd.error());
  // The umask may have taken bits away; the mode must be exactly 0600.
  if (::fchmod(fd->get(), 0600) != 0) return fail(sys_text(errno));
  if (auto w = write_all(fd->get(), content); !w) return w;
  if (int e = fd->close()) return fail(sys_text(e));
  return {};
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
  std::string tmp = fs::path(*path).replace_extension("json.tmp").string();
  if (auto ok = write_private(tmp, *content); !ok) return ok;
  if (std::rename(tmp.c_str(), path->c_str()) != 0) return fail(sys_text(errno));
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
