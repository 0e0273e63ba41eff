// Commands whose bodies have not landed yet answer one clear text.
#include "media/media.h"

namespace vm::media {
namespace {
std::unexpected<std::string> pending(const char* name) {
  return fail(std::string("命令尚未实现: ") + name);
}
}  // namespace

std::string tool(const std::string& name) { return name; }
Result<std::string> probe(const std::string&) { return pending("probe"); }
Result<FfmpegResult> run_ffmpeg(const std::vector<std::string>&, const Emit&) {
  return pending("run_ffmpeg");
}
void cancel_ffmpeg() {}
Result<std::uint64_t> waveform(const std::string&, const std::string&) {
  return pending("waveform");
}
Result<Bytes> decode_pcm(const std::string&, double, double) { return pending("decode_pcm"); }

}  // namespace vm::media
