// Self-test switch and the plain parts of the process lifecycle.
#pragma once

#include <optional>
#include <string>

namespace vm {

// VUZOZ_SELFTEST, or nothing when unset or not valid UTF-8.
std::optional<std::string> selftest_env();

// The self-test configuration text, or nothing on any failure.
std::optional<std::string> selftest_config();

}  // namespace vm
