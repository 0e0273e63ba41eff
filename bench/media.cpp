// Times one media command against the bare ffmpeg command it wraps, alternating the two in one
// process so that both pay the same costs (ffmpeg's start included, this program's not).
//   bench_media waveform FILE REPS
//   bench_media decode FILE START DURATION REPS
// Prints the fastest run of each, their ratio, and this process's own peak memory.
#include "media/media.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "media/child.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_of(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The bare command, its output thrown away by the system.
void bare(const std::vector<std::string>& args) {
  auto child = vm::media::Child::start(vm::media::tool("ffmpeg"), args, vm::media::Stdio::kNull,
                                       vm::media::Stdio::kNull, vm::media::Stdio::kNull);
  if (!child || !child->wait()) std::exit(1);
}

template <typename T>
void check(const vm::Result<T>& r) {
  if (r) return;
  std::fprintf(stderr, "%s\n", r.error().c_str());
  std::exit(1);
}

int usage() {
  std::fprintf(stderr, "usage: bench_media waveform FILE REPS | decode FILE START DURATION REPS\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string what = argv[1];
  std::function<void()> floor, ours;
  int reps = 0;
  std::uint64_t size = 0;
  std::string file;
  const std::string out = (std::filesystem::temp_directory_path() / "bench_media.bin").string();
  if (what == "waveform" && argc == 4) {
    file = argv[2];
    reps = std::atoi(argv[3]);
    floor = [&] {
      bare({"-v", "error", "-i", file, "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "-"});
    };
    ours = [&] {
      auto r = vm::media::waveform(file, out);
      check(r);
      size = *r;
    };
  } else if (what == "decode" && argc == 6) {
    file = argv[2];
    double start = std::atof(argv[3]), duration = std::atof(argv[4]);
    reps = std::atoi(argv[5]);
    auto six = [](double v) {
      char b[64];
      std::snprintf(b, sizeof b, "%.6f", v);
      return std::string(b);
    };
    std::vector<std::string> args = {"-v",    "error", "-ss",   six(start), "-t", six(duration),
                                     "-i",    file,    "-vn",   "-ac",      "2",  "-ar",
                                     "48000", "-f",    "f32le", "-"};
    floor = [args] { bare(args); };
    ours = [&, start, duration] {
      auto r = vm::media::decode_pcm(file, start, duration);
      check(r);
      size = r->size();
    };
  } else {
    return usage();
  }
  if (reps < 1) return usage();
  double best_floor = 1e300, best_ours = 1e300;
  for (int i = 0; i < reps; ++i) {
    best_floor = std::min(best_floor, ms_of(floor));
    best_ours = std::min(best_ours, ms_of(ours));
  }
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf(
      "%s: answer %llu bytes; bare ffmpeg %.1f ms, ours %.1f ms, ratio %.3f; "
      "peak memory of this process %ld KiB\n",
      what.c_str(), static_cast<unsigned long long>(size), best_floor, best_ours,
      best_ours / best_floor, self.ru_maxrss);
  return 0;
}
