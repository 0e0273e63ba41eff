#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <unordered_map>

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
  static Found f;
  return f;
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

Result<std::string> probe(const std::string& path) {
  auto run = capture(tool("ffprobe"),
                     {"-v", "error", "-show_format", "-show_streams", "-of", "json", path});
  if (!run) return fail(run.error());
  if (!run->status.success()) return fail(lossy_text(run->err));
  return lossy_text(as_text(run->out));
}

}  // namespace vm::media
