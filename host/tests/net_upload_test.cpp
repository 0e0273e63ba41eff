/*
 * Tests http_put_file, which sends a local file as a PUT body and returns the status and body,
 * against the shared test server (presigned addresses, a request log, stored objects) and against
 * a HostileServer acting as slow storage. Each transfer has an id: Events collects its progress
 * under that id, and cancel_transfer with that id ends only that transfer. The cases cover headers
 * sent unchanged, answers returned without judgement, header and local-file checks before sending,
 * cancels, two transfers at once, an empty file, and a file changed while it is sent.
 */
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "files/files.h"
#include "hostile_server.h"
#include "net/net.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
using vm::test::Events;
using vm::test::md5_base64;
using vm::test::StandIn;
using vm::test::write_all;
using namespace std::chrono_literals;

class NetUpload : public vm::test::StandInTest {
 protected:
  // Writes the bytes to a file in the fixture's dir and returns its path.
  std::string file(const std::string& name, const std::string& bytes) {
    auto p = dir / name;
    write_all(p, bytes);
    return p.string();
  }
  vm::Result<vm::net::HttpResult> put(const std::string& id, const std::string& url,
                                      const vm::Headers& headers, const std::string& path) {
    // Every upload goes through the fixture's event sink, so events.of(id) can be checked after
    // the call.
    return vm::net::http_put_file(events.emit(), id, url, headers, path);
  }
};

TEST_F(NetUpload, StreamsTheFileWithTheCallersHeadersUnchanged) {
  // 3 << 20 is 3 MiB.
  std::string data = vm::test::pattern_bytes(3 << 20);
  std::string path = file("a.mp4", data);
  // The content type and the meta header, with its two spaces, are signed into the address, so
  // they must reach the server exactly as given or the signature check fails, as in the "signed
  // header left out" case.
  std::string url = standin->presign("PUT", "up/a.mp4", 3600,
                                     {{"Content-Type", "video/mp4"}, {"x-oss-meta-note", "a  b"}});
  vm::Headers headers = {{"Content-Type", "video/mp4"},
                         {"x-oss-meta-note", "a  b"},
                         {"Content-MD5", md5_base64(data)},
                         {"X-Empty", ""}};
  auto r = put("u1", url, headers, path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(standin->object("up/a.mp4")["size"], data.size());

  auto log = standin->requests();
  ASSERT_EQ(log.size(), 1u);
  // Each header arrives with the value given, the empty X-Empty included.
  for (const auto& [name, value] : headers) EXPECT_EQ(StandIn::header(log[0], name), value);
  // The length is the file's size and no Transfer-Encoding is sent, so the body is not chunked.
  EXPECT_EQ(StandIn::header(log[0], "Content-Length"), std::to_string(data.size()));
  EXPECT_EQ(StandIn::header(log[0], "Transfer-Encoding"), "");

  auto ev = events.of("u1");
  ASSERT_FALSE(ev.empty());
  // The last event reports the whole file as both done and total.
  EXPECT_EQ(ev.back().done, data.size());
  EXPECT_EQ(ev.back().total, data.size());

  // Without headers from the caller the host adds none of its own, such as a content type.
  standin->reset();
  auto bare = put("u2", standin->presign("PUT", "up/b"), {}, path);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->status, 200);
  EXPECT_EQ(StandIn::header(standin->requests()[0], "Content-Type"), "");
}

// Every answer, even 403, 409 or 500, comes back as a successful result carrying status and body;
// the test only checks that the expected text is in the body.
TEST_F(NetUpload, EveryAnswerComesBackUnjudged) {
  std::string data = "some bytes";
  std::string path = file("a.bin", data);
  standin->seed("up/taken", "already here");
  struct Case {
    const char* name;
    std::string url;
    vm::Headers headers;
    long status;
    std::string in_body;
  };
  const Case cases[] = {
      {"forbidden overwrite",
       standin->presign("PUT", "up/taken"),
       {{"x-oss-forbid-overwrite", "true"}},
       409,
       "<Code>FileAlreadyExists</Code>"},
      // A digest the host cannot read is the storage's to judge (one it can read is checked
      // against the bytes sent: AnUploadSendsTheBytesOfItsDeclaredMd5OrSaysSo).
      {"malformed digest",
       standin->presign("PUT", "up/d"),
       {{"Content-MD5", "not-a-digest"}},
       400,
       "<Code>InvalidDigest</Code>"},
      {"expired address",
       standin->presign("PUT", "up/e", -10),
       {},
       403,
       "<Code>AccessDenied</Code>"},
      {"signed header left out",
       standin->presign("PUT", "up/f", 3600, {{"Content-Type", "a/b"}}),
       {},
       403,
       "<Code>SignatureDoesNotMatch</Code>"},
      // The body cannot be sent twice, so a redirect is an answer like any other.
      {"redirect",
       standin->url("/_standin/reply?status=307&location=%2Fx&body=moved"),
       {},
       307,
       "moved"},
      {"server error", standin->url("/_standin/reply?status=500&body=%E9%94%99"), {}, 500, "错"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = put(std::string("answer-") + c.name, c.url, c.headers, path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_NE(r->body.find(c.in_body), std::string::npos) << r->body;
  }
  // The 409 left the existing object at its 12 bytes.
  EXPECT_EQ(standin->object("up/taken")["size"], std::string("already here").size());
}

TEST_F(NetUpload, ACancelledIdIsRefusedAtItsFirstRead) {
  std::string path = file("a.bin", vm::test::pattern_bytes(100000));
  // The cancel comes before the transfer starts: it is expected to end that transfer before any
  // event or request, then be used up, so the retry below goes through.
  vm::net::cancel_transfer("u-early");
  auto r = put("u-early", standin->presign("PUT", "up/early"), {}, path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "已取消");
  EXPECT_TRUE(events.of("u-early").empty());
  EXPECT_TRUE(standin->object("up/early").is_null());
  // The cancel ended with that transfer: a retry under the same id is sent whole.
  auto retry = put("u-early", standin->presign("PUT", "up/early"), {}, path);
  ASSERT_TRUE(retry) << retry.error();
  EXPECT_EQ(standin->object("up/early")["size"], 100000);
}

TEST_F(NetUpload, BadHeadersAreRefusedBeforeAnythingIsSent) {
  std::string path = file("a.bin", "x");
  // Values with CR, LF or NUL, names with a space, a colon or nothing at all; the last set puts a
  // good header first, so each header is checked, not only the first.
  const vm::Headers bad[] = {
      {{"X-A", "a\r\nX-Injected: 1"}},
      {{"X-A", "a\nb"}},
      {{"X-A", std::string("a\0b", 3)}},
      {{"Bad Name", "v"}},
      {{"X-A:B", "v"}},
      {{"", "v"}},
      {{"X-Good", "ok"}, {"X-A", "tail\r"}},
  };
  for (const auto& headers : bad) {
    SCOPED_TRACE(headers.back().first);
    auto r = put("u-hdr", standin->presign("PUT", "up/h"), headers, path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("网络错误：")) << r.error();
  }
  // No request reached the server for any of the sets.
  EXPECT_TRUE(standin->requests().empty());
}

TEST_F(NetUpload, LocalFileFailures) {
  std::string missing = (dir / "none.bin").string();
  auto r = put("u-missing", standin->presign("PUT", "up/m"), {}, missing);
  ASSERT_FALSE(r);
  // The error is the path, the system's text and the error number; here 2 for a missing file.
  EXPECT_EQ(r.error(), missing + ": No such file or directory (os error 2)");
  EXPECT_TRUE(standin->requests().empty());

  fs::create_directories(dir / "folder");
  auto folder = put("u-folder", standin->presign("PUT", "up/m"), {}, (dir / "folder").string());
  ASSERT_FALSE(folder);
  // Refused at the open, like a missing file: nothing is sent.
  EXPECT_EQ(folder.error(), (dir / "folder").string() + ": Is a directory (os error 21)");
  EXPECT_TRUE(standin->requests().empty());
}

TEST_F(NetUpload, CancelStopsAStalledUpload) {
  std::string path = file("a.bin", vm::test::pattern_bytes(2 << 20));
  auto job = std::async(std::launch::async, [&] {
    // standin-stall-after=0 has the server stop reading the body, so only the cancel can end the
    // upload; the 10 s wait bounds the test if it does not.
    return put("u-stall", standin->presign("PUT", "up/s") + "&standin-stall-after=0", {}, path);
  });
  std::this_thread::sleep_for(300ms);
  vm::net::cancel_transfer("u-stall");
  ASSERT_EQ(job.wait_for(10s), std::future_status::ready);
  auto r = job.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "已取消");
}

TEST_F(NetUpload, TwoTransfersKeepTheirOwnIds) {
  // Larger than the loopback socket buffers, so a busy machine cannot let "ua" finish before
  // the cancel reaches it.
  constexpr std::size_t kSize = 8u << 20;
  std::string a = file("a.bin", vm::test::pattern_bytes(kSize, 1));
  std::string b = file("b.bin", vm::test::pattern_bytes(kSize, 2));
  std::promise<void> started;
  std::once_flag once;
  // Events keep coming for ua, so call_once keeps the promise from being set twice.
  events.on_event = [&](const Events::Event& e) {
    if (e.id == "ua") std::call_once(once, [&] { started.set_value(); });
  };
  // The throttle is appended to each presigned address, so both uploads are still running when the
  // cancel is sent.
  auto slow = "&standin-throttle=4000000";
  auto ja = std::async(std::launch::async,
                       [&] { return put("ua", standin->presign("PUT", "up/a") + slow, {}, a); });
  auto jb = std::async(std::launch::async,
                       [&] { return put("ub", standin->presign("PUT", "up/b") + slow, {}, b); });
  started.get_future().wait();
  vm::net::cancel_transfer("ua");
  auto ra = ja.get();
  auto rb = jb.get();
  ASSERT_FALSE(ra);
  EXPECT_EQ(ra.error(), "已取消");
  ASSERT_TRUE(rb) << rb.error();
  EXPECT_EQ(rb->status, 200);
  auto eb = events.of("ub");
  ASSERT_FALSE(eb.empty());
  EXPECT_EQ(eb.back().done, kSize);
  // The cancelled upload left no object, while the other was stored whole.
  EXPECT_TRUE(standin->object("up/a").is_null());
  EXPECT_EQ(standin->object("up/b")["size"], kSize);
}

// An empty file still gives exactly one event, with done and total both 0.
TEST_F(NetUpload, AnEmptyFileSendsOneEvent) {
  std::string path = file("empty", "");
  auto r = put("u-empty", standin->presign("PUT", "up/empty"), {}, path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  auto ev = events.of("u-empty");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].done, 0u);
  EXPECT_EQ(ev[0].total, 0u);
  EXPECT_EQ(standin->object("up/empty")["size"], 0);
}

TEST_F(NetUpload, AFailedConnectionIsANetworkError) {
  std::string path = file("a.bin", "x");
  // Port 1 on loopback refuses the connection, and a file address is refused with nothing written
  // to it.
  const std::string urls[] = {"http://127.0.0.1:1/x", "file:///tmp/vm-never-written"};
  for (const auto& url : urls) {
    auto r = put("u-net", url, {}, path);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("网络错误：")) << r.error();
  }
  EXPECT_FALSE(fs::exists("/tmp/vm-never-written"));
}

}  // namespace

namespace {

// Storage that takes a PUT slowly: it reads the first MiB of the body, then waits until the test
// has done what it does to the file, then reads the rest and keeps what came, answering 200
// only to a body that came whole.
struct SlowStorage {
  // Set once: when the first MiB has arrived, or at the end if the body never reached it, so the
  // test's wait on it cannot hang on a short body.
  std::promise<void> first_mib;
  std::promise<void> go_on;
  // A shared future, so the handler thread can wait on it while the test keeps the promise.
  std::shared_future<void> go = go_on.get_future().share();
  std::mutex mu;
  std::string received;
  bool whole = false;

  void take(vm::test::HostileServer& server, int fd, const std::string& head) {
    auto at = head.find("\r\n\r\n");
    // The head read by the server may already hold the start of the body; whatever followed the
    // blank line is kept as the first body bytes.
    std::string body = head.substr(at + 4);
    std::size_t length = 0;
    // Both spellings are looked for; if both appear, the lower-case one, found last, sets the
    // length.
    for (std::string_view key : {"Content-Length: ", "content-length: "}) {
      auto k = head.find(key);
      if (k != std::string::npos) length = std::stoull(head.substr(k + key.size()));
    }
    // A client that asked for 100-continue waits for this answer before sending its body.
    if (head.find("100-continue") != std::string::npos &&
        !server.send(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
      return;
    char buf[64 * 1024];
    bool told = false;
    while (body.size() < length) {
      // At the first MiB the handler stops reading until the test has changed the file and set
      // go_on.
      if (!told && body.size() >= (1u << 20)) {
        told = true;
        first_mib.set_value();
        go.wait();
      }
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // The loop ends when the client closes or a read fails, leaving the body short.
      if (n <= 0) break;
      body.append(buf, static_cast<std::size_t>(n));
    }
    if (!told) first_mib.set_value();
    // received and whole are read by the test under mu once the handler has ended.
    std::lock_guard lock(mu);
    received = body;
    whole = body.size() == length;
    // Only a body of the declared length is answered; a short one gets no answer at all.
    if (whole) server.send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  }
};

}  // namespace

// A file rewritten while it uploads: the storage gets exactly the bytes whose MD5 the upload
// declares, or nothing whole, and the upload says, as a cause on this computer, that the file
// changed. The program's own write leaves the upload its bytes (it writes beside and renames).
TEST_F(NetUpload, AnUploadSendsTheBytesOfItsDeclaredMd5OrSaysSo) {
  // 16 << 20 is 16 MiB; seeds 1 and 2 give two different contents of the same length.
  const std::string before = vm::test::pattern_bytes(16 << 20, 1);
  const std::string after = vm::test::pattern_bytes(16 << 20, 2);
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> rewrite;
    // Only the write through vm::files::write_file is expected to let the declared bytes arrive;
    // the in-place rewrite, the cut to 2 MiB and the file that never held the declared bytes must
    // each fail.
    bool sent;  // the declared bytes reach the storage; otherwise the upload fails
  };
  const std::vector<Case> cases = {
      {"rewritten by the program",
       [&](const std::string& path) {
         vm::Bytes bytes(after.begin(), after.end());
         auto w = vm::files::write_file(path, &bytes);
         ASSERT_TRUE(w) << w.error();
       },
       true},
      {"rewritten in place by another program, cut first",
       [&](const std::string& path) { write_all(path, after); }, false},
      {"cut short by another program",
       [&](const std::string& path) { ::truncate(path.c_str(), 2 << 20); }, false},
      {"not the declared bytes from the start", [](const std::string&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the case whose name starts with "not" writes the new bytes before the upload, while its
    // declared MD5 is still that of the old ones.
    const bool from_start = std::string_view(c.what).starts_with("not");
    std::string path = file("cover.png", from_start ? after : before);
    SlowStorage storage;
    vm::test::HostileServer server(
        [&](vm::test::HostileServer& s, int fd, const std::string& h) { storage.take(s, fd, h); });
    auto job = std::async(std::launch::async, [&] {
      return put("u-rewrite", server.url("/up/cover.png"), {{"Content-MD5", md5_base64(before)}},
                 path);
    });
    // The file is changed only after the storage has the first MiB and is holding the rest back,
    // so the change lands in the middle of the upload.
    ASSERT_EQ(storage.first_mib.get_future().wait_for(30s), std::future_status::ready);
    c.rewrite(path);
    storage.go_on.set_value();
    ASSERT_EQ(job.wait_for(60s), std::future_status::ready);
    auto r = job.get();
    // Stopping the server first lets the handler finish, so received and whole are final when read
    // below.
    server.stop();
    std::lock_guard lock(storage.mu);
    if (c.sent) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->status, 200);
      EXPECT_TRUE(storage.whole);
      EXPECT_EQ(vm::test::md5_base64(storage.received), md5_base64(before));
    } else {
      ASSERT_FALSE(r) << "status " << r->status << ", the storage got " << storage.received.size()
                      << " bytes";
      EXPECT_FALSE(storage.whole);
      EXPECT_EQ(r.error(), path + "：文件在上传时被改动了，没有传完，请重新上传");
    }
  }
}
