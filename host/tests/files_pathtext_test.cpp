// Host paths as page text and back.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "files/pathtext.h"

namespace {

using vm::files::host_path;
using vm::files::page_text;

// Paths that are already valid text, the empty one included, pass through both page_text and
// host_path unchanged.
TEST(PathText, TextIsKeptAsItIs) {
  for (const char* path :
       {"", "/", "/home/u/数据/a b#c.mp4", "/x/100%.png", "相对/路径",
        "/emoji/\xF0\x9F\x8E\xAC.mov", "/private/\xEE\xBD\xBF", "/\xEF\xBF\xBD"}) {
    EXPECT_EQ(page_text(path), path) << path;
    EXPECT_EQ(host_path(path), path) << path;
  }
}

TEST(PathText, BytesComeBackAsTheyWere) {
  std::vector<std::string> paths = {
      "/数据\xff目录/com.velunmira.cut", "\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xE6\x95", "\xE6\x95/",
      // The escape code points themselves, alone and beside the bytes they stand for.
      "\xEE\xBE\x80", "\xEE\xBF\xBF", "\xEE\xBF\xBF\xff", "\xff\xEE\xBF\xBF"};
  // Every single byte value from 1 to 255, so no byte is missed; zero is left out here and in the
  // random paths.
  for (int b = 1; b < 256; ++b) paths.emplace_back(1, static_cast<char>(b));
  // A fixed seed means the 5000 random paths are the same on every run, so a failure can be
  // repeated.
  std::mt19937 gen(46);
  std::uniform_int_distribution<int> byte(1, 255), length(0, 24);
  for (int i = 0; i < 5000; ++i) {
    std::string p(length(gen), '\0');
    for (auto& c : p) c = static_cast<char>(byte(gen));
    paths.push_back(std::move(p));
  }
  std::set<std::string> texts;
  // Duplicates are dropped first, so comparing the count of texts with the count of distinct paths
  // shows whether two different paths would share a text.
  std::set<std::string> distinct(paths.begin(), paths.end());
  for (const auto& p : distinct) {
    const std::string text = page_text(p);
    EXPECT_TRUE(vm::valid_utf8(text)) << text;
    EXPECT_EQ(host_path(text), p) << text;
    texts.insert(text);
  }
  // No two paths share a text.
  EXPECT_EQ(texts.size(), distinct.size());
}

// A byte that is not valid text becomes a code point of its own. So do the bytes of a text that is
// itself an escape code point, which keeps escapes from colliding with real text.
TEST(PathText, EscapesAreTheirOwnCodePoints) {
  const struct {
    std::string path, text;
  } cases[] = {
      {"\xff", "\xEE\xBF\xBF"},                                          // U+EFFF
      {"a\x80z", "a\xEE\xBE\x80z"},                                      // U+EF80
      {"\xEE\xBF\xBF", "\xEE\xBF\xAE\xEE\xBE\xBF\xEE\xBE\xBF"},          // U+EFEE U+EFBF U+EFBF
      {"\xE6\x95\xB0\xE6\x95", "\xE6\x95\xB0\xEE\xBF\xA6\xEE\xBE\x95"},  // 数 and a cut sequence
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_text(c.path), c.text);
    EXPECT_EQ(host_path(c.text), c.path);
  }
}

}  // namespace
