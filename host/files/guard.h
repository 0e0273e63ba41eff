// The guards of the draft-folder commands. Each resolves (and so creates) the drafts root
// first; a refused path is never touched.
#pragma once

#include <string>

#include "base/types.h"

namespace vm::files {

// A whole draft folder: exactly one plain name below the drafts root.
// Refusal: "不是草稿目录: {path}".
Result<void> check_in_drafts(const std::string& path);

// One file somewhere below the drafts root, with no ".." anywhere in the text; with
// `refuse_folder` an existing folder is refused too. Refusal: "不在草稿目录里: {path}".
Result<void> check_file_in_drafts(const std::string& path, bool refuse_folder);

// The cache folder of the application (not created).
Result<std::string> app_cache_dir();

}  // namespace vm::files
