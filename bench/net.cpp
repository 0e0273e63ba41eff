// Runs one transfer command the way the page would and reports time and memory as JSON:
//   bench_net put URL FILE   |   bench_net get URL OUT
#include "net/net.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// A line of /proc/self/status in kB: VmRSS now, VmHWM the peak so far.
long status_kb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: bench_net put URL FILE | get URL OUT\n";
    return 2;
  }
  std::string mode = argv[1], url = argv[2], path = argv[3];
  long events = 0;
  vm::Emit emit = [&](const std::string&, const vm::Json&) { ++events; };
  long rss_before = status_kb("VmRSS");
  auto start = std::chrono::steady_clock::now();
  std::string error;
  long status = 0;
  if (mode == "put") {
    auto r = vm::net::http_put_file(emit, "bench", url, {}, path);
    if (r) {
      status = r->status;
    } else {
      error = r.error();
    }
  } else {
    auto r = vm::net::http_get_file(emit, "bench", url, path);
    if (!r) error = r.error();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  vm::Json out = {{"mode", mode},
                  {"status", status},
                  {"error", error},
                  {"seconds", seconds},
                  {"events", events},
                  {"rss_before_kb", rss_before},
                  {"rss_peak_kb", status_kb("VmHWM")}};
  std::cout << out.dump() << "\n";
  return error.empty() ? 0 : 1;
}
