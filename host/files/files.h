// Local files and draft folders: the host's file commands and the guarded drafts root.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/types.h"

namespace vm::files {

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

// Data and cache folders named after the bundle identifier. Paths here and in every command
// below are the host's bytes; the dispatcher turns them into page text and back (pathtext.h).
Result<std::string> app_data_dir();
Result<std::string> drafts_root();
Result<std::string> make_temp_dir();
Result<void> remove_temp_dir(const std::string& path);

Result<std::vector<DraftEntry>> list_drafts();
// With `draft`, the copy is a new draft: that text becomes its draft.json and it has no
// cloud.json, both before it takes the name `dst`.
Result<void> copy_draft(const std::string& src, const std::string& dst,
                        const std::optional<std::string>& draft = std::nullopt);
Result<void> remove_draft(const std::string& dir);
Result<void> copy_in_drafts(const std::string& src, const std::string& dst);
Result<void> remove_in_drafts(const std::string& path);

Result<Bytes> read_file(const std::string& path);
Result<std::string> read_text(const std::string& path);
// The three writers of a whole file replace it (vm::replace_file): the old file stays whole on
// any failure, keeps its mode, and a link keeps pointing at it.
// x_path: the raw (still percent-encoded) header value, absent when the header was not sent.
// body: the raw payload, nullptr when the call carried JSON instead.
Result<void> write_file(const std::optional<std::string>& x_path, const Bytes* body);
// The path an `x-path` header names: only a '%' with two hex digits is decoded.
Result<std::string> decode_x_path(const std::string& raw);
// `noted`: the file is made in a user's folder, where a crash at any moment must leave nothing of
// the program's after the next start: it is noted in the data folder's `exporting` before it has a
// name (an export's part under the token of its name, kept until the page clears it once the part
// has its real name; a user's file replaced under a note of this write's own, cleared here).
Result<void> write_text(const std::string& path, const std::string& content, bool noted = false);
// Also makes the missing folders above the file, and flushes the file and its folder.
Result<void> write_text_atomic(const std::string& path, const std::string& content);
// Missing is exists false; any other failure to look is an error "{path}: {text}".
Result<FileInfo> file_info(const std::string& path);
Result<void> make_dir(const std::string& path);
void remove_empty_dir(const std::string& path);
Result<void> remove_file(const std::string& path);
// Replaces `to` at once; both must lie on one file system.
Result<void> rename_file(const std::string& from, const std::string& to);
Result<void> reveal_file(const std::string& path);
Result<std::string> file_md5(const std::string& path);

// The token of an export's temporary name (".课.1700000000000-3.part.mp4" gives
// "1700000000000-3"), under which it is noted; nullopt for any other name.
std::optional<std::string> export_part_token(std::string_view name);

// At start, before the page runs: removes what killed runs of this program left (hidden copies
// and downloads, temporaries of atomic writes, partial downloads, export outputs noted in the
// data folder's `exporting` records, export working folders in the cache). Answers how many
// entries went.
std::size_t sweep_leftovers();

}  // namespace vm::files
