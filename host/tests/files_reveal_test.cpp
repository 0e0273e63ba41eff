// reveal_file on a private session bus: a stand-in FileManager1 service, and a stand-in default
// folder handler for the fallback, so no real file manager ever starts.
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "files/files.h"
#include "files_fixture.h"

namespace {

using files_test::home;
using files_test::put;
using files_test::scratch;
using files_test::slurp;
namespace fs = std::filesystem;

// The session bus and the desktop's handler tables are cached at first use too, so they are
// set up before any test runs.
struct Desktop {
  fs::path log;
  GTestDBus* bus = nullptr;
  Desktop() {
    const fs::path d = home.base / "desktop";
    log = d / "opened.log";
    put(d / "fakefm", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
    fs::permissions(d / "fakefm", fs::perms::owner_all);
    put(home.base / "data" / "applications" / "fakefm.desktop",
        "[Desktop Entry]\nType=Application\nName=Fake folder handler\nExec=" +
            (d / "fakefm").string() + " %u\nMimeType=inode/directory;\n");
    put(d / "config" / "mimeapps.list", "[Default Applications]\ninode/directory=fakefm.desktop\n");
    fs::create_directories(d / "sysdata");
    setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (d / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", (d / "sysdata").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
  }
  ~Desktop() { g_test_dbus_stop(bus); }
};
Desktop desktop;

constexpr const char* kIntrospection = R"(
<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

// Owns org.freedesktop.FileManager1 on its own connection and thread while it lives, so the
// blocking call of reveal_file on the test's thread can be answered.
class FakeFileManager {
 public:
  FakeFileManager() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~FakeFileManager() {
    g_main_context_invoke(
        ctx_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* params, GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<FakeFileManager*>(self_ptr);
    g_autofree const gchar** uris = nullptr;
    const gchar* startup = nullptr;
    g_variant_get(params, "(^a&s&s)", &uris, &startup);
    {
      std::lock_guard lock(self->mu_);
      for (int i = 0; uris[i] != nullptr; ++i) self->shown_.emplace_back(uris[i]);
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  void serve() {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(desktop.bus),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(c, "/org/freedesktop/FileManager1", info->interfaces[0],
                                      &vtable, this, nullptr, nullptr);
    auto name_call = [&](const char* method, GVariant* args) {
      GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) g_variant_unref(r);
    };
    name_call("RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u));
    {
      std::lock_guard lock(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    name_call("ReleaseName", g_variant_new("(s)", "org.freedesktop.FileManager1"));
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  std::vector<std::string> shown_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

std::string uri_of(const fs::path& p) {
  g_autofree char* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  return uri;
}

// The stand-in handler runs as a child process (GIO hands it a local path); wait for its line.
std::string wait_opened() {
  for (int i = 0; i < 100; ++i) {
    std::string text = slurp(desktop.log);
    if (!text.empty() && text.back() == '\n') {
      fs::remove(desktop.log);
      return text.substr(0, text.size() - 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return "(nothing opened)";
}

TEST(Reveal, FileManagerSelectsTheItem) {
  fs::path p = scratch("reveal") / "a b 测试.mp4";
  put(p, "x");
  FakeFileManager fm;
  ASSERT_TRUE(vm::files::reveal_file(p.string()));
  EXPECT_EQ(fm.shown(), std::vector<std::string>{uri_of(p)});
  // A missing item is handed over as well; what the file manager makes of it is its business.
  ASSERT_TRUE(vm::files::reveal_file(p.string() + ".gone"));
  EXPECT_EQ(fm.shown().size(), 2u);
  EXPECT_FALSE(fs::exists(desktop.log)) << "no folder was opened";
}

TEST(Reveal, WithoutFileManagerTheFolderOpens) {
  fs::path dir = scratch("fallback folder");
  put(dir / "clip.mp4", "x");
  ASSERT_TRUE(vm::files::reveal_file((dir / "clip.mp4").string()));
  EXPECT_EQ(wait_opened(), dir.string());
  // Missing path: the nearest folder that exists opens, and the answer is still null.
  auto r = vm::files::reveal_file((dir / "gone" / "deeper" / "x.mp4").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(wait_opened(), dir.string());
}

}  // namespace
