// Draft folders under the drafts root. The host never parses a draft's JSON; it lists, copies
// and removes folders and single files behind the guards.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/stop.h"
#include "files/files.h"
#include "files/guard.h"
#include "files/pathtext.h"
#include "files/sys.h"

namespace vm::files {

namespace {

std::optional<std::string> read_utf8(const std::string& path) {
  auto text = read_all(path);
  if (!text || !valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

}  // namespace

Result<std::vector<DraftEntry>> list_drafts() {
  auto root = drafts_root();
  if (!root) return fail(root.error());
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root->c_str()), ::closedir);
  if (!dir) return os_fail(errno);
  std::vector<DraftEntry> out;
  // A plain file (folders.json) or a folder without draft.json is no draft and is skipped. A
  // draft.json that is there but cannot be read is answered without its text, so the page can
  // say that a draft is unreadable rather than let it vanish.
  while (struct dirent* e = ::readdir(dir.get())) {
    std::string_view name = e->d_name;
    // Hidden folders are copies still being made.
    if (name.starts_with('.')) continue;
    std::string entry = join(*root, name);
    std::string draft = join(entry, "draft.json");
    struct stat st {};
    if (::stat(draft.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      out.push_back(DraftEntry{entry, std::nullopt, 0, std::nullopt, std::nullopt});
      continue;
    }
    auto json = S_ISREG(st.st_mode) ? read_utf8(draft) : std::nullopt;
    const std::int64_t mtime = json ? to_ms(st.st_mtim) : 0;
    out.push_back(DraftEntry{entry, std::move(json), mtime, read_utf8(join(entry, "cloud.json")),
                             read_utf8(join(entry, "trash.json"))});
  }
  return out;
}

Result<void> copy_draft(const std::string& src, const std::string& dst,
                        const std::optional<std::string>& draft) {
  if (auto ok = check_in_drafts(src); !ok) return ok;
  if (auto ok = check_in_drafts(dst); !ok) return ok;
  struct stat st {};
  if (dst.find('\0') == std::string::npos && ::stat(dst.c_str(), &st) == 0)
    return fail("已存在: " + dst);
  // The copy is made under a hidden name and renamed in whole, so a listing meanwhile (or a
  // kill) never shows a draft whose files are half written.
  auto split = split_last(dst);
  if (!split) return fail("已存在: " + dst);
  const std::string part = join(split->parent, "." + split->name + ".copying");
  (void)remove_tree(part);
  auto copied = copy_tree(src, part);
  // A duplicate is a draft of its own before it takes its name: its own draft.json (new id and
  // name), and no link to the source's cloud work. A kill before the rename leaves only the
  // hidden folder, which the next start removes.
  if (copied && draft) {
    const std::string link = join(part, "cloud.json");
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) copied = os_fail(errno);
  }
  if (copied && draft) copied = write_text_atomic(join(part, "draft.json"), *draft);
  if (!copied) {
    (void)remove_tree(part);
    return copied;
  }
  if (::rename(part.c_str(), dst.c_str()) != 0) {
    const int err = errno;
    (void)remove_tree(part);
    return os_fail(err);
  }
  stop_point("published", dst);
  return {};
}

Result<void> remove_draft(const std::string& dir) {
  if (auto ok = check_in_drafts(dir); !ok) return ok;
  // The files that make it a listed draft (in the trash, with its cloud link) go last: a purge
  // that cannot finish leaves it listed with what is left, to be deleted again.
  static constexpr std::string_view kLast[] = {"draft.json", "cloud.json", "trash.json"};
  return remove_tree(dir, kLast);
}

Result<void> copy_in_drafts(const std::string& src, const std::string& dst) {
  if (auto ok = check_file_in_drafts(dst, false); !ok) return ok;
  if (auto split = split_last(dst)) {
    if (auto made = make_dirs(split->parent); !made) return made;
  }
  if (auto copied = copy_file(src, dst); !copied) return fail(with_path(dst, copied.error()));
  return {};
}

Result<void> remove_in_drafts(const std::string& path) {
  if (auto ok = check_file_in_drafts(path, true); !ok) return ok;
  if (path.find('\0') != std::string::npos) return fail(kNulText);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
  return {};
}

}  // namespace vm::files
