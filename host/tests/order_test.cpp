// Calls that name one file take effect in the order they arrived, also when their bodies run on
// pools and a large call is read off the main loop first; the order holds nothing else back.
#include "app/order.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/dispatch.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kBase = [] {
  fs::path p = fs::temp_directory_path() / ("vm-order-" + std::to_string(getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  setenv("XDG_DATA_HOME", p.c_str(), 1);
  return p;
}();

struct Started {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> names;
  void add(std::string name) {
    std::lock_guard lock(mu);
    names.push_back(std::move(name));
    cv.notify_all();
  }
  std::vector<std::string> now() {
    std::lock_guard lock(mu);
    return names;
  }
};

struct OrderCase {
  const char* what;
  // Each call, in the order of arrival: its name and its files ("w:" or "r:" before each path;
  // no path: a call whose files are not known yet, which stands for every file).
  std::vector<std::pair<const char*, std::vector<std::string>>> calls;
  // Calls asked to start, in this order (indices into `calls`).
  std::vector<int> asked;
  // The calls started before any call ends.
  std::vector<std::string> started;
};

// The rules alone: which calls may start while earlier ones are still pending.
TEST(CallOrder, WhoWaitsForWhom) {
  const std::vector<OrderCase> cases = {
      {"a later write of one file waits, asked first or not",
       {{"w1", {"w:/d/a.json"}}, {"w2", {"w:/d/a.json"}}},
       {1, 0},
       {"w1"}},
      {"writes of other files do not wait",
       {{"w1", {"w:/d/a.json"}}, {"w2", {"w:/d/b.json"}}},
       {0, 1},
       {"w1", "w2"}},
      {"reads of one file run side by side; a write after them waits",
       {{"r1", {"r:/d/a"}}, {"r2", {"r:/d//a/"}}, {"w", {"w:/d/./a"}}},
       {0, 1, 2},
       {"r1", "r2"}},
      {"a read waits for the write before it",
       {{"w", {"w:/d/a"}}, {"r", {"r:/d/a"}}},
       {1, 0},
       {"w"}},
      {"a read after a waiting write waits too",
       {{"r1", {"r:/d/a"}}, {"w", {"w:/d/a"}}, {"r2", {"r:/d/a"}}},
       {0, 1, 2},
       {"r1"}},
      {"a folder's removal and a file inside it keep their order; a sibling name does not",
       {{"rm", {"w:/d/x"}}, {"f", {"w:/d/x/draft.json"}}, {"g", {"w:/d/xy/draft.json"}}},
       {0, 1, 2},
       {"rm", "g"}},
      {"a folder's removal waits for a read inside it; a read inside it waits for the removal",
       {{"r", {"r:/d/x/a.mp4"}}, {"rm", {"w:/d/x"}}, {"r2", {"r:/d/x/b.mp4"}}},
       {0, 1, 2},
       {"r"}},
      {"a write inside a folder waits for the folder's copy; a read inside it does not",
       {{"copy", {"r:/d/x", "w:/d/y"}}, {"w", {"w:/d/x/a"}}, {"r", {"r:/d/x/b"}}},
       {0, 1, 2},
       {"copy", "r"}},
      {"a folder's copy waits for a write inside it; writes of two files in it do not wait",
       {{"w1", {"w:/d/x/a"}}, {"w2", {"w:/d/x/b"}}, {"copy", {"r:/d/x", "w:/d/y"}}},
       {0, 1, 2},
       {"w1", "w2"}},
      {"a call on two files waits for either; a call held elsewhere holds nothing of another file",
       {{"r", {"r:/d/b"}}, {"mv", {"w:/d/a", "w:/d/b"}}, {"w", {"w:/d/c"}}, {"ra", {"r:/d/a"}}},
       {0, 1, 2, 3},
       {"r", "w"}},
      {"one call moving a file into a folder it also names does not wait for itself",
       {{"mv", {"w:/d/x", "w:/d/x/a"}}},
       {0},
       {"mv"}},
      {"a call whose files are not known yet and that may write holds later calls of any file",
       {{"big", {"w:"}}, {"r", {"r:/d/b"}}},
       {1},
       {}},
      {"a call whose files are not known yet and that only reads holds later writes only",
       {{"big", {"r:"}}, {"r", {"r:/d/b"}}, {"w", {"w:/d/c"}}},
       {1, 2},
       {"r"}},
  };
  for (const auto& c : cases) {
    vm::CallOrder order;
    Started started;
    std::vector<vm::Ticket> tickets;
    for (const auto& [name, files] : c.calls) {
      std::vector<vm::PathUse> uses;
      for (const auto& f : files) uses.push_back({f.substr(2), f.starts_with("w:")});
      tickets.push_back(order.arrive(std::move(uses)));
    }
    for (int i : c.asked) {
      std::string name = c.calls[i].first;
      order.when_ready(tickets[i], [&started, name] { started.add(name); });
    }
    auto got = started.now();
    std::sort(got.begin(), got.end());
    auto want = c.started;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.what;
    // Once everything ends, every call asked has started, and nothing is left waiting.
    for (auto t : tickets) order.finish(t);
    EXPECT_EQ(started.now().size(), c.asked.size()) << c.what;
    EXPECT_EQ(order.pending(), 0u) << c.what;
  }
}

// A call held by an earlier one starts when that one ends, in the order they arrived, also when
// many wait on one file.
TEST(CallOrder, HeldCallsStartInTheirOrderAsTheOnesBeforeThemEnd) {
  vm::CallOrder order;
  Started started;
  std::vector<vm::Ticket> tickets;
  // w0 r1 r2 w3 r4 w5 on one file, then a write of a file inside a folder that w6 removes.
  const std::vector<std::pair<std::string, vm::PathUse>> calls = {
      {"w0", {"/d/a", true}}, {"r1", {"/d/a", false}}, {"r2", {"/d/a", false}},
      {"w3", {"/d/a", true}}, {"r4", {"/d/a", false}}, {"w5", {"/d/a", true}},
      {"rm6", {"/d", true}},  {"w7", {"/d/b", true}},
  };
  for (const auto& [name, use] : calls) {
    tickets.push_back(order.arrive({use}));
    order.when_ready(tickets.back(), [&started, name] { started.add(name); });
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(started.now(), V({"w0"}));
  order.finish(tickets[0]);
  EXPECT_EQ(started.now(), V({"w0", "r1", "r2"}));
  order.finish(tickets[2]);
  EXPECT_EQ(started.now(), V({"w0", "r1", "r2"}));
  order.finish(tickets[1]);
  EXPECT_EQ(started.now(), V({"w0", "r1", "r2", "w3"}));
  for (int i : {3, 4, 5}) order.finish(tickets[i]);
  EXPECT_EQ(started.now(), V({"w0", "r1", "r2", "w3", "r4", "w5", "rm6"}));
  order.finish(tickets[6]);
  EXPECT_EQ(started.now().back(), "w7");
  order.finish(tickets[7]);
  EXPECT_EQ(order.pending(), 0u);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

vm::AppHandle app() {
  vm::AppHandle a;
  a.emit = [](const std::string&, const vm::Json&) {};
  a.exit_app = [](int) {};
  return a;
}

// One call as the shell carries it: its ticket taken when it arrived, then dispatched and run in
// order; the answer comes back through the future.
std::future<vm::Result<vm::Answer>> route(vm::Call call, vm::PlacePtr place) {
  auto done = std::make_shared<std::promise<vm::Result<vm::Answer>>>();
  auto answer = done->get_future();
  std::string name = call.name;
  auto lane = vm::command_lane(name).value_or(vm::Lane::kShort);
  auto d = vm::dispatch(std::move(call), app());
  vm::run_in_order(std::move(place), lane, name, std::move(std::get<vm::Job>(d)),
                   [done](vm::Result<vm::Answer> r) { done->set_value(std::move(r)); });
  return answer;
}

// A call whose whole body is there, placed as it arrives.
std::future<vm::Result<vm::Answer>> route(vm::Call call) {
  vm::PlacePtr place = vm::arrive_call(call);
  return route(std::move(call), std::move(place));
}

// A call whose body is still being read, placed as the shell places it: from its headers and
// the first 64 KiB of its body as sent.
vm::PlacePtr arrive_unread(const vm::Call& head, std::string_view sent) {
  return std::make_shared<vm::Place>(
      vm::call_order().arrive(vm::path_uses_unread(head, sent.substr(0, 64 * 1024))));
}

// The arguments of a text write as the page sends them: the path first.
std::string page_body(const std::string& path, const std::string& content) {
  return R"({"path":)" + vm::Json(path).dump() + R"(,"content":)" + vm::Json(content).dump() + "}";
}

vm::Call write_call(const std::string& path, const std::string& content) {
  return vm::Call{"write_text_atomic", vm::Json{{"path", path}, {"content", content}}, {}};
}

// A JSON text of about `size` bytes that says which call wrote it.
std::string body(int pair, char which, std::size_t size) {
  std::string pad(size, which);
  return vm::Json{{"pair", pair}, {"call", std::string(1, which)}, {"pad", pad}}.dump();
}

// Two writes of one file sent without waiting, one of them over 64 KiB, which the shell reads off
// the main loop and so routes later than the small one that came after it; reads race them, through
// the dispatcher and straight from the disk. Every write succeeds, every read finds one whole text,
// and the file ends with the text of the call sent last.
TEST(CallOrder, TwoWritesOfOneFileEndWithTheLastSent) {
  const fs::path dir = kBase / "pairs";
  fs::create_directories(dir);
  const std::string path = (dir / "draft.json").string();
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0}, reads{0};
  auto whole = [&](const std::string& text) {
    if (text.empty()) return;  // before the first write
    ++reads;
    auto j = vm::Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.contains("pad")) ++torn;
  };
  std::vector<std::string> failed;
  int wrong_long_first = 0, wrong_short_first = 0;
  std::thread disk([&] {
    while (!stop) whole(slurp(path));
  });
  std::thread page([&] {
    while (!stop) {
      auto r = route(vm::Call{"read_text", vm::Json{{"path", path}}, {}}).get();
      if (r) whole(std::get<vm::Json>(*r).get<std::string>());
    }
  });
  for (bool large_first : {true, false}) {
    for (int pair = 0; pair < 100; ++pair) {
      const std::size_t first_size = large_first ? 200 * 1024 : 100;
      const std::size_t second_size = large_first ? 100 : 200 * 1024;
      const std::string first = body(pair, 'a', first_size), second = body(pair, 'b', second_size);
      std::future<vm::Result<vm::Answer>> a1, a2;
      // The large call is placed from the start of its body as it arrives, read on a worker and
      // routed after the small one, as the shell does.
      auto read_off_loop = [&](const std::string& text) {
        vm::PlacePtr place = arrive_unread({"write_text_atomic", {}, {}}, page_body(path, text));
        return std::async(std::launch::async, [&path, text, place] {
          std::this_thread::sleep_for(1ms);
          return route(write_call(path, text), place).get();
        });
      };
      if (large_first) {
        a1 = read_off_loop(first);
        a2 = route(write_call(path, second));
      } else {
        a1 = route(write_call(path, first));
        a2 = read_off_loop(second);
      }
      auto r1 = a1.get(), r2 = a2.get();
      if (!r1 || !r2) failed.push_back((r1 ? r2 : r1).error());
      // Done means in place: the answer of the last write finds its text on disk.
      if (slurp(path) != second) ++(large_first ? wrong_long_first : wrong_short_first);
    }
  }
  stop = true;
  disk.join();
  page.join();
  EXPECT_EQ(failed, std::vector<std::string>());
  EXPECT_EQ(wrong_long_first, 0) << "pairs (of 100) not ending with the last sent, long then short";
  EXPECT_EQ(wrong_short_first, 0)
      << "pairs (of 100) not ending with the last sent, short then long";
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0);
  // Each write had its own temporary file, and none is left.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"draft.json"});
}

// The order holds only calls of the same file: a slow write of one file does not hold a write or
// a read of another.
TEST(CallOrder, OtherFilesDoNotWait) {
  const fs::path dir = kBase / "others";
  fs::create_directories(dir);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  vm::CallOrder& order = vm::call_order();
  const vm::Ticket slow = order.arrive({{(dir / "a").string(), true}});
  std::promise<void> slow_started;
  order.when_ready(slow, [&] {
    vm::run_blocking([&, open] {
      slow_started.set_value();
      open.wait();
      order.finish(slow);
    });
  });
  slow_started.get_future().wait();
  auto w =
      route(vm::Call{"write_text", vm::Json{{"path", (dir / "b").string()}, {"content", "b"}}, {}});
  ASSERT_EQ(w.wait_for(30s), std::future_status::ready);
  auto same = route(vm::Call{"read_text", vm::Json{{"path", (dir / "a").string()}}, {}});
  EXPECT_EQ(same.wait_for(200ms), std::future_status::timeout)
      << "a read of the file being written";
  gate.set_value();
  ASSERT_EQ(same.wait_for(30s), std::future_status::ready);
}

// A call whose large body is still being read holds the calls of its own file only: its file is
// known from its header, or from the start of its body, where the page puts it.
TEST(CallOrder, ABodyStillBeingReadHoldsOnlyItsOwnFile) {
  const fs::path dir = kBase / "unread";
  fs::create_directories(dir);
  const std::string a = (dir / "a").string(), b = (dir / "b").string();
  const std::string big(1 << 20, 'x');
  struct Case {
    const char* what;
    vm::Call head;
    std::string sent;
    vm::Call whole;
  };
  const std::vector<Case> cases = {
      {"bytes with the path in a header",
       {"write_file", {}, {{"x-path", a}, {"content-type", "application/octet-stream"}}},
       big,
       {"write_file",
        vm::Bytes(big.begin(), big.end()),
        {{"x-path", a}, {"content-type", "application/octet-stream"}}}},
      {"a text with the path first",
       {"write_text_atomic", {}, {}},
       page_body(a, big),
       {"write_text_atomic", vm::Json{{"path", a}, {"content", big}}, {}}},
  };
  for (const auto& c : cases) {
    vm::PlacePtr place = arrive_unread(c.head, c.sent);
    // Meanwhile: another file is read and written; a read of its own file waits.
    auto other_write = route(vm::Call{"write_text", vm::Json{{"path", b}, {"content", "b"}}, {}});
    auto other_read = route(vm::Call{"read_text", vm::Json{{"path", b}}, {}});
    ASSERT_EQ(other_write.wait_for(30s), std::future_status::ready) << c.what;
    ASSERT_EQ(other_read.wait_for(30s), std::future_status::ready) << c.what;
    auto same = route(vm::Call{"file_info", vm::Json{{"path", a}}, {}});
    EXPECT_EQ(same.wait_for(200ms), std::future_status::timeout) << c.what;
    // The body read whole, the call runs; the read after it finds what it wrote.
    auto done = route(c.whole, std::move(place));
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << c.what;
    EXPECT_TRUE(done.get().has_value()) << c.what;
    ASSERT_EQ(same.wait_for(30s), std::future_status::ready) << c.what;
    auto info = same.get();
    ASSERT_TRUE(info.has_value()) << c.what;
    EXPECT_EQ(std::get<vm::Json>(*info)["size"], big.size()) << c.what;
    fs::remove(a);
  }
  EXPECT_EQ(vm::call_order().pending(), 0u);
}

// Where the files of a call still being read are found: its header, or the start of its body;
// what is not found whole there stands for every file.
TEST(CallOrder, FilesOfACallStillBeingRead) {
  struct Case {
    const char* name;
    std::string sent;
    std::vector<std::string> want;  // "w:" or "r:" and the path
  };
  const std::vector<Case> cases = {
      {"write_text_atomic", R"({"path":"/d/a.json","content":"{\"x\":)", {"w:/d/a.json"}},
      {"write_text_atomic",
       R"( { "path" : "/d/\u8349\"q\".json" , "content":"abc)",
       {"w:/d/\xe8\x8d\x89\"q\".json"}},
      {"write_text",
       R"({"n":[1,{"path":"/e"}],"s":"\"path\":\"/f\"","path":"/d/b","content":"x)",
       {"w:/d/b"}},
      {"write_text", R"({"content":"xxxxxxxx)", {"w:"}},
      {"write_text", R"({"path":"/d/cut-in-the-mid)", {"w:"}},
      {"write_text", R"({"path":5,"content":"x)", {"w:"}},
      {"copy_draft", R"({"src":"/d/x","dst":"/d/y"})", {"r:/d/x", "w:/d/y"}},
      {"copy_draft", R"({"src":"/d/x","draft":"{\"a\":1})", {"r:/d/x", "w:"}},
      {"list_drafts", R"({})", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& u : vm::path_uses_unread({c.name, {}, {}}, c.sent))
      got.push_back((u.writes ? "w:" : "r:") + u.path);
    EXPECT_EQ(got, c.want) << c.name << " " << c.sent;
  }
}

}  // namespace
