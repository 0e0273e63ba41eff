// The plain file commands against real files in a temporary folder.
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "files/files.h"
#include "files_fixture.h"

namespace {

using files_test::component_encode;
using files_test::names;
using files_test::put;
using files_test::scratch;
using files_test::slurp;
namespace fs = std::filesystem;

// Copies the string's characters byte for byte into vm::Bytes, so bodies and expected contents can
// be written as text; the iterator range covers the full size, so embedded NULs are kept.
vm::Bytes bytes(const std::string& s) { return vm::Bytes(s.begin(), s.end()); }

// One header case: the raw tail sent after the encoded folder and "%2F", and the single file name
// that decoding must produce from it.
struct HeaderCase {
  std::string tail;     // appended, as sent, to the encoded folder
  std::string written;  // the file name that must appear
};

// Malformed escapes ("%2G", "%+1", a trailing "%" or "%4") stay literal, "+" stays "+", hex digits
// match in either case ("%4a%4B" gives "JK"), and "%%41" keeps the first "%" and decodes "%41" to
// "A". "%EE%BF%BF" is U+EFFF, which falls in the byte range named above (U+EF00 + 0xFF) and so
// becomes byte 0xFF. "%EF%BF%BD" (U+FFFD) keeps its own three bytes.
TEST(WriteFile, HeaderDecoding) {
  const std::vector<HeaderCase> cases = {
      {component_encode("a b 测试.bin"), "a b 测试.bin"},
      {"x%2Gy", "x%2Gy"},
      {"x%+1y", "x%+1y"},
      {"a+b", "a+b"},
      {"%4a%4B", "JK"},
      {"end%", "end%"},
      {"end%4", "end%4"},
      {"%%41", "%A"},
      // Bytes that are not UTF-8 name themselves, never a replacement character's file; the
      // page's text for such a byte (a code point of U+EF80..U+EFFF) names the byte.
      {"%FFz", "\xFFz"},
      {"%E6%B5z", "\xE6\xB5z"},
      {"%C0%AF", "\xC0\xAF"},
      {"%EE%BF%BFz", "\xFFz"},
      {"%EF%BF%BDz", "\xEF\xBF\xBDz"},
      {"tab\there", "tab\there"},
      {"~!*'();:@&=$,[]", "~!*'();:@&=$,[]"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, so names(dir) below sees only what this one write made.
    fs::path dir = scratch("hdr");
    // Only the folder is encoded; the tail goes in exactly as sent, so any "%" in it reaches the
    // decoder raw.
    std::string header = component_encode(dir.string()) + "%2F" + c.tail;
    // The body carries the tail, so each case's content differs and a write landing under the
    // wrong name would not match.
    vm::Bytes body = bytes("payload " + c.tail);
    auto r = vm::files::write_file(header, &body);
    ASSERT_TRUE(r) << c.tail << ": " << r.error();
    // Exactly one name must be listed: the decoded one, with nothing beside it.
    EXPECT_EQ(names(dir), std::vector<std::string>{c.written}) << c.tail;
    EXPECT_EQ(slurp(dir / c.written), "payload " + c.tail);
  }
}

// All refusals share one folder; the final emptiness check shows that no failing call created
// anything there.
TEST(WriteFile, Refusals) {
  fs::path dir = scratch("refuse");
  const std::string enc = component_encode(dir.string());
  vm::Bytes body = bytes("b");
  struct Case {
    // std::nullopt models a request with no path header at all; with_body false passes a null body
    // pointer.
    std::optional<std::string> header;
    bool with_body;
    std::string error;
  };
  // Raw bytes outside printable ASCII get the header error whether or not a body is present, so
  // the header is judged before the body. A valid header without a body gets the body error. An
  // encoded NUL passes the header check and fails only at the file system, with the NUL kept in
  // the reported path.
  const std::vector<Case> cases = {
      {std::nullopt, true, "缺少 x-path"},
      {std::nullopt, false, "缺少 x-path"},
      {enc + "%2Fa\xe6\xb5\x8b", true, "failed to convert header to a str"},
      {enc + "%2Fa\n", true, "failed to convert header to a str"},
      {enc + "%2Fa\x7f", true, "failed to convert header to a str"},
      {enc + "%2Fa\x80", false, "failed to convert header to a str"},
      {enc + "%2Fa", false, "请求体不是二进制"},
      {enc + "%2Fnope%2Fa.bin", true,
       dir.string() + "/nope/a.bin: No such file or directory (os error 2)"},
      {enc, true, dir.string() + ": Is a directory (os error 21)"},
      {enc + "%2Fa%00b", true,
       dir.string() + "/a" + std::string(1, '\0') +
           "b: file name contained an unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    // ASSERT_FALSE stops at the first unexpected success, so error() is read only from a failure.
    auto r = vm::files::write_file(c.header, c.with_body ? &body : nullptr);
    ASSERT_FALSE(r) << c.header.value_or("(none)");
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(names(dir).empty()) << "no refused call wrote anything";
}

// Tries every value of one raw trailing byte. Every value except tab and 32..126 must get the
// header error, including 0, which the char cast appends as a real NUL. Visible bytes must
// succeed, except "/" and "%", which are checked neither way.
TEST(WriteFile, AnyHeaderByteGivesAnAnswer) {
  fs::path dir = scratch("bytes");
  vm::Bytes body = bytes("x");
  for (int b = 0; b < 256; ++b) {
    std::string header = component_encode(dir.string()) + "%2Fz" + static_cast<char>(b);
    auto r = vm::files::write_file(header, &body);
    bool visible = b == '\t' || (b >= 32 && b <= 126);
    if (!visible) {
      EXPECT_EQ(r.error(), "failed to convert header to a str") << b;
    } else if (b != '/' && b != '%') {
      EXPECT_TRUE(r) << b << ": " << r.error();
    }
  }
}

// 1000 bytes followed by a 5-byte write must read back as exactly "short". This shows the file is
// truncated, not overwritten in place. An empty body then yields a zero-length file, not a
// failure.
TEST(WriteFile, TruncatesAnExistingFile) {
  fs::path p = scratch("trunc") / "f.bin";
  put(p, std::string(1000, 'a'));
  vm::Bytes body = bytes("short");
  ASSERT_TRUE(vm::files::write_file(component_encode(p.string()), &body));
  EXPECT_EQ(slurp(p), "short");
  vm::Bytes empty;
  ASSERT_TRUE(vm::files::write_file(component_encode(p.string()), &empty));
  EXPECT_EQ(slurp(p), "");
}

TEST(ReadAndWrite, TextAndBytes) {
  fs::path dir = scratch("rw");
  // The NUL is appended as a char because a literal containing it would be cut short by the const
  // char* constructor. The read-back must include it, so lengths are never taken from C strings.
  const std::string text = std::string("多字节 text with a NUL ") + '\0' + " inside";
  ASSERT_TRUE(vm::files::write_text((dir / "t.txt").string(), text));
  EXPECT_EQ(vm::files::read_text((dir / "t.txt").string()), text);
  EXPECT_EQ(vm::files::read_file((dir / "t.txt").string()), bytes(text));
  ASSERT_TRUE(vm::files::write_text((dir / "t.txt").string(), "x"));
  EXPECT_EQ(slurp(dir / "t.txt"), "x") << "an existing file is truncated";
  // An empty file reads back as an empty string and as empty bytes, not as an error.
  put(dir / "empty", "");
  EXPECT_EQ(vm::files::read_text((dir / "empty").string()), std::string());
  EXPECT_EQ(vm::files::read_file((dir / "empty").string()), vm::Bytes());
}

// Every error text of the one-file commands, each provoked on real files.
TEST(ErrorTexts, Table) {
  // latin1.txt ends in a single byte 0xE9, which is not valid UTF-8 on its own. "file" is a plain
  // file used as a would-be parent, and "full" is a non-empty folder.
  fs::path dir = scratch("errors");
  const std::string d = dir.string();
  put(dir / "latin1.txt", "caf\xe9");
  put(dir / "file", "x");
  put(dir / "full" / "keep", "k");
  struct Case {
    std::string what;
    vm::Result<void> result;
    std::string error;
  };
  // Reduces any Result to Result<void> while keeping its error, so commands that return values fit
  // the same table as void ones.
  auto drop = [](auto r) -> vm::Result<void> {
    if (!r) return vm::fail(r.error());
    return {};
  };
  // Most texts read "path: message (os error N)". The atomic write's parent failure and both
  // remove_file failures carry no path, and rename_file names the destination even when the source
  // is missing.
  const std::vector<Case> cases = {
      {"read_file missing", drop(vm::files::read_file(d + "/no")),
       d + "/no: No such file or directory (os error 2)"},
      {"read_file folder", drop(vm::files::read_file(d)), d + ": Is a directory (os error 21)"},
      {"read_text missing", drop(vm::files::read_text(d + "/no")),
       d + "/no: No such file or directory (os error 2)"},
      {"read_text latin1", drop(vm::files::read_text(d + "/latin1.txt")),
       d + "/latin1.txt: stream did not contain valid UTF-8"},
      {"write_text missing folder", vm::files::write_text(d + "/no/x.txt", "x"),
       d + "/no/x.txt: No such file or directory (os error 2)"},
      {"write_text under a file", vm::files::write_text(d + "/file/x.txt", "x"),
       d + "/file/x.txt: Not a directory (os error 20)"},
      {"write_text_atomic parent", vm::files::write_text_atomic(d + "/file/sub/x.json", "x"),
       "Not a directory (os error 20)"},
      {"write_text_atomic rename", vm::files::write_text_atomic(d + "/full", "x"),
       d + "/full: Is a directory (os error 21)"},
      {"make_dir over a file", vm::files::make_dir(d + "/file"),
       d + "/file: File exists (os error 17)"},
      {"make_dir under a file", vm::files::make_dir(d + "/file/sub"),
       d + "/file/sub: Not a directory (os error 20)"},
      {"remove_file folder", vm::files::remove_file(d + "/full"), "Is a directory (os error 21)"},
      {"remove_file under a file", vm::files::remove_file(d + "/file/x"),
       "Not a directory (os error 20)"},
      {"rename_file missing source", vm::files::rename_file(d + "/no", d + "/x"),
       d + "/x: No such file or directory (os error 2)"},
      {"rename_file over a folder", vm::files::rename_file(d + "/file", d + "/full"),
       d + "/full: Is a directory (os error 21)"},
      {"file_md5 missing", drop(vm::files::file_md5(d + "/no")),
       d + "/no: No such file or directory (os error 2)"},
      {"file_md5 folder", drop(vm::files::file_md5(d)), d + ": Is a directory (os error 21)"},
  };
  // Every result was already computed when the table was built, in table order.
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error(), c.error) << c.what;
  }
}

// A write that fails (here a folder at the target makes the rename fail) answers the error and
// leaves no file of its own; the target's old state stays.
TEST(WriteTextAtomic, AFailedWriteLeavesNothing) {
  // A non-empty folder sits at each target name, so the final rename fails. Afterwards only that
  // folder may be listed, so no temporary is left, for names with no extension, a leading dot or
  // non-ASCII text.
  for (const char* target : {"draft.json", "notes.txt", "README", ".hidden", "封面.png"}) {
    fs::path dir = scratch("atomic-fail");
    put(dir / target / "keep", "k");
    auto r = vm::files::write_text_atomic((dir / target).string(), "content");
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error(), (dir / target).string() + ": Is a directory (os error 21)");
    EXPECT_EQ(names(dir), std::vector<std::string>{target}) << target;
  }
}

// The missing parents new/sub are created by the write itself. Writing a longer text and then a
// shorter one checks that no old tail survives the replacement.
TEST(WriteTextAtomic, CreatesFoldersAndLeavesNoTemporaryFile) {
  fs::path dir = scratch("atomic");
  const std::string target = (dir / "new" / "sub" / "x.json").string();
  ASSERT_TRUE(vm::files::write_text_atomic(target, R"({"v":1})"));
  EXPECT_EQ(slurp(target), R"({"v":1})");
  ASSERT_TRUE(vm::files::write_text_atomic(target, R"({"v":2,"more":true})"));
  ASSERT_TRUE(vm::files::write_text_atomic(target, R"({"v":3})"));
  EXPECT_EQ(slurp(target), R"({"v":3})") << "a longer old text leaves no tail";
  EXPECT_EQ(names(dir / "new" / "sub"), std::vector<std::string>{"x.json"});
  // A temporary file left by an earlier run is neither read nor written: each write makes a new
  // one of its own.
  put(dir / "new" / "sub" / "x.json.tmp", "stale stale stale");
  // With a stale x.json.tmp present the write still succeeds and leaves that file untouched, so
  // the temporary's name is not simply the target plus ".tmp".
  ASSERT_TRUE(vm::files::write_text_atomic(target, "4"));
  EXPECT_EQ(slurp(target), "4");
  EXPECT_EQ(slurp(dir / "new" / "sub" / "x.json.tmp"), "stale stale stale");
}

// Writes of one path from many threads at once, with nothing to order them: each has its own
// temporary file, so none fails and the file always holds one whole text.
TEST(WriteTextAtomic, WritesAtOnceNeverMix) {
  fs::path dir = scratch("atomic-race");
  const std::string target = (dir / "draft.json").string();
  // The four texts differ greatly in length (100000, 10, 30000, 1), so any interleaved or partial
  // file equals none of them.
  const std::string texts[] = {std::string(100'000, 'a'), std::string(10, 'b'),
                               std::string(30'000, 'c'), std::string(1, 'd')};
  std::atomic<int> failed{0}, mixed{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      std::string t = slurp(target);
      // Empty reads are not counted, since the file may not exist yet before the first rename.
      if (!t.empty() && t != texts[0] && t != texts[1] && t != texts[2] && t != texts[3]) ++mixed;
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      // (w + i) % 4 gives each thread a different text at the same step: at i=0 writer 0 writes
      // texts[0], writer 1 writes texts[1], and so on.
      for (int i = 0; i < 50; ++i)
        if (!vm::files::write_text_atomic(target, texts[(w + i) % 4])) ++failed;
    });
  for (auto& t : writers) t.join();
  // stop is set only after every writer has joined, so the reader overlaps all 200 writes.
  stop = true;
  reader.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(names(dir), std::vector<std::string>{"draft.json"});
}

TEST(FileInfo, ExistsSizeAndTime) {
  fs::path dir = scratch("info");
  put(dir / "f", "12345");
  // Sets both times to 1234567890 s and 987654321 ns. mtime_ms must be 1234567890987, with the
  // nanoseconds truncated to 987 ms, not rounded.
  struct timespec t[2] = {{1234567890, 987654321}, {1234567890, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f").c_str(), t, 0), 0);
  auto info = [](const std::string& p) { return vm::files::file_info(p).value(); };
  auto f = info((dir / "f").string());
  EXPECT_TRUE(f.exists);
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(f.mtime_ms, 1234567890987);
  // One file under three spellings has one id; a copy has another.
  fs::create_directory_symlink(dir, dir / "self");
  fs::create_hard_link(dir / "f", dir / "hard");
  fs::copy_file(dir / "f", dir / "copy");
  EXPECT_FALSE(f.id.empty());
  EXPECT_EQ(info((dir / "self" / "f").string()).id, f.id);
  EXPECT_EQ(info(dir.string() + "//./f").id, f.id);
  EXPECT_EQ(info((dir / "hard").string()).id, f.id);
  EXPECT_NE(info((dir / "copy").string()).id, f.id);

  EXPECT_TRUE(info(dir.string()).exists);
  fs::create_symlink(dir / "gone", dir / "broken");
  // A missing path, a dangling link, a path under a regular file and the empty string all succeed
  // with exists false and zeros, and their JSON has no id key.
  for (const std::string& p : {(dir / "missing").string(), (dir / "broken").string(),
                               (dir / "f" / "x").string(), std::string()}) {
    auto i = vm::files::file_info(p);
    ASSERT_TRUE(i) << p << ": " << i.error();
    EXPECT_EQ(vm::files::to_json(*i).dump(), R"({"exists":false,"size":0,"mtime_ms":0})") << p;
  }
  // A time 100 s before the epoch is reported as 0.
  struct timespec old[2] = {{-100, 0}, {-100, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f").c_str(), old, 0), 0);
  EXPECT_EQ(info((dir / "f").string()).mtime_ms, 0) << "before 1970";
  // A loop of links names no file that is missing: it is said.
  fs::create_symlink(dir / "loop", dir / "loop");
  auto loop = vm::files::file_info((dir / "loop").string());
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(),
            (dir / "loop").string() + ": Too many levels of symbolic links (os error 40)");
}

// A folder the user may not look into hides what is in it, which is not missing: the look is
// refused, and said so. A file of mode 000 is there to look at; reading it is refused.
TEST(FileInfo, ARefusedLookIsAnErrorNotAMissingFile) {
  fs::path dir = scratch("refused");
  put(dir / "shut" / "b.wav", "sound");
  put(dir / "locked.srt", "1");
  // "shut" at mode 000 blocks lookups inside it; locked.srt at mode 000 blocks only reading its
  // content.
  ASSERT_EQ(chmod((dir / "shut").c_str(), 0000), 0);
  ASSERT_EQ(chmod((dir / "locked.srt").c_str(), 0000), 0);
  const std::string inside = (dir / "shut" / "b.wav").string();
  const std::string locked = (dir / "locked.srt").string();
  // All four outcomes are folded into one string, so the folder's mode is restored before the
  // comparison runs.
  const std::string got = files_test::without_override([&] {
    auto in = vm::files::file_info(inside);
    auto shut = vm::files::file_info((dir / "shut").string());
    auto file = vm::files::file_info(locked);
    auto read = vm::files::read_text(locked);
    return (in ? vm::files::to_json(*in).dump() : in.error()) + "\n" +
           (shut ? std::to_string(shut->exists) : shut.error()) + "\n" +
           (file ? std::to_string(file->exists) : file.error()) + "\n" +
           (read ? *read : read.error());
  });
  chmod((dir / "shut").c_str(), 0755);
  // The file inside the shut folder gives errno 13. The shut folder and the mode-000 file both
  // report exists (printed as "1"). Reading the locked file gives errno 13.
  EXPECT_EQ(got, inside + ": Permission denied (os error 13)\n1\n1\n" + locked +
                     ": Permission denied (os error 13)");
}

TEST(Folders, MakeAndRemove) {
  fs::path dir = scratch("dirs");
  // make_dir creates every missing parent. A trailing slash on a folder that already exists still
  // succeeds.
  ASSERT_TRUE(vm::files::make_dir((dir / "a" / "b" / "c").string()));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
  EXPECT_TRUE(vm::files::make_dir((dir / "a" / "b").string() + "/")) << "existing is fine";

  put(dir / "a" / "b" / "c" / "f", "x");
  // remove_empty_dir returns nothing. It must leave a non-empty folder, a missing path and a
  // regular file as they were.
  vm::files::remove_empty_dir((dir / "a" / "b" / "c").string());
  EXPECT_TRUE(fs::exists(dir / "a" / "b" / "c" / "f")) << "a folder with a file stays";
  vm::files::remove_empty_dir((dir / "missing").string());
  vm::files::remove_empty_dir((dir / "a" / "b" / "c" / "f").string());
  EXPECT_TRUE(fs::exists(dir / "a" / "b" / "c" / "f")) << "a file is not removed";

  EXPECT_TRUE(vm::files::remove_file((dir / "a" / "b" / "c" / "f").string()));
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "c" / "f"));
  // Removing a file that is already gone still succeeds. Once the folder is empty,
  // remove_empty_dir deletes it.
  EXPECT_TRUE(vm::files::remove_file((dir / "a" / "b" / "c" / "f").string())) << "missing";
  vm::files::remove_empty_dir((dir / "a" / "b" / "c").string());
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "c"));
}

// Runs md5sum with the path in single quotes, since the names used below contain a space. It
// returns up to the first 32 characters of the output, which are the hex digest, or an empty
// string if popen fails.
std::string md5sum(const fs::path& p) {
  std::string cmd = "md5sum '" + p.string() + "'";
  FILE* f = popen(cmd.c_str(), "r");
  char buf[33] = {};
  size_t n = f ? fread(buf, 1, 32, f) : 0;
  if (f) pclose(f);
  return std::string(buf, n);
}

TEST(FileMd5, MatchesMd5sumAcrossTheBufferEdge) {
  fs::path dir = scratch("md5");
  put(dir / "empty", "");
  // The file is empty, so this is the digest of zero bytes.
  EXPECT_EQ(vm::files::file_md5((dir / "empty").string()), "d41d8cd98f00b204e9800998ecf8427e");
  // A fixed seed keeps the content the same on every run. The sizes lie on, just past, and 17
  // bytes past whole MiB counts.
  std::mt19937 rng(7);
  for (std::size_t size :
       {std::size_t{1} << 20, (std::size_t{1} << 20) + 1, (std::size_t{3} << 20) + 17}) {
    std::string data(size, '\0');
    // The char cast keeps only the low byte of each 32-bit rng() value.
    for (auto& c : data) c = static_cast<char>(rng());
    fs::path p = dir / ("r " + std::to_string(size));
    put(p, data);
    auto sum = vm::files::file_md5(p.string());
    ASSERT_TRUE(sum) << sum.error();
    EXPECT_EQ(*sum, md5sum(p)) << size;
  }
}

}  // namespace

// Renames a dot-leading part onto an existing file. The old content is replaced and the source
// name no longer exists.
TEST(Files, RenameReplacesTheTarget) {
  fs::path dir = scratch("rename");
  put(dir / ".v.part.mp4", "new");
  put(dir / "v.mp4", "old");
  ASSERT_TRUE(vm::files::rename_file((dir / ".v.part.mp4").string(), (dir / "v.mp4").string()));
  EXPECT_FALSE(fs::exists(dir / ".v.part.mp4"));
  EXPECT_EQ(vm::files::read_text((dir / "v.mp4").string()).value(), "new");
}
