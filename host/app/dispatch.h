// The command dispatcher: routes the page's 36 named commands to their bodies, decodes their
// arguments and encodes their answers. Plain C++; the shell carries calls in and answers out.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "app/types.h"

namespace vm {

using Payload = std::variant<Json, Bytes>;
using Answer = std::variant<Json, Bytes>;

struct Call {
  std::string name;
  Payload payload = Json::object();
  Headers headers;  // names in lower case
};

// What the bodies get from the running application instead of a payload key.
struct AppHandle {
  Emit emit;
  // Asks the event loop to end the process with this code.
  std::function<void(int)> exit_app;
};

struct NotFound {};
// The whole asynchronous call (decoding included) as one job for the blocking pool.
using Job = std::function<Result<Answer>()>;
using Dispatched = std::variant<NotFound, Result<Answer>, Job>;

Dispatched dispatch(const Call& call, const AppHandle& app);

// "Command X not found"
std::string not_found_text(std::string_view name);

// Every command name, in the table's order.
const std::vector<std::string_view>& command_names();

}  // namespace vm
