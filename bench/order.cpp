// The cost of placing a call in the per-path order while many calls wait: W calls on one file
// wait behind a write that holds it (four reads to a write), then each further call is placed
// and timed: a read and a write of the same file, and a read of another file. Built against the
// order of today's tree, or (VM_OLD_ORDER) against an older one whose `arrive` takes only
// whether the call may write and whose `place` gives the files.
#include "app/order.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

vm::Ticket add(vm::CallOrder& order, const std::string& path, bool writes) {
#ifdef VM_OLD_ORDER
  vm::Ticket t = order.arrive(writes);
  order.place(t, {{path, writes}}, [] {});
#else
  vm::Ticket t = order.arrive({{path, writes}});
  order.when_ready(t, [] {});
#endif
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> waiting;
  for (int i = 1; i < argc; ++i) waiting.push_back(std::atoi(argv[i]));
  if (waiting.empty()) waiting = {0, 2500, 25000};
  const std::string file = "/data/drafts/d/draft.json", other = "/data/drafts/e/cover.png";
  for (int w : waiting) {
    vm::CallOrder order;
    std::vector<vm::Ticket> tickets;
    tickets.push_back(add(order, file, true));
    const auto t0 = Clock::now();
    for (int i = 0; i < w; ++i) tickets.push_back(add(order, file, i % 5 == 4));
    const double fill_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    constexpr int kEach = 200;
    double us[3] = {0, 0, 0};
    for (int k = 0; k < kEach; ++k) {
      const std::pair<const std::string*, bool> calls[3] = {
          {&file, false}, {&file, true}, {&other, false}};
      for (int c = 0; c < 3; ++c) {
        const auto s = Clock::now();
        vm::Ticket t = add(order, *calls[c].first, calls[c].second);
        us[c] += std::chrono::duration<double, std::micro>(Clock::now() - s).count();
        tickets.push_back(t);
      }
    }
    const auto e0 = Clock::now();
    for (auto t : tickets) order.finish(t);
    const double end_ms = std::chrono::duration<double, std::milli>(Clock::now() - e0).count();
    std::printf(
        "BENCH {\"waiting\":%d,\"fill_ms\":%.1f,\"read_same_us\":%.2f,\"write_same_us\":%.2f,"
        "\"read_other_us\":%.2f,\"finish_all_ms\":%.1f}\n",
        w, fill_ms, us[0] / kEach, us[1] / kEach, us[2] / kEach, end_ms);
  }
}
