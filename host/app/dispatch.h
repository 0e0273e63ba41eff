// The command dispatcher: one table of the page's 36 named commands routes each to its body,
// decodes its arguments and encodes its answer. The same strict decoder reads the arguments of
// the shell's own operations. Plain C++; the shell carries calls in and answers out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/order.h"
#include "app/pool.h"
#include "base/types.h"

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

// Takes the call over: an asynchronous job owns it without a copy. Nothing a body throws
// escapes: it comes back as one error text.
Dispatched dispatch(Call call, const AppHandle& app);

// Calls that name files keep the order in which they arrived (order.h). The files a call names,
// read from its arguments as the body will read them; a missing or mistyped argument names
// nothing (the body refuses the call).
std::vector<PathUse> path_uses(const Call& call);
// The same for a call whose body is still being read, from its headers and the start of its
// body: an argument not found there stands for every file (an empty path).
std::vector<PathUse> path_uses_unread(const Call& head, std::string_view body_start);
// Whether a call placed with `placed` may run with the files it turned out to name.
bool placed_as(const std::vector<PathUse>& placed, const std::vector<PathUse>& now);
// On the main loop, as a call arrives with its whole body: its place in the order.
PlacePtr arrive_call(const Call& call);
// Runs an asynchronous call's job on `lane`'s pool once the calls before it that name one of
// its files have ended, then hands its answer to `deliver` on that worker. Nothing the job
// throws escapes; the call's place ends before the answer goes out.
void run_in_order(PlacePtr place, Lane lane, std::string name, Job job,
                  std::function<void(Result<Answer>)> deliver);

// "Command X not found"
std::string not_found_text(std::string_view name);

// Every command name, in the table's order, and whether it runs on a blocking pool (which one:
// command_lane; none for the main loop and for unknown names).
const std::vector<std::string_view>& command_names();
bool is_async_command(std::string_view name);
std::optional<Lane> command_lane(std::string_view name);
// The arguments of a command that name files (argument keys; "x-path" for the header of
// write_file, "" for the stored login), as its entry in the table says.
std::vector<std::string_view> file_args(std::string_view name);

// Deeper JSON is refused before it is parsed: copying, printing and comparing nlohmann values
// recurse, and a body of a few hundred KiB could otherwise nest deep enough to end the stack.
inline constexpr int kMaxJsonDepth = 256;
// Parses the JSON body of a call; the error is one line naming the call.
Result<Json> parse_payload(std::string_view body, std::string_view name);

// The shell's own operations (names without the "shell." prefix), decoded here and carried
// out by the shell.
enum class ShellOpKind {
  kClose,
  kDestroy,
  kMaximize,
  kUnmaximize,
  kToggleMaximize,
  kMinimize,
  kSetFullscreen,
  kStartDragging,
  kIsMaximized,
  kIsFullscreen,
  kInnerSize,
  kVideoDir,
  kDialogOpen,
  kDialogSave,
  kDialogAsk,
  kDialogMessage,
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct ShellOp {
  ShellOpKind kind = ShellOpKind::kClose;
  bool fullscreen = false;
  // Dialogs; absent optional arguments keep these defaults.
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::vector<DialogFilter> filters;
  std::string default_path;
  std::string message;
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;
  // "warning" marks a question whose yes loses something (quitting during an export).
  std::string message_kind;
};

// nullopt for a name that is no shell operation (the caller answers "Command shell.X not
// found"); otherwise the decoded operation or the argument error's text.
std::optional<Result<ShellOp>> decode_shell_op(std::string_view op, const Payload& payload);
const std::vector<std::string_view>& shell_op_names();

}  // namespace vm
