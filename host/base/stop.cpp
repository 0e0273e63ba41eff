/*
 * Parses VM_STOP_AT once into a point name and a glob, and stop_point compares each call's point
 * and path against them, stopping the process on a match.
 */
#include "base/stop.h"

#include <fnmatch.h>
#include <signal.h>

#include <cstdlib>
#include <optional>

namespace vm {
namespace {

struct Stop {
  std::string point;
  std::string glob = "*";
};

const std::optional<Stop>& wanted() {
  static const std::optional<Stop> stop = []() -> std::optional<Stop> {
    const char* v = std::getenv("VM_STOP_AT");
    if (v == nullptr || *v == '\0') return std::nullopt;
    std::string text = v;
    Stop s;
    auto colon = text.find(':');
    // Only the first colon splits: "replacing:a:b" gives point "replacing" and glob "a:b"; without
    // a colon the glob stays "*".
    s.point = text.substr(0, colon);
    if (colon != std::string::npos) s.glob = text.substr(colon + 1);
    return s;
  }();
  return stop;
}

}  // namespace

void stop_point(std::string_view point, const std::string& path) {
  const auto& stop = wanted();
  if (!stop || stop->point != point) return;
  // With flags 0, fnmatch lets "*" match across slashes, so the default glob matches any path.
  if (::fnmatch(stop->glob.c_str(), path.c_str(), 0) == 0) ::raise(SIGSTOP);
}

}  // namespace vm
