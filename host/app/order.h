// Calls that name the same file take effect in the order they reached the main loop. Their bodies
// run on pools, and a call with a large body is read off the main loop first, so without this a
// later write could overtake an earlier one, or two writes of one file could run at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vm {

// 0: the call names no file and waits for nothing.
using Ticket = std::uint64_t;

struct PathUse {
  std::string path;
  bool writes = false;
};

class CallOrder {
 public:
  // On the main loop, as each call arrives, before its body is read. `may_write`: whether the
  // command can change a file (known from its name alone).
  Ticket arrive(bool may_write);

  // Once the call's files are known: `start` runs as soon as no earlier call still pending names
  // one of them (the same path, or one inside the other) where either of the two writes, and
  // no earlier call that may write is still unread. It runs on this thread or on the thread of
  // the call that releases it, so it should only hand the work over.
  void place(Ticket ticket, std::vector<PathUse> uses, std::function<void()> start);

  // The call's body ended (or it never ran): later calls it held may start.
  void finish(Ticket ticket);

 private:
  struct Pending {
    bool may_write = false;
    bool placed = false;
    bool started = false;
    std::vector<PathUse> uses;
    std::function<void()> start;
  };
  static bool holds(const Pending& earlier, const Pending& later);
  // Marks every call that may start now; answers their starts, in the order of arrival.
  std::vector<std::function<void()>> take_ready();

  std::mutex mu_;
  std::map<Ticket, Pending> pending_;
  Ticket next_ = 1;
};

// The one order of the page's calls.
CallOrder& call_order();

// A path as a key: `//`, `/./` and a trailing `/` do not make another file.
std::string path_key(const std::string& path);

}  // namespace vm
