#pragma once

#include <string_view>

namespace vm {

// Content type by file extension (case-insensitive); octet-stream when unknown.
const char* mime_for_path(std::string_view path);

}  // namespace vm
