/*
 * Resolves the application's data and cache folders from the GLib user directories, and derives
 * the drafts root and the per-export temporary folders beneath them. drafts_root creates its
 * folder, so each guard makes the drafts root before judging a path. The guards and
 * remove_temp_dir judge paths only as text, component by component, through components and
 * lies_under, and never resolve links.
 */
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "files/files.h"
#include "files/guard.h"
#include "files/pathtext.h"
#include "files/sys.h"

namespace vm::files {

namespace {
// The one folder name joined under both the GLib data base and the GLib cache base.
constexpr const char* kBundleId = "com.velunmira.cut";

// stat follows links, so a link to a folder counts as a folder; a path holding a NUL byte is never
// one, since the C call would see it cut short.
bool is_folder(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

Result<std::string> app_data_dir() {
  const char* base = g_get_user_data_dir();
  // A missing or empty base fails rather than joining the name into a relative path.
  if (base == nullptr || *base == '\0') return fail("No data directory found");
  return join(base, kBundleId);
}

Result<std::string> app_cache_dir() {
  const char* base = g_get_user_cache_dir();
  if (base == nullptr || *base == '\0') return fail("No cache directory found");
  return join(base, kBundleId);
}

Result<std::string> drafts_root() {
  auto data = app_data_dir();
  if (!data) return data;
  std::string root = join(*data, "drafts");
  if (auto made = make_dirs(root); !made) return fail(made.error());
  return root;
}

Result<std::string> make_temp_dir() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A clock before the epoch is refused before its time is turned into the folder's name.
  if (now.tv_sec < 0) return fail("system clock is set before 1970");
  auto cache = app_cache_dir();
  if (!cache) return cache;
  std::string dir = join(join(*cache, "export"), std::to_string(to_ms(now)));
  if (auto made = make_dirs(dir); !made) return fail(made.error());
  return dir;
}

Result<void> remove_temp_dir(const std::string& path) {
  auto cache = app_cache_dir();
  if (!cache) return fail(cache.error());
  auto parts = components(path).parts;
  bool climbs = std::find(parts.begin(), parts.end(), "..") != parts.end();
  // lies_under compares text only, so ".." is refused separately: "<cache>/export/../x" would
  // otherwise pass as lying under the export folder.
  if (climbs || !lies_under(path, join(*cache, "export")))
    return fail("拒绝删除缓存目录以外的路径: " + path);
  return remove_tree(path);
}

Result<void> check_in_drafts(const std::string& path) {
  auto root = drafts_root();
  if (!root) return fail(root.error());
  Components p = components(path);
  Components r = components(*root);
  // The last component must be a plain name, and what precedes it must equal the root exactly:
  // with root "/d/drafts", "/d/drafts/a/" passes, while "/d/drafts/a/b" leaves "/d/drafts/a" and
  // is refused.
  bool accepted = !p.parts.empty() && p.parts.back() != ".." && p.parts.back() != ".";
  if (accepted) {
    p.parts.pop_back();
    accepted = p == r;
  }
  if (!accepted) return fail("不是草稿目录: " + path);
  return {};
}

Result<void> check_file_in_drafts(const std::string& path, bool refuse_folder) {
  auto root = drafts_root();
  if (!root) return fail(root.error());
  // The two dots are refused anywhere, file names included, so no text can climb out.
  bool refused = path.find("..") != std::string::npos || !lies_under(path, *root) ||
                 (refuse_folder && is_folder(path));
  if (refused) return fail("不在草稿目录里: " + path);
  return {};
}

}  // namespace vm::files
