// Calls that name the same file take effect in the order they reached the main loop. Their bodies
// run on pools, and a call with a large body is read off the main loop first, so without this a
// later write could overtake an earlier one, or two writes of one file could run at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vm {

// 0: the call names no file and waits for nothing.
using Ticket = std::uint64_t;

struct PathUse {
  // An empty path stands for every file: a call whose files are not known yet.
  std::string path;
  bool writes = false;
};

class CallOrder {
 public:
  CallOrder();
  ~CallOrder();
  CallOrder(const CallOrder&) = delete;
  CallOrder& operator=(const CallOrder&) = delete;

  // On the main loop, as each call arrives, with the files it names. A call waits for every
  // earlier call still pending that names one of its files (the same path, or one inside the
  // other) where either of the two writes; nothing else. Costs the same however many wait.
  Ticket arrive(std::vector<PathUse> uses);

  // `start` runs as soon as the call may run: now, on this thread, or on the thread of the call
  // whose end releases it, so it should only hand the work over.
  void when_ready(Ticket ticket, std::function<void()> start);

  // The call's body ended (or it never ran): later calls it held may start.
  void finish(Ticket ticket);

  // Calls arrived and not finished (tests and the load benchmark).
  std::size_t pending() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The one order of the page's calls.
CallOrder& call_order();

// A call's place in the one order, held from its arrival until its body ends: whoever drops the
// last hold (an answer sent, a refusal, an exception on the way) ends it.
class Place {
 public:
  Place() = default;
  explicit Place(Ticket ticket, CallOrder& order = call_order())
      : ticket_(ticket), order_(&order) {}
  Place(Place&& other) noexcept : ticket_(other.ticket_), order_(other.order_) {
    other.ticket_ = 0;
  }
  Place& operator=(Place&& other) noexcept {
    if (this != &other) {
      end();
      ticket_ = other.ticket_;
      order_ = other.order_;
      other.ticket_ = 0;
    }
    return *this;
  }
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() { end(); }

  Ticket ticket() const { return ticket_; }
  void end() {
    if (ticket_ != 0) order_->finish(ticket_);
    ticket_ = 0;
  }

 private:
  Ticket ticket_ = 0;
  CallOrder* order_ = nullptr;
};
using PlacePtr = std::shared_ptr<Place>;

// A path as a key: `//`, `/./` and a trailing `/` do not make another file.
std::string path_key(const std::string& path);

}  // namespace vm
