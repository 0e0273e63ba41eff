// The one way the file commands replace a file whole (write_file, write_text,
// write_text_atomic): beside and renamed over, the old file whole on any failure, nothing of its
// own left, the user's file keeping its mode and its link.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "files/files.h"
#include "files/sys.h"
#include "files_fixture.h"

namespace {

using files_test::names;
using files_test::put;
using files_test::scratch;
using files_test::slurp;
namespace fs = std::filesystem;

// The three writers, each as the page calls it.
struct Writer {
  const char* name;
  std::function<vm::Result<void>(const std::string& path, const std::string& content)> write;
};

const Writer kWriters[] = {
    {"write_file",
     [](const std::string& path, const std::string& content) {
       vm::Bytes body(content.begin(), content.end());
       return vm::files::write_file(files_test::component_encode(path), &body);
     }},
    {"write_text", [](const std::string& path,
                      const std::string& content) { return vm::files::write_text(path, content); }},
    {"write_text noted",
     [](const std::string& path, const std::string& content) {
       return vm::files::write_text(path, content, true);
     }},
    {"write_text_atomic", vm::files::write_text_atomic},
};

// A path that names a folder (no last name, `.`, `..`) is refused at once: the call answers an
// error within a second, and a write right after it lands.
TEST(Replace, APathThatNamesAFolderIsRefusedAtOnce) {
  const fs::path dir = scratch("folder-paths");
  const std::string d = dir.string();
  const std::string paths[] = {"/", "/tmp/..", d + "/.", d + "/", d + "/sub/..", "."};
  fs::create_directories(dir / "sub");
  for (const auto& w : kWriters) {
    for (const auto& path : paths) {
      auto answer = std::make_shared<std::promise<vm::Result<void>>>();
      auto got = answer->get_future();
      std::thread([w, path, answer] { answer->set_value(w.write(path, "x")); }).detach();
      if (got.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
        ADD_FAILURE() << w.name << "(" << path << ") did not answer within a second";
        std::_Exit(1);  // its thread spins on: nothing else can be trusted here
      }
      auto r = got.get();
      ASSERT_FALSE(r) << w.name << " " << path;
      EXPECT_EQ(r.error(), path + ": Is a directory (os error 21)") << w.name;
      ASSERT_TRUE(w.write(d + "/after", w.name)) << w.name << " after " << path;
      EXPECT_EQ(slurp(dir / "after"), w.name);
    }
  }
  EXPECT_EQ(names(dir), (std::vector<std::string>{"after", "sub"}));
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

// A user's file keeps its permission bits; a link is written where it points and stays a link
// (also a relative one, and a chain of them); a new file gets the usual mode.
TEST(Replace, AUsersFileKeepsItsModeAndItsLinks) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  for (const auto& w : kWriters) {
    const fs::path dir = scratch(std::string("keep-") + w.name);
    put(dir / "private.srt", "old");
    ::chmod((dir / "private.srt").c_str(), 0640);
    put(dir / "real" / "target.txt", "old");
    ::chmod((dir / "real" / "target.txt").c_str(), 0604);
    fs::create_symlink("real/target.txt", dir / "near");
    fs::create_symlink(dir / "near", dir / "far");
    fs::create_symlink("real/new.txt", dir / "dangling");

    ASSERT_TRUE(w.write((dir / "private.srt").string(), "new"));
    EXPECT_EQ(slurp(dir / "private.srt"), "new") << w.name;
    EXPECT_EQ(fs::status(dir / "private.srt").permissions(), fs::perms(0640)) << w.name;
    for (const char* link : {"near", "far"}) {
      ASSERT_TRUE(w.write((dir / link).string(), link)) << w.name;
      EXPECT_TRUE(fs::is_symlink(dir / link)) << w.name << " " << link;
      EXPECT_EQ(slurp(dir / "real" / "target.txt"), link) << w.name;
      EXPECT_EQ(fs::status(dir / "real" / "target.txt").permissions(), fs::perms(0604));
    }
    ASSERT_TRUE(w.write((dir / "dangling").string(), "made"));
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(slurp(dir / "real" / "new.txt"), "made");
    EXPECT_EQ(fs::status(dir / "real" / "new.txt").permissions(), fs::perms(0666 & ~mask));
    EXPECT_EQ(names(dir),
              (std::vector<std::string>{"dangling", "far", "near", "private.srt", "real"}));
    EXPECT_EQ(names(dir / "real"), (std::vector<std::string>{"new.txt", "target.txt"}));
  }
}

// The temporary lies beside the target and fits there: a name of the longest length a folder
// entry may have is written like any other, in ASCII and in three-byte characters.
TEST(Replace, ANameOfTheLongestLengthIsWritten) {
  std::string cjk;
  for (int i = 0; i < 85; ++i) cjk += "字";  // 255 bytes
  const std::string names_[] = {std::string(255, 'a'), std::string(250, 'b') + ".json", cjk};
  for (const auto& w : kWriters) {
    const fs::path dir = scratch(std::string("long-") + w.name);
    for (const auto& name : names_) {
      auto r = w.write((dir / name).string(), "v1");
      ASSERT_TRUE(r) << w.name << ": " << r.error();
      r = w.write((dir / name).string(), "v2");
      ASSERT_TRUE(r) << w.name << ": " << r.error();
      EXPECT_EQ(slurp(dir / name), "v2");
    }
    EXPECT_EQ(names(dir).size(), std::size(names_)) << w.name << ": nothing left beside";
  }
  // Whatever the name, its temporary is another name, fits in a folder entry, and is one the
  // start-up sweep knows; the user's names are not.
  for (const std::string& name :
       {std::string("draft.json"), std::string(255, 'x'), cjk, std::string(".a.1-1.tmp"),
        std::string(".") + std::string(242, 'y') + ".1-1.tmp"}) {
    const std::string tmp = vm::files::replace_temporary(name, 1);
    EXPECT_NE(tmp, name);
    EXPECT_LE(tmp.size(), 255u);
    EXPECT_TRUE(vm::files::is_replace_temporary(tmp)) << tmp;
    EXPECT_TRUE(vm::valid_utf8(tmp)) << "cut on a character's first byte";
  }
  // Names around the longest, in ASCII and in three-byte characters starting at each byte of a
  // character, cut for every length of the process id and of the number.
  for (const std::string pid : {"1", "4194304", "18446744073709551615"}) {
    for (std::uint64_t n : {1u, 10u, 100u}) {
      for (std::size_t lead = 0; lead < 3; ++lead) {
        for (std::size_t len = 230; len <= 255; ++len) {
          std::string name(lead, 'a');
          while (name.size() + 3 <= len) name += "字";
          name.resize(std::max(name.size(), len), 'b');
          const std::string tmp = vm::replace_temporary(name, n, pid);
          const std::string tail = "." + pid + "-" + std::to_string(n) + ".tmp";
          ASSERT_LE(tmp.size(), 255u) << pid << " " << n << " " << name.size();
          ASSERT_TRUE(vm::valid_utf8(tmp)) << pid << " " << n << " " << name.size();
          ASSERT_TRUE(vm::is_replace_temporary(tmp)) << tmp;
          ASSERT_TRUE(tmp.ends_with(tail)) << tmp;
          // As much of the name as fits: less only by what a character's cut takes.
          const std::size_t kept = tmp.size() - 1 - tail.size();
          EXPECT_EQ(name.substr(0, kept), tmp.substr(1, kept));
          EXPECT_GE(kept + 2, std::min(name.size(), 255 - 1 - tail.size())) << tmp;
        }
      }
    }
  }
  for (const char* user : {"a.tmp", ".a.tmp", "notes.1-2.tmp", ".x.1-.tmp", ".x.-1.tmp",
                           ".x.1a-2.tmp", "..1-2.tmp", "draft.json.tmp"})
    EXPECT_FALSE(vm::files::is_replace_temporary(user)) << user;
}

// Runs `body` in a child process with a mount namespace of its own (the mounts go with it):
// answers false when this machine allows none (neither root nor user namespaces).
bool in_own_mounts(const std::function<int()>& body, int& code) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0) {
      // Without root: a user namespace of one's own, mapped to the same user.
      const uid_t uid = ::getuid();
      const gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) std::_Exit(77);
      put("/proc/self/setgroups", "deny");
      put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
      put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) std::_Exit(77);
    std::_Exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return code != 77;
}

// On a full disk the old file stays byte for byte and nothing is left beside it, for each of the
// three writers (write_text is what the editor's subtitle export writes the user's file with).
TEST(Replace, AFullDiskLeavesTheOldFileWhole) {
  const fs::path dir = scratch("full");
  std::string old;
  for (int i = 1; i <= 40; ++i)
    old += std::to_string(i) + "\n00:00:0" + std::to_string(i % 10) +
           ",000 --> 00:00:09,000\n旧字幕\n\n";
  int code = 0;
  const bool ran = in_own_mounts(
      [&] {
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
        int failures = 0;
        for (const auto& w : kWriters) {
          const std::string target = (dir / "old.srt").string();
          put(target, old);
          // Fill what is left, then ask for a longer text than the old one.
          {
            std::ofstream fill(dir / "fill", std::ios::binary);
            std::string block(4096, 'f');
            while (fill.write(block.data(), block.size())) {
            }
          }
          auto r = w.write(target, old + old + old);
          if (r || !r.error().ends_with("No space left on device (os error 28)")) ++failures;
          if (slurp(target) != old) ++failures;
          if (names(dir) != std::vector<std::string>{"fill", "old.srt"}) ++failures;
          fs::remove(dir / "fill");
        }
        return failures;
      },
      code);
  if (!ran) GTEST_SKIP() << "no mount namespace here (needs root or user namespaces)";
  EXPECT_EQ(code, 0) << "failures among the three writers on a full disk";
}

}  // namespace
