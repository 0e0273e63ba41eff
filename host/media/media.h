// Media tool bridge: ffmpeg/ffprobe lookup, probing, encoder table, runs, waveforms, PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/types.h"

namespace vm::media {

struct FfmpegResult {
  int code = 0;
  std::string stderr_tail;
};

struct Encoders {
  std::string h264;
  std::string h264_hw;
  std::string hevc;
  std::string aac;
};

inline Json to_json(const FfmpegResult& r) {
  Json j = Json::object();
  j["code"] = r.code;
  j["stderr_tail"] = r.stderr_tail;
  return j;
}

inline Json to_json(const Encoders& e) {
  Json j = Json::object();
  j["h264"] = e.h264;
  j["h264_hw"] = e.h264_hw;
  j["hevc"] = e.hevc;
  j["aac"] = e.aac;
  return j;
}

// Path of a tool ("ffmpeg", "ffprobe"), cached per name.
std::string tool(const std::string& name);

// How many helper programs (ffprobe, ffmpeg other than the export's own runs) run at once: one
// per core; more only share the cores and multiply the memory. The rest wait in order.
std::size_t max_children();

Result<std::string> probe(const std::string& path);

// Fills the encoder table once; called from the start-up hook's detached thread.
void detect_encoders();
// Waits for the detection when it has not finished yet.
Encoders encoders();

// How many cancels have happened so far. A call takes it when it arrives (on the main thread,
// in the order of the page's calls) and hands it to run_ffmpeg: a cancel that comes after the
// call but before the run is registered still stops that run.
std::uint64_t ffmpeg_cancel_epoch();
Result<FfmpegResult> run_ffmpeg(const std::vector<std::string>& args, const Emit& emit,
                                std::uint64_t epoch = ffmpeg_cancel_epoch());
void cancel_ffmpeg();

Result<std::uint64_t> waveform(const std::string& path, const std::string& out);
Result<Bytes> decode_pcm(const std::string& path, double start, double duration);

}  // namespace vm::media
