#include "app/config.h"

#include <cctype>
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

namespace vm {
namespace {

// "scheme://host[:port]" of an address, lower-cased scheme and host; empty when it has none.
std::string origin_of(std::string_view uri) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  auto end = uri.find_first_of("/?#", sep + 3);
  std::string out(uri.substr(0, end));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_dev_server_origin(std::string_view origin) {
  constexpr std::string_view kHost = "http://localhost";
  if (!origin.starts_with(kHost)) return false;
  std::string_view rest = origin.substr(kHost.size());
  if (rest.empty()) return true;
  if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6) return false;
  for (char c : rest.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool origin_may_call(std::string_view origin, bool dev_server) {
  if (origin == kPageOrigin) return true;
  return dev_server && is_dev_server_origin(origin);
}

Navigation navigation_for(std::string_view uri, const AppConfig& config) {
  std::string origin = origin_of(uri);
  if (origin == kPageOrigin || uri.starts_with("about:")) return Navigation::kAllow;
  // The page the window was told to show (in the development variant, any test page).
  if (!origin.empty() && origin == origin_of(config.window.content)) return Navigation::kAllow;
  if (config.dev_server && is_dev_server_origin(origin)) return Navigation::kAllow;
  if (origin.starts_with("http://") || origin.starts_with("https://")) return Navigation::kExternal;
  return Navigation::kRefuse;
}

}  // namespace vm
