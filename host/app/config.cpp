#include "app/config.h"

#include <cstdlib>

namespace vm {

AppConfig build_config() {
  AppConfig c;
  c.product_name = "Velunmira剪辑";
  c.version = "1.0.1";
  c.identifier = "com.velunmira.cut";
  c.package_name = "velunmira-cut";
  c.window.label = "main";
  c.window.title = "Velunmira剪辑";
  c.window.width = 1180;
  c.window.height = 760;
  c.window.min_width = 1024;
  c.window.min_height = 640;
#ifdef VM_DEV_SERVER
  c.dev_server = true;
  // Test harnesses point the development build at one of the dev server's test pages.
  const char* url = std::getenv("VM_DEV_URL");
  c.window.content = url != nullptr && *url != '\0' ? url : "http://localhost:1420/index.html";
#else
  c.window.content = "app://localhost/index.html";
#endif
  return c;
}

}  // namespace vm
