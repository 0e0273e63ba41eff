#include <glib.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "media/child.h"
#include "media/internal.h"
#include "media/media.h"

namespace vm::media {
namespace {

constexpr std::array<const char*, 4> kH264Hardware = {"h264_videotoolbox", "h264_nvenc", "h264_qsv",
                                                      "h264_amf"};
constexpr std::array<const char*, 4> kHevcHardware = {"hevc_videotoolbox", "hevc_nvenc", "hevc_qsv",
                                                      "hevc_amf"};

// A name counts wherever it stands in the listing, descriptions included.
bool listed(std::string_view listing, std::string_view name) {
  const char* p = listing.data();
  const char* end = p + listing.size();
  while (p < end) {
    while (p < end && g_unichar_isspace(g_utf8_get_char(p))) p = g_utf8_next_char(p);
    const char* word = p;
    while (p < end && !g_unichar_isspace(g_utf8_get_char(p))) p = g_utf8_next_char(p);
    if (std::string_view(word, p - word) == name) return true;
  }
  return false;
}

Encoders detect() {
  // The exit code is not looked at; an ffmpeg that cannot start lists nothing.
  auto run = capture(tool("ffmpeg"), {"-hide_banner", "-encoders"});
  std::string listing = run ? lossy_text(as_text(run->out)) : std::string();
  return choose_encoders(listing, encoder_works);
}

// Empty until a detection finishes; a detection that throws leaves it empty for the next caller.
struct EncoderCell {
  std::mutex mu;
  std::condition_variable cv;
  enum { kEmpty, kRunning, kFilled } state = kEmpty;
  Encoders value;
};

EncoderCell& cell() {
  // Never destroyed: the detection thread may still fill it while the process ends.
  static EncoderCell* c = new EncoderCell;
  return *c;
}

Encoders fill() {
  auto& c = cell();
  std::unique_lock lock(c.mu);
  c.cv.wait(lock, [&c] { return c.state != EncoderCell::kRunning; });
  if (c.state == EncoderCell::kFilled) return c.value;
  c.state = EncoderCell::kRunning;
  lock.unlock();
  // The detection's processes run without the lock; later callers wait on the condition.
  std::optional<Encoders> found;
  try {
    found = detect();
  } catch (...) {
    lock.lock();
    c.state = EncoderCell::kEmpty;
    c.cv.notify_all();
    throw;
  }
  lock.lock();
  c.value = std::move(*found);
  c.state = EncoderCell::kFilled;
  c.cv.notify_all();
  return c.value;
}

}  // namespace

Encoders choose_encoders(std::string_view listing,
                         const std::function<bool(const std::string&)>& works) {
  auto first_working = [&](const auto& family) -> std::optional<std::string> {
    for (const char* name : family)
      if (listed(listing, name) && works(name)) return name;
    return std::nullopt;
  };
  std::optional<std::string> h264_hw = first_working(kH264Hardware);
  bool x264 = listed(listing, "libx264");
  std::optional<std::string> hevc_hw = first_working(kHevcHardware);
  bool aac_at = listed(listing, "aac_at");
  return Encoders{
      .h264 = h264_hw && !x264 ? *h264_hw : "libx264",
      .h264_hw = h264_hw.value_or("libx264"),
      .hevc = hevc_hw.value_or("libx265"),
      .aac = aac_at ? "aac_at" : "aac",
  };
}

bool encoder_works(const std::string& name) {
  ChildSlot slot;
  auto child = Child::start(
      tool("ffmpeg"),
      {"-hide_banner", "-v", "error", "-f", "lavfi", "-i", "color=c=black:s=256x256:r=30:d=0.2",
       "-pix_fmt", "yuv420p", "-c:v", name, "-f", "null", "-"},
      Stdio::kNull, Stdio::kNull, Stdio::kNull);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

void detect_encoders() {
  try {
    fill();
  } catch (...) {
    // Started on a detached thread: nobody could receive this. The cell stays empty and the
    // next `encoders` call detects again.
  }
}

Encoders encoders() { return fill(); }

}  // namespace vm::media
