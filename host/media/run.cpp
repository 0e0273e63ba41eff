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
// `cancels` counts the cancels so far: a run asked for before a cancel arrived is stopped even
// when it registers only after it.
struct Running {
  std::mutex mu;
  std::map<pid_t, std::shared_ptr<ProcessHandle>> runs;
  std::uint64_t cancels = 0;
};

Running& running() {
  // Never destroyed: a run still finishing on a worker thread while the process ends must not
  // meet a destroyed registry.
  static Running* r = new Running;
  return *r;
}

bool cancelled_since(std::uint64_t epoch) {
  std::lock_guard lock(running().mu);
  return running().cancels != epoch;
}

// Keeps one run in the registry until its process has been waited for, whatever path leaves.
class Registration {
 public:
  Registration(const std::shared_ptr<ProcessHandle>& h, std::uint64_t epoch) : pid_(h->pid()) {
    bool missed;
    {
      std::lock_guard lock(running().mu);
      running().runs[pid_] = h;
      missed = running().cancels != epoch;
    }
    // A cancel came between the call and this registration: it was meant for this run too.
    if (missed) h->signal(SIGTERM);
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

// Checks UTF-8 that arrives in pieces which may split a sequence anywhere.
class Utf8Stream {
 public:
  void feed(std::string_view piece) {
    if (bad_) return;
    std::string s = carry_;
    s.append(piece);
    // An incomplete sequence at the end waits for the next piece.
    size_t cut = s.size();
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      auto b = static_cast<unsigned char>(s[s.size() - back]);
      if ((b & 0xC0) == 0x80) continue;
      size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (need > back) cut = s.size() - back;
      break;
    }
    if (!valid_utf8(std::string_view(s).substr(0, cut))) bad_ = true;
    carry_ = s.substr(cut);
  }
  bool finish() const { return !bad_ && carry_.empty(); }

 private:
  std::string carry_;
  bool bad_ = false;
};

// Splits ffmpeg's "-progress" output into lines and sends each out_time_us as seconds. Each
// byte is looked at once: output without line breaks must not be scanned again per chunk, and
// only the start of an overlong line is kept (no progress line is that long).
class ProgressReader {
 public:
  explicit ProgressReader(const Emit& emit) : emit_(emit) {}

  // False once a line is not UTF-8: the rest of the output is no longer read.
  bool feed(std::span<const std::uint8_t> chunk) {
    std::string_view rest(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      take(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
      if (!end_line()) {
        stopped_ = true;
        return false;
      }
    }
    return true;
  }

  void finish() {
    if (!stopped_ && (!line_.empty() || overlong_)) end_line();
  }

 private:
  static constexpr size_t kKeep = 4096;

  void take(std::string_view piece) {
    if (!overlong_ && line_.size() + piece.size() <= kKeep) {
      line_.append(piece);
      return;
    }
    if (!overlong_) {
      overlong_ = true;
      long_line_ = Utf8Stream();
      long_line_.feed(line_);
      line_.clear();
    }
    long_line_.feed(piece);
  }

  bool end_line() {
    bool ok;
    if (overlong_) {
      ok = long_line_.finish();
      overlong_ = false;
    } else {
      std::string_view line = line_;
      if (line.ends_with('\r')) line.remove_suffix(1);
      ok = on_line(line);
    }
    line_.clear();
    return ok;
  }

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
  std::string line_;
  bool overlong_ = false;
  Utf8Stream long_line_;
  bool stopped_ = false;
};

// The error output, of which only the last 30 lines are answered: beyond a few MiB the oldest
// part is dropped at a line break (its UTF-8 still checked), so no output can exhaust memory.
class ErrorTail {
 public:
  bool feed(std::span<const std::uint8_t> chunk) {
    text_.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    if (text_.size() > kHigh) trim();
    return true;
  }

  std::string tail() {
    Utf8Stream whole = dropped_;
    whole.feed(text_);
    if (!whole.finish()) return {};
    std::string_view kept = text_;
    // A cut without any line break in reach may have split a sequence: start at a whole one.
    while (trimmed_ && !kept.empty() && (static_cast<unsigned char>(kept[0]) & 0xC0) == 0x80)
      kept.remove_prefix(1);
    return tail_lines(kept, 30);
  }

 private:
  static constexpr size_t kHigh = 8u << 20;
  static constexpr size_t kLow = 1u << 20;

  void trim() {
    size_t cut = text_.size() - kLow;
    size_t nl = text_.find('\n', cut);
    if (nl != std::string::npos) cut = nl + 1;
    dropped_.feed(std::string_view(text_).substr(0, cut));
    text_.erase(0, cut);
    trimmed_ = true;
  }

  std::string text_;
  Utf8Stream dropped_;
  bool trimmed_ = false;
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

std::uint64_t ffmpeg_cancel_epoch() {
  std::lock_guard lock(running().mu);
  return running().cancels;
}

Result<FfmpegResult> run_ffmpeg(const std::vector<std::string>& args, const Emit& emit,
                                std::uint64_t epoch) {
  // Cancelled before it could start: no process at all, answered like a run ended by a signal.
  if (cancelled_since(epoch)) return FfmpegResult{-1, ""};
  // Standard input stays empty: ffmpeg on a terminal would take it over (and a program started
  // in the background would be stopped by the read), and every input here is a file.
  auto child = Child::start(tool("ffmpeg"), args, Stdio::kNull, Stdio::kPipe, Stdio::kPipe);
  if (!child) return fail("启动 ffmpeg 失败: " + child.error());
  ErrorTail err;
  Result<ExitStatus> status;
  {
    Registration registered(child->handle(), epoch);
    ProgressReader progress(emit);
    // A read error only ends that stream early; the run's outcome is what ffmpeg did.
    (void)child->drain([&progress](auto chunk) { return progress.feed(chunk); },
                       [&err](auto chunk) { return err.feed(chunk); });
    progress.finish();
    status = child->wait();
  }
  if (!status) return fail(status.error());
  return FfmpegResult{status->reported(), err.tail()};
}

void cancel_ffmpeg() {
  std::vector<std::shared_ptr<ProcessHandle>> runs;
  {
    std::lock_guard lock(running().mu);
    ++running().cancels;
    for (const auto& [pid, handle] : running().runs) runs.push_back(handle);
  }
  // Signalled through the handle, never by number alone: a run reaped meanwhile is skipped.
  for (const auto& handle : runs) handle->signal(SIGTERM);
}

}  // namespace vm::media
