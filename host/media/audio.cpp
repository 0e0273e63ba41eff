#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/replace.h"
#include "media/child.h"
#include "media/internal.h"
#include "media/media.h"

namespace vm::media {
namespace {

constexpr int kGroup = 80;  // 10 ms at 8 kHz

std::string six_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

}  // namespace

void PeakReader::sample(int value) {
  int magnitude = value < 0 ? -value : value;
  if (magnitude > peak_) peak_ = magnitude;
  if (++count_ == kGroup) {
    out_.push_back(static_cast<std::uint8_t>(peak_ * 255 / 32768));
    peak_ = 0;
    count_ = 0;
  }
}

void PeakReader::feed(std::span<const std::uint8_t> chunk) {
  size_t i = 0;
  if (carry_ >= 0 && !chunk.empty()) {
    sample(static_cast<std::int16_t>(carry_ | (chunk[0] << 8)));
    carry_ = -1;
    i = 1;
  }
  for (; i + 1 < chunk.size(); i += 2)
    sample(static_cast<std::int16_t>(chunk[i] | (chunk[i + 1] << 8)));
  if (i < chunk.size()) carry_ = chunk[i];
}

Bytes PeakReader::finish() {
  if (count_ > 0) out_.push_back(static_cast<std::uint8_t>(peak_ * 255 / 32768));
  peak_ = 0;
  count_ = 0;
  carry_ = -1;
  return std::move(out_);
}

Result<std::uint64_t> waveform(const std::string& path, const std::string& out) {
  if (auto ok = check_input_path(path); !ok) return fail(ok.error());
  if (has_nul(out)) return fail(kNulText);
  ChildSlot slot;
  auto child = Child::start(
      tool("ffmpeg"),
      // As in decode_pcm: a sound that starts after the file does is drawn where it is heard.
      {"-v", "error", "-i", path, "-vn", "-af", "aresample=async=1:first_pts=0", "-ac", "1", "-ar",
       "8000", "-f", "s16le", "-"},
      Stdio::kNull, Stdio::kPipe, Stdio::kPipe);
  if (!child) return fail("启动 ffmpeg 失败: " + child.error());
  // Standard input is empty, as for run_ffmpeg. Only the peaks stay in memory (100 bytes a second),
  // never the samples.
  PeakReader peaks;
  std::string err;
  auto read = child->drain(
      [&peaks](std::span<const std::uint8_t> chunk) {
        peaks.feed(chunk);
        return true;
      },
      append_to(err), /*bulk_out=*/true);
  if (!read) return fail(read.error());
  auto status = child->wait();
  if (!status) return fail(status.error());
  if (!status->success()) return fail("算波形失败: " + (valid_utf8(err) ? err : std::string()));
  Bytes bytes = peaks.finish();

  // Written only now, so a failed run leaves an earlier file as it was.
  std::filesystem::path parent = std::filesystem::path(out).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(ec.message());
  }
  // Beside and renamed over: a reader of the old file (the page drawing it) never sees it cut
  // short, and a full disk leaves the old one whole.
  std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto w = replace_file(out, data, Replace{}); !w) return fail(out + ": " + w.error());
  return bytes.size();
}

Result<Bytes> decode_pcm(const std::string& path, double start, double duration) {
  if (auto ok = check_input_path(path); !ok) return fail(ok.error());
  // -ss before -i: ffmpeg seeks in the input instead of decoding up to the start. A sound stream
  // that starts later than the block (a video whose sound begins after its picture) keeps its
  // timestamps, which the raw samples would lose: aresample fills the gap with silence, so the
  // block's first sample is always `start`.
  auto run = capture(
      tool("ffmpeg"),
      {"-v", "error", "-ss", six_decimals(start), "-t", six_decimals(duration), "-i", path, "-vn",
       "-af", "aresample=async=1:first_pts=0", "-ac", "2", "-ar", "48000", "-f", "f32le", "-"},
      /*bulk_out=*/true);
  if (!run) return fail("启动 ffmpeg 失败: " + run.error());
  if (!run->status.success()) return fail("解码失败: " + lossy_text(run->err));
  return std::move(run->out);
}

}  // namespace vm::media
