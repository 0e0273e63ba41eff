// http_get_file: a download into `out`.part that a later call resumes, renamed when complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/stop.h"
#include "net/charset.h"
#include "net/client.h"
#include "net/net.h"

namespace vm::net {
namespace {

namespace fs = std::filesystem;

// The copy's chunk: large enough to keep pace with curl's own tool (which reads 100 KiB at a
// time), small enough that a cancel or a progress step is never far away.
constexpr long kChunk = 128 * 1024;
// Enough of an error body for the 300 characters its message shows, in any character set.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

std::uint64_t resume_offset(const std::string& part) {
  struct stat st {};
  if (::stat(part.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void> rename_over(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(sys_text(errno));
  return {};
}

// Receives the answer's body. Its status is judged at the first byte (or at the end, for an
// answer without a body), so nothing on disk changes before the answer is known.
class Sink {
 public:
  enum class Mode { kUndecided, kCopy, kCollect, kComplete, kOpenFailed, kTooBig };

  Sink(const Emit& emit, const std::string& id, const Exchange& ex, std::string part,
       std::uint64_t offset, std::optional<std::uint64_t> max)
      : emit_(emit), id_(id), ex_(ex), part_(std::move(part)), offset_(offset), max_(max) {}

  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* self) {
    return static_cast<Sink*>(self)->write(data, size * n);
  }

  // Takes the status of an answer whose headers are in.
  void decide() {
    long status = ex_.status();
    if (status == 416) {
      mode_ = Mode::kComplete;
    } else if (status == 200 || status == 206) {
      open(status == 206);
    } else {
      mode_ = Mode::kCollect;
    }
  }

  Mode mode() const { return mode_; }
  Progress* progress() { return progress_ ? &*progress_ : nullptr; }
  const std::string& error() const { return error_; }
  // An error body read far enough, or to its end.
  std::string collected_text() const { return decode_text(collected_, ex_.content_type()); }
  bool collected_enough() const { return collected_enough_; }
  // Closes the partial file; false (with the reason kept) when the close failed.
  bool close() {
    int err = fd_.close();
    if (err != 0 && error_.empty()) error_ = sys_text(err);
    return err == 0;
  }

 private:
  void open(bool append) {
    std::uint64_t start = append ? offset_ : 0;
    auto length = ex_.content_length();
    // An answer that says it is longer than the file may be is refused before a byte is kept.
    if (max_ && length && *length > *max_ - start) {
      mode_ = Mode::kTooBig;
      return;
    }
    auto fd = open_file(part_, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC));
    if (!fd) {
      error_ = fd.error();
      mode_ = Mode::kOpenFailed;
      return;
    }
    fd_ = std::move(*fd);
    written_ = start;
    progress_.emplace(emit_, id_, start, start + length.value_or(0));
    mode_ = Mode::kCopy;
  }

  std::size_t write(const char* data, std::size_t len) {
    if (mode_ == Mode::kUndecided) {
      // A cancelled transfer leaves the partial file as it was, even before a 200 truncates it.
      long status = ex_.status();
      if ((status == 200 || status == 206) && is_cancelled(id_)) return CURL_WRITEFUNC_ERROR;
      decide();
    }
    switch (mode_) {
      case Mode::kCopy:
        return copy(data, len);
      case Mode::kCollect:
        collected_.append(data, std::min(len, kErrorBodyLimit - collected_.size()));
        if (collected_.size() < kErrorBodyLimit) return len;
        collected_enough_ = true;
        return CURL_WRITEFUNC_ERROR;
      default:
        // 416 reads no body; a partial file that cannot be opened takes none.
        return CURL_WRITEFUNC_ERROR;
    }
  }

  std::size_t copy(const char* data, std::size_t len) {
    if (!progress_->admit()) return CURL_WRITEFUNC_ERROR;
    // An answer without a length, or one streaming past it: stopped before the file grows
    // beyond the size it may have.
    if (max_ && len > *max_ - written_) {
      mode_ = Mode::kTooBig;
      return CURL_WRITEFUNC_ERROR;
    }
    std::size_t off = 0;
    while (off < len) {
      ssize_t w = ::write(fd_.get(), data + off, len - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        error_ = sys_text(errno);
        return CURL_WRITEFUNC_ERROR;
      }
      off += static_cast<std::size_t>(w);
    }
    written_ += len;
    progress_->count(len);
    stop_point("received", part_);
    return len;
  }

  const Emit& emit_;
  const std::string& id_;
  const Exchange& ex_;
  std::string part_;
  std::uint64_t offset_;
  std::optional<std::uint64_t> max_;
  std::uint64_t written_ = 0;
  Mode mode_ = Mode::kUndecided;
  Fd fd_;
  std::optional<Progress> progress_;
  std::string collected_;
  bool collected_enough_ = false;
  std::string error_;
};

}  // namespace

Result<void> http_get_file(const Emit& emit, const std::string& id, const std::string& url,
                           const std::string& out, std::optional<std::uint64_t> max) {
  CancelScope scope{id};
  // A NUL would cut the name short and the download would land in another file.
  if (has_nul(out)) return fail(kNulText);
  fs::path parent = fs::path(out).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(ec.message());
  }
  std::string part = out + ".part";
  std::uint64_t offset = resume_offset(part);
  if (max && offset > *max) {
    // Left by a transfer without a limit, or for another file: no resume can complete it.
    ::unlink(part.c_str());
    offset = 0;
  }

  auto client = http_client();
  if (!client) return fail(client.error());
  CURL* curl = client->get();
  Exchange ex(curl, true);
  ex.watch_cancel(id);
  std::string range = std::to_string(offset) + "-";
  // CURLOPT_RANGE only asks; unlike a resume offset it lets a 200 answer through, which
  // refills the partial file from the start.
  if (offset > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kChunk);
  Sink sink(emit, id, ex, part, offset, max);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Sink::on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = ex.perform(url);

  if (sink.mode() == Sink::Mode::kUndecided) {
    // No body byte arrived: the request failed, the body was cut before its first byte, or
    // the answer has no body.
    if (!ex.answered()) return fail(net_err(id, ex.error_text(rc)));
    long status = ex.status();
    if (status == 200 || status == 206) {
      if (rc != CURLE_OK || is_cancelled(id)) return fail(net_err(id, ex.error_text(rc)));
    }
    sink.decide();
  }

  switch (sink.mode()) {
    case Sink::Mode::kTooBig:
      // Nothing of an answer that broke its limit is worth resuming.
      sink.close();
      ::unlink(part.c_str());
      return fail(kTooBigText);
    case Sink::Mode::kOpenFailed:
      return fail(sink.error());
    case Sink::Mode::kComplete:
      return rename_over(part, out);
    case Sink::Mode::kCollect: {
      // A body cut short by the connection counts as empty.
      std::string text = rc == CURLE_OK || sink.collected_enough() ? sink.collected_text() : "";
      return fail(status_failure(ex.status(), text));
    }
    default:
      break;
  }
  bool closed = sink.close();
  if (rc != CURLE_OK || !closed) {
    if (is_cancelled(id)) return fail("已取消");
    // The file could not take the bytes (a full disk): a fault of this computer, not of the
    // network, said in the system's words as every other file failure is.
    if (!sink.error().empty()) return fail(sink.error());
    return fail("网络错误：" + ex.error_text(rc));
  }
  sink.progress()->finish();
  return rename_over(part, out);
}

}  // namespace vm::net
