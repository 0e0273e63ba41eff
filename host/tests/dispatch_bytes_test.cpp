// A data and cache folder whose path is not UTF-8: the commands work in it, through the page's
// texts of its paths, and never in the folder that a converted text would name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/dispatch.h"
#include "files/files.h"
#include "files/pathtext.h"

namespace fs = std::filesystem;
using vm::Answer;
using vm::Call;
using vm::Json;

namespace {

const fs::path kBase = fs::temp_directory_path() / ("vm-bytes-" + std::to_string(getpid()));
// GLib reads the folders once, so they are set before anything runs.
const fs::path kOdd = [] {
  fs::path p = kBase / "数据\xff目录";
  fs::create_directories(p);
  setenv("XDG_DATA_HOME", p.c_str(), 1);
  setenv("XDG_CACHE_HOME", (p / "cache").c_str(), 1);
  return p;
}();
const fs::path kApp = kOdd / "com.velunmira.cut";

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

vm::Result<Answer> run(Call c) {
  vm::AppHandle app;
  app.emit = [](const std::string&, const Json&) {};
  app.exit_app = [](int) {};
  auto d = vm::dispatch(std::move(c), app);
  if (auto* r = std::get_if<vm::Result<Answer>>(&d)) return *r;
  if (auto* job = std::get_if<vm::Job>(&d)) return (*job)();
  return vm::fail("NOT FOUND");
}
Json answer(std::string name, Json args) {
  auto r = run(Call{name, std::move(args), {}});
  if (!r) {
    ADD_FAILURE() << name << ": " << r.error();
    return nullptr;
  }
  return std::get<Json>(*r);
}

// As the page's encodeURIComponent writes it.
std::string percent(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()/").find(c) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

TEST(BytesFolder, DraftsAreListedReadAndWrittenInIt) {
  put(kApp / "drafts" / "a" / "draft.json", R"({"id":"a","name":"甲"})");
  put(kApp / "drafts" / "b\xfe" / "draft.json", R"({"id":"b","name":"乙"})");

  const Json root = answer("drafts_root", Json::object());
  ASSERT_TRUE(root.is_string());
  EXPECT_EQ(vm::files::host_path(root.get<std::string>()), (kApp / "drafts").string());
  EXPECT_EQ(vm::files::host_path(answer("app_data_dir", Json::object()).get<std::string>()),
            kApp.string());

  // Every draft listed, its folder's text naming it, its file read back through that text.
  const Json list = answer("list_drafts", Json::object());
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 2u) << list.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::map<std::string, std::string> dirs;
  for (const auto& e : list) {
    const std::string dir = e["dir"].get<std::string>();
    EXPECT_TRUE(vm::valid_utf8(dir));
    const std::string json = e["json"].get<std::string>();
    dirs[json] = dir;
    EXPECT_EQ(answer("read_text", {{"path", dir + "/draft.json"}}), json);
    EXPECT_TRUE(answer("file_info", {{"path", dir + "/draft.json"}})["exists"].get<bool>());
  }
  const std::string a = dirs.at(R"({"id":"a","name":"甲"})");
  const std::string b = dirs.at(R"({"id":"b","name":"乙"})");
  EXPECT_EQ(vm::files::host_path(b), (kApp / "drafts" / "b\xfe").string());
  // A failure names the file by the text the page sent.
  auto missing = run(Call{"read_text", Json{{"path", b + "/none.txt"}}, {}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with(b + "/none.txt: ")) << missing.error();

  // Saving, as the page does: beside and renamed; raw bytes through the x-path header.
  EXPECT_TRUE(
      run(Call{"write_text_atomic", Json{{"path", a + "/draft.json"}, {"content", "{}"}}, {}}));
  EXPECT_EQ(slurp(kApp / "drafts" / "a" / "draft.json"), "{}");
  Call bytes{"write_file", vm::Bytes{'p', 'n', 'g'}, {{"x-path", percent(b + "/cover.png")}}};
  ASSERT_EQ(vm::path_uses(bytes).size(), 1u);
  EXPECT_EQ(vm::path_uses(bytes)[0].path, (kApp / "drafts" / "b\xfe" / "cover.png").string());
  auto wrote = run(std::move(bytes));
  EXPECT_TRUE(wrote) << wrote.error();
  EXPECT_EQ(slurp(kApp / "drafts" / "b\xfe" / "cover.png"), "png");

  // A new draft made from one, and an export's working folder in the cache.
  const std::string root_text = root.get<std::string>();
  auto copied = run(Call{"copy_draft", Json{{"src", b}, {"dst", root_text + "/c"}}, {}});
  EXPECT_TRUE(copied) << copied.error();
  EXPECT_EQ(slurp(kApp / "drafts" / "c" / "cover.png"), "png");
  const Json temp = answer("make_temp_dir", Json::object());
  ASSERT_TRUE(temp.is_string());
  EXPECT_TRUE(fs::is_directory(vm::files::host_path(temp.get<std::string>())));
  EXPECT_TRUE(vm::files::lies_under(vm::files::host_path(temp.get<std::string>()),
                                    (kOdd / "cache").string()));
  EXPECT_TRUE(run(Call{"remove_temp_dir", Json{{"path", temp}}, {}}));

  // Nothing anywhere else: the folder beside holds only the odd one.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(kBase)) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"数据\xff目录"});
  fs::remove_all(kBase);
}

// ffmpeg's words and the export's notes name paths as the page's texts: both reach the folder
// itself, never one that a text's converted bytes would name.
TEST(BytesFolder, FfmpegAndTheSweepReachTheFolderItself) {
  const fs::path out = kApp / "成片\xfe";
  fs::create_directories(out);
  const std::string text = vm::files::page_text(out.string());
  ASSERT_NE(text, out.string());
  auto ran = run(Call{
      "run_ffmpeg",
      Json{{"args", Json::array({"-hide_banner", "-y", "-f", "lavfi", "-i",
                                 "anullsrc=r=8000:cl=mono", "-t", "0.1", text + "/tone.wav"})}},
      {}});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(std::get<Json>(*ran)["code"], 0) << std::get<Json>(*ran)["stderr_tail"];
  EXPECT_TRUE(fs::exists(out / "tone.wav"));

  // A run killed while its output had its temporary name: the next start removes it.
  const fs::path part = out / ".成片.1700000000000-1.part.mp4";
  put(part, "partial");
  struct stat st {};
  ASSERT_EQ(::stat(part.c_str(), &st), 0);
  put(kApp / "exporting" / "1700000000000-1",
      Json{{"part", text + "/" + part.filename().string()},
           {"id", std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)}}
          .dump());
  vm::files::sweep_leftovers();
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(fs::exists(out / "tone.wav"));
  fs::remove_all(kBase);
}

}  // namespace
