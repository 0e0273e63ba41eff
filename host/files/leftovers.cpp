// What a run that was killed leaves behind: temporaries that only this program makes, found by
// their names in the places it makes them. Removed at start, when no export, copy or transfer of
// this data folder can be running (one program per data folder); nothing else is touched.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <regex>

#include "files/files.h"
#include "files/guard.h"
#include "files/pathtext.h"
#include "files/sys.h"

namespace vm::files {

namespace {

struct Entry {
  std::string name;
  bool folder = false;
};

std::vector<Entry> entries(const std::string& dir) {
  std::vector<Entry> out;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  if (!d) return out;
  while (struct dirent* e = ::readdir(d.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat(join(dir, name).c_str(), &st) != 0) continue;
    out.push_back({std::move(name), S_ISDIR(st.st_mode)});
  }
  return out;
}

class Sweep {
 public:
  std::size_t removed = 0;

  void file(const std::string& path) {
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  void tree(const std::string& path) {
    if (remove_tree(path)) ++removed;
  }
  // The temporary files of atomic writes (`draft.<pid>-<n>.json.tmp`, and the older
  // `draft.json.tmp`), never read by anything.
  void json_temporaries(const std::string& dir) {
    for (const auto& e : entries(dir))
      if (!e.folder && e.name.ends_with(".json.tmp")) file(join(dir, e.name));
  }
};

// An export's output under its temporary name (`.<name>.<time>-<n>.part<.ext>`), as
// the page names it; a noted path of any other form is not ours to remove.
bool is_export_part(const std::string& path) {
  static const std::regex kPart(R"(\..+\.[0-9]+-[0-9]+\.part(\.[^./]*)?)");
  auto split = split_last(path);
  return split && components(path).absolute && std::regex_match(split->name, kPart);
}

// The cache folder's lock: every program holds it shared while it runs (programs of other data
// folders may share the cache); the export folders are removed only by one that can hold it
// alone, since then they are nobody's. Its name is not the data folder's lock's: the cache may
// be the data folder (the same XDG folder, or a link to it), and this process holds that lock
// alone, so the same file locked again would wait for itself for ever.
int cache_lock(const std::string& cache) {
  static int fd = -1;
  if (fd < 0) {
    (void)make_dirs(cache);
    fd = ::open(join(cache, ".exports.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  }
  return fd;
}

}  // namespace

std::size_t sweep_leftovers() {
  Sweep sweep;
  auto data = app_data_dir();
  if (data) {
    sweep.json_temporaries(*data);
    const std::string root = join(*data, "drafts");
    for (const auto& e : entries(root)) {
      const std::string path = join(root, e.name);
      if (!e.folder) {
        if (e.name.ends_with(".json.tmp")) sweep.file(path);
        continue;
      }
      // Copies and downloads being made, under hidden names until they are whole.
      if (e.name.starts_with('.')) {
        if (e.name.ends_with(".copying") || e.name.ends_with(".downloading")) sweep.tree(path);
        continue;
      }
      sweep.json_temporaries(path);
      // A download's document, fetched beside the draft and removed once read.
      sweep.file(join(path, "cloud-draft.json"));
      sweep.file(join(path, "cloud-draft.json.part"));
      const std::string media = join(path, "media");
      for (const auto& m : entries(media))
        if (!m.folder && m.name.ends_with(".part")) sweep.file(join(media, m.name));
    }
    // Export outputs under their temporary names in the user's folders: only those the page
    // noted before their run and did not clear after it.
    const std::string records = join(*data, "exporting");
    for (const auto& r : entries(records)) {
      const std::string record = join(records, r.name);
      if (r.folder) continue;
      auto noted = read_all(record, 64 * 1024);
      if (noted && valid_utf8(*noted) && is_export_part(*noted)) sweep.file(*noted);
      sweep.file(record);
    }
  }
  auto cache = app_cache_dir();
  const int lock = cache ? cache_lock(*cache) : -1;
  if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
    const std::string exports = join(*cache, "export");
    for (const auto& e : entries(exports)) sweep.tree(join(exports, e.name));
  }
  // Another program's sweep holds it alone only for a moment.
  if (lock >= 0) (void)::flock(lock, LOCK_SH);
  return sweep.removed;
}

}  // namespace vm::files
