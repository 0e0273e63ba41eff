// Shared by the file suites: private data and cache folders for the whole process, and small
// helpers over real files.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace files_test {

namespace fs = std::filesystem;

// GLib caches the data and cache folders at first use, so they are set during static
// initialisation, before any test runs; the folder goes when the process ends.
struct TempHome {
  fs::path base;
  TempHome() {
    base = fs::temp_directory_path() / ("vm-files-" + std::to_string(getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "data");
    fs::create_directories(base / "cache");
    fs::create_directories(base / "work");
    setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  fs::path app() const { return base / "data" / "com.velunmira.cut"; }
  fs::path drafts() const { return app() / "drafts"; }
  fs::path exports() const { return base / "cache" / "com.velunmira.cut" / "export"; }
};

inline TempHome home;

// A fresh, empty folder for one test.
inline fs::path scratch(const std::string& name) {
  static int n = 0;
  fs::path p = home.base / "work" / (name + "-" + std::to_string(++n));
  fs::create_directories(p);
  return p;
}

inline void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the page's encodeURIComponent makes of a path (write_file's `x-path` header).
inline std::string component_encode(const std::string& s) {
  static const std::string keep = "-_.!~*'()";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string::npos) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Names in a folder, sorted, for comparing whole listings.
inline std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// What `body` answers when run by a user without the right to read or write everything: root
// reads a file of mode 000 and looks into any folder, so a child process gives its rights up
// first (to nobody's). Fails the test when the child cannot.
inline std::string without_override(const std::function<std::string()>& body) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return "<no pipe>";
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(2);
    std::string out = body();
    if (write(pipefd[1], out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(4);
    _exit(0);
  }
  close(pipefd[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;
  return got;
}

}  // namespace files_test
