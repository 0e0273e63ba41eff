#include <condition_variable>
#include <mutex>

#include "media/media.h"

namespace vm::media {
namespace {

// One-time cell: filled once by the detection thread; early readers wait for it.
struct EncoderCell {
  std::mutex mu;
  std::condition_variable cv;
  std::once_flag once;
  bool ready = false;
  Encoders value;
};

EncoderCell& cell() {
  static EncoderCell c;
  return c;
}

Encoders compute() { return Encoders{"libx264", "libx264", "libx265", "aac"}; }

}  // namespace

void detect_encoders() {
  auto& c = cell();
  std::call_once(c.once, [&c] {
    Encoders e = compute();
    std::lock_guard lock(c.mu);
    c.value = std::move(e);
    c.ready = true;
    c.cv.notify_all();
  });
}

Encoders encoders() {
  auto& c = cell();
  std::unique_lock lock(c.mu);
  c.cv.wait(lock, [&c] { return c.ready; });
  return c.value;
}

}  // namespace vm::media
