// The blocking pools and the places for helper programs: ceilings hold under a burst, waiting
// work runs in the order it came, and no kind of work waits for another.
#include "app/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "media/child.h"
#include "media/media.h"

namespace {

using namespace std::chrono_literals;

// Counts how many jobs run at once and the order they started in; every job waits for a pass,
// handed out one at a time or to all at once.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int passes = 0;
  int running = 0;
  int peak = 0;
  std::vector<int> started;

  void enter(int id) {
    std::unique_lock lock(mu);
    started.push_back(id);
    peak = std::max(peak, ++running);
    cv.notify_all();
    cv.wait(lock, [&] { return open || passes > 0; });
    if (!open) --passes;
    --running;
    cv.notify_all();
  }
  bool wait_started(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return started.size() >= n; });
  }
  void pass_one() {
    std::lock_guard lock(mu);
    ++passes;
    cv.notify_all();
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  bool wait_idle() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return running == 0; });
  }
};

TEST(Pool, ABurstStaysUnderTheCeilingAndWaitsInOrder) {
  for (vm::Lane lane : {vm::Lane::kShort, vm::Lane::kChild, vm::Lane::kLong, vm::Lane::kAnswer}) {
    const int ceiling = static_cast<int>(vm::lane_ceiling(lane));
    const int jobs = ceiling * 2;
    Gate gate;
    for (int i = 0; i < jobs; ++i) vm::run_blocking([&gate, i] { gate.enter(i); }, lane);
    ASSERT_TRUE(gate.wait_started(static_cast<std::size_t>(ceiling)));
    // The pool is full: nothing beyond the ceiling has started, whatever time passes.
    std::this_thread::sleep_for(50ms);
    {
      std::lock_guard lock(gate.mu);
      EXPECT_EQ(gate.started.size(), static_cast<std::size_t>(ceiling));
    }
    // Each job that ends makes room for exactly one more: the oldest waiting one.
    for (int k = ceiling; k < jobs; ++k) {
      gate.pass_one();
      ASSERT_TRUE(gate.wait_started(static_cast<std::size_t>(k + 1)));
      std::lock_guard lock(gate.mu);
      EXPECT_EQ(gate.started.back(), k);
    }
    gate.release();
    ASSERT_TRUE(gate.wait_idle());
    EXPECT_EQ(gate.peak, ceiling);
  }
}

TEST(Pool, HelperProgramPlacesAreLimited) {
  const int places = static_cast<int>(vm::media::max_children());
  const int takers = places * 2 + 3;
  Gate gate;
  std::vector<std::thread> threads;
  for (int i = 0; i < takers; ++i) {
    threads.emplace_back([&, i] {
      vm::media::ChildSlot slot;
      gate.enter(i);
    });
  }
  ASSERT_TRUE(gate.wait_started(static_cast<std::size_t>(places)));
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(gate.mu);
    EXPECT_EQ(gate.started.size(), static_cast<std::size_t>(places));
  }
  gate.release();
  for (auto& t : threads) t.join();
  EXPECT_LE(gate.peak, places);
  EXPECT_EQ(gate.started.size(), static_cast<std::size_t>(takers));
}

TEST(Pool, EachCommandRunsWhereItsWorkBelongs) {
  using vm::Lane;
  struct Case {
    const char* name;
    std::optional<Lane> lane;
  } cases[] = {
      // Answered on the main loop: moments whatever the call carries.
      {"app_data_dir", std::nullopt},
      {"api_base", std::nullopt},
      {"cancel_ffmpeg", std::nullopt},
      {"cancel_transfer", std::nullopt},
      {"exit_app", std::nullopt},
      // Their size or the disk decides how long they take.
      {"read_file", Lane::kShort},
      {"write_file", Lane::kShort},
      {"read_text", Lane::kShort},
      {"write_text_atomic", Lane::kShort},
      {"list_drafts", Lane::kShort},
      {"copy_draft", Lane::kShort},
      {"file_info", Lane::kShort},
      {"file_md5", Lane::kShort},
      {"encoders", Lane::kShort},
      // Helper programs.
      {"probe", Lane::kChild},
      {"waveform", Lane::kChild},
      {"decode_pcm", Lane::kChild},
      // Minutes long.
      {"run_ffmpeg", Lane::kLong},
      {"http_get_file", Lane::kLong},
      {"http_put_file", Lane::kLong},
  };
  for (const auto& c : cases) EXPECT_EQ(vm::command_lane(c.name), c.lane) << c.name;
  EXPECT_EQ(vm::lane_ceiling(Lane::kChild), vm::media::max_children());
}

}  // namespace
