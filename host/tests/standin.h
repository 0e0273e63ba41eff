// The web-service stand-in (tools/standin) as a test fixture: one Node process on 127.0.0.1,
// spawned with a pipe on its standard input so it ends with the test process however that ends.
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/types.h"

extern char** environ;

namespace vm::test {

namespace fs = std::filesystem;

// The name is built from the tag, the process id and a per-process counter. For example, tag "net"
// in pid 4242 gives vm-net-4242-0, then vm-net-4242-1. Anything already at that path is removed
// first, so every call answers an empty folder.
inline fs::path fresh_dir(const std::string& tag) {
  static int n = 0;
  fs::path p = fs::temp_directory_path() /
               ("vm-" + tag + "-" + std::to_string(getpid()) + "-" + std::to_string(n++));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_all(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Bytes that differ from position to position, so a misplaced range shows.
inline std::string pattern_bytes(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  // The seed is folded into the starting state, so the same n and seed always give the same bytes,
  // and different seeds give different runs.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    // Each byte is the top 8 bits of a 32-bit state that advances once per byte.
    c = static_cast<char>(x >> 24);
  }
  return s;
}

inline std::string md5_raw(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  // n receives the digest length, 16 for MD5, so the string holds the raw digest bytes.
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

inline std::string md5_hex(const std::string& bytes) {
  std::string hex;
  for (unsigned char c : md5_raw(bytes)) {
    // High nibble first, in lowercase, so 16 digest bytes give 32 hex characters.
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  return hex;
}

// The form of a Content-MD5 header.
inline std::string md5_base64(const std::string& bytes) {
  std::string raw = md5_raw(bytes);
  // 16 bytes encode to 24 Base64 characters plus the NUL that EVP_EncodeBlock writes, which fits
  // in 32. len counts only the characters.
  unsigned char b64[32];
  int len = EVP_EncodeBlock(b64, reinterpret_cast<const unsigned char*>(raw.data()),
                            static_cast<int>(raw.size()));
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(len));
}

class StandIn {
 public:
  explicit StandIn(const std::vector<std::string>& extra = {}) : data_(fresh_dir("standin")) {
    // in carries the lifeline to the child's stdin, and out carries its first line of stdout back.
    // O_CLOEXEC keeps the parent's ends out of the child, and dup2 onto 0 and 1 clears that flag
    // on the child's copies.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::string root = VM_SOURCE_DIR;
    std::vector<std::string> args = {root + "/node_modules/.bin/tsx",
                                     root + "/tools/standin/main.ts",
                                     "--port",
                                     "0",
                                     "--data",
                                     data_.string(),
                                     "--exit-on-stdin-close"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // posix_spawn does not search PATH, so argv[0] must be the full path to tsx.
    int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends at once, so if the child dies, the read below sees end of
    // file instead of waiting.
    close(in[0]);
    close(out[1]);
    lifeline_ = in[1];
    if (rc != 0) throw std::runtime_error("cannot start the stand-in");
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // Reads until a newline arrives, the pipe closes, or one wait passes 30 seconds without data.
    // The limit applies to each wait, not to the whole loop.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    Json j = Json::parse(line, nullptr, false);
    // A line that is not a JSON object, including an empty one after a timeout, is reported with
    // whatever text was read.
    if (!j.is_object()) throw std::runtime_error("the stand-in did not start: " + line);
    origin_ = j["origin"].get<std::string>();
  }

  ~StandIn() {
    // Closing the lifeline lets the child exit by itself. SIGTERM covers the case where it has
    // not, and waitpid reaps it before its data folder is removed.
    close(lifeline_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::error_code ec;
    // The error_code form keeps the destructor from throwing if removal fails.
    fs::remove_all(data_, ec);
  }

  const std::string& origin() const { return origin_; }
  std::string url(const std::string& path) const { return origin_ + path; }

  struct Reply {
    long status = 0;
    std::string body;
  };

  // A plain request from the test itself (control paths, or checking what the server has).
  Reply call(const std::string& method, const std::string& path, const std::string& body = "",
             const std::vector<std::string>& headers = {}) const {
    // Each call uses its own easy handle. Headers are full "Name: value" lines.
    CURL* c = curl_easy_init();
    Reply r;
    std::string url = url_of(path);
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    // Every method but GET sends the body, even an empty one. CUSTOMREQUEST replaces the POST verb
    // with the given method.
    if (method != "GET") {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* o) {
          static_cast<std::string*>(o)->append(d, s * n);
          return s * n;
        });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    // If the transfer fails, for example with no connection, status stays 0 and body holds
    // whatever arrived.
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return r;
  }

  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    // A null body is sent as an empty one. A reply that is not JSON parses without throwing and is
    // not an object.
    Reply r = call(method, "/_standin/" + path, body.is_null() ? "" : body.dump());
    return Json::parse(r.body, nullptr, false);
  }

  // A pre-signed address; `headers` must then be sent with exactly these values.
  std::string presign(const std::string& method, const std::string& key, int ttl = 3600,
                      const Json& headers = Json::object()) {
    Json j = control("POST", "presign",
                     {{"method", method}, {"key", key}, {"ttl", ttl}, {"headers", headers}});
    // Answers "" when the reply has no url field.
    return j.value("url", "");
  }

  // Stores an object directly; answers its MD5.
  std::string seed(const std::string& key, const std::string& bytes) {
    // The key goes into the path unchanged, so keys with reserved characters must be escaped by
    // the caller.
    return Json::parse(call("PUT", "/_standin/objects/" + key, bytes).body).value("md5", "");
  }

  // {size, md5} of a stored object, or null.
  Json object(const std::string& key) {
    Reply r = call("GET", "/_standin/objects/" + key);
    // Only a 200 is parsed. Any other status, including 0 for a failed request, gives null.
    return r.status == 200 ? Json::parse(r.body) : Json(nullptr);
  }

  Json requests() { return control("GET", "requests"); }
  // Clears both the request log and any switches, so the next test sees neither.
  void reset() {
    control("DELETE", "requests");
    control("DELETE", "switches");
  }

  // The value of a header of a logged request, or "" when it was not sent.
  static std::string header(const Json& request, const std::string& name) {
    // Logged headers are [name, value] pairs. Names compare without regard to case, and the first
    // match wins.
    for (const auto& h : request["headers"]) {
      if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1];
    }
    return "";
  }

 private:
  std::string url_of(const std::string& path) const {
    return path.starts_with("http") ? path : origin_ + path;
  }

  fs::path data_;
  pid_t pid_ = -1;
  int lifeline_ = -1;
  std::string origin_;
};

// Records `transfer-progress` events from any thread.
struct Events {
  struct Event {
    std::string id;
    std::uint64_t done;
    std::uint64_t total;
    std::chrono::steady_clock::time_point at;
  };

  Emit emit() {
    // ASSERT_* inside this void lambda returns only from the lambda. A bad event is recorded as a
    // failure and dropped, and the emitting thread carries on.
    return [this](const std::string& name, const Json& p) {
      ASSERT_EQ(name, "transfer-progress");
      // The serialised payload must start with the id key, so the emitter's key order is part of
      // what is checked.
      ASSERT_EQ(p.dump().substr(0, 6), "{\"id\":");  // keys in their fixed order
      // The lock covers both the append and on_event. on_event therefore runs one call at a time
      // and must not call of(), because the mutex is not recursive.
      std::lock_guard lock(mu);
      list.push_back({p["id"], p["done"], p["total"], std::chrono::steady_clock::now()});
      if (on_event) on_event(list.back());
    };
  }

  // Answers a copy, so the caller can read it while events keep arriving.
  std::vector<Event> of(const std::string& id) {
    std::lock_guard lock(mu);
    std::vector<Event> out;
    for (const auto& e : list) {
      if (e.id == id) out.push_back(e);
    }
    return out;
  }

  std::mutex mu;
  std::vector<Event> list;
  std::function<void(const Event&)> on_event;
};

// A suite that shares one stand-in; every test starts with a clean log, no switches and a
// fresh folder of its own.
class StandInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin = new StandIn(); }
  static void TearDownTestSuite() {
    delete standin;
    standin = nullptr;
  }
  void SetUp() override {
    standin->reset();
    // Each test gets a new folder from the shared counter, so folders never collide within the
    // process.
    dir = fresh_dir("net");
  }
  void TearDown() override { fs::remove_all(dir); }

  static inline StandIn* standin = nullptr;
  fs::path dir;
  Events events;
};

}  // namespace vm::test
