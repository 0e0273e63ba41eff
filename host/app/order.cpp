#include "app/order.h"

#include <filesystem>
#include <string_view>

namespace vm {
namespace {

// One path is the other or lies inside it: a folder's removal or copy and a write of a file in
// it must not run at once either.
bool overlap(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (!b.starts_with(a)) return false;
  return a.size() == b.size() || a.ends_with('/') || b[a.size()] == '/';
}

bool writes_any(const std::vector<PathUse>& uses) {
  for (const auto& u : uses)
    if (u.writes) return true;
  return false;
}

}  // namespace

std::string path_key(const std::string& path) {
  std::string key = std::filesystem::path(path).lexically_normal().string();
  while (key.size() > 1 && key.ends_with('/')) key.pop_back();
  return key;
}

Ticket CallOrder::arrive(bool may_write) {
  std::lock_guard lock(mu_);
  const Ticket t = next_++;
  pending_[t].may_write = may_write;
  return t;
}

bool CallOrder::holds(const Pending& earlier, const Pending& later) {
  if (!earlier.placed) return earlier.may_write || writes_any(later.uses);
  for (const auto& a : earlier.uses)
    for (const auto& b : later.uses)
      if ((a.writes || b.writes) && overlap(a.path, b.path)) return true;
  return false;
}

std::vector<std::function<void()>> CallOrder::take_ready() {
  std::vector<std::function<void()>> ready;
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    Pending& p = it->second;
    if (!p.placed || p.started) continue;
    bool held = false;
    if (!p.uses.empty()) {
      for (auto e = pending_.begin(); e != it && !held; ++e) held = holds(e->second, p);
    }
    if (held) continue;
    p.started = true;
    ready.push_back(std::move(p.start));
  }
  return ready;
}

void CallOrder::place(Ticket ticket, std::vector<PathUse> uses, std::function<void()> start) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mu_);
    auto it = ticket != 0 ? pending_.find(ticket) : pending_.end();
    if (it == pending_.end()) {
      ready.push_back(std::move(start));
    } else {
      for (auto& u : uses) u.path = path_key(u.path);
      it->second.placed = true;
      it->second.uses = std::move(uses);
      it->second.start = std::move(start);
      ready = take_ready();
    }
  }
  for (auto& f : ready) f();
}

void CallOrder::finish(Ticket ticket) {
  if (ticket == 0) return;
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mu_);
    if (pending_.erase(ticket) == 0) return;
    ready = take_ready();
  }
  for (auto& f : ready) f();
}

CallOrder& call_order() {
  // Leaked on purpose: pool threads may finish calls while the process exits.
  static CallOrder* order = new CallOrder();
  return *order;
}

}  // namespace vm
