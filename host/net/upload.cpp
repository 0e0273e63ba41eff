// http_put_file: one file streamed from disk as a PUT body; any answer goes back unjudged.
#include <fcntl.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "net/charset.h"
#include "net/client.h"
#include "net/net.h"

namespace vm::net {
namespace {

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

bool token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  for (char t : std::string_view("!#$%&'*+-.^_`|~")) {
    if (c == static_cast<unsigned char>(t)) return true;
  }
  return false;
}

// curl would put a CR or LF in a value on the wire as it stands, splitting the request; names
// and values are checked here, before anything is sent.
Result<void> check_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    bool name_ok = !name.empty();
    for (unsigned char c : name) name_ok = name_ok && token_char(c);
    if (!name_ok) return fail("网络错误：请求头名称无效");
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) {
        return fail("网络错误：请求头 " + name + " 的值含有控制字符");
      }
    }
  }
  return {};
}

Slist header_list(const Headers& headers) {
  Slist list;
  for (const auto& [name, value] : headers) {
    // "Name:" alone would tell curl to drop the header; "Name;" sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return nullptr;
    (void)list.release();
    list.reset(next);
  }
  return list;
}

// The 16 bytes of a Content-MD5 header, if the caller declared one.
std::optional<std::string> declared_md5(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (strcasecmp(name.c_str(), "Content-MD5") != 0) continue;
    if (value.size() != 24 || !value.ends_with("==")) return std::nullopt;
    unsigned char raw[18];
    if (EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(value.data()), 24) != 18)
      return std::nullopt;
    return std::string(reinterpret_cast<char*>(raw), 16);
  }
  return std::nullopt;
}

using Md5 = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;

// The upload body: the file, read through the counting reader, never past the length that
// the request declared. With a declared MD5, the bytes read are summed as they go, and the last
// piece is held back when they are not the declared ones: the request never ends whole, so the
// storage keeps nothing of a file that changed while it was sent.
struct Source {
  int fd;
  Progress& progress;
  std::optional<std::string> md5;
  std::string error;
  Md5 sum{nullptr, EVP_MD_CTX_free};

  static std::size_t on_read(char* buf, std::size_t size, std::size_t n, void* p) {
    return static_cast<Source*>(p)->read(buf, size * n);
  }

  std::size_t read(char* buf, std::size_t room) {
    if (!progress.admit()) return CURL_READFUNC_ABORT;
    std::uint64_t left = progress.total() - progress.done();
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, left));
    if (want == 0) {
      progress.finish();
      return 0;
    }
    ssize_t r;
    do {
      r = ::read(fd, buf, want);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      error = sys_text(errno);
      return CURL_READFUNC_ABORT;
    }
    if (r == 0) {
      // The file shrank after its length was taken: the declared length cannot be met.
      error = changed_text();
      return CURL_READFUNC_ABORT;
    }
    if (sum) {
      EVP_DigestUpdate(sum.get(), buf, static_cast<std::size_t>(r));
      if (progress.done() + static_cast<std::uint64_t>(r) == progress.total() && !sum_matches()) {
        error = changed_text();
        return CURL_READFUNC_ABORT;
      }
    }
    progress.count(static_cast<std::size_t>(r));
    if (progress.done() == progress.total()) progress.finish();
    return static_cast<std::size_t>(r);
  }

  bool start_sum() {
    if (!md5) return true;
    sum.reset(EVP_MD_CTX_new());
    return sum && EVP_DigestInit_ex(sum.get(), EVP_md5(), nullptr) == 1;
  }

  bool sum_matches() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(sum.get(), digest, &len);
    return std::string(reinterpret_cast<char*>(digest), len) == *md5;
  }

  // A cause on this computer, not the network's.
  static std::string changed_text() { return "文件在上传时被改动了，没有传完，请重新上传"; }
};

// Storage answers a PUT with a short XML text at most; a longer answer is not read further.
constexpr std::size_t kAnswerLimit = 1 << 20;

struct AnswerBody {
  std::string body;

  static std::size_t on_write(char* data, std::size_t size, std::size_t n, void* p) {
    auto* self = static_cast<AnswerBody*>(p);
    std::size_t len = size * n;
    if (len > kAnswerLimit - self->body.size()) return CURL_WRITEFUNC_ERROR;
    self->body.append(data, len);
    return len;
  }
};

}  // namespace

Result<HttpResult> http_put_file(const Emit& emit, const std::string& id, const std::string& url,
                                 const Headers& headers, const std::string& path) {
  CancelScope scope{id};
  // Opened without blocking: a FIFO would hold the worker forever; a NUL is refused.
  auto file = open_file(path, O_RDONLY);
  if (!file) return fail(path + ": " + file.error());
  const int fd = file->get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(sys_text(errno));
  Progress progress(emit, id, 0, static_cast<std::uint64_t>(st.st_size));
  Source source{fd, progress, declared_md5(headers), {}};
  if (!source.start_sum()) return fail("MD5 is not available");

  auto client = http_client();
  if (!client) return fail(client.error());
  if (auto ok = check_headers(headers); !ok) return fail(ok.error());
  Slist list = header_list(headers);
  if (!headers.empty() && !list) return fail("网络错误：out of memory");

  CURL* curl = client->get();
  Exchange ex(curl, false);
  ex.watch_cancel(id);
  AnswerBody answer;
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(progress.total()));
  // The default 64 KiB buffer costs a read and a send call per 64 KiB of a large file.
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Source::on_read);
  curl_easy_setopt(curl, CURLOPT_READDATA, &source);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AnswerBody::on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  CURLcode rc = ex.perform(url);

  if (!ex.answered()) {
    if (is_cancelled(id)) return fail("已取消");
    // What went wrong with the file here is said as that, not as the network's failure.
    if (!source.error.empty()) return fail(path + "：" + source.error);
    return fail("网络错误：" + ex.error_text(rc));
  }
  // An empty file has no read that ends it; its one event comes with the answer.
  if (progress.done() == progress.total()) progress.finish();
  HttpResult result;
  result.status = ex.status();
  // A body cut short, or cut off at the limit, cannot be read whole: it counts as empty.
  if (rc == CURLE_OK) result.body = decode_text(answer.body, ex.content_type());
  return result;
}

}  // namespace vm::net
