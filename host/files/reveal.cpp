// Showing a file in the desktop's file manager: the freedesktop FileManager1 interface selects
// the item; without it the nearest existing folder is opened with the default handler.
#include <gio/gio.h>

#include "files/files.h"
#include "files/sys.h"

namespace vm::files {

namespace {

// Long enough for a file manager that is started on demand, short enough not to freeze the
// window when a stale one never answers.
constexpr int kShowItemsTimeoutMs = 5000;

bool show_items(const char* uri) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  const char* uris[] = {uri, nullptr};
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, nullptr);
  return reply != nullptr;
}

}  // namespace

Result<void> reveal_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail(kNulText);
  g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
  g_autofree char* uri = g_file_get_uri(file);
  if (show_items(uri)) return {};

  // A missing item still answers null, as the file manager would: show what exists above it.
  g_autoptr(GFile) folder = g_file_get_parent(file);
  if (folder == nullptr) folder = static_cast<GFile*>(g_object_ref(file));
  while (!g_file_query_exists(folder, nullptr)) {
    GFile* up = g_file_get_parent(folder);
    if (up == nullptr) break;
    g_object_unref(folder);
    folder = up;
  }
  g_autofree char* folder_uri = g_file_get_uri(folder);
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(folder_uri, nullptr, &error))
    return fail(error ? error->message : "no file manager found");
  return {};
}

}  // namespace vm::files
