// Helpers for the media suites: temporary folders, media made by ffmpeg at test time, and a
// stand-in for a tool's location.
#pragma once

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/child.h"
#include "media/internal.h"
#include "media/media.h"

namespace vm::media::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vm-media-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// Runs ffmpeg to make a fixture; `args` come after "-v error -y".
inline void make_media(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto run = capture(tool("ffmpeg"), all);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_TRUE(run->status.success()) << run->err;
}

inline void write_bytes(const std::string& path, std::string_view bytes, bool executable = false) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  if (executable) ::chmod(path.c_str(), 0755);
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every child this process started has been reaped: none is left running or a zombie.
inline bool no_child_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// Points tool(name) somewhere else for one test.
class ToolOverride {
 public:
  ToolOverride(std::string name, const std::string& path)
      : name_(std::move(name)), before_(tool(name_)) {
    remember_tool(name_, path);
  }
  ~ToolOverride() { remember_tool(name_, before_); }

 private:
  std::string name_;
  std::string before_;
};

// Sets an environment variable for one test.
class EnvOverride {
 public:
  EnvOverride(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) before_ = old;
    ::setenv(name, value, 1);
  }
  ~EnvOverride() {
    if (before_) {
      ::setenv(name_, before_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> before_;
};

}  // namespace vm::media::testing
