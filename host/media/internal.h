// The media bridge's own pieces that its tests reach directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "media/media.h"

namespace vm::media {

// The first of `folders` holding an entry called `name` (any kind of entry counts), else the
// bare name.
std::string locate_tool(const std::string& name, const std::vector<std::string>& folders);
// Stores what tool(name) answers from now on.
void remember_tool(const std::string& name, const std::string& path);

// The encoder table for an `ffmpeg -encoders` listing; `works` runs a test encode.
Encoders choose_encoders(std::string_view listing,
                         const std::function<bool(const std::string&)>& works);
bool encoder_works(const std::string& name);

// The last `count` lines of an error output joined with "\n"; empty when it is not UTF-8.
std::string tail_lines(std::string_view text, std::size_t count);

// Turns 8 kHz mono s16le samples into waveform bytes: one per 80 samples, the group's peak
// scaled to 0..255. Chunks may split a sample anywhere.
class PeakReader {
 public:
  void feed(std::span<const std::uint8_t> chunk);
  // Closes a partial last group; an odd byte left over is dropped.
  Bytes finish();

 private:
  void sample(int value);
  Bytes out_;
  int peak_ = 0;
  int count_ = 0;
  int carry_ = -1;  // the low byte of a sample split across chunks
};

}  // namespace vm::media
