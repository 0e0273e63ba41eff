// Plain file commands: none is guarded; the page may pass any path the user can reach.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <utility>

#include "base/stop.h"
#include "files/files.h"
#include "files/pathtext.h"
#include "files/sys.h"

namespace vm::files {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only a '%' with two hex digits is decoded; everything else ('+' too) stays as written.
Result<std::string> decode_x_path(const std::string& raw) {
  for (unsigned char c : raw)
    if (c != '\t' && (c < 32 || c > 126)) return fail("failed to convert header to a str");
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
        hex_value(raw[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      bytes += raw[i];
    }
  }
  return host_path(bytes);
}

Result<Bytes> read_file(const std::string& path) {
  auto data = read_bytes_limited(path, kByteReadLimit);
  if (!data) return fail(with_path(path, data.error()));
  return std::move(*data);
}

Result<std::string> read_text(const std::string& path) {
  auto data = read_all(path);
  if (!data) return fail(with_path(path, data.error()));
  if (!valid_utf8(*data)) return fail(with_path(path, "stream did not contain valid UTF-8"));
  return std::move(*data);
}

Result<void> write_file(const std::optional<std::string>& x_path, const Bytes* body) {
  if (!x_path) return fail("缺少 x-path");
  auto path = decode_x_path(*x_path);
  if (!path) return fail(path.error());
  if (body == nullptr) return fail("请求体不是二进制");
  std::string_view data(reinterpret_cast<const char*>(body->data()), body->size());
  // A reader that has the file open (an upload, the media server) keeps the bytes it opened, and
  // nothing ever sees the file cut short. Not flushed: a picture can be made again, and an export
  // writes hundreds of them.
  if (auto w = replace_file(*path, data, Replace{}); !w) return fail(with_path(*path, w.error()));
  return {};
}

// The user's own files (a subtitle file over an old one): flushed, since a power cut must not
// leave the user with an empty file where the old one was.
Result<void> write_text(const std::string& path, const std::string& content, bool noted) {
  Replace how{.flush = true};
  std::string note;
  bool keep = false;
  auto data = noted ? app_data_dir() : Result<std::string>(std::string());
  auto split = split_last(path);
  if (noted && data && split) {
    static std::atomic<std::uint64_t> seq{0};
    auto token = export_part_token(split->name);
    keep = token.has_value();
    note =
        join(join(*data, "exporting"),
             keep ? *token : "write-" + std::to_string(::getpid()) + "-" + std::to_string(++seq));
    // The file made, by each name it has until the write ends: an export's part by its own (the
    // user's file never: it is no temporary, and stays whatever happens), a temporary beside.
    how.note = [note, path, keep](const std::string& made, const std::string& id) {
      Json j = Json::object();
      if (keep) j["part"] = page_text(path);
      if (made != path) j["tmp"] = page_text(made);
      if (id.empty())
        j["pending"] = true;
      else
        j["id"] = id;
      // A note that cannot be written costs only the clean-up after a crash, not the file.
      if (auto dir = split_last(note)) (void)make_dirs(dir->parent);
      (void)replace_file(note, j.dump(), Replace{.flush = true, .flush_folder = true});
    };
  }
  auto w = replace_file(path, content, how);
  if (!note.empty() && (!keep || !w)) ::unlink(note.c_str());
  if (!w) return fail(with_path(path, w.error()));
  return {};
}

Result<void> write_text_atomic(const std::string& path, const std::string& content) {
  if (auto split = split_last(path)) {
    if (auto made = make_dirs(split->parent); !made) return made;
  }
  // The drafts' own records: flushed with the folder, a power cut keeps the old or the new text.
  if (auto w = replace_file(path, content, Replace{.flush = true, .flush_folder = true}); !w)
    return fail(with_path(path, w.error()));
  stop_point("written", path);
  return {};
}

// Only a path that names nothing is missing ("no such file", or a file where a folder should be,
// a link to nowhere): a look that is refused (a folder of mode 000 on the way), a loop of links or
// a disk's error is said as what it is, lest the page take a file it cannot reach for one gone.
Result<FileInfo> file_info(const std::string& path) {
  struct stat st {};
  if (path.find('\0') != std::string::npos) return FileInfo{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return fail(with_path(path, os_text(errno)));
  }
  return FileInfo{true, static_cast<std::uint64_t>(st.st_size), to_ms(st.st_mtim),
                  file_identity(st)};
}

Result<void> make_dir(const std::string& path) {
  if (auto made = make_dirs(path); !made) return fail(with_path(path, made.error()));
  return {};
}

void remove_empty_dir(const std::string& path) {
  // Only an empty folder goes; every failure is the expected answer for the others.
  if (path.find('\0') == std::string::npos) ::rmdir(path.c_str());
}

Result<void> remove_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail(kNulText);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return os_fail(errno);
  return {};
}

// An export is made under a temporary name beside its target and renamed only when complete, so
// a cancelled, failed or disk-full run never leaves a file under the real name.
Result<void> rename_file(const std::string& from, const std::string& to) {
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos)
    return fail(kNulText);
  stop_point("renaming", to);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(with_path(to, os_text(errno)));
  stop_point("renamed", to);
  return {};
}

Result<std::string> file_md5(const std::string& path) {
  auto fd = open_path(path, O_RDONLY);
  if (!fd) return fail(with_path(path, fd.error()));
  ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
    return fail(with_path(path, "MD5 is not available"));
  constexpr std::size_t kPiece = 1 << 20;
  auto buf = std::make_unique<unsigned char[]>(kPiece);
  for (;;) {
    ssize_t n = ::read(fd->get(), buf.get(), kPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(with_path(path, os_text(errno)));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.get(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace vm::files
