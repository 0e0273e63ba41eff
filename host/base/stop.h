// A hook for checks that must kill the program at an exact moment: between the files of a copy,
// a download or an export. With VM_STOP_AT set to "<point>" or "<point>:<glob>", reaching that
// point with a path the glob matches stops the whole process (SIGSTOP), and the check kills it.
// Unset, a point costs a look at a flag read once.
#pragma once

#include <string>
#include <string_view>

namespace vm {

void stop_point(std::string_view point, const std::string& path);

}  // namespace vm
