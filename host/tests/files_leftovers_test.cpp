// At start, what killed runs left behind goes: only the program's own temporaries, by their
// names and places; everything else, the user's files included, stays.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "files/files.h"
#include "files/sys.h"
#include "files_fixture.h"

namespace {

using files_test::home;
using files_test::put;
namespace fs = std::filesystem;

// Every file and folder under `dir`, relative to it.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.insert(e.path().lexically_relative(dir).string() + (e.is_directory() ? "/" : ""));
  return out;
}

// The identity the page notes with what it made: "device:inode".
std::string id_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "0:0";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::string part_note(const fs::path& part) {
  return vm::Json{{"part", part.string()}, {"id", id_of(part)}}.dump();
}

TEST(Leftovers, OnlyTheProgramsOwnTemporariesGo) {
  const fs::path base = home.base;
  const fs::path app = home.app(), root = home.drafts();
  const fs::path out = files_test::scratch("user-folder");
  // Kept: the data folder's own files, drafts, and anything not named as this program names
  // its temporaries.
  for (const fs::path& p :
       {app / "auth.json", app / "privacy.json", app / "webkit" / "x.json.tmp",
        root / "folders.json", root / "d1" / "draft.json", root / "d1" / "media" / "abc.mp3",
        root / "d1" / "waveform" / "m.bin", root / ".mine" / "notes.txt",
        root / "d1" / "media" / "sub" / "a.part", root / "d1" / "media" / "a.tmp",
        root / "d1" / "media" / ".a.tmp", root / "d1" / "waveform" / "m.1-1.tmp", out / "成片.mp4",
        out / ".成片.1700000000000-2.part.mp4", out / "我的.part", out / "notes.json.tmp",
        base / "cache" / "com.velunmira.cut" / "other" / "f"})
    put(p, "keep");
  // Gone: temporaries of atomic writes, copies and downloads being made, partial downloads, the
  // export outputs noted before their run and not cleared, the notes, export working folders.
  for (const fs::path& p : {app / "auth.json.tmp",
                            root / "folders.77-1.json.tmp",
                            root / "d1" / "draft.json.tmp",
                            root / "d1" / "draft.77-2.json.tmp",
                            root / ".folders.json.77-3.tmp",
                            root / "d1" / ".draft.json.77-4.tmp",
                            root / "d1" / "media" / ".abc.mp3.77-5.tmp",
                            root / "d1" / "waveform" / ".m.bin.77-6.tmp",
                            root / "d1" / "cloud-draft.json",
                            root / "d1" / "cloud-draft.json.part",
                            root / "d1" / "media" / "abc.mp3.part",
                            root / "nodraft" / "media" / "x.wave.part",
                            root / ".c1.copying" / "draft.json",
                            root / ".c1.copying" / "media" / "big.mp4",
                            root / ".w1.downloading" / "media" / "a.part",
                            root / ".d2.77-7.removing" / "media" / "big.mp4",
                            out / ".成片.1700000000000-1.part.mp4",
                            out / ".成片.1700000000000-1.part.mp3",
                            home.exports() / "1700000000000" / "subs.ffconcat",
                            home.exports() / "17" / "seg" / "1.mp4"})
    put(p, "gone");
  const std::string noted[] = {(out / ".成片.1700000000000-1.part.mp4").string(),
                               (out / ".成片.1700000000000-1.part.mp3").string(),
                               (out / "成片.mp4").string(),  // not a temporary name: kept
                               (out / ".成片.1700000000000-9.part.mp4").string()};  // gone already
  for (std::size_t i = 0; i < std::size(noted); ++i)
    put(app / "exporting" / ("1700000000000-" + std::to_string(i)), part_note(noted[i]));

  EXPECT_EQ(vm::files::sweep_leftovers(), 23u);
  EXPECT_EQ(tree(app), (std::set<std::string>{"auth.json",
                                              "drafts/",
                                              "drafts/.mine/",
                                              "drafts/.mine/notes.txt",
                                              "drafts/d1/",
                                              "drafts/d1/draft.json",
                                              "drafts/d1/media/",
                                              "drafts/d1/media/.a.tmp",
                                              "drafts/d1/media/a.tmp",
                                              "drafts/d1/media/abc.mp3",
                                              "drafts/d1/waveform/m.1-1.tmp",
                                              "drafts/d1/media/sub/",
                                              "drafts/d1/media/sub/a.part",
                                              "drafts/d1/waveform/",
                                              "drafts/d1/waveform/m.bin",
                                              "drafts/folders.json",
                                              "drafts/nodraft/",
                                              "drafts/nodraft/media/",
                                              "exporting/",
                                              "privacy.json",
                                              "webkit/",
                                              "webkit/x.json.tmp"}));
  EXPECT_EQ(tree(out), (std::set<std::string>{".成片.1700000000000-2.part.mp4", "notes.json.tmp",
                                              "我的.part", "成片.mp4"}));
  EXPECT_EQ(tree(home.exports()), std::set<std::string>{});
  EXPECT_TRUE(fs::exists(base / "cache" / "com.velunmira.cut" / "other" / "f"));
  EXPECT_EQ(vm::files::sweep_leftovers(), 0u) << "a second start finds nothing";
}

// The sweep never reaches outside the program's own files: a draft's media folder linked to a
// folder of the user's is not looked into, and a note of an export names a file or a folder only
// while it is still the one the program made (its identity noted with it). Stale, foreign and
// older notes remove nothing, wherever they point.
TEST(Leftovers, NothingOutsideTheProgramsOwnFilesGoes) {
  const fs::path app = home.app(), root = home.drafts();
  const fs::path user = files_test::scratch("user-own");
  const fs::path made = files_test::scratch("export-target") / "短片";
  const std::vector<fs::path> users = {
      user / "media" / "a.part",
      user / "media" / "b.mp4.part",
      user / ".成片.1700000000000-1.part.mp4",
      user / ".成片.1700000000000-2.part.mp4",
      user / ".成片.1700000000000-3.part.mp4",
      user / ".成片.1700000000000-4.part.mp4",
      user / "sub" / ".成片.1700000000000-5.part.mp4",
      user / ".成片.1700000000000-6.part.mp4",
  };
  for (const auto& p : users) put(p, "the user's");
  fs::create_directories(root / "linked");
  put(root / "linked" / "draft.json", "{}");
  fs::create_symlink(user / "media", root / "linked" / "media");
  fs::create_directories(user / "empty");
  fs::create_directories(user / "empty-too");
  // The real part of a killed run, and the folder its run made, both empty but for the part.
  fs::create_directories(made);
  const fs::path part = made / ".短片.1700000000000-7.part.mp4";
  put(part, "partial");
  const fs::path notes = app / "exporting";
  const std::vector<std::pair<std::string, std::string>> written = {
      // The older form, a path alone: no identity, nothing removed.
      {"old", users[2].string()},
      // An identity that is not the file's: a file made there since, or a foreign note.
      {"stale", vm::Json{{"part", users[3].string()}, {"id", "1:1"}}.dump()},
      // The file's identity, but a path not written plainly, or a name the program never uses.
      {"dots", vm::Json{{"part", (user / "sub" / ".." / users[4].filename()).string()},
                        {"id", id_of(users[4])}}
                   .dump()},
      {"name", vm::Json{{"part", (user / "media" / "a.part").string()},
                        {"id", id_of(user / "media" / "a.part")}}
                   .dump()},
      // A link at the noted name, to a user's file with a part's name: the link is not the file.
      {"link", ""},
      // Folders the note did not make, or that hold something.
      {"folders",
       vm::Json{{"folders", vm::Json::array({
                                {{"path", (user / "empty").string()}, {"id", "1:1"}},
                                {{"path", (user / "sub").string()}, {"id", id_of(user / "sub")}},
                                {{"path", (user / "empty-too").string()}},
                            })}}
           .dump()},
      {"garbage", "{\"part\": 5, \"id\": [1]} and more"},
      // The program's own: the part and the folder it made.
      {"part", part_note(part)},
      {"made",
       vm::Json{{"folders", vm::Json::array({{{"path", made.string()}, {"id", id_of(made)}}})}}
           .dump()},
  };
  const fs::path link = user / "sub" / ".成片.1700000000000-8.part.mp4";
  fs::create_symlink(users[5], link);
  for (const auto& [name, text] : written) {
    const std::string body =
        name == "link" ? vm::Json{{"part", link.string()}, {"id", id_of(users[5])}}.dump() : text;
    put(notes / name, body);
  }

  vm::files::sweep_leftovers();
  for (const auto& p : users) EXPECT_EQ(files_test::slurp(p), "the user's") << p;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(root / "linked" / "media"));
  EXPECT_TRUE(fs::exists(user / "empty"));
  EXPECT_TRUE(fs::exists(user / "empty-too"));
  EXPECT_FALSE(fs::exists(part)) << "the part of a killed run";
  EXPECT_FALSE(fs::exists(made)) << "the folder a killed run made, empty once its part went";
  EXPECT_TRUE(fs::exists(made.parent_path()));
  EXPECT_EQ(tree(notes), std::set<std::string>{}) << "every note is read once";
}

// Programs of other data folders may share the cache folder: while one runs, its export folders
// are not another's to remove.
TEST(Leftovers, ExportFoldersOfARunningProgramStay) {
  const fs::path lock = home.base / "cache" / "com.velunmira.cut" / ".exports.lock";
  put(home.exports() / "1800000000000" / "subs.ffconcat", "running");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t other = fork();
  if (other == 0) {
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
    ::flock(fd, LOCK_SH);
    (void)!::write(ready[1], "x", 1);
    ::pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  vm::files::sweep_leftovers();
  EXPECT_TRUE(fs::exists(home.exports() / "1800000000000" / "subs.ffconcat"));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  vm::files::sweep_leftovers();
  EXPECT_FALSE(fs::exists(home.exports() / "1800000000000"));
}

// The cache may be the data folder itself: the same XDG folder, or the cache's folder a link to
// the data one. The sweep runs while the program holds its data folder's lock alone, and must
// end all the same. Each case runs in a fresh process of this suite (the folders are read once
// per process); a sweep still waiting after a minute ends that process with SIGALRM.
TEST(Leftovers, ACacheThatIsTheDataFolderDoesNotHang) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    bool linked;
  } cases[] = {{"the same XDG folder", false}, {"a link to the data folder", true}};
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          const fs::path app = home.app();
          put(app / "drafts" / "d1" / "draft.json", "{}");
          if (c.linked) {
            const fs::path cache = home.base / "cache" / "com.velunmira.cut";
            fs::remove_all(cache);
            fs::create_directory_symlink(app, cache);
          } else {
            setenv("XDG_CACHE_HOME", (home.base / "data").c_str(), 1);
          }
          // As the running program holds its data folder.
          int fd = ::open((app / ".instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
          if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) std::exit(2);
          ::alarm(60);
          vm::files::sweep_leftovers();
          std::exit(fs::exists(app / "drafts" / "d1" / "draft.json") ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

// Every entry under `dir` with its content, links as links: a snapshot to compare.
std::set<std::string> snapshot(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    if (e.is_symlink())
      out.insert(rel + " -> " + fs::read_symlink(e.path()).string());
    else
      out.insert(rel + (e.is_directory() ? "/" : " " + files_test::slurp(e.path())));
  }
  return out;
}

// Replaces the folder at `at` by a link to `to`, with its content moved there.
void link_folder(const fs::path& at, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::create_directories(at);
  fs::rename(at, to);
  fs::create_directory_symlink(to, at);
}

// The data folder and the cache folder may be links the user made (moved to another disk): the
// sweep follows each root's own link once and works there as in a plain folder, and follows no
// link below it, in the cache as in the data folder: a link named as the program's export folder
// or as a draft's media leads to the user's own folders, which keep everything.
TEST(Leftovers, ARootThatIsALinkIsFollowedOnceAndNoLinkBelowIt) {
  const fs::path app = home.app();
  const fs::path cache = home.base / "cache" / "com.velunmira.cut";
  fs::remove_all(app);
  fs::remove_all(cache);
  const fs::path disk = home.base / "other-disk";
  link_folder(app, disk / "data");
  link_folder(cache, disk / "cache");
  const fs::path user = files_test::scratch("user-linked");
  for (const fs::path& p :
       {user / "media" / "a.mp4", user / "media" / "b.mp4.part", user / "media" / ".b.mp4.1-1.tmp",
        user / "exports" / "1700000000000" / "seg.mp4", user / "exports" / "1700000000001" / "a",
        user / "exports" / "notes.txt", user / "projects" / "old" / "draft.json"})
    put(p, "the user's");
  const fs::path root = app / "drafts";
  put(root / "d1" / "draft.json", "{}");
  fs::create_directory_symlink(user / "media", root / "d1" / "media");
  fs::create_directory_symlink(user / "projects", root / ".p.77-1.removing");
  fs::create_directory_symlink(user / "exports", disk / "cache" / "export");
  // Leftovers of each kind in the linked data folder.
  const fs::path out = files_test::scratch("user-out");
  put(out / "成片.mp4", "the user's");
  const fs::path part = out / ".成片.1700000000000-1.part.srt";
  for (const fs::path& p :
       {root / ".d2.77-2.removing" / "media" / "big.mp4", root / ".c.copying" / "draft.json",
        root / ".w.downloading" / "media" / "a.part", root / "d3" / ".draft.json.77-3.tmp",
        root / "d3" / "media" / "x.mp4.part", root / "d3" / "media" / ".x.mp4.77-4.tmp",
        app / "auth.json.tmp", part, out / ("." + part.filename().string() + ".77-5.tmp")})
    put(p, "gone");
  put(root / "d3" / "draft.json", "{}");
  put(app / "exporting" / "1700000000000-1", part_note(part));
  const auto before = snapshot(user);

  EXPECT_EQ(vm::files::sweep_leftovers(), 10u) << "nine leftovers and the note";
  EXPECT_EQ(snapshot(user), before) << "nothing below a link was touched";
  EXPECT_EQ(tree(out), std::set<std::string>{"成片.mp4"});
  EXPECT_EQ(tree(disk / "data"),
            (std::set<std::string>{"drafts/", "drafts/.p.77-1.removing/", "drafts/d1/",
                                   "drafts/d1/draft.json", "drafts/d1/media/", "drafts/d3/",
                                   "drafts/d3/draft.json", "drafts/d3/media/", "exporting/"}));

  // The export folder of a linked cache folder, a folder of its own: swept there.
  fs::remove(disk / "cache" / "export");
  put(disk / "cache" / "export" / "1700000000002" / "seg.mp4", "gone");
  EXPECT_EQ(vm::files::sweep_leftovers(), 1u);
  EXPECT_TRUE(fs::is_empty(disk / "cache" / "export"));
  EXPECT_EQ(snapshot(user), before);

  fs::remove(app);
  fs::remove(cache);
  fs::rename(disk / "data", app);
  fs::rename(disk / "cache", cache);
}

// A run killed after a file's new text was written beside it and before the rename: the next
// start removes the temporary, in a draft's media folder and in an export's output folder (a
// subtitle file and a cover copy, written to their noted temporary names as the export run does),
// and the old file is whole. The kill comes at the exact moment: the child stops itself there
// (VM_STOP_AT, read once per process, so only the child sets it).
TEST(Leftovers, AKillBeforeTheRenameLeavesNoTemporaryAfterTheNextStart) {
  const fs::path root = home.drafts();
  fs::remove_all(home.app());
  const fs::path out = files_test::scratch("user-export");
  put(root / "d1" / "draft.json", "{}");
  put(root / "d1" / "media" / "cover.png", "old");
  put(out / "成片.mp4", "the user's");
  const fs::path srt = out / ".成片.1700000000000-1.part.srt";
  const fs::path png = out / ".成片-封面.1700000000000-2.part.png";
  for (const fs::path& p : {srt, png}) {
    put(p, "");
    put(home.app() / "exporting" / p.filename().string().substr(p.filename().string().find('1')),
        part_note(p));
  }
  struct Case {
    const char* what;
    fs::path target;
    bool bytes;
  } cases[] = {{"a draft's media", root / "d1" / "media" / "cover.png", true},
               {"an export's subtitle file", srt, false},
               {"an export's cover copy", png, true}};
  for (const auto& c : cases) {
    pid_t child = ::fork();
    if (child == 0) {
      ::setenv("VM_STOP_AT", "replacing:*", 1);
      vm::Bytes body(100'000, 'n');
      if (c.bytes) {
        (void)vm::files::write_file(files_test::component_encode(c.target.string()), &body);
      } else {
        (void)vm::files::write_text(c.target.string(), std::string(100'000, 'n'));
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status)) << c.what << ": the write did not stop before its rename";
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    int temporaries = 0;
    for (const auto& e : fs::directory_iterator(c.target.parent_path())) {
      const std::string name = e.path().filename().string();
      temporaries += vm::files::is_replace_temporary(name) &&
                     name.starts_with("." + c.target.filename().string());
    }
    EXPECT_EQ(temporaries, 1) << c.what << ": the killed write's own file is there";
  }
  vm::files::sweep_leftovers();
  EXPECT_EQ(tree(root / "d1"), (std::set<std::string>{"draft.json", "media/", "media/cover.png"}));
  EXPECT_EQ(files_test::slurp(root / "d1" / "media" / "cover.png"), "old");
  EXPECT_EQ(tree(out), std::set<std::string>{"成片.mp4"});
}

// A file the export makes in a folder of the user's is noted before it has a name there, so a
// kill at any moment leaves nothing of it after the next start: a part killed before it took its
// name, one killed once made (its page never renamed it), a subtitle file of the user's killed
// between its new text's write and the rename. The user's own files there stay, those named like
// the program's temporaries included (a `notes.json.tmp`, a part never noted).
TEST(Leftovers, AKilledNotedWriteInAUsersFolderLeavesNothing) {
  fs::remove_all(home.app());
  const fs::path out = files_test::scratch("user-folder-noted");
  const std::set<std::string> users = {"字幕.srt", "notes.json.tmp",
                                       ".成片.1700000000000-5.part.srt"};
  for (const auto& u : users) put(out / u, "the user's");
  struct Case {
    const char* what;
    std::string target;
    const char* stop;  // where the child stops to be killed; none: it ends after the write
  } cases[] = {
      {"a part before it has its name", (out / ".成片.1700000000000-1.part.mp4").string(),
       "replacing:*"},
      {"a part once made", (out / ".成片.1700000000000-2.part.srt").string(), nullptr},
      {"a user's file before the rename", (out / "字幕.srt").string(), "replacing:*"},
  };
  for (const auto& c : cases) {
    pid_t child = ::fork();
    if (child == 0) {
      if (c.stop) ::setenv("VM_STOP_AT", c.stop, 1);
      _exit(vm::files::write_text(c.target, std::string(100'000, 'n'), true) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    if (c.stop) {
      ASSERT_TRUE(WIFSTOPPED(status)) << c.what << ": the write did not stop";
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    } else {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
    }
  }
  EXPECT_GT(tree(out).size(), users.size()) << "the killed writes left files of theirs";
  vm::files::sweep_leftovers();
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(out)) {
    left.insert(e.path().filename().string());
    EXPECT_EQ(files_test::slurp(e.path()), "the user's") << e.path();
  }
  EXPECT_EQ(left, users);
  EXPECT_EQ(tree(home.app() / "exporting"), std::set<std::string>{});
}

}  // namespace
