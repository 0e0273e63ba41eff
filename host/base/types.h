// Base types every host library shares: results, JSON, bytes, the event callback. No GTK, no
// WebKit here: the command bodies stay testable without a window.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace vm {

// Record keys must come out in the order the records declare them.
using Json = nlohmann::ordered_json;

// A command's value, or the one error text the page sees.
template <typename T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

using Bytes = std::vector<std::uint8_t>;

// Header name/value pairs in the caller's order (order matters for uploads).
using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends one named event with a JSON payload to the page; callable from any thread.
using Emit = std::function<void(const std::string& event, const Json& payload)>;

}  // namespace vm
