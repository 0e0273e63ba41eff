#include <cmath>
#include <cstring>

#include "media_fixtures.h"

namespace vm::media::testing {
namespace {

Bytes s16le(const std::vector<int>& samples) {
  Bytes b;
  for (int s : samples) {
    b.push_back(static_cast<std::uint8_t>(s & 0xff));
    b.push_back(static_cast<std::uint8_t>((s >> 8) & 0xff));
  }
  return b;
}

// `count` samples of `value`, with one `peak` in the middle.
std::vector<int> group(int peak, int count = 80, int value = 0) {
  std::vector<int> g(count, value);
  g[count / 2] = peak;
  return g;
}

std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(PeakReader, ScalesEachGroupsPeakWhateverTheReadSizes) {
  struct Case {
    std::string what;
    Bytes pcm;
    Bytes want;
  } cases[] = {
      {"peak 128 rounds down to 0", s16le(group(128)), {0}},
      {"peak 129 gives 1", s16le(group(129)), {1}},
      {"peak 32767 gives 254", s16le(group(32767)), {254}},
      {"-32768 is full scale", s16le(group(-32768)), {255}},
      {"negative and positive alike", s16le(concat({group(-129), group(129)})), {1, 1}},
      {"silence", s16le(group(0)), {0}},
      {"a short last group still gives a byte",
       s16le(concat({group(1000), group(-20000, 1)})),
       {7, 155}},
      {"an odd byte at the end is dropped",
       [] {
         Bytes b = s16le(group(32767));
         b.push_back(0x80);
         return b;
       }(),
       {254}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    // Reads of every size from 1 byte up, so samples split across reads at every offset.
    for (size_t step : {size_t(1), size_t(3), size_t(7), size_t(64), c.pcm.size() + 1}) {
      PeakReader reader;
      for (size_t i = 0; i < c.pcm.size(); i += step)
        reader.feed(std::span(c.pcm).subspan(i, std::min(step, c.pcm.size() - i)));
      EXPECT_EQ(reader.finish(), c.want) << c.what << ", reads of " << step;
    }
  }
}

class Waveform : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(Waveform, WritesOneBytePerTenMillisecondsIntoNewFolders) {
  // 0.995 s at 8 kHz: 7960 samples, 99 full groups and one of 40.
  std::string tone = dir / "tone $(touch pwned); 'a' \"b\" & | ` 音.wav";
  make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.995", "-c:a",
              "pcm_s16le", tone});
  std::string out = dir / "wave/deep/m1.bin";
  auto n = waveform(tone, out);
  ASSERT_TRUE(n.has_value()) << n.error();
  EXPECT_EQ(*n, 100u);
  std::string bytes = read_bytes(out);
  ASSERT_EQ(bytes.size(), 100u);
  // lavfi's sine peaks at 1/8 of full scale: 4096 * 255 / 32768 = 31.
  for (size_t i = 0; i < bytes.size(); ++i)
    EXPECT_NEAR(static_cast<unsigned char>(bytes[i]), 31, 1) << "byte " << i;
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_TRUE(no_child_left());
}

TEST_F(Waveform, AFailedRunLeavesTheOldFileAlone) {
  std::string silent_video = dir / "picture only.mp4";
  make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4",
              silent_video});
  std::string text = dir / "notes.txt";
  write_bytes(text, "no media here\n");
  std::string out = dir / "old.bin";
  struct Case {
    std::string input;
    std::string want;
  } cases[] = {
      {silent_video, "算波形失败: Output file #0 does not contain any stream\n"},
      {text, "算波形失败: " + text + ": Invalid data found when processing input\n"},
      {dir / "gone.wav", "算波形失败: " + dir / "gone.wav" + ": No such file or directory\n"},
  };
  for (const auto& c : cases) {
    write_bytes(out, "earlier");
    auto n = waveform(c.input, out);
    ASSERT_FALSE(n.has_value()) << c.input;
    EXPECT_EQ(n.error(), c.want);
    EXPECT_EQ(read_bytes(out), "earlier");
  }
  EXPECT_TRUE(no_child_left());
}

TEST_F(Waveform, ReportsFolderAndWriteFailures) {
  std::string tone = dir / "tone.wav";
  make_media({"-f", "lavfi", "-i", "sine=duration=0.1", tone});
  write_bytes(dir / "a file", "x");
  fs::create_directory(dir / "a folder");
  // The folder cannot be made: the system's text alone.
  auto folder = waveform(tone, dir / "a file/sub/w.bin");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Not a directory");
  // The file cannot be written: the path as passed, then the system's text.
  std::string out = dir / "a folder";
  auto write = waveform(tone, out);
  ASSERT_FALSE(write.has_value());
  EXPECT_EQ(write.error(), out + ": Is a directory (os error 21)");
  // A bare file name has no folder to make.
  {
    fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    auto plain = waveform(tone, "plain.bin");
    fs::current_path(cwd);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(*plain, 10u);
  }
  ToolOverride missing("ffmpeg", dir / "nowhere/ffmpeg");
  EXPECT_EQ(waveform(tone, dir / "w.bin").error(),
            "启动 ffmpeg 失败: No such file or directory (os error 2)");
  EXPECT_TRUE(no_child_left());
}

class DecodePcm : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // Left and right differ, so the interleaving shows in the block.
    make_media({"-f", "lavfi", "-i", "aevalsrc=0.5*sin(600*PI*t)|0.25*sin(600*PI*t):s=44100:d=15",
                "-c:a", "flac", (*dir_) / "fifteen seconds.flac"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string media() { return (*dir_) / "fifteen seconds.flac"; }
  static TempDir* dir_;
};
TempDir* DecodePcm::dir_ = nullptr;

TEST_F(DecodePcm, AnswersFloatStereoFramesAsFarAsTheFileHasSound) {
  struct Case {
    double start, duration, want_seconds;
  } cases[] = {
      {12.25, 10, 2.75},  // cut short by the end of the file
      {3.5, 1.5, 1.5},
      {20, 10, 0},  // past the end: an empty block, no error
  };
  for (const auto& c : cases) {
    auto block = decode_pcm(media(), c.start, c.duration);
    ASSERT_TRUE(block.has_value()) << block.error();
    ASSERT_EQ(block->size() % 8, 0u);
    double seconds = block->size() / 8.0 / 48000.0;
    // ffmpeg's seeking decides the exact first frame.
    EXPECT_NEAR(seconds, c.want_seconds, 0.05) << "from " << c.start;
    float peaks[2] = {0, 0};
    for (size_t i = 0; i + 4 <= block->size(); i += 4) {
      float v;
      std::memcpy(&v, block->data() + i, 4);
      float& peak = peaks[(i / 4) % 2];
      peak = std::max(peak, std::fabs(v));
    }
    if (c.want_seconds > 0) {
      EXPECT_NEAR(peaks[0], 0.5, 0.03) << "left, from " << c.start;
      EXPECT_NEAR(peaks[1], 0.25, 0.03) << "right, from " << c.start;
    }
  }
  EXPECT_TRUE(no_child_left());
}

TEST_F(DecodePcm, FailsWithFfmpegsMessage) {
  TempDir dir;
  std::string video = dir / "mute.mp4";
  make_media(
      {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "mpeg4", video});
  auto r = decode_pcm(video, 0, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "解码失败: Output file #0 does not contain any stream\n");
  r = decode_pcm(dir / "gone.m4a", 0, 1);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "解码失败: " + dir / "gone.m4a" + ": No such file or directory\n");
  ToolOverride missing("ffmpeg", dir / "nowhere/ffmpeg");
  EXPECT_EQ(decode_pcm(media(), 0, 1).error(),
            "启动 ffmpeg 失败: No such file or directory (os error 2)");
  EXPECT_TRUE(no_child_left());
}

// A video whose sound starts 2 s after its picture, with one beep at 3 s of the file: both the
// preview's blocks and the timeline's waveform have it at 3 s, silence before.
TEST(LateSound, KeepsItsPlaceAfterThePicture) {
  TempDir dir;
  std::string video = dir / "late.mkv";
  make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=6", "-itsoffset", "2", "-f",
              "lavfi", "-i", "aevalsrc=0.5*between(t\\,1\\,1.5)*sin(2000*PI*t):s=44100:d=4", "-c:v",
              "mpeg4", "-c:a", "flac", video});
  // The first frame louder than a quiet floor, in seconds from the block's start.
  auto onset = [](const Bytes& block) {
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
      float v;
      std::memcpy(&v, block.data() + i, 4);
      if (std::fabs(v) > 0.1) return i / 8 / 48000.0;
    }
    return -1.0;
  };
  struct Case {
    double start, duration, beep, seconds;
  } cases[] = {{0, 10, 3, 6}, {2.5, 2, 0.5, 2}, {1, 1.5, -1, 1.5}};
  for (const auto& c : cases) {
    auto block = decode_pcm(video, c.start, c.duration);
    ASSERT_TRUE(block.has_value()) << block.error();
    EXPECT_NEAR(onset(*block), c.beep, 0.005) << "from " << c.start;
    EXPECT_NEAR(block->size() / 8.0 / 48000.0, c.seconds, 0.05) << "from " << c.start;
  }
  auto n = waveform(video, dir / "late.bin");
  ASSERT_TRUE(n.has_value()) << n.error();
  std::string wave = read_bytes(dir / "late.bin");
  EXPECT_EQ(wave.size(), 600u);
  // The resampler's ringing reaches a little before the beep; the beep itself is loud.
  auto loud = std::find_if(wave.begin(), wave.end(), [](char b) { return std::uint8_t(b) > 50; });
  EXPECT_EQ(loud - wave.begin(), 300);
  EXPECT_TRUE(no_child_left());
}

}  // namespace
}  // namespace vm::media::testing
