// Listing, copying and removing draft folders under a real drafts root.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "files/files.h"
#include "files_fixture.h"

namespace {

using files_test::home;
using files_test::names;
using files_test::put;
using files_test::slurp;
namespace fs = std::filesystem;

class Drafts : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(home.drafts());
    fs::create_directories(home.drafts());
  }
  static std::string at(const std::string& name) { return (home.drafts() / name).string(); }
};

void set_mtime(const fs::path& p, time_t sec, long nsec) {
  struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

TEST_F(Drafts, EmptyRootAndFoldersJsonListNothing) {
  fs::remove_all(home.drafts());
  auto none = vm::files::list_drafts();
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(fs::is_directory(home.drafts())) << "listing creates the root";
  put(home.drafts() / "folders.json", "[]");
  EXPECT_TRUE(vm::files::list_drafts()->empty());
}

TEST_F(Drafts, ListsDraftFoldersAndMarksUnreadableOnes) {
  const fs::path r = home.drafts();
  put(r / "good" / "draft.json", R"({"id":"good"})");
  put(r / "good" / "cloud.json", R"({"workId":"w1"})");
  set_mtime(r / "good" / "draft.json", 1700000000, 123999999);
  put(r / "broken" / "draft.json", "{");
  put(r / "broken" / "trash.json", "");
  put(r / "broken" / "cloud.json", "\xff\xfe");
  put(r / "latin1" / "draft.json", "{\"name\":\"caf\xe9\"}");
  put(r / "latin1" / "trash.json", "{}");
  fs::create_directories(r / "nodraft" / "media");
  fs::create_directories(r / "dirdraft" / "draft.json");
  put(r / "plain.txt", "x");
  put(r / "folders.json", "[]");

  auto list = vm::files::list_drafts();
  ASSERT_TRUE(list) << list.error();
  std::sort(list->begin(), list->end(), [](auto& a, auto& b) { return a.dir < b.dir; });
  ASSERT_EQ(list->size(), 4u) << "no plain file, no folder without draft.json";

  const auto& broken = (*list)[0];
  EXPECT_EQ(broken.dir, at("broken"));
  EXPECT_EQ(broken.json, std::optional<std::string>("{")) << "bad JSON is the page's to judge";
  EXPECT_EQ(broken.cloud, std::nullopt) << "invalid UTF-8 reads as null";
  EXPECT_EQ(broken.trash, std::optional<std::string>("")) << "an empty file is empty text";

  // Unreadable draft.json: listed without text, so that the page can count it.
  for (const auto& [i, name] :
       std::vector<std::pair<int, std::string>>{{1, "dirdraft"}, {3, "latin1"}}) {
    const auto& e = (*list)[i];
    EXPECT_EQ(e.dir, at(name));
    EXPECT_EQ(e.json, std::nullopt) << name;
    EXPECT_EQ(e.mtime_ms, 0) << name;
  }
  EXPECT_EQ((*list)[3].trash, std::optional<std::string>("{}")) << "its trash mark still read";
  EXPECT_EQ(slurp(r / "latin1" / "draft.json"), "{\"name\":\"caf\xe9\"}") << "bytes untouched";

  const auto& good = (*list)[2];
  EXPECT_EQ(good.dir, at("good"));
  EXPECT_EQ(good.json, std::optional<std::string>(R"({"id":"good"})"));
  EXPECT_EQ(good.mtime_ms, 1700000000123);
  EXPECT_EQ(good.cloud, std::optional<std::string>(R"({"workId":"w1"})"));
  EXPECT_EQ(good.trash, std::nullopt);
}

// Root reads anything, so the listing runs in a child that has given up its privileges.
TEST_F(Drafts, DraftsTheUserMayNotReadAreListedAsUnreadable) {
  const fs::path r = home.drafts();
  put(r / "fine" / "draft.json", "{}");
  put(r / "locked" / "draft.json", R"({"name":"x"})");
  put(r / "shut" / "draft.json", "{}");
  ASSERT_EQ(chmod((r / "locked" / "draft.json").c_str(), 0000), 0);
  ASSERT_EQ(chmod((r / "shut").c_str(), 0000), 0);
  // The child must reach the root itself.
  for (fs::path p = r; p != home.base.parent_path(); p = p.parent_path()) chmod(p.c_str(), 0755);
  chmod((r / "fine").c_str(), 0755);
  chmod((r / "fine" / "draft.json").c_str(), 0644);

  const std::string got = files_test::without_override([] {
    std::string out;
    auto list = vm::files::list_drafts();
    if (!list) return std::string("<no list>");
    for (const auto& e : *list) out += e.dir + "\t" + (e.json ? *e.json : "<null>") + "\n";
    return out;
  });
  chmod((r / "shut").c_str(), 0755);
  std::vector<std::string> lines;
  std::stringstream in(got);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{at("fine") + "\t{}", at("locked") + "\t<null>",
                                             at("shut") + "\t<null>"}));
  EXPECT_EQ(slurp(r / "locked" / "draft.json"), R"({"name":"x"})");
  EXPECT_EQ(fs::status(r / "locked" / "draft.json").permissions(), fs::perms::none)
      << "mode untouched";
}

TEST_F(Drafts, ListsDraftsReachedThroughLinks) {
  fs::path elsewhere = files_test::scratch("linked");
  put(elsewhere / "draft.json", "{}");
  set_mtime(elsewhere / "draft.json", -5, 0);
  fs::create_directory_symlink(elsewhere, home.drafts() / "linked");
  auto list = vm::files::list_drafts();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].dir, at("linked"));
  EXPECT_EQ((*list)[0].mtime_ms, 0) << "before 1970";
}

TEST_F(Drafts, CopyDraftCopiesTheWholeTree) {
  const fs::path src = home.drafts() / "a";
  put(src / "draft.json", R"({"id":"a"})");
  put(src / "cloud.json", "c");
  put(src / "waveform" / "m1.bin", std::string(70000, '\x7f'));
  put(src / "media" / "deep" / "clip.mp4", "video");
  fs::create_directories(src / "empty");
  put(home.base / "outside.png", "png");
  fs::create_symlink(home.base / "outside.png", src / "cover.png");
  chmod((src / "media" / "deep" / "clip.mp4").c_str(), 0640);

  ASSERT_TRUE(vm::files::copy_draft(at("a"), at("b")));
  const fs::path dst = home.drafts() / "b";
  EXPECT_EQ(names(dst), names(src));
  EXPECT_EQ(slurp(dst / "draft.json"), R"({"id":"a"})");
  EXPECT_EQ(slurp(dst / "waveform" / "m1.bin"), std::string(70000, '\x7f'));
  EXPECT_EQ(slurp(dst / "media" / "deep" / "clip.mp4"), "video");
  EXPECT_TRUE(fs::is_directory(dst / "empty"));
  EXPECT_FALSE(fs::is_symlink(dst / "cover.png")) << "a link is copied as its content";
  EXPECT_EQ(slurp(dst / "cover.png"), "png");
  EXPECT_EQ(fs::status(dst / "media" / "deep" / "clip.mp4").permissions(),
            fs::status(src / "media" / "deep" / "clip.mp4").permissions());
  EXPECT_FALSE(fs::exists(home.drafts() / ".b.copying")) << "the copy's hidden name is gone";
}

// A duplicate takes its name only when it is a draft of its own: its own draft.json, no link to
// the source's cloud work; the source keeps both.
TEST_F(Drafts, ADuplicateIsWholeBeforeItTakesItsName) {
  const fs::path src = home.drafts() / "a";
  put(src / "draft.json", R"({"id":"a"})");
  put(src / "cloud.json", R"({"spaceId":"s"})");
  put(src / "media" / "clip.mp3", "audio");
  ASSERT_TRUE(vm::files::copy_draft(at("a"), at("b"), std::string(R"({"id":"b"})")));
  const fs::path dst = home.drafts() / "b";
  EXPECT_EQ(slurp(dst / "draft.json"), R"({"id":"b"})");
  EXPECT_FALSE(fs::exists(dst / "cloud.json"));
  EXPECT_EQ(slurp(dst / "media" / "clip.mp3"), "audio");
  EXPECT_EQ(names(dst), (std::vector<std::string>{"draft.json", "media"}));
  EXPECT_EQ(slurp(src / "cloud.json"), R"({"spaceId":"s"})");
  EXPECT_EQ(names(home.drafts()), (std::vector<std::string>{"a", "b"}));

  // A copy that cannot be completed (a FIFO is no file to copy) takes no name and leaves nothing.
  ASSERT_EQ(mkfifo((src / "media" / "pipe").c_str(), 0644), 0);
  EXPECT_FALSE(vm::files::copy_draft(at("a"), at("c"), std::string(R"({"id":"c"})")));
  EXPECT_EQ(names(home.drafts()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Drafts, CopiesBeingMadeAreNotListed) {
  // A copy runs under a hidden name until it is whole; a listing meanwhile must not see it.
  put(home.drafts() / "a" / "draft.json", R"({"id":"a"})");
  put(home.drafts() / ".b.copying" / "draft.json", R"({"id")");
  auto list = vm::files::list_drafts();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(fs::path(list->front().dir).filename(), "a");
}

TEST_F(Drafts, CopyDraftRefusals) {
  put(home.drafts() / "a" / "draft.json", "{}");
  put(home.drafts() / "taken" / "draft.json", "mine");
  struct Case {
    std::string src, dst, error;
  };
  const std::vector<Case> cases = {
      {at("a"), at("taken"), "已存在: " + at("taken")},
      {at("a"), at("taken") + "/", "已存在: " + at("taken") + "/"},
      {at("a"), at("a") + "/deeper", "不是草稿目录: " + at("a") + "/deeper"},
      {at("a") + "/draft.json", at("x"), "不是草稿目录: " + at("a") + "/draft.json"},
      {"/etc", "/tmp/etc-copy", "不是草稿目录: /etc"},  // the source is judged first
      {at("missing"), at("y"), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = vm::files::copy_draft(c.src, c.dst);
    ASSERT_FALSE(r) << c.src << " -> " << c.dst;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(slurp(home.drafts() / "taken" / "draft.json"), "mine");
  EXPECT_FALSE(fs::exists(home.drafts() / "a" / "deeper"));
  EXPECT_FALSE(fs::exists("/tmp/etc-copy"));
}

TEST_F(Drafts, RemoveDraftRemovesLinksNotTheirTargets) {
  fs::path outside = files_test::scratch("outside");
  put(outside / "keep.mp4", "keep");
  put(home.drafts() / "a" / "draft.json", "{}");
  put(home.drafts() / "a" / "waveform" / "m.bin", "w");
  fs::create_directory_symlink(outside, home.drafts() / "a" / "media");
  fs::create_symlink(outside / "keep.mp4", home.drafts() / "a" / "clip.mp4");

  ASSERT_TRUE(vm::files::remove_draft(at("a") + "/"));
  EXPECT_FALSE(fs::exists(home.drafts() / "a"));
  EXPECT_EQ(slurp(outside / "keep.mp4"), "keep");

  EXPECT_EQ(vm::files::remove_draft(at("a")).error(), "No such file or directory (os error 2)");
  put(home.drafts() / "folders.json", "[]");
  EXPECT_EQ(vm::files::remove_draft(at("folders.json")).error(), "Not a directory (os error 20)");
  EXPECT_TRUE(fs::exists(home.drafts() / "folders.json"));
}

// A draft removed while something still writes into it (a download, say) is gone, and its
// removal says so: files that appear or vanish during the walk, in the draft and in folders in
// it, do not make it give up. Nothing of it is left, hidden or not.
TEST_F(Drafts, RemoveDraftWhileFilesComeAndGo) {
  for (int round = 0; round < 20; ++round) {
    const fs::path dir = home.drafts() / ("busy-" + std::to_string(round));
    for (int i = 0; i < 300; ++i) put(dir / "media" / ("m" + std::to_string(i) + ".bin"), "x");
    put(dir / "draft.json", "{}");
    std::atomic<bool> stop{false};
    std::atomic<int> made{0};
    std::thread churn([&] {
      // As a writer that names the draft's files by their paths: it makes and removes files
      // and folders in it, and never makes the draft's folder itself again.
      for (int i = 0; !stop; ++i) {
        const std::string f = (dir / "media" / ("new" + std::to_string(i % 64) + ".part")).string();
        int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
          ++made;
          ::close(fd);
        }
        ::unlink((dir / "media" / ("m" + std::to_string(i % 300) + ".bin")).c_str());
        const std::string sub = (dir / ("sub" + std::to_string(i % 8))).string();
        if (::mkdir(sub.c_str(), 0755) == 0)
          ::close(::open((sub + "/a").c_str(), O_WRONLY | O_CREAT, 0644));
        if (i % 2 == 0) {
          ::unlink((sub + "/a").c_str());
          ::rmdir(sub.c_str());
        }
      }
    });
    while (made < 10) std::this_thread::yield();
    auto r = vm::files::remove_draft(dir.string());
    stop = true;
    churn.join();
    EXPECT_TRUE(r) << "round " << round << ": " << r.error();
    EXPECT_FALSE(fs::exists(dir)) << "round " << round;
  }
  EXPECT_EQ(names(home.drafts()), std::vector<std::string>{});
}

// A file that cannot be removed: as root, immutable (a root-owned file or `chattr +i` stand for
// the same); otherwise, in a folder the user may not change. Answers what to undo, or nothing
// when this machine allows neither.
std::optional<std::function<void()>> immovable(const fs::path& file) {
  if (::geteuid() != 0) {
    ::chmod(file.parent_path().c_str(), 0555);
    return [dir = file.parent_path()] { ::chmod(dir.c_str(), 0755); };
  }
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
  flags |= FS_IMMUTABLE_FL;
  if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return [fd, flags]() mutable {
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
  };
}

// A purge that cannot finish leaves the draft where the user sees it: listed under its own name,
// still in the trash, with what is left, the failure said; a start after it neither hides it nor
// renames it; a purge tried again once the file can go removes it all.
TEST_F(Drafts, APurgeThatCannotFinishLeavesTheDraftListed) {
  const fs::path dir = home.drafts() / "d1";
  put(dir / "draft.json", R"({"id":"d1"})");
  put(dir / "trash.json", R"({"deletedAt":1})");
  put(dir / "cloud.json", R"({"workId":"w"})");
  put(dir / "waveform" / "m.bin", "w");
  put(dir / "media" / "a.mp4", "stuck");
  put(dir / "media" / "b.mp4", "b");
  auto undo = immovable(dir / "media" / "a.mp4");
  if (!undo) GTEST_SKIP() << "no file can be made immovable here (no chattr +i, running as root)";

  auto r = vm::files::remove_draft(dir.string());
  ASSERT_FALSE(r) << "the immovable file went";
  EXPECT_TRUE(r.error().ends_with("(os error 1)") || r.error().ends_with("(os error 13)"))
      << r.error();
  auto listed = [&] {
    auto list = vm::files::list_drafts();
    return list && list->size() == 1 && (*list)[0].dir == dir.string() &&
           (*list)[0].trash == R"({"deletedAt":1})" && (*list)[0].cloud == R"({"workId":"w"})";
  };
  EXPECT_TRUE(listed()) << "listed in the trash under its own name";
  EXPECT_EQ(names(home.drafts()), std::vector<std::string>{"d1"});
  for (int start = 0; start < 2; ++start) {
    vm::files::sweep_leftovers();
    EXPECT_TRUE(listed()) << "after start " << start;
    EXPECT_EQ(names(home.drafts()), std::vector<std::string>{"d1"}) << "no hidden, nested name";
  }
  // A purge killed part-way leaves a hidden folder; with a file that cannot go, every start
  // tries it where it lies and leaves it under the one name, without a word.
  put(home.drafts() / ".d0.77-1.removing" / "media" / "c.mp4", "stuck too");
  auto undo_hidden = immovable(home.drafts() / ".d0.77-1.removing" / "media" / "c.mp4");
  ASSERT_TRUE(undo_hidden);
  for (int start = 0; start < 2; ++start) {
    vm::files::sweep_leftovers();
    EXPECT_EQ(names(home.drafts()), (std::vector<std::string>{".d0.77-1.removing", "d1"}));
  }

  (*undo)();
  (*undo_hidden)();
  EXPECT_TRUE(vm::files::remove_draft(dir.string()));
  vm::files::sweep_leftovers();
  EXPECT_EQ(names(home.drafts()), std::vector<std::string>{});
}

TEST_F(Drafts, CopyInDraftsMakesTheFolderAndReplaces) {
  fs::path src = files_test::scratch("src") / "wave.bin";
  put(src, "new");
  const std::string dst = at("d") + "/waveform/m.bin";
  ASSERT_TRUE(vm::files::copy_in_drafts(src.string(), dst));
  EXPECT_EQ(slurp(dst), "new");
  put(src, "newer");
  ASSERT_TRUE(vm::files::copy_in_drafts(src.string(), dst));
  EXPECT_EQ(slurp(dst), "newer");

  EXPECT_EQ(vm::files::copy_in_drafts(src.string() + ".missing", dst).error(),
            dst + ": No such file or directory (os error 2)");
  EXPECT_EQ(slurp(dst), "newer") << "a missing source leaves the target alone";
  EXPECT_EQ(vm::files::copy_in_drafts(src.string(), at("d") + "/waveform").error(),
            at("d") + "/waveform: Is a directory (os error 21)");
  put(home.drafts() / "d" / "flat", "x");
  // The parent step answers the system text alone.
  EXPECT_EQ(vm::files::copy_in_drafts(src.string(), at("d") + "/flat/m.bin").error(),
            "File exists (os error 17)");
}

TEST_F(Drafts, RemoveInDrafts) {
  put(home.drafts() / "d" / "waveform" / "m.bin", "w");
  EXPECT_TRUE(vm::files::remove_in_drafts(at("d") + "/waveform/m.bin"));
  EXPECT_FALSE(fs::exists(home.drafts() / "d" / "waveform" / "m.bin"));
  EXPECT_TRUE(vm::files::remove_in_drafts(at("d") + "/waveform/m.bin")) << "missing is fine";
  EXPECT_EQ(vm::files::remove_in_drafts(at("d") + "/waveform").error(),
            "不在草稿目录里: " + at("d") + "/waveform");
  EXPECT_TRUE(fs::is_directory(home.drafts() / "d" / "waveform"));
  put(home.drafts() / "d" / "flat", "x");
  EXPECT_EQ(vm::files::remove_in_drafts(at("d") + "/flat/m.bin").error(),
            "Not a directory (os error 20)");
}

}  // namespace
