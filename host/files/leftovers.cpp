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
#include <optional>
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

// A folder swept, opened without following a link at its own name: a folder that is a link (a
// draft's media or the cache's export folder linked elsewhere, say) is not looked into, and what
// is removed in it is named relative to it, so nothing outside is reached. A root (the data or
// the cache folder) is followed once when it is a link: that is where the user put it.
class Folder {
 public:
  enum class Link { refuse, follow };
  Folder(int parent, const std::string& name, Link link = Link::refuse)
      : fd_(parent < 0 && parent != AT_FDCWD
                ? -1
                : ::openat(parent, name.c_str(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                               (link == Link::refuse ? O_NOFOLLOW : 0))) {}
  ~Folder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The entries and whether each is a folder (links are neither followed nor folders).
  std::vector<Entry> entries() const {
    std::vector<Entry> out;
    if (fd_ < 0) return out;
    int again = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (again < 0) return out;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::fdopendir(again), ::closedir);
    if (!d) {
      ::close(again);
      return out;
    }
    while (struct dirent* e = ::readdir(d.get())) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      out.push_back({std::move(name), S_ISDIR(st.st_mode)});
    }
    return out;
  }

  // A link here goes as the link.
  bool unlink(const std::string& name) const {
    return fd_ >= 0 && ::unlinkat(fd_, name.c_str(), 0) == 0;
  }

  // A note: a small regular file, never read through a link; `at`, when given, its time.
  std::optional<std::string> read(const std::string& name, struct timespec* at = nullptr) const {
    if (fd_ < 0) return std::nullopt;
    int f = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) return std::nullopt;
    Fd owned(f);
    struct stat st {};
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 64 * 1024) return std::nullopt;
    if (at != nullptr) *at = st.st_mtim;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
      ssize_t n = ::read(f, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
  }

 private:
  int fd_;
};

class Sweep {
 public:
  std::size_t removed = 0;

  void file(const Folder& dir, const std::string& name) {
    if (dir.unlink(name)) ++removed;
  }
  // Removed where it lies: a folder being removed is never renamed again, and one whose last
  // file cannot go stays as it is, without a word, for the next start.
  void tree(const Folder& dir, const std::string& name) {
    if (dir.open() && remove_tree_at(dir.fd(), name)) ++removed;
  }
  // The temporaries of files being replaced, never read by anything; in the data folder also
  // the older names (`draft.<pid>-<n>.json.tmp`, `draft.json.tmp`).
  void temporaries(const Folder& dir, bool older_names = true) {
    for (const auto& e : dir.entries())
      if (!e.folder &&
          (is_replace_temporary(e.name) || (older_names && e.name.ends_with(".json.tmp"))))
        file(dir, e.name);
  }
};

// An export's output under its temporary name, as the page names it; a noted path of any other
// form is not ours to remove.
bool is_export_part(const std::string& path) {
  auto split = split_last(path);
  return split && components(path).absolute && export_part_token(split->name).has_value();
}

// A noted path and the identity (device and inode) of what the program made there; the note is
// JSON. A note without an identity, or one whose path is not written plainly, names nothing; but
// a temporary noted `pending`, just before it was made, where the file system has no unnamed
// files to note first.
struct Noted {
  std::string path;
  std::string id;
  bool pending = false;
};

std::optional<Noted> noted(const Json& j, const char* key) {
  auto p = j.find(key);
  auto id = j.find("id");
  auto pending = j.find("pending");
  const bool before = pending != j.end() && pending->is_boolean() && pending->get<bool>();
  if (p == j.end() || !p->is_string()) return std::nullopt;
  if (!before && (id == j.end() || !id->is_string())) return std::nullopt;
  std::string path = p->get<std::string>();
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos ||
      path.find("/../") != std::string::npos || path.find("/./") != std::string::npos ||
      path.ends_with("/..") || !valid_utf8(path))
    return std::nullopt;
  // Noted by the page, as its text of the path (the host writes that text too).
  return Noted{host_path(path), before ? std::string() : id->get<std::string>(), before};
}

// What is at the noted path now is what the program made there: the same file, not reached
// through a link at its own name. A pending temporary is the one made right after its note: an
// empty file, changed no sooner than the note was written.
bool still_ours(const Noted& n, bool folder, const struct timespec& noted_at = {}) {
  struct stat st {};
  if (::lstat(n.path.c_str(), &st) != 0) return false;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  if (n.pending) return st.st_size == 0 && st.st_ctim.tv_sec + 1 >= noted_at.tv_sec;
  return file_identity(st) == n.id;
}

// A temporary of a file being replaced, by its name.
bool is_temporary(const std::string& path) {
  auto split = split_last(path);
  return split && components(path).absolute && is_replace_temporary(split->name);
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

// `.<name>.<time>-<n>.part<.ext>`
std::optional<std::string> export_part_token(std::string_view name) {
  static const std::regex kPart(R"(\..+\.([0-9]+-[0-9]+)\.part(\.[^./]*)?)");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(name.begin(), name.end(), m, kPart)) return std::nullopt;
  return m[1].str();
}

std::size_t sweep_leftovers() {
  Sweep sweep;
  auto data = app_data_dir();
  if (data) {
    Folder app(AT_FDCWD, *data, Folder::Link::follow);
    sweep.temporaries(app);
    Folder root(app.fd(), "drafts");
    sweep.temporaries(root);
    for (const auto& e : root.entries()) {
      if (!e.folder) continue;
      // Copies and downloads being made, under hidden names until they are whole, and folders
      // being removed.
      if (e.name.starts_with('.')) {
        if (e.name.ends_with(".copying") || e.name.ends_with(".downloading") ||
            e.name.ends_with(".removing"))
          sweep.tree(root, e.name);
        continue;
      }
      Folder draft(root.fd(), e.name);
      sweep.temporaries(draft);
      // A download's document, fetched beside the draft and removed once read.
      sweep.file(draft, "cloud-draft.json");
      sweep.file(draft, "cloud-draft.json.part");
      Folder media(draft.fd(), "media");
      sweep.temporaries(media);
      for (const auto& m : media.entries())
        if (!m.folder && m.name.ends_with(".part")) sweep.file(media, m.name);
      Folder waveform(draft.fd(), "waveform");
      sweep.temporaries(waveform);
    }
    // Export outputs under their temporary names in the user's folders, and the folders an
    // export made for them: only what the page noted before its run and did not clear after it,
    // and only while it is still the very file or folder the program made. In those folders the
    // temporaries of a file being replaced go too (a subtitle file or a cover killed while it
    // was written); nothing else there is judged by its name.
    Folder records(app.fd(), "exporting");
    std::vector<Noted> folders;
    std::vector<std::string> written_in;
    for (const auto& r : records.entries()) {
      if (r.folder) continue;
      struct timespec at {};
      auto text = records.read(r.name, &at);
      Json note = text ? Json::parse(*text, nullptr, false) : Json();
      if (note.is_object()) {
        // An export's part by its name, and a temporary beside a file being written: each only
        // while it is still the file the program made.
        auto part = noted(note, "part");
        auto tmp = noted(note, "tmp");
        if (part && !is_export_part(part->path)) part.reset();
        if (tmp && !is_temporary(tmp->path)) tmp.reset();
        if (part && part->pending) part.reset();
        for (auto* n : {&part, &tmp}) {
          if (!*n) continue;
          written_in.push_back(split_last((*n)->path)->parent);
          if (still_ours(**n, false, at) && ::unlink((*n)->path.c_str()) == 0) ++sweep.removed;
        }
        auto made = note.find("folders");
        if (made != note.end() && made->is_array())
          for (const auto& f : *made)
            if (f.is_object())
              if (auto folder = noted(f, "path")) folders.push_back(std::move(*folder));
      }
      sweep.file(records, r.name);
    }
    for (const auto& f : folders)
      if (still_ours(f, true)) written_in.push_back(f.path);
    // The output's folder as the user named it, a link on its way or at its end followed.
    for (const auto& w : written_in)
      sweep.temporaries(Folder(AT_FDCWD, w, Folder::Link::follow), false);
    // Deepest first, as noted; a folder that holds anything stays.
    for (const auto& f : folders)
      if (still_ours(f, true) && ::rmdir(f.path.c_str()) == 0) ++sweep.removed;
  }
  auto cache = app_cache_dir();
  const int lock = cache ? cache_lock(*cache) : -1;
  if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
    Folder top(AT_FDCWD, *cache, Folder::Link::follow);
    Folder exports(top.fd(), "export");
    for (const auto& e : exports.entries())
      if (e.folder) sweep.tree(exports, e.name);
  }
  // Another program's sweep holds it alone only for a moment.
  if (lock >= 0) (void)::flock(lock, LOCK_SH);
  return sweep.removed;
}

}  // namespace vm::files
