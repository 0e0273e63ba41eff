#include "app/order.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace vm {
namespace {

// How a call uses one folder of the tree of paths: the path itself (read, write), or a path
// somewhere inside it (under_read, under_write). A folder's removal and a write of a file in it
// must not run at once; two writes of different files in one folder may.
enum Mode : int { kRead, kWrite, kUnderRead, kUnderWrite, kModes };

constexpr bool kConflicts[kModes][kModes] = {
    //            read   write  u_read u_write
    /* read    */ {false, true, false, true},
    /* write   */ {true, true, true, true},
    /* u_read  */ {false, true, false, false},
    /* u_write */ {true, true, false, false},
};

}  // namespace

struct CallOrder::State {
  struct Node;
  struct Pending;

  struct Entry {
    Pending* call;
    Node* node;
    Mode mode;
    bool granted = false;
  };
  using List = std::list<Entry*>;

  struct Node {
    Node* parent = nullptr;
    std::string name;
    std::unordered_map<std::string, std::unique_ptr<Node>> children;
    // Per mode, the entries in the order of their tickets; the granted ones come first, and
    // `first_waiting` is the first that is not.
    std::array<List, kModes> lists;
    std::array<List::iterator, kModes> first_waiting;
    Node() {
      for (int m = 0; m < kModes; ++m) first_waiting[m] = lists[m].end();
    }
    bool empty() const {
      for (const auto& l : lists)
        if (!l.empty()) return false;
      return children.empty();
    }
  };

  struct Pending {
    Ticket ticket = 0;
    std::vector<std::unique_ptr<Entry>> entries;
    std::vector<List::iterator> where;
    int waiting = 0;  // entries not granted yet
    bool asked = false;
    std::function<void()> start;
  };

  mutable std::mutex mu;
  Node root;
  std::unordered_map<Ticket, std::unique_ptr<Pending>> pending;
  Ticket next = 1;

  Node* node_for(const std::string& key) {
    Node* n = &root;
    std::size_t at = 0;
    while (at < key.size()) {
      std::size_t slash = key.find('/', at);
      if (slash == std::string::npos) slash = key.size();
      if (slash > at) {
        std::string part = key.substr(at, slash - at);
        auto& child = n->children[part];
        if (!child) {
          child = std::make_unique<Node>();
          child->parent = n;
          child->name = std::move(part);
        }
        n = child.get();
      }
      at = slash + 1;
    }
    return n;
  }

  static Ticket head(const Node& n, int mode) {
    return n.lists[mode].empty() ? std::numeric_limits<Ticket>::max()
                                 : n.lists[mode].front()->call->ticket;
  }

  // Grants what may now run in one list; the calls that became ready go to `ready`.
  void grant(Node& n, int mode, std::vector<Pending*>& ready) {
    List& list = n.lists[mode];
    auto& it = n.first_waiting[mode];
    // Only calls from before every conflicting entry; an entry of the same call never holds.
    Ticket limit = std::numeric_limits<Ticket>::max();
    for (int other = 0; other < kModes; ++other)
      if (other != mode && kConflicts[mode][other]) limit = std::min(limit, head(n, other));
    const bool alone = kConflicts[mode][mode];
    while (it != list.end()) {
      Entry* e = *it;
      if (e->call->ticket > limit) break;
      if (alone && it != list.begin()) break;
      e->granted = true;
      if (--e->call->waiting == 0) ready.push_back(e->call);
      ++it;
    }
  }

  void add(Pending& p, Node* n, Mode mode) {
    for (const auto& e : p.entries)
      if (e->node == n && e->mode == mode) return;
    auto e = std::make_unique<Entry>(Entry{&p, n, mode});
    List& list = n->lists[mode];
    auto pos = list.insert(list.end(), e.get());
    if (n->first_waiting[mode] == list.end()) n->first_waiting[mode] = pos;
    p.where.push_back(pos);
    p.entries.push_back(std::move(e));
    ++p.waiting;
  }

  // Emptied folders go, deepest first, so that the tree stays as small as what waits. Every
  // folder above a touched one was touched too (each use holds the folders above it).
  void drop_empty(std::vector<Node*> touched) {
    auto depth = [](const Node* n) {
      int d = 0;
      for (; n->parent != nullptr; n = n->parent) ++d;
      return d;
    };
    std::vector<std::pair<int, Node*>> by_depth;
    for (Node* n : touched) by_depth.emplace_back(depth(n), n);
    std::sort(by_depth.begin(), by_depth.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    by_depth.erase(std::unique(by_depth.begin(), by_depth.end()), by_depth.end());
    for (auto [d, n] : by_depth)
      if (n != &root && n->empty()) n->parent->children.erase(n->name);
  }
};

std::string path_key(const std::string& path) {
  std::string key = std::filesystem::path(path).lexically_normal().string();
  while (key.size() > 1 && key.ends_with('/')) key.pop_back();
  return key;
}

CallOrder::CallOrder() : s_(std::make_unique<State>()) {}
CallOrder::~CallOrder() = default;

Ticket CallOrder::arrive(std::vector<PathUse> uses) {
  if (uses.empty()) return 0;
  std::vector<State::Pending*> ready;
  std::lock_guard lock(s_->mu);
  const Ticket t = s_->next++;
  auto owned = std::make_unique<State::Pending>();
  State::Pending& p = *owned;
  p.ticket = t;
  for (const auto& u : uses) {
    State::Node* n = s_->node_for(u.path.empty() ? std::string() : path_key(u.path));
    s_->add(p, n, u.writes ? kWrite : kRead);
    for (State::Node* up = n->parent; up != nullptr; up = up->parent)
      s_->add(p, up, u.writes ? kUnderWrite : kUnderRead);
  }
  s_->pending.emplace(t, std::move(owned));
  // A new call is last in every list: only it can be granted now.
  for (const auto& e : p.entries) s_->grant(*e->node, e->mode, ready);
  return t;
}

void CallOrder::when_ready(Ticket ticket, std::function<void()> start) {
  {
    std::lock_guard lock(s_->mu);
    auto it = ticket != 0 ? s_->pending.find(ticket) : s_->pending.end();
    if (it != s_->pending.end() && it->second->waiting > 0) {
      it->second->asked = true;
      it->second->start = std::move(start);
      return;
    }
  }
  start();
}

void CallOrder::finish(Ticket ticket) {
  if (ticket == 0) return;
  std::vector<std::function<void()>> starts;
  {
    std::lock_guard lock(s_->mu);
    auto it = s_->pending.find(ticket);
    if (it == s_->pending.end()) return;
    std::unique_ptr<State::Pending> p = std::move(it->second);
    s_->pending.erase(it);
    std::vector<State::Node*> touched;
    for (std::size_t i = 0; i < p->entries.size(); ++i) {
      State::Entry& e = *p->entries[i];
      State::List& list = e.node->lists[e.mode];
      auto pos = p->where[i];
      if (e.node->first_waiting[e.mode] == pos) ++e.node->first_waiting[e.mode];
      list.erase(pos);
      touched.push_back(e.node);
    }
    std::vector<State::Pending*> ready;
    for (State::Node* n : touched)
      for (int m = 0; m < kModes; ++m) s_->grant(*n, m, ready);
    for (State::Pending* r : ready)
      if (r->asked) {
        r->asked = false;
        starts.push_back(std::move(r->start));
      }
    s_->drop_empty(std::move(touched));
  }
  for (auto& f : starts) f();
}

std::size_t CallOrder::pending() const {
  std::lock_guard lock(s_->mu);
  return s_->pending.size();
}

CallOrder& call_order() {
  // Leaked on purpose: pool threads may finish calls while the process exits.
  static CallOrder* order = new CallOrder();
  return *order;
}

}  // namespace vm
