#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "media/child.h"
#include "media/internal.h"
#include "media/media.h"

namespace vm::media {
namespace {

// Located tools by name; entries are only ever added, so a tool installed later is noticed at
// the next start.
struct Found {
  std::mutex mu;
  std::unordered_map<std::string, std::string> paths;
};

Found& found() {
  // Never destroyed: a worker may still look a tool up while the process ends.
  static Found* f = new Found;
  return *f;
}

std::vector<std::string> search_folders() {
  std::error_code ec;
  // The package ships its own ffmpeg beside the executable; that copy wins.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string beside = ec ? std::string() : exe.parent_path().string();
  return {beside, "/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
}

}  // namespace

std::string locate_tool(const std::string& name, const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0) return candidate;
  }
  // A bare name is looked up in PATH when the program is started.
  return name;
}

void remember_tool(const std::string& name, const std::string& path) {
  auto& f = found();
  std::lock_guard lock(f.mu);
  f.paths[name] = path;
}

std::string tool(const std::string& name) {
  auto& f = found();
  {
    std::lock_guard lock(f.mu);
    if (auto it = f.paths.find(name); it != f.paths.end()) return it->second;
  }
  // Searched without the lock: two first callers may both search and store the same answer.
  std::string path = locate_tool(name, search_folders());
  remember_tool(name, path);
  return path;
}

namespace {

bool is_picture(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// ffprobe's image demuxer, which it picks for a picture by its extension, reads "%d" in the name
// as a frame-number pattern and then finds no file; such pictures are opened by their literal
// name. Other files never read the name as a pattern.
bool picture_named_as_pattern(const std::string& path) {
  return path.find('%') != std::string::npos && is_picture(path);
}

}  // namespace

Result<std::string> probe(const std::string& path) {
  // ffprobe would wait forever on a FIFO, holding one of the places for helper programs.
  if (auto ok = check_input_path(path); !ok) return fail(ok.error());
  std::vector<std::string> args{"-v", "error", "-show_format", "-show_streams", "-of", "json"};
  // A photo's EXIF orientation is known only from its decoded frame, never from the stream; one
  // frame of a picture is cheap to read.
  if (is_picture(path)) {
    args.insert(args.end(), {"-read_intervals", "%+#1", "-show_entries", "frame_tags=Orientation"});
  }
  if (picture_named_as_pattern(path)) args.insert(args.end(), {"-f", "image2", "-pattern_type", "none"});
  args.push_back(path);
  auto run = capture(tool("ffprobe"), args);
  // Named like ffmpeg's: a missing or unstartable ffprobe's bare system text ("No such file or
  // directory") would read as the user's file being gone.
  if (!run) return fail("启动 ffprobe 失败: " + run.error());
  if (!run->status.success()) return fail(lossy_text(run->err));
  return lossy_text(as_text(run->out));
}

}  // namespace vm::media
