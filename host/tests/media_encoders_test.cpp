/*
 * Tests how encoders are chosen from an `ffmpeg -encoders` listing and a per-name trial, whether a
 * real test encode succeeds, and that concurrent early callers share one detection.
 * choose_encoders takes the listing text and a callback; the callback here records each name tried
 * and answers from a fixed set. The four chosen names are compared as JSON. The last two tests
 * also check that every started child was reaped.
 */
#include <future>
#include <set>

#include "media_fixtures.h"

namespace vm::media::testing {
namespace {

// A few lines in the shape of `ffmpeg -encoders`.
std::string listing(const std::vector<std::string>& names) {
  // Header lines come first, so names must be found as tokens anywhere in the text, not only on
  // encoder lines.
  std::string text = "Encoders:\n V..... = Video\n ------\n";
  // Flags before and a description after each name make the name one whitespace-separated token
  // among others.
  for (const auto& n : names) text += " V....D " + n + "             some description\n";
  return text;
}

// Listed hardware candidates are tried in order until one works. Without a working one, libx264
// and libx265 are the fallbacks, even when unlisted. aac_at wins over aac on being listed alone,
// without a trial.
TEST(ChooseEncoders, WalksTheCandidatesInOrder) {
  struct Case {
    std::string what;
    std::string listing;
    std::set<std::string> working;
    Encoders want;
    std::vector<std::string> tried;
  } cases[] = {
      {"hardware for both families",
       listing({"libx264", "h264_videotoolbox", "libx265", "hevc_videotoolbox", "aac_at"}),
       {"h264_videotoolbox", "hevc_videotoolbox"},
       {"libx264", "h264_videotoolbox", "hevc_videotoolbox", "aac_at"},
       {"h264_videotoolbox", "hevc_videotoolbox"}},
      {"no libx264: the hardware encoder serves normal exports too",
       listing({"h264_videotoolbox", "hevc_videotoolbox"}),
       {"h264_videotoolbox", "hevc_videotoolbox"},
       {"h264_videotoolbox", "h264_videotoolbox", "hevc_videotoolbox", "aac"},
       {"h264_videotoolbox", "hevc_videotoolbox"}},
      {"nothing usable still names libx264",
       listing({"h264_nvenc", "mpeg4"}),
       {},
       {"libx264", "libx264", "libx265", "aac"},
       {"h264_nvenc"}},
      {"a failing candidate is skipped for the next",
       listing({"h264_videotoolbox", "h264_nvenc", "h264_qsv", "libx264"}),
       {"h264_nvenc", "h264_qsv"},
       {"libx264", "h264_nvenc", "libx265", "aac"},
       {"h264_videotoolbox", "h264_nvenc"}},
      {"a name inside a description counts",
       "Encoders:\n A..... aac   AAC, not aac_at\n",
       {},
       {"libx264", "libx264", "libx265", "aac_at"},
       {}},
      {"a longer name is not the name",
       listing({"h264_nvenc_x", "aac_atx", "xlibx264"}),
       {"h264_nvenc"},
       {"libx264", "libx264", "libx265", "aac"},
       {}},
      {"any white space separates, CJK spaces included",
       "\th264_amf\u3000libx264\r\n",
       {"h264_amf"},
       {"libx264", "h264_amf", "libx265", "aac"},
       {"h264_amf"}},
      {"no ffmpeg", "", {}, {"libx264", "libx264", "libx265", "aac"}, {}},
  };
  // A fresh record per case: the expected trials show each candidate is tried at most once and
  // none after the first success.
  for (const auto& c : cases) {
    std::vector<std::string> tried;
    Encoders got = choose_encoders(c.listing, [&](const std::string& name) {
      tried.push_back(name);
      return c.working.contains(name);
    });
    EXPECT_EQ(to_json(got), to_json(c.want)) << c.what;
    EXPECT_EQ(tried, c.tried) << c.what;
  }
}

// A missing ffmpeg makes the answer false rather than an error; the override ends with its block,
// before the reap check.
TEST(EncoderWorks, RunsARealTestEncode) {
  EXPECT_TRUE(encoder_works("libx264"));
  EXPECT_FALSE(encoder_works("no_such_encoder"));
  {
    TempDir dir;
    ToolOverride missing("ffmpeg", dir / "ffmpeg");
    EXPECT_FALSE(encoder_works("libx264"));
  }
  EXPECT_TRUE(no_child_left());
}

// Both async callers start while detection may still run; each must get the finished answer, and a
// later call gets the same one.
TEST(Encoders, EarlyCallersWaitForTheOneDetection) {
  std::thread detector(detect_encoders);
  auto a = std::async(std::launch::async, encoders);
  auto b = std::async(std::launch::async, encoders);
  Encoders first = a.get();
  detector.join();
  // No GPU here: the all-software answer.
  EXPECT_EQ(to_json(first), to_json(Encoders{"libx264", "libx264", "libx265", "aac"}));
  EXPECT_EQ(to_json(b.get()), to_json(first));
  EXPECT_EQ(to_json(encoders()), to_json(first));
  EXPECT_TRUE(no_child_left());
}

}  // namespace
}  // namespace vm::media::testing
