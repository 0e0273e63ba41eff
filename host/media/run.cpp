#include <signal.h>

#include <charconv>
#include <map>
#include <mutex>

#include "media/child.h"
#include "media/internal.h"
#include "media/media.h"

namespace vm::media {
namespace {

// The ffmpeg runs that `cancel_ffmpeg` may stop; the lock is held for one change or one copy.
struct Running {
  std::mutex mu;
  std::map<pid_t, std::shared_ptr<ProcessHandle>> runs;
};

Running& running() {
  static Running r;
  return r;
}

// Keeps one run in the registry until its process has been waited for, whatever path leaves.
class Registration {
 public:
  explicit Registration(const std::shared_ptr<ProcessHandle>& h) : pid_(h->pid()) {
    std::lock_guard lock(running().mu);
    running().runs[pid_] = h;
  }
  ~Registration() {
    std::lock_guard lock(running().mu);
    running().runs.erase(pid_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  pid_t pid_;
};

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

std::optional<double> parse_number(std::string_view s) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Splits ffmpeg's "-progress" output into lines and sends each out_time_us as seconds.
class ProgressReader {
 public:
  explicit ProgressReader(const Emit& emit) : emit_(emit) {}

  // False once a line is not UTF-8: the rest of the output is no longer read.
  bool feed(std::span<const std::uint8_t> chunk) {
    pending_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    size_t from = 0;
    for (size_t nl; (nl = pending_.find('\n', from)) != std::string::npos; from = nl + 1) {
      std::string_view line(pending_.data() + from, nl - from);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!on_line(line)) {
        stopped_ = true;
        return false;
      }
    }
    pending_.erase(0, from);
    return true;
  }

  void finish() {
    if (!stopped_ && !pending_.empty()) on_line(pending_);
  }

 private:
  bool on_line(std::string_view line) {
    if (!valid_utf8(line)) return false;
    constexpr std::string_view kKey = "out_time_us=";
    if (!line.starts_with(kKey)) return true;
    // ffmpeg writes "N/A" until the first output time is known.
    std::optional<double> us = parse_number(trim(line.substr(kKey.size())));
    if (us && emit_) {
      try {
        emit_("ffmpeg-progress", Json(*us / 1e6));
      } catch (...) {
        // A progress event that cannot be sent is only a missed tick of the bar.
      }
    }
    return true;
  }

  const Emit& emit_;
  std::string pending_;
  bool stopped_ = false;
};

}  // namespace

std::string tail_lines(std::string_view text, std::size_t count) {
  if (!valid_utf8(text)) return {};
  std::vector<std::string_view> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    std::string_view line = text.substr(from, nl == std::string_view::npos ? nl : nl - from);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  std::string out;
  size_t first = lines.size() > count ? lines.size() - count : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

Result<FfmpegResult> run_ffmpeg(const std::vector<std::string>& args, const Emit& emit) {
  // Standard input stays empty: ffmpeg on a terminal would take it over (and a program started
  // in the background would be stopped by the read), and every input here is a file.
  auto child = Child::start(tool("ffmpeg"), args, Stdio::kNull, Stdio::kPipe, Stdio::kPipe);
  if (!child) return fail("启动 ffmpeg 失败: " + child.error());
  std::string err;
  Result<ExitStatus> status;
  {
    Registration registered(child->handle());
    ProgressReader progress(emit);
    // A read error only ends that stream early; the run's outcome is what ffmpeg did.
    (void)child->drain([&progress](auto chunk) { return progress.feed(chunk); }, append_to(err));
    progress.finish();
    status = child->wait();
  }
  if (!status) return fail(status.error());
  return FfmpegResult{status->reported(), tail_lines(err, 30)};
}

void cancel_ffmpeg() {
  std::vector<std::shared_ptr<ProcessHandle>> runs;
  {
    std::lock_guard lock(running().mu);
    for (const auto& [pid, handle] : running().runs) runs.push_back(handle);
  }
  // Signalled through the handle, never by number alone: a run reaped meanwhile is skipped.
  for (const auto& handle : runs) handle->signal(SIGTERM);
}

}  // namespace vm::media
