// What the three transfer commands share: the client and its settings, the bookkeeping of one
// request's answer, the set of cancelled transfer ids and the counting reader.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/fd.h"
#include "base/types.h"

namespace vm::net {

bool is_cancelled(const std::string& id);
// Takes an id out of the cancelled set once its transfer has settled.
void forget_cancelled(const std::string& id);
// Held for the whole of a transfer: however it ends, a cancel of its id ends with it, so the id
// can be used again (a retry, a resume).
struct CancelScope {
  const std::string& id;
  ~CancelScope() { forget_cancelled(id); }
};
std::string net_err(const std::string& id, const std::string& client_text);

// The system's text for an errno value, in the one form of the whole host.
std::string sys_text(int err);

struct CurlCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Client = std::unique_ptr<CURL, CurlCleanup>;

// How long a transfer may stay below the minimum rate (60 s); tests shorten it.
void set_low_speed_window(long seconds);

// A fresh client per transfer: nothing is shared between two transfers.
Result<Client> http_client();

// Follows one request on a client and records what came back.
class Exchange {
 public:
  // Downloads follow redirects; an upload's body cannot be sent twice, so it answers the 3xx.
  Exchange(CURL* curl, bool follow_redirects);
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Stops the transfer once `id` is cancelled, also while the connection is idle.
  void watch_cancel(const std::string& id);
  CURLcode perform(const std::string& url);

  // The final answer's status, once its header block is complete (0 before).
  long status() const { return answered_ ? status_ : 0; }
  // The final answer's headers are in: a failure from now on is one of reading its body.
  bool answered() const { return answered_; }
  std::string content_type() const;
  std::optional<std::uint64_t> content_length() const;
  std::string error_text(CURLcode rc) const;

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

  CURL* curl_;
  bool follow_;
  char error_[CURL_ERROR_SIZE] = {};
  std::string own_error_;
  long status_ = 0;
  bool location_ = false;
  bool answered_ = false;
  const std::string* cancel_id_ = nullptr;
};

// "下载失败（HTTP {}）：{}" with the first 300 characters of the body's text.
std::string status_failure(long status, const std::string& body_text);

// Counts the bytes of one transfer and reports them to the page as `transfer-progress`: at most
// one event per 150 ms while data flows, and one more at the end of the source.
class Progress {
 public:
  Progress(const Emit& emit, std::string id, std::uint64_t done, std::uint64_t total);

  // Asked before every read: false once the transfer is cancelled, and no byte may be taken.
  bool admit() const { return !is_cancelled(id_); }
  // Counts the bytes one read delivered.
  void count(std::size_t n);
  // The end of the source: the last event, carrying the final count. Once only.
  void finish();

  std::uint64_t done() const { return done_; }
  std::uint64_t total() const { return total_; }

 private:
  void send();

  const Emit& emit_;
  std::string id_;
  std::chrono::steady_clock::time_point last_;
  std::uint64_t done_;
  std::uint64_t total_;
  bool finished_ = false;
};

}  // namespace vm::net
