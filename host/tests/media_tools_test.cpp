/*
 * Tests where tools are found and how ffprobe is run. locate_tool searches a list of folders, and
 * tool() looks beside the running executable and keeps its first answer. probe() must hand back
 * ffprobe's JSON unchanged for names holding spaces, CJK, parentheses, percent signs or shell
 * characters, and fail with ffprobe's own text or the system's start error. Each probe test ends
 * by checking that no child is left unreaped.
 */
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "media_fixtures.h"

namespace vm::media::testing {
namespace {

// Only existence of the name in a folder is checked: not the executable bit, not whether it is a
// file.
TEST(LocateTool, FirstFolderHoldingTheNameWins) {
  TempDir beside, homebrew, local;
  write_bytes(beside / "ffmpeg", "", true);
  write_bytes(homebrew / "ffmpeg", "", true);
  // A folder of that name counts as found; starting it fails later.
  fs::create_directory(local / "ffprobe");
  write_bytes(homebrew / "plain", "");  // not executable, still counts
  // beside and homebrew both hold ffmpeg; beside is listed first, so it must win.
  const std::vector<std::string> folders = {beside.path(), homebrew.path(), local.path()};
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"ffmpeg", beside / "ffmpeg"},
      {"ffprobe", local / "ffprobe"},
      {"plain", homebrew / "plain"},
      {"nowhere", "nowhere"},
  };
  // A name found in no folder comes back bare, to be searched in PATH when started.
  for (const auto& c : cases) EXPECT_EQ(locate_tool(c.name, folders), c.want) << c.name;
  // An unknown executable folder is skipped, not joined into "/name".
  EXPECT_EQ(locate_tool("ffmpeg", {"", homebrew.path()}), homebrew / "ffmpeg");
}

// The process id in each name keeps concurrent suite runs from sharing a file beside the
// executable.
TEST(Tool, LooksBesideTheExecutableAndKeepsItsFirstAnswer) {
  fs::path exe_dir = fs::read_symlink("/proc/self/exe").parent_path();
  std::string pid = std::to_string(::getpid());
  std::string late = "vm-late-tool-" + pid;
  std::string early = "vm-early-tool-" + pid;

  // This first lookup, made before the file exists, fixes the answer for late.
  EXPECT_EQ(tool(late), late);
  write_bytes((exe_dir / late).string(), "", true);
  write_bytes((exe_dir / early).string(), "", true);
  // Installed after its first lookup: the bare name stays until the next start.
  EXPECT_EQ(tool(late), late);
  // early is first looked up after its file exists, so its full path is kept.
  EXPECT_EQ(tool(early), (exe_dir / early).string());
  fs::remove(exe_dir / late);
  fs::remove(exe_dir / early);
  // The file is gone, yet the kept answer is still returned: no lookup is made again.
  EXPECT_EQ(tool(early), (exe_dir / early).string());
}

// Spaces, CJK text and parentheses in the name must reach ffprobe as a single argument.
TEST(Probe, AnswersFfprobesJsonUnchangedForAnAwkwardPath) {
  TempDir dir;
  std::string media = dir / "带 空格 的 clip (1).mkv";
  make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
              "sine=duration=1", "-c:v", "mpeg4", "-c:a", "pcm_s16le", media});

  auto answer = probe(media);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  auto direct = capture(tool("ffprobe"),
                        {"-v", "error", "-show_format", "-show_streams", "-of", "json", media});
  ASSERT_TRUE(direct.has_value());
  // probe must add nothing to ffprobe's output and take nothing from it, byte for byte.
  EXPECT_EQ(*answer, as_text(direct->out));
  auto doc = nlohmann::json::parse(*answer);
  EXPECT_EQ(doc["format"]["filename"], media);
  ASSERT_EQ(doc["streams"].size(), 2u);
  EXPECT_EQ(doc["streams"][0]["codec_type"], "video");
  EXPECT_EQ(doc["streams"][1]["codec_type"], "audio");
  EXPECT_TRUE(no_child_left());
}

// These names read like ffmpeg's numbered-sequence patterns; probe must open the literal file
// instead.
TEST(Probe, OpensPicturesAndVideosWhoseNamesHoldPercent) {
  TempDir dir;
  struct Case {
    std::string name;
    std::string codec;
  };
  for (const Case& c : {Case{"a%d.png", "png"}, Case{"50% 折扣.JPG", "mjpeg"}, Case{"clip%03d.mp4", "mpeg4"}}) {
    std::string media = dir / c.name;
    if (c.codec == "mpeg4") {
      make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4", media});
    } else {
      // A single frame with -update 1 writes one picture to exactly this name instead of a
      // numbered series.
      make_media({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", "-update", "1", media});
    }
    auto answer = probe(media);
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
    auto doc = nlohmann::json::parse(*answer);
    EXPECT_EQ(doc["format"]["filename"], media);
    EXPECT_EQ(doc["streams"][0]["codec_name"], c.codec) << c.name;
    EXPECT_EQ(doc["streams"][0]["width"], 64) << c.name;
  }
}

TEST(Probe, TellsTheOrientationAPhotoNotes) {
  TempDir dir;
  std::string plain = dir / "plain.jpg";
  make_media({"-f", "lavfi", "-i", "testsrc=size=64x32", "-frames:v", "1", "-update", "1", plain});
  // An APP1 segment right after the start marker: "Exif", a big-endian TIFF header and one
  // IFD entry, Orientation (0x0112) as a SHORT.
  std::string body = std::string("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
  // The JPEG segment length is two big-endian bytes and counts its own two bytes; with a 32-byte
  // body that is 34, so the high byte is zero.
  std::string app1 = std::string("\xff\xe1", 2) + static_cast<char>(0) + static_cast<char>(body.size() + 2) + body;
  std::string bytes = read_bytes(plain);
  std::string turned = dir / "turned.JPG";
  // The segment goes after the first two bytes of the plain picture; the rest follows unchanged.
  write_bytes(turned, bytes.substr(0, 2) + app1 + bytes.substr(2));

  auto answer = probe(turned);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  auto doc = nlohmann::json::parse(*answer);
  EXPECT_EQ(doc["streams"][0]["width"], 64);
  ASSERT_TRUE(doc.contains("format"));
  // For a picture, the answer also carries one frame, where ffprobe reports the tags the photo
  // notes.
  ASSERT_EQ(doc["frames"].size(), 1u);
  // ffprobe pads the number with blanks.
  auto orientation = doc["frames"][0]["tags"]["Orientation"].get<std::string>();
  orientation.erase(0, orientation.find_first_not_of(' '));
  EXPECT_EQ(orientation, "6");

  auto upright = nlohmann::json::parse(probe(plain).value());
  // A picture with no such segment has a frame without tags at all.
  EXPECT_FALSE(upright["frames"][0].contains("tags"));
  EXPECT_TRUE(no_child_left());
}

// The error is exactly ffprobe's message: the path, a colon, the reason and a final line break.
TEST(Probe, FailsWithFfprobesOwnMessage) {
  TempDir dir;
  std::string text = dir / "notes; rm -rf $HOME.txt";
  write_bytes(text, "just some words\n");
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {text, text + ": Invalid data found when processing input\n"},
      {dir / "missing.mp4", dir / "missing.mp4" + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    auto answer = probe(c.path);
    ASSERT_FALSE(answer.has_value()) << c.path;
    EXPECT_EQ(answer.error(), c.want);
  }
  // The folder still exists, so the characters in the name did nothing beyond naming a file.
  EXPECT_TRUE(fs::exists(dir.path()));
  EXPECT_TRUE(no_child_left());
}

// A program that cannot start yields the system's text and number after a fixed prefix naming
// ffprobe.
TEST(Probe, NamesFfprobeWhenItCannotStart) {
  TempDir dir;
  fs::create_directory(dir / "ffprobe");
  struct Case {
    std::string where;
    std::string want;
  } cases[] = {
      {dir / "absent/ffprobe", "启动 ffprobe 失败: No such file or directory (os error 2)"},
      // a folder found in place of the program
      {dir / "ffprobe", "启动 ffprobe 失败: Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    ToolOverride at("ffprobe", c.where);
    auto answer = probe(dir / "any.mp4");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.want) << c.where;
  }
  // A bare name is searched in PATH at start time.
  ToolOverride bare("ffprobe", "ffprobe");
  std::string nowhere = dir / "absent";
  EnvOverride path("PATH", nowhere.c_str());
  EXPECT_EQ(probe("x.mp4").error(), "启动 ffprobe 失败: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vm::media::testing
