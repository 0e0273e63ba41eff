// Plain types shared by the dispatcher and every command body. No GTK, no WebKit here:
// the bodies stay testable without a window.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vm {

// Record keys must come out in the order the records declare them.
using Json = nlohmann::ordered_json;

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

struct DraftEntry {
  std::string dir;
  // Absent for a folder that has a draft.json the host cannot read (not UTF-8, not a file, no
  // permission): the page counts it as unreadable instead of losing sight of it.
  std::optional<std::string> json;
  std::int64_t mtime_ms = 0;
  std::optional<std::string> cloud;
  std::optional<std::string> trash;
};

struct FileInfo {
  bool exists = false;
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  // Device and inode as "dev:ino": one file under any of its names (links, `//`, `..`).
  std::string id;
};

struct FfmpegResult {
  int code = 0;
  std::string stderr_tail;
};

struct Encoders {
  std::string h264;
  std::string h264_hw;
  std::string hevc;
  std::string aac;
};

struct HttpResult {
  long status = 0;
  std::string body;
};

inline Json to_json(const DraftEntry& e) {
  Json j = Json::object();
  j["dir"] = e.dir;
  j["json"] = e.json ? Json(*e.json) : Json(nullptr);
  j["mtime_ms"] = e.mtime_ms;
  j["cloud"] = e.cloud ? Json(*e.cloud) : Json(nullptr);
  j["trash"] = e.trash ? Json(*e.trash) : Json(nullptr);
  return j;
}

inline Json to_json(const FileInfo& f) {
  Json j = Json::object();
  j["exists"] = f.exists;
  j["size"] = f.size;
  j["mtime_ms"] = f.mtime_ms;
  if (f.exists) j["id"] = f.id;
  return j;
}

inline Json to_json(const FfmpegResult& r) {
  Json j = Json::object();
  j["code"] = r.code;
  j["stderr_tail"] = r.stderr_tail;
  return j;
}

inline Json to_json(const Encoders& e) {
  Json j = Json::object();
  j["h264"] = e.h264;
  j["h264_hw"] = e.h264_hw;
  j["hevc"] = e.hevc;
  j["aac"] = e.aac;
  return j;
}

inline Json to_json(const HttpResult& r) {
  Json j = Json::object();
  j["status"] = r.status;
  j["body"] = r.body;
  return j;
}

}  // namespace vm
