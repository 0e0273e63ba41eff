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
  // Each call: its name, whether it may write, and its files ("w:" or "r:" before each path).
  std::vector<std::pair<const char*, std::vector<std::string>>> calls;
  // Calls placed, in this order (indices into `calls`); a call never placed stays unread.
  std::vector<int> placed;
  // The calls started before any call ends.
  std::vector<std::string> started;
};

// The rules alone: which calls may start while earlier ones are still pending.
TEST(CallOrder, WhoWaitsForWhom) {
  const std::vector<OrderCase> cases = {
      {"a later write of one file waits, placed first or not",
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
      {"a folder's removal and a file inside it keep their order; a sibling name does not",
       {{"rm", {"w:/d/x"}}, {"f", {"w:/d/x/draft.json"}}, {"g", {"w:/d/xy/draft.json"}}},
       {0, 1, 2},
       {"rm", "g"}},
      {"an unread call that may write holds later calls of any file",
       {{"big", {"w:/d/a"}}, {"r", {"r:/d/b"}}},
       {1},
       {}},
      {"an unread read holds later writes only",
       {{"big", {"r:/d/a"}}, {"r", {"r:/d/b"}}, {"w", {"w:/d/c"}}},
       {1, 2},
       {"r"}},
  };
  for (const auto& c : cases) {
    vm::CallOrder order;
    Started started;
    std::vector<vm::Ticket> tickets;
    for (const auto& [name, files] : c.calls) {
      bool writes = false;
      for (const auto& f : files) writes = writes || f.starts_with("w:");
      tickets.push_back(order.arrive(writes));
    }
    for (int i : c.placed) {
      std::vector<vm::PathUse> uses;
      for (const auto& f : c.calls[i].second) uses.push_back({f.substr(2), f.starts_with("w:")});
      std::string name = c.calls[i].first;
      order.place(tickets[i], std::move(uses), [&started, name] { started.add(name); });
    }
    auto got = started.now();
    std::sort(got.begin(), got.end());
    auto want = c.started;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.what;
    // Once everything ends, every placed call has started.
    for (auto t : tickets) order.finish(t);
    EXPECT_EQ(started.now().size(), c.placed.size()) << c.what;
  }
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
std::future<vm::Result<vm::Answer>> route(vm::Call call, vm::Ticket ticket) {
  auto done = std::make_shared<std::promise<vm::Result<vm::Answer>>>();
  auto answer = done->get_future();
  auto uses = vm::path_uses(call);
  std::string name = call.name;
  auto lane = vm::command_lane(name).value_or(vm::Lane::kShort);
  auto d = vm::dispatch(std::move(call), app());
  vm::run_in_order(ticket, std::move(uses), lane, name, std::move(std::get<vm::Job>(d)),
                   [done](vm::Result<vm::Answer> r) { done->set_value(std::move(r)); });
  return answer;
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
      auto r =
          route(vm::Call{"read_text", vm::Json{{"path", path}}, {}}, vm::arrive_call("read_text"))
              .get();
      if (r) whole(std::get<vm::Json>(*r).get<std::string>());
    }
  });
  for (bool large_first : {true, false}) {
    for (int pair = 0; pair < 100; ++pair) {
      const std::size_t first_size = large_first ? 200 * 1024 : 100;
      const std::size_t second_size = large_first ? 100 : 200 * 1024;
      const std::string first = body(pair, 'a', first_size), second = body(pair, 'b', second_size);
      const vm::Ticket t1 = vm::arrive_call("write_text_atomic");
      const vm::Ticket t2 = vm::arrive_call("write_text_atomic");
      std::future<vm::Result<vm::Answer>> a1, a2;
      // The large call is read on a worker and routed after the small one, as the shell does.
      auto read_off_loop = [&](const std::string& text, vm::Ticket t) {
        return std::async(std::launch::async, [&path, text, t] {
          std::this_thread::sleep_for(1ms);
          return route(write_call(path, text), t).get();
        });
      };
      if (large_first) {
        a1 = read_off_loop(first, t1);
        a2 = route(write_call(path, second), t2);
      } else {
        a1 = route(write_call(path, first), t1);
        a2 = read_off_loop(second, t2);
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
  const vm::Ticket slow = vm::arrive_call("write_text");
  std::promise<void> slow_started;
  order.place(slow, {{(dir / "a").string(), true}}, [&] {
    vm::run_blocking([&, open] {
      slow_started.set_value();
      open.wait();
      order.finish(slow);
    });
  });
  slow_started.get_future().wait();
  auto w =
      route(vm::Call{"write_text", vm::Json{{"path", (dir / "b").string()}, {"content", "b"}}, {}},
            vm::arrive_call("write_text"));
  ASSERT_EQ(w.wait_for(30s), std::future_status::ready);
  auto same = route(vm::Call{"read_text", vm::Json{{"path", (dir / "a").string()}}, {}},
                    vm::arrive_call("read_text"));
  EXPECT_EQ(same.wait_for(200ms), std::future_status::timeout)
      << "a read of the file being written";
  gate.set_value();
  ASSERT_EQ(same.wait_for(30s), std::future_status::ready);
}

}  // namespace
