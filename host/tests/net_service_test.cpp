/*
 * Tests the net module's service helpers inside a private home folder: api_base reading VUZOZ_API,
 * auth_save and auth_load keeping a login text in auth.json under kAppData, and open_icp_query
 * handing an address to the default browser. kHome is built during static initialisation, before
 * any test runs, and points the three XDG variables at its own folders. Every auth test first
 * removes kAppData and builds what it needs, so none of them depends on files left by another.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "files/files.h"
#include "net/net.h"
#include "standin.h"

namespace {

namespace fs = std::filesystem;
using vm::test::read_all;
using vm::test::write_all;

// GLib caches the XDG folders at first use: the private ones are set before anything runs. A
// stand-in browser, registered as the default for https, writes down the address it was given.
const fs::path kHome = [] {
  fs::path home = vm::test::fresh_dir("service");
  fs::create_directories(home / "data" / "applications");
  fs::create_directories(home / "config");
  fs::create_directories(home / "system");
  // The script writes opened.tmp and then renames it to opened.txt, so the polling in
  // OpenIcpQueryHandsTheLookupSiteToTheBrowser sees the file only once the whole address is in it.
  write_all(home / "browser.sh",
            "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (home / "opened.tmp").string() + "\" && mv \"" +
                (home / "opened.tmp").string() + "\" \"" + (home / "opened.txt").string() + "\"\n");
  fs::permissions(home / "browser.sh", fs::perms::owner_all);
  write_all(home / "data" / "applications" / "vm-test-browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" +
                (home / "browser.sh").string() +
                " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
  // This file under XDG_CONFIG_HOME makes the desktop entry above the default handler for both
  // http and https.
  write_all(home / "config" / "mimeapps.list",
            "[Default Applications]\nx-scheme-handler/https=vm-test-browser.desktop\n"
            "x-scheme-handler/http=vm-test-browser.desktop\n");
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  // Replacing XDG_DATA_DIRS with an empty folder keeps handlers installed in the machine's usual
  // data folders out of the lookup, so only the test browser can be chosen.
  setenv("XDG_DATA_DIRS", (home / "system").c_str(), 1);
  return home;
}();

// The auth tests expect auth_save and auth_load to work in this folder under XDG_DATA_HOME.
const fs::path kAppData = kHome / "data" / "com.velunmira.cut";

TEST(NetService, ApiBaseTakesTheVariableVerbatim) {
  struct Case {
    const char* value;  // nullptr: unset
    std::string want;
  };
  const std::string fallback = "https://cut.velunmira.com/api/cut";
  // An empty or space-padded value is expected back unchanged, neither trimmed nor replaced; only
  // the unset case and the last byte value give the fallback.
  const Case cases[] = {
      {nullptr, fallback},      {"http://127.0.0.1:9/api/", "http://127.0.0.1:9/api/"},
      {" spaced ", " spaced "}, {"", ""},
      {"\xff\xfe", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("VUZOZ_API", c.value, 1);
    } else {
      unsetenv("VUZOZ_API");
    }
    EXPECT_EQ(vm::net::api_base(), c.want);
  }
  // Unset again so later tests see the fallback.
  unsetenv("VUZOZ_API");
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  // The mask keeps the permission and setuid, setgid and sticky bits and drops the file type, so
  // the result compares directly with 0600; if stat fails, st stays zeroed and this gives 0.
  return st.st_mode & 07777;
}

TEST(NetService, AuthSaveAndLoadRoundTripInAPrivateFile) {
  fs::remove_all(kAppData);
  // The data folder is made on demand; with no file there is no login.
  EXPECT_EQ(vm::net::auth_load(), std::nullopt);
  EXPECT_TRUE(fs::is_directory(kAppData));

  const std::string login = R"({"token":"t-1","phone":"138 0000 0000","name":"张三"})";
  // With umask 0000 a file created 0666 would stay 0666, with 0277 it would become 0400; 0600 is
  // expected under each mask, so the mode cannot come from the umask alone.
  for (mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE(mask);
    // A leftover from an earlier failed save, readable by anyone.
    write_all(kAppData / "auth.json.tmp", "old secret");
    // The leftover is 0644 and holds other text; after the save it must be gone, so a save that
    // kept it with its mode would fail the check below.
    fs::permissions(kAppData / "auth.json.tmp", fs::perms(0644));
    mode_t old = umask(mask);
    auto r = vm::net::auth_save(login);
    umask(old);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(vm::net::auth_load(), login);
    EXPECT_EQ(mode_of(kAppData / "auth.json"), 0600u);
    EXPECT_FALSE(fs::exists(kAppData / "auth.json.tmp"));
  }
  // The text is stored as it stands, whatever it holds.
  const std::string odd("not json \0 with a NUL", 21);
  ASSERT_TRUE(vm::net::auth_save(odd));
  EXPECT_EQ(vm::net::auth_load(), odd);
}

TEST(NetService, SavingNullDeletesTheLogin) {
  fs::remove_all(kAppData);
  // Deleting when there is no login is expected to succeed too.
  EXPECT_TRUE(vm::net::auth_save(std::nullopt));
  ASSERT_TRUE(vm::net::auth_save("x"));
  ASSERT_TRUE(vm::net::auth_save(std::nullopt));
  EXPECT_FALSE(fs::exists(kAppData / "auth.json"));
  EXPECT_EQ(vm::net::auth_load(), std::nullopt);
}

TEST(NetService, AuthLoadHidesBadFilesBehindNull) {
  fs::remove_all(kAppData);
  fs::create_directories(kAppData);
  // A file whose bytes auth_load does not accept, and then a folder in its place, are both
  // expected to read as no login rather than as an error.
  write_all(kAppData / "auth.json", "ab\xff\xfe");
  EXPECT_EQ(vm::net::auth_load(), std::nullopt);
  fs::remove(kAppData / "auth.json");
  fs::create_directories(kAppData / "auth.json" / "inside");
  EXPECT_EQ(vm::net::auth_load(), std::nullopt);
}

// Runs `fn` on a thread of its own without the powers that let root read any file, so a file's
// mode counts for it as for an ordinary user (capabilities belong to each thread).
template <typename Fn>
auto without_file_powers(Fn fn) {
  // result is default-constructed, then filled on the thread; an ASSERT inside the lambda returns
  // only from the lambda, leaving result at that default.
  decltype(fn()) result;
  std::thread([&] {
    __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(syscall(SYS_capget, &head, data), 0);
    // For version 3, capabilities below 32 are in data[0]; only the effective set loses them, and
    // only on this thread.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[0].effective &= ~(1u << cap);
    ASSERT_EQ(syscall(SYS_capset, &head, data), 0);
    result = fn();
  }).join();
  return result;
}

TEST(NetService, AuthLoadFailsOnAFileItMayNotReadAndLeavesIt) {
  fs::remove_all(kAppData);
  fs::create_directories(kAppData);
  write_all(kAppData / "auth.json", R"({"token":"t","user":{"id":"u"}})");
  fs::permissions(kAppData / "auth.json", fs::perms::none);
  auto r = without_file_powers([] { return vm::net::auth_load(); });
  ASSERT_FALSE(r) << "read a file of mode 000";
  // The error is expected to carry the system's text for the failure.
  EXPECT_NE(r.error().find("Permission denied"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::exists(kAppData / "auth.json"));
  // The second read still runs without the powers, so owner read on the restored 0600 mode is what
  // lets it succeed.
  fs::permissions(kAppData / "auth.json", fs::perms::owner_read | fs::perms::owner_write);
  // Readable again: the same file is the login.
  auto again = without_file_powers([] { return vm::net::auth_load(); });
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, R"({"token":"t","user":{"id":"u"}})");
}

TEST(NetService, AFailedRenameRejectsTheSaveAndKeepsTheOldLogin) {
  fs::remove_all(kAppData);
  // A folder named auth.json stands where the saved file would go, so the save cannot complete;
  // the folder must survive it.
  fs::create_directories(kAppData / "auth.json" / "inside");
  auto r = vm::net::auth_save("new");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(fs::is_directory(kAppData / "auth.json" / "inside"));
}

TEST(NetService, OpenIcpQueryHandsTheLookupSiteToTheBrowser) {
  fs::remove(kHome / "opened.txt");
  auto r = vm::net::open_icp_query();
  ASSERT_TRUE(r) << r.error();
  // The browser is started without waiting for it, so the file is polled for up to 200 × 50 ms,
  // that is 10 s.
  for (int i = 0; i < 200 && !fs::exists(kHome / "opened.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string opened = read_all(kHome / "opened.txt");
  EXPECT_TRUE(opened.starts_with("https://")) << opened;
}

}  // namespace
