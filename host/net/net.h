// Network transfers and service access.
#pragma once

#include <optional>
#include <string>

#include "app/types.h"

namespace vm::net {

Result<std::string> http_get_text(const std::string& url);
Result<void> http_get_file(const Emit& emit, const std::string& id, const std::string& url,
                           const std::string& out);
Result<HttpResult> http_put_file(const Emit& emit, const std::string& id, const std::string& url,
                                 const Headers& headers, const std::string& path);
void cancel_transfer(const std::string& id);

std::string api_base();
std::optional<std::string> auth_load();
Result<void> auth_save(const std::optional<std::string>& content);
Result<void> open_icp_query();

}  // namespace vm::net
