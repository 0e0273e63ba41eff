// The one fixed application configuration, built into the program.
#pragma once

#include <string>
#include <string_view>

namespace vm {

struct WindowConfig {
  std::string label;
  std::string content;  // the page path inside the embedded files, or a dev-server address
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  const char* background = "#1C1C1C";
  bool resizable = true, decorations = true, drag_drop = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  WindowConfig window;
  bool dev_server = false;
};

AppConfig build_config();

// The origin of the embedded page.
inline constexpr const char* kPageOrigin = "app://localhost";

// Whether a page of `origin` may call commands and shell operations: the embedded page only;
// the development variant also admits http://localhost on any port (the dev server and the
// end-to-end checks), and nothing else.
bool origin_may_call(std::string_view origin, bool dev_server);

// What the view does with a navigation to `uri`: stay on our own pages, hand web addresses to
// the system browser, refuse everything else.
enum class Navigation { kAllow, kExternal, kRefuse };
Navigation navigation_for(std::string_view uri, const AppConfig& config);

}  // namespace vm
