// The one fixed application configuration, built into the program.
#pragma once

#include <string>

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

}  // namespace vm
