#include "net/client.h"

#include <atomic>
#include <cctype>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "net/charset.h"

namespace vm::net {
namespace {

// Several transfers run at once on pool threads; a lookup or change holds the lock for itself
// alone, never across a read of the file or the network.
struct Cancelled {
  std::mutex mu;
  std::set<std::string> ids;
};

Cancelled& cancelled() {
  // Never destroyed: a transfer may still look its id up while the process ends.
  static Cancelled* c = new Cancelled;
  return *c;
}

constexpr long kConnectTimeoutSeconds = 20;
// A transfer slower than this for the whole window is stalled, as one that sends nothing: a
// trickle of a byte now and then must not hold a transfer (and the queue behind it) for ever.
constexpr long kLowSpeedBytes = 1024;
std::atomic<long> low_speed_seconds{60};
constexpr auto kEventGap = std::chrono::milliseconds(150);
// Only web addresses: a file:// address, also one reached by a redirect, must never touch a
// local file.
constexpr const char* kProtocols = "http,https";

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool is_cancelled(const std::string& id) {
  auto& c = cancelled();
  std::lock_guard lock(c.mu);
  return c.ids.contains(id);
}

void forget_cancelled(const std::string& id) {
  auto& c = cancelled();
  std::lock_guard lock(c.mu);
  c.ids.erase(id);
}

void cancel_transfer(const std::string& id) {
  auto& c = cancelled();
  std::lock_guard lock(c.mu);
  c.ids.insert(id);
}

std::string net_err(const std::string& id, const std::string& client_text) {
  if (is_cancelled(id)) return "已取消";
  return "网络错误：" + client_text;
}

std::string sys_text(int err) { return os_text(err); }

void set_low_speed_window(long seconds) { low_speed_seconds = seconds; }

Result<Client> http_client() {
  static std::once_flag once;
  static CURLcode init = CURLE_OK;
  std::call_once(once, [] { init = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init != CURLE_OK) return fail(curl_easy_strerror(init));
  Client c(curl_easy_init());
  if (!c) return fail("curl_easy_init failed");
  CURL* h = c.get();
  // No overall timeout: a slow transfer may take as long as it takes once connected, as long as
  // it keeps the minimum rate.
  bool ok = curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_TIMEOUT, 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, low_speed_seconds.load()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols) == CURLE_OK &&
            // Worker threads: curl must not use signals for its timeouts.
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  if (!ok) return fail("the HTTP client does not support the required settings");
  return c;
}

Exchange::Exchange(CURL* curl, bool follow_redirects) : curl_(curl), follow_(follow_redirects) {
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 10L);
}

void Exchange::watch_cancel(const std::string& id) {
  cancel_id_ = &id;
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
}

CURLcode Exchange::perform(const std::string& url) {
  // curl reads the address as a C string: a NUL would silently cut it short.
  if (url.find('\0') != std::string::npos) {
    own_error_ = "URL contains a NUL byte";
    return CURLE_URL_MALFORMAT;
  }
  CURLcode rc = curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  if (rc != CURLE_OK) return rc;
  return curl_easy_perform(curl_);
}

std::size_t Exchange::on_header(char* data, std::size_t size, std::size_t n, void* p) {
  auto* self = static_cast<Exchange*>(p);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // Each answer (an interim 100, a redirect, the final one) starts a new header block.
    self->status_ = 0;
    self->location_ = false;
    self->answered_ = false;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long code = 0;
      for (std::size_t i = sp + 1;
           i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
        code = code * 10 + (line[i] - '0');
        if (code > 999) break;
      }
      self->status_ = code;
    }
  } else if (line == "\r\n" || line == "\n") {
    bool followed = self->follow_ && self->location_ && self->status_ >= 300 &&
                    self->status_ < 400 && self->status_ != 304;
    self->answered_ = self->status_ >= 200 && !followed;
  } else if (starts_with_nocase(line, "location:")) {
    self->location_ = true;
  }
  return size * n;
}

int Exchange::on_progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* self = static_cast<Exchange*>(p);
  return self->cancel_id_ != nullptr && is_cancelled(*self->cancel_id_) ? 1 : 0;
}

std::string Exchange::content_type() const {
  const char* ct = nullptr;
  if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &ct) != CURLE_OK || ct == nullptr) return {};
  return ct;
}

std::optional<std::uint64_t> Exchange::content_length() const {
  curl_off_t len = -1;
  if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) != CURLE_OK || len < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(len);
}

std::string Exchange::error_text(CURLcode rc) const {
  if (!own_error_.empty()) return own_error_;
  if (error_[0] != '\0') return error_;
  return curl_easy_strerror(rc);
}

std::string status_failure(long status, const std::string& body_text) {
  return "下载失败（HTTP " + std::to_string(status) + "）：" + first_chars(body_text, 300);
}

Progress::Progress(const Emit& emit, std::string id, std::uint64_t done, std::uint64_t total)
    : emit_(emit),
      id_(std::move(id)),
      last_(std::chrono::steady_clock::now()),
      done_(done),
      total_(total) {}

void Progress::count(std::size_t n) {
  done_ += n;
  if (n > 0 && std::chrono::steady_clock::now() - last_ < kEventGap) return;
  send();
}

void Progress::finish() {
  if (finished_) return;
  finished_ = true;
  send();
}

void Progress::send() {
  last_ = std::chrono::steady_clock::now();
  if (!emit_) return;
  Json payload = Json::object();
  payload["id"] = id_;
  payload["done"] = done_;
  payload["total"] = total_;
  // The page only loses a progress step; the transfer goes on.
  try {
    emit_("transfer-progress", payload);
  } catch (...) {
  }
}

}  // namespace vm::net
