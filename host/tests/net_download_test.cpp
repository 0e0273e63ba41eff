#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <future>
#include <thread>

#include "net/net.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
using vm::test::Events;
using vm::test::md5_hex;
using vm::test::read_all;
using vm::test::StandIn;
using vm::test::write_all;
using namespace std::chrono_literals;

// The one-megabyte object is seeded once for the whole suite; each test gets a fresh out and part
// path in its own folder.
class NetDownload : public vm::test::StandInTest {
 protected:
  static void SetUpTestSuite() {
    StandInTest::SetUpTestSuite();
    // 1 << 20 is 1048576 bytes, held through a static pointer from suite set-up to suite
    // tear-down.
    data = new std::string(vm::test::pattern_bytes(1 << 20));
    standin->seed("obj/a.bin", *data);
  }
  static void TearDownTestSuite() {
    StandInTest::TearDownTestSuite();
    delete data;
  }
  void SetUp() override {
    StandInTest::SetUp();
    out = (dir / "a.bin").string();
    part = out + ".part";
  }

  vm::Result<void> get(const std::string& id, const std::string& url) {
    return vm::net::http_get_file(events.emit(), id, url, out);
  }
  static std::string signed_url(const std::string& switches = "") {
    std::string u = standin->presign("GET", "obj/a.bin");
    return switches.empty() ? u : u + "&" + switches;
  }

  static inline std::string* data = nullptr;
  std::string out, part;
};

TEST_F(NetDownload, AFreshDownloadCountsFromZeroToTheLength) {
  auto r = get("t1", signed_url());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_all(out), *data);
  EXPECT_FALSE(fs::exists(part));
  auto ev = events.of("t1");
  ASSERT_FALSE(ev.empty());
  for (std::size_t i = 0; i < ev.size(); ++i) {
    EXPECT_EQ(ev[i].total, data->size());
    if (i > 0) {
      EXPECT_GE(ev[i].done, ev[i - 1].done);
    }
  }
  EXPECT_EQ(ev.back().done, data->size());
  // With no partial file, the first request carries no Range header at all.
  EXPECT_EQ(StandIn::header(standin->requests()[0], "Range"), "");
}

TEST_F(NetDownload, ResumesFromThePartialFile) {
  const std::size_t k = 300000;
  struct Case {
    const char* name;
    std::string part;      // what the partial file holds before the call
    std::string switches;  // how the server treats the range
    std::uint64_t first_done_at_least;
    bool events;
  };
  // 206 keeps the 300000 bytes held and appends; 200 discards the 'g' bytes and writes from zero;
  // a full partial file asks from its own length, gets 416 and is renamed without any event.
  const Case cases[] = {
      {"206 appends", data->substr(0, k), "", k, true},
      {"200 refills from zero", std::string(k, 'g'), "standin-ignore-ranges=1", 0, true},
      {"416 renames the complete partial file", *data, "", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the request log makes log[0] this case's only request.
    standin->reset();
    fs::remove(out);
    write_all(part, c.part);
    std::string id = std::string("resume-") + c.name;
    auto r = get(id, signed_url(c.switches));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_all(out), *data);
    EXPECT_FALSE(fs::exists(part));
    auto log = standin->requests();
    ASSERT_EQ(log.size(), 1u);
    // The Range always starts at the partial file's size, even when the server will ignore it.
    EXPECT_EQ(StandIn::header(log[0], "Range"), "bytes=" + std::to_string(c.part.size()) + "-");
    auto ev = events.of(id);
    if (!c.events) {
      EXPECT_TRUE(ev.empty());
      continue;
    }
    ASSERT_FALSE(ev.empty());
    EXPECT_GE(ev.front().done, c.first_done_at_least);
    EXPECT_EQ(ev.back().done, data->size());
    EXPECT_EQ(ev.back().total, data->size());
  }
}

TEST_F(NetDownload, AFailedStatusLeavesThePartialFileAsItWas) {
  write_all(part, data->substr(0, 1000));
  std::string url = signed_url();
  url.insert(url.find("Signature=") + 10, "x");
  auto r = get("t403", url);
  ASSERT_FALSE(r);
  // The error shows the status and the start of the body the server sent, here its XML.
  EXPECT_TRUE(r.error().starts_with("下载失败（HTTP 403）：<?xml")) << r.error();
  EXPECT_NE(r.error().find("<Code>SignatureDoesNotMatch</Code>"), std::string::npos);
  EXPECT_EQ(read_all(part), data->substr(0, 1000));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(events.of("t403").empty());

  fs::remove(part);
  auto missing = get("t404", standin->presign("GET", "obj/none.bin"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("下载失败（HTTP 404）：")) << missing.error();
  EXPECT_NE(missing.error().find("NoSuchKey"), std::string::npos);
  // A 404 with no partial file must not create one.
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(NetDownload, CancelDuringTheCopyKeepsTheBytesReceived) {
  std::promise<void> first;
  std::once_flag once;
  // Only the first event resolves the promise; call_once guards against later events setting it
  // twice.
  events.on_event = [&](const Events::Event&) { std::call_once(once, [&] { first.set_value(); }); };
  auto job = std::async(std::launch::async,
                        [&] { return get("tcancel", signed_url("standin-throttle=262144")); });
  first.get_future().wait();
  vm::net::cancel_transfer("tcancel");
  auto r = job.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "已取消");
  std::string kept = read_all(part);
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LT(kept.size(), data->size());
  // What was received stays in the partial file, and it is an exact prefix of the object.
  EXPECT_EQ(kept, data->substr(0, kept.size()));
  EXPECT_FALSE(fs::exists(out));
  // The cancel ended with its transfer: the same id resumes and completes.
  auto resumed = get("tcancel", signed_url());
  ASSERT_TRUE(resumed) << resumed.error();
  EXPECT_EQ(read_all(out), *data);
}

TEST_F(NetDownload, CancelReachesATransferThatReceivesNothing) {
  auto job = std::async(std::launch::async,
                        [&] { return get("tstall", signed_url("standin-stall-after=0")); });
  // No byte ever arrives, so no progress event can signal that the transfer has begun; a fixed
  // wait is used instead.
  std::this_thread::sleep_for(300ms);
  vm::net::cancel_transfer("tstall");
  // A stalled connection is only noticed through curl's idle callback; this must not hang.
  ASSERT_EQ(job.wait_for(10s), std::future_status::ready);
  auto r = job.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "已取消");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(NetDownload, ADroppedConnectionThenARetryEndsWithTheWholeFile) {
  auto dropped = get("tdrop1", signed_url("standin-drop-after=300000"));
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("网络错误：")) << dropped.error();
  // The drop after 300000 bytes leaves exactly those bytes in the partial file for the retry to
  // resume from.
  EXPECT_EQ(read_all(part), data->substr(0, 300000));

  auto retry = get("tdrop2", signed_url());
  ASSERT_TRUE(retry) << retry.error();
  EXPECT_EQ(md5_hex(read_all(out)), standin->object("obj/a.bin")["md5"]);
  // No reset here, so requests()[1] is the retry, and it asks from 300000.
  EXPECT_EQ(StandIn::header(standin->requests()[1], "Range"), "bytes=300000-");
}

TEST_F(NetDownload, ProgressComesAtMostEvery150msAndEndsAtTheTotal) {
  auto start = std::chrono::steady_clock::now();
  // At 700000 bytes per second the megabyte takes about 1.5 s, enough for several paced events.
  auto r = get("tpace", signed_url("standin-throttle=700000"));
  ASSERT_TRUE(r) << r.error();
  auto ev = events.of("tpace");
  ASSERT_GE(ev.size(), 3u);
  // Even the first event waits 150 ms after the start.
  EXPECT_GE(ev.front().at - start, 150ms);
  // Every event but the closing one waits 150 ms after the one before (the recorder stamps
  // each a little after the reader did, hence the millisecond of slack).
  for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
    EXPECT_GE(ev[i].at - ev[i - 1].at, 149ms);
  }
  EXPECT_EQ(ev.back().done, data->size());
  EXPECT_EQ(ev.back().total, data->size());
}

TEST_F(NetDownload, AnEmptyBodyMakesAnEmptyFileWithOneEvent) {
  standin->seed("obj/empty", "");
  // An existing file must be replaced by the empty body, not left with its old content.
  write_all(out, "older content");
  auto r = get("tempty", standin->presign("GET", "obj/empty"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(out));
  EXPECT_EQ(fs::file_size(out), 0u);
  auto ev = events.of("tempty");
  // An empty body still gives one event, reporting 0 of 0.
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].done, 0u);
  EXPECT_EQ(ev[0].total, 0u);
}

TEST_F(NetDownload, MakesMissingParentsAndReplacesAnExistingFile) {
  out = (dir / "x" / "y" / "a.bin").string();
  part = out + ".part";
  fs::create_directories(dir / "x" / "y");
  write_all(out, "old");
  ASSERT_TRUE(get("tnested", signed_url()));
  EXPECT_EQ(read_all(out), *data);
}

TEST_F(NetDownload, BadAddressesWriteNothing) {
  // A file: address, a redirect to one and a refused port must all fail as network errors.
  const std::string urls[] = {
      "file:///etc/hostname",
      standin->url("/_standin/reply?status=302&location=file%3A%2F%2F%2Fetc%2Fhostname"),
      "http://127.0.0.1:1/",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto r = get("tbad", url);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("网络错误：")) << r.error();
  }
  // The folder stays empty: not even a partial file is made for a bad address.
  EXPECT_TRUE(fs::is_empty(dir));

  // A parent that is a file cannot be made a folder: the system's text alone.
  write_all(dir / "file", "x");
  out = (dir / "file" / "a.bin").string();
  auto r = get("tparent", signed_url());
  ASSERT_FALSE(r);
  // A local failure to make the folder is reported as the system's text, without the network
  // prefix.
  EXPECT_FALSE(r.error().starts_with("网络错误")) << r.error();
  EXPECT_FALSE(r.error().empty());
}

TEST_F(NetDownload, AFileThatCannotTakeTheBytesIsNoNetworkError) {
  // Files of this process may not grow past 64 KiB: the partial file stops taking bytes, as it
  // does on a full disk.
  rlimit was{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  // SIGXFSZ is ignored so that a write past the limit fails with error 27 rather than ending the
  // process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = was;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = get("tfull", signed_url());
  // The limit and the handler are restored before any assertion, so a failure cannot leave them
  // set for later tests.
  setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  // The error is the system's text alone, not a network error.
  EXPECT_EQ(r.error(), "File too large (os error 27)");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(NetDownload, TheLimitBoundsTheFileAndItsPartialFile) {
  const std::uint64_t size = data->size();
  struct Case {
    const char* name;
    std::string before;  // the partial file before the call
    std::uint64_t max;
    bool ok;
    std::string range;  // the Range header sent
  };
  // A length over the limit is refused with no byte kept; a partial file longer than the limit is
  // dropped and no Range is sent; a length exactly at the limit passes.
  const Case cases[] = {
      // Refused on its declared length: not a byte kept, and the partial file goes with it.
      {"a declared length past the limit", data->substr(0, 1000), size - 1, false, "bytes=1000-"},
      // A partial file longer than the file may be cannot be resumed: it starts afresh.
      {"a partial file past the limit", std::string(size + 10, 'g'), size, true, ""},
      {"exactly the limit", data->substr(0, 1000), size, true, "bytes=1000-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin->reset();
    fs::remove(out);
    write_all(part, c.before);
    auto r = vm::net::http_get_file(events.emit(), c.name, signed_url(), out, c.max);
    EXPECT_EQ(StandIn::header(standin->requests()[0], "Range"), c.range);
    // In every case the partial file is gone afterwards: renamed into place, or removed.
    EXPECT_FALSE(fs::exists(part));
    if (c.ok) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_all(out), *data);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), vm::net::kTooBigText);
      EXPECT_FALSE(fs::exists(out));
      // A refusal on the declared length comes before any progress event.
      EXPECT_TRUE(events.of(c.name).empty());
    }
  }
}

TEST_F(NetDownload, ADroppedDownloadWithALimitStillResumes) {
  auto dropped = vm::net::http_get_file(events.emit(), "ldrop1",
                                        signed_url("standin-drop-after=300000"), out, data->size());
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().starts_with("网络错误：")) << dropped.error();
  EXPECT_EQ(read_all(part), data->substr(0, 300000));
  auto retry = vm::net::http_get_file(events.emit(), "ldrop2", signed_url(), out, data->size());
  ASSERT_TRUE(retry) << retry.error();
  EXPECT_EQ(read_all(out), *data);
  EXPECT_EQ(StandIn::header(standin->requests()[1], "Range"), "bytes=300000-");
}

TEST_F(NetDownload, OtherStatusesShowTheBodyStart) {
  // The body is one character repeated 400 times; the expected error holds only its first 300
  // repeats after the prefix.
  auto r = get("t599", standin->url("/_standin/reply?status=599&body=%E9%94%99&repeat=400"));
  ASSERT_FALSE(r);
  std::string want = "下载失败（HTTP 599）：";
  for (int i = 0; i < 300; ++i) want += "错";
  EXPECT_EQ(r.error(), want);
  // A failed status leaves no partial file behind.
  EXPECT_FALSE(fs::exists(part));
}

}  // namespace
