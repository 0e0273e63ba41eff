// Commands whose bodies have not landed yet answer one clear text.
#include "net/net.h"

namespace vm::net {
namespace {
// Every command without a body fails through here, so each answers with the same text followed by
// its own name.
std::unexpected<std::string> pending(const char* name) {
  return fail(std::string("命令尚未实现: ") + name);
}
}  // namespace

Result<std::string> http_get_text(const std::string&) { return pending("http_get_text"); }
Result<void> http_get_file(const Emit&, const std::string&, const std::string&,
                           const std::string&) {
  return pending("http_get_file");
}
Result<HttpResult> http_put_file(const Emit&, const std::string&, const std::string&,
                                 const Headers&, const std::string&) {
  return pending("http_put_file");
}
// Nothing to cancel: no transfer can start while every transfer command fails at once.
void cancel_transfer(const std::string&) {}
// The base address is fixed here; no setting overrides it.
std::string api_base() { return "https://cut.velunmira.com/api/cut"; }
std::optional<std::string> auth_load() { return std::nullopt; }
Result<void> auth_save(const std::optional<std::string>&) { return pending("auth_save"); }
Result<void> open_icp_query() { return pending("open_icp_query"); }

}  // namespace vm::net
