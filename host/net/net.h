// Network transfers and service access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/types.h"

namespace vm::net {

struct HttpResult {
  long status = 0;
  std::string body;
};

inline Json to_json(const HttpResult& r) {
  Json j = Json::object();
  j["status"] = r.status;
  j["body"] = r.body;
  return j;
}

inline constexpr const char* kTooBigText = "下载的内容比预期的大，已停止下载";

Result<std::string> http_get_text(const std::string& url);
// With `max`, an answer longer than that many bytes stops with kTooBigText and its partial file
// is removed; a partial file is never left longer than `max`.
Result<void> http_get_file(const Emit& emit, const std::string& id, const std::string& url,
                           const std::string& out, std::optional<std::uint64_t> max = std::nullopt);
Result<HttpResult> http_put_file(const Emit& emit, const std::string& id, const std::string& url,
                                 const Headers& headers, const std::string& path);
void cancel_transfer(const std::string& id);

std::string api_base();
// The login file's text; nothing when there is none or what it holds is no text. Fails when
// the file is there but cannot be read.
Result<std::optional<std::string>> auth_load();
Result<void> auth_save(const std::optional<std::string>& content);
Result<void> open_icp_query();

}  // namespace vm::net
