// A start that cannot go on says why where the user sees it: a launch from the desktop has no
// terminal, so a line on standard error alone would be a click that does nothing.
#pragma once

#include <string>

namespace vm {

// Writes "启动失败: <why>" and the folder to standard error, then, when a display can be opened,
// shows them in a message window titled "启动失败: <why>" and returns once the user closes it.
// `folder` may be empty.
void show_start_refusal(const std::string& why, const std::string& folder);

}  // namespace vm
