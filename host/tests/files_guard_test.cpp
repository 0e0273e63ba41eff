// Data folders, the drafts root, temporary export folders and the two draft guards.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "files/files.h"
#include "files/guard.h"
#include "files/pathtext.h"
#include "files_fixture.h"

namespace {

using files_test::home;
using files_test::put;
using files_test::slurp;
namespace fs = std::filesystem;

// Every guard case below is built by joining text onto this exact string, so normalised forms such
// as "//abc/" are tested against the same root the code resolves.
std::string root() { return home.drafts().string(); }

// app_data_dir only names the folder: after the folder is deleted it still answers the fixture's
// path and does not create it, unlike drafts_root below.
TEST(Folders, DataFolderIsNamedButNotCreated) {
  fs::remove_all(home.app());
  auto dir = vm::files::app_data_dir();
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, home.app().string());
  EXPECT_FALSE(fs::exists(home.app()));
}

// drafts_root recreates the deleted drafts folder on the first call and answers the same value,
// success included, on the second.
TEST(Folders, DraftsRootIsCreatedAndStable) {
  fs::remove_all(home.app());
  auto first = vm::files::drafts_root();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, root());
  EXPECT_TRUE(fs::is_directory(home.drafts()));
  EXPECT_EQ(vm::files::drafts_root(), first);
}

// A regular file where the data folder belongs makes creating the drafts root fail with ENOTDIR.
// Each draft command answers that same text whatever its arguments, so each one resolves the root
// before judging its paths.
TEST(Folders, UncreatableRootFailsEveryDraftCommand) {
  fs::remove_all(home.app());
  put(home.app(), "a file where the data folder belongs");
  const std::string text = "Not a directory (os error 20)";
  const std::string d = root() + "/x";
  EXPECT_EQ(vm::files::drafts_root().error(), text);
  EXPECT_EQ(vm::files::list_drafts().error(), text);
  EXPECT_EQ(vm::files::copy_draft(d, d + "2").error(), text);
  EXPECT_EQ(vm::files::remove_draft(d).error(), text);
  EXPECT_EQ(vm::files::copy_in_drafts("/etc/hostname", d + "/a").error(), text);
  EXPECT_EQ(vm::files::remove_in_drafts(d + "/a").error(), text);
  // Removing the blocking file lets later tests in this process create the root again.
  fs::remove(home.app());
}

// One path for check_in_drafts and whether it must be accepted as a whole draft folder.
struct GuardCase {
  std::string path;
  bool accepted;
};

// A folder whose path is not UTF-8 is used as the bytes it is, never exchanged for the folder its
// converted text names. Each case runs in a fresh process of this suite (the folders are read
// once per process).
TEST(Folders, APathThatIsNotTextIsUsedAsItIs) {
  // The threadsafe style re-runs the test binary for each death test, so the child's static
  // TempHome and folder lookups happen afresh, and the setenv below comes before the first lookup.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    // The child exits 0 only when every check passes. It also asks that sweep_leftovers neither
    // creates the folder named by the U+FFFD-replaced text nor removes the real draft. The empty
    // matcher accepts any stderr, so failures show only through the exit code and the printed
    // reason.
    EXPECT_EXIT(
        {
          const fs::path odd = home.base / "数据\xff目录";
          const fs::path shown = home.base / "数据\uFFFD目录";
          const fs::path app = odd / "com.velunmira.cut";
          put(app / "drafts" / "d1" / "draft.json", "{}");
          setenv(variable, odd.c_str(), 1);
          auto say = [](const std::string& what) {
            // The reason goes to stderr so it appears in the death-test failure message.
            std::fprintf(stderr, "%s\n", what.c_str());
            std::exit(1);
          };
          const bool data = std::string(variable) == "XDG_DATA_HOME";
          auto dir = data ? vm::files::app_data_dir() : vm::files::app_cache_dir();
          if (!dir) say("not resolved: " + dir.error());
          if (*dir != app.string()) say("resolved to " + *dir);
          if (data) {
            // The listing must find exactly d1, named by the raw bytes of the data folder.
            auto listed = vm::files::list_drafts();
            if (!listed) say("not listed: " + listed.error());
            if (listed->size() != 1 || (*listed)[0].dir != (app / "drafts" / "d1").string())
              say("listed other drafts");
          } else {
            // For the cache variable, app is built from the same odd path, so the temp folder must
            // lie under the unconverted bytes.
            auto t = vm::files::make_temp_dir();
            if (!t) say("no temp folder: " + t.error());
            if (!vm::files::lies_under(*t, app.string())) say("temp folder " + *t);
          }
          vm::files::sweep_leftovers();
          if (fs::exists(shown)) say("made " + shown.string());
          if (!fs::exists(app / "drafts" / "d1" / "draft.json")) say("the draft went");
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << variable;
  }
}

// Accepted paths are direct children of the root after doubled slashes and "." parts fold away.
// The root itself, deeper paths, "..", relative paths and the empty string are refused. r +
// "s/abc" starts with the root's text but is a sibling, so a plain prefix test would accept it.
TEST(Guards, WholeDraftFolder) {
  const std::string r = root();
  const std::vector<GuardCase> cases = {
      {r + "/abc", true},
      {r + "//abc/", true},
      {r + "/./abc", true},
      {r + "/abc/.", true},
      {r + "/a b 测试", true},
      {r, false},
      {r + "/", false},
      {r + "/abc/def", false},
      {r + "/..", false},
      {r + "/../drafts/abc", false},
      {r + "s/abc", false},  // a sibling whose name starts with the root's
      {r.substr(0, r.size() - 1) + "/abc", false},
      {"/tmp/abc", false},
      {"", false},
      {"abc", false},
      {"drafts/abc", false},
  };
  for (const auto& c : cases) {
    auto r = vm::files::check_in_drafts(c.path);
    EXPECT_EQ(r.has_value(), c.accepted) << "[" << c.path << "]";
    // The error text is checked only for an actual refusal, and it quotes the path exactly as
    // given, not normalised.
    if (!c.accepted && !r) {
      EXPECT_EQ(r.error(), "不是草稿目录: " + c.path);
    }
  }
}

// One path judged by check_file_in_drafts in both modes.
struct FileGuardCase {
  std::string path;
  bool copy_ok;    // the copy destination guard
  bool remove_ok;  // the removal guard, which also refuses folders
};

// waveform is an existing folder and link points to a folder outside. The copy guard accepts both,
// and the root itself; the removal guard refuses them. A name that merely contains "..", like
// a..b.png, is refused by both.
TEST(Guards, OneFileInTheDrafts) {
  const std::string r = root();
  fs::create_directories(home.drafts() / "x" / "waveform");
  fs::create_directories(home.base / "outside");
  fs::create_symlink(home.base / "outside", home.drafts() / "x" / "link");
  const std::vector<FileGuardCase> cases = {
      {r + "/x/waveform/m.bin", true, true},
      {r + "//x/./cover.png", true, true},
      {r + "/folders.json", true, true},
      {r + "/x/waveform", true, false},  // an existing folder
      {r + "/x/link", true, false},      // a link to a folder counts as one
      {r, true, false},
      {r + "/x/../../auth.json", false, false},
      {r + "/x/a..b.png", false, false},
      {r + "/x/..", false, false},
      {r + "s/x/m.bin", false, false},
      {home.app().string() + "/auth.json", false, false},
      {"/tmp/m.bin", false, false},
      {"x/m.bin", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    // Each path runs through the copy mode (false) and the removal mode (true), and each mode is
    // compared with its own column.
    for (bool removal : {false, true}) {
      auto r = vm::files::check_file_in_drafts(c.path, removal);
      bool ok = removal ? c.remove_ok : c.copy_ok;
      EXPECT_EQ(r.has_value(), ok) << "[" << c.path << "] removal=" << removal;
      if (!ok && !r) {
        EXPECT_EQ(r.error(), "不在草稿目录里: " + c.path);
      }
    }
  }
  // The drafts root is shared by the whole process. remove_all deletes the link itself, not the
  // outside folder it points to.
  fs::remove_all(home.drafts() / "x");
}

// Every refused call leaves the files around the drafts root exactly as they were.
TEST(Guards, RefusedPathsAreNeverTouched) {
  // The setup puts a draft, a file beside the drafts root and a folder outside the data folder,
  // which together are every target the refused calls below could reach.
  const std::string r = root();
  fs::create_directories(home.drafts() / "d" / "media");
  put(home.drafts() / "d" / "draft.json", "{}");
  put(home.app() / "auth.json", "login");
  put(home.base / "victim" / "keep.txt", "keep");
  const std::string victim = (home.base / "victim").string();
  // Each refusal is named so that a failure shows which call it was.
  const std::vector<std::pair<std::string, std::function<vm::Result<void>()>>> calls = {
      {"remove_draft ..", [&] { return vm::files::remove_draft(r + "/.."); }},
      {"remove_draft root", [&] { return vm::files::remove_draft(r); }},
      {"remove_draft outside", [&] { return vm::files::remove_draft(victim); }},
      {"remove_draft nested", [&] { return vm::files::remove_draft(r + "/d/media"); }},
      {"copy_draft into outside", [&] { return vm::files::copy_draft(r + "/d", victim + "/d"); }},
      {"copy_draft from outside", [&] { return vm::files::copy_draft(victim, r + "/v"); }},
      {"remove_in_drafts climbing",
       [&] { return vm::files::remove_in_drafts(r + "/d/../../auth.json"); }},
      {"remove_in_drafts folder", [&] { return vm::files::remove_in_drafts(r + "/d/media"); }},
      {"remove_in_drafts outside",
       [&] { return vm::files::remove_in_drafts(victim + "/keep.txt"); }},
      {"copy_in_drafts climbing",
       [&] { return vm::files::copy_in_drafts(victim + "/keep.txt", r + "/d/../../auth.json"); }},
      {"copy_in_drafts outside",
       [&] { return vm::files::copy_in_drafts(r + "/d/draft.json", victim + "/keep.txt"); }},
      {"remove_temp_dir drafts", [&] { return vm::files::remove_temp_dir(r + "/d"); }},
  };
  // All files are checked after every call, not once at the end, so a call that did part of its
  // work is reported under its own name.
  for (const auto& [name, call] : calls) {
    auto result = call();
    EXPECT_FALSE(result) << name;
    EXPECT_EQ(slurp(home.drafts() / "d" / "draft.json"), "{}") << name;
    EXPECT_TRUE(fs::is_directory(home.drafts() / "d" / "media")) << name;
    EXPECT_EQ(slurp(home.app() / "auth.json"), "login") << name;
    EXPECT_EQ(slurp(home.base / "victim" / "keep.txt"), "keep") << name;
    EXPECT_FALSE(fs::exists(home.drafts() / "v")) << name;
    EXPECT_FALSE(fs::exists(home.base / "victim" / "d")) << name;
  }
}

// A NUL byte would cut the text short at the system call and name another draft.
TEST(Guards, NulBytesNeverReachTheSystem) {
  fs::create_directories(home.drafts() / "a");
  put(home.drafts() / "a" / "draft.json", "{}");
  // Passed on as a C string, this path would stop at the NUL and name draft a, which the final
  // check shows survives.
  const std::string cut = root() + "/a" + std::string(1, '\0') + "b";
  EXPECT_EQ(vm::files::remove_draft(cut).error(), "file name contained an unexpected NUL byte");
  EXPECT_EQ(vm::files::remove_in_drafts(root() + "/a/draft.json" + std::string(1, '\0')).error(),
            "file name contained an unexpected NUL byte");
  EXPECT_EQ(slurp(home.drafts() / "a" / "draft.json"), "{}");
}

// The folder must sit directly in exports() with a name of at least 13 digits and nothing else.
TEST(TempDirs, MadeUnderTheCacheWithAMillisecondName) {
  auto dir = vm::files::make_temp_dir();
  ASSERT_TRUE(dir) << dir.error();
  fs::path p(*dir);
  EXPECT_EQ(p.parent_path(), home.exports());
  std::string name = p.filename().string();
  ASSERT_GE(name.size(), 13u);
  EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos) << name;
  EXPECT_TRUE(fs::is_directory(p));
}

TEST(TempDirs, RemovalStaysInsideTheExportFolder) {
  const fs::path cache = home.exports().parent_path();
  const std::string e = home.exports().string();
  fs::create_directories(home.base / "outside");
  put(home.base / "outside" / "keep.txt", "keep");
  struct Case {
    std::string path;
    // An empty error means the call must succeed and the path must be gone.
    std::string error;  // empty: removed
    std::function<void()> prepare;
  };
  // The accepted cases are a folder, a doubled-slash form, a link and the export folder itself.
  // The refused ones are a sibling in the cache and paths that climb out with "..".
  const std::vector<Case> cases = {
      {e + "/123", "", [&] { put(home.exports() / "123" / "sub" / "a.png", "x"); }},
      {e + "//124/", "", [&] { fs::create_directories(home.exports() / "124"); }},
      {e + "/link", "",
       [&] { fs::create_symlink(home.base / "outside", home.exports() / "link"); }},
      {e + "/missing", "No such file or directory (os error 2)", [] {}},
      {e + "/file", "Not a directory (os error 20)", [&] { put(home.exports() / "file", "x"); }},
      {(cache / "other").string(), "拒绝删除缓存目录以外的路径: " + (cache / "other").string(),
       [&] { fs::create_directories(cache / "other"); }},
      {e + "/../x", "拒绝删除缓存目录以外的路径: " + e + "/../x",
       [&] { fs::create_directories(cache / "x"); }},
      {e + "/1/../..", "拒绝删除缓存目录以外的路径: " + e + "/1/../..", [] {}},
      {"/tmp", "拒绝删除缓存目录以外的路径: /tmp", [] {}},
      {"", "拒绝删除缓存目录以外的路径: ", [] {}},
      {e, "", [&] { fs::create_directories(home.exports() / "9"); }},
  };
  // prepare runs just before its own call, and the last case removes the whole export folder,
  // which takes whatever earlier cases left behind.
  for (const auto& c : cases) {
    c.prepare();
    auto r = vm::files::remove_temp_dir(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error();
      struct stat st {};
      // lstat looks at the name itself, so the removed link counts as gone while its target
      // outside stays, as checked at the end.
      EXPECT_NE(lstat(c.path.c_str(), &st), 0) << c.path << " still there";
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Folders that the refused cases named in the cache outlive their calls.
  EXPECT_TRUE(fs::is_directory(cache / "other"));
  EXPECT_TRUE(fs::is_directory(cache / "x"));
  EXPECT_EQ(slurp(home.base / "outside" / "keep.txt"), "keep");
}

}  // namespace
