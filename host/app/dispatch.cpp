/*
 * Maps each named call from the page to a body through one fixed table that gives every command
 * its lane (main loop or a worker pool), the arguments that name files and a handler. Args decodes
 * the payload key by key with strict type checks, and file arguments become host paths on the way
 * in; answers turn host paths back into page text on the way out. For commands off the main loop,
 * path_uses (or path_uses_unread, from the start of a body still arriving) tells the call order
 * which files a call touches. arrive_call takes a place in that order, and run_in_order runs the
 * body once earlier calls on those files allow it, ending the place before the answer is
 * delivered. Shell operations are decoded through a second, smaller table, and parse_payload
 * bounds nesting before it parses.
 */
#include "app/dispatch.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>
#include <span>

#include "app/lifecycle.h"
#include "files/files.h"
#include "files/pathtext.h"
#include "media/media.h"
#include "net/net.h"

namespace vm {
namespace {

// Splits numbers into "floating point" and "integer" so a mismatch message tells 1.5 from 2; every
// other kind keeps the JSON library's own type name.
std::string type_name(const Json& v) {
  if (v.is_number_float()) return "floating point";
  if (v.is_number()) return "integer";
  return v.type_name();
}

// Thrown only by the convert specialisations and caught in Args::get and Args::optional, which
// turn it into an error that names the key and the command.
struct Mismatch : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// For the value 3 asked as a string, this gives "type must be string, but is integer".
[[noreturn]] void mismatch(const char* want, const Json& v) {
  throw Mismatch(std::string("type must be ") + want + ", but is " + type_name(v));
}

// Declared only: each type Args may ask for has an explicit specialisation below, and asking for
// any other type fails at link time.
template <typename T>
T convert(const Json& v);

template <>
std::string convert<std::string>(const Json& v) {
  if (!v.is_string()) mismatch("string", v);
  return v.get<std::string>();
}

template <>
bool convert<bool>(const Json& v) {
  if (!v.is_boolean()) mismatch("boolean", v);
  return v.get<bool>();
}

template <>
double convert<double>(const Json& v) {
  // Integers are accepted too; get<double> converts them.
  if (!v.is_number()) mismatch("number", v);
  return v.get<double>();
}

// A float is refused even when it is integral (2.0 gives "invalid type"), and an integer outside
// the int range gives "invalid value".
template <>
int convert<int>(const Json& v) {
  if (!v.is_number()) mismatch("number", v);
  if (v.is_number_float()) {
    throw Mismatch("invalid type: floating point `" + v.dump() + "`, expected i32");
  }
  // An unsigned value is compared as uint64 against INT_MAX, so 3000000000 is refused whole
  // instead of being narrowed.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
      throw Mismatch("invalid value: integer `" + v.dump() + "`, expected i32");
    return static_cast<int>(u);
  }
  auto i = v.get<std::int64_t>();
  if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
    throw Mismatch("invalid value: integer `" + v.dump() + "`, expected i32");
  return static_cast<int>(i);
}

template <>
std::uint64_t convert<std::uint64_t>(const Json& v) {
  if (!v.is_number()) mismatch("number", v);
  if (v.is_number_float()) {
    throw Mismatch("invalid type: floating point `" + v.dump() + "`, expected u64");
  }
  // A negative integer such as -1 is refused here instead of wrapping to 2^64-1 in get<uint64_t>.
  if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) {
    throw Mismatch("invalid value: integer `" + v.dump() + "`, expected u64");
  }
  return v.get<std::uint64_t>();
}

template <>
std::vector<std::string> convert<std::vector<std::string>>(const Json& v) {
  if (!v.is_array()) mismatch("array", v);
  std::vector<std::string> out;
  out.reserve(v.size());
  // One element that is not a string throws through and fails the whole list.
  for (const auto& item : v) out.push_back(convert<std::string>(item));
  return out;
}

template <>
Headers convert<Headers>(const Json& v) {
  if (!v.is_object()) mismatch("object", v);
  Headers out;
  // Every member becomes one name/value pair; one value that is not a string fails the whole
  // object.
  for (auto it = v.begin(); it != v.end(); ++it)
    out.emplace_back(it.key(), convert<std::string>(it.value()));
  return out;
}

template <>
std::vector<DialogFilter> convert<std::vector<DialogFilter>>(const Json& v) {
  if (!v.is_array()) mismatch("array", v);
  std::vector<DialogFilter> out;
  // Each filter must be an object with both name and extensions; any other members are ignored.
  for (const auto& f : v) {
    if (!f.is_object()) mismatch("object", f);
    auto name = f.find("name");
    auto ext = f.find("extensions");
    if (name == f.end() || ext == f.end()) throw Mismatch("a filter needs name and extensions");
    out.push_back({convert<std::string>(*name), convert<std::vector<std::string>>(*ext)});
  }
  return out;
}

// An argument of a command that names a file, and whether the command changes it: calls of
// these keep their order for each file (order.h).
struct FileArg {
  // An argument key; kXPath: the header of write_file; kLogin: the stored login.
  const char* key = nullptr;
  // True makes the call a writer of that file in the per-path order; false makes it a reader.
  bool writes = false;
};
// Not a payload key: named_path reads write_file's path from its x-path header instead.
constexpr const char* kXPath = "x-path";
// A marker for the stored login file: named_path answers auth.json under the app data directory
// for it and never looks in the payload.
constexpr const char* kLogin = "";
// Builders for the table entries, as in {reads("src"), writes("dst")}.
constexpr FileArg reads(const char* key) { return {key, false}; }
constexpr FileArg writes(const char* key) { return {key, true}; }
using FileArgs = std::array<FileArg, 2>;
// Both slots keep a null key, which every loop over a command's files skips.
constexpr FileArgs kNoFiles{};

// Reads the named arguments of one call, in the order the body asks for them. Every value is
// checked for its type; nothing of the payload is copied but the decoded values.
class Args {
 public:
  // The default empty span is what shell operations get, so file() refuses every key for them.
  Args(std::string_view command, const Payload& payload, std::span<const FileArg> files = {})
      : command_(command), payload_(payload), files_(files) {}

  // An argument that names a file: only one its command's entry names, so that no call reaches
  // a file outside the order of calls on it. The page's text becomes the host's bytes here.
  Result<std::string> file(const char* key) const {
    // Only keys listed in the command's own entry count; the marker keys match only by the same
    // text.
    bool named = false;
    for (const auto& f : files_)
      named = named || (f.key != nullptr && std::string_view(f.key) == key);
    // Without this check a body could open a path the order never placed it under, and run
    // alongside a writer of that file.
    if (!named) {
      return fail("command " + std::string(command_) + " reads the file argument " + key +
                  " that its entry does not name");
    }
    // The type is checked first; only a string reaches host_path.
    auto text = get<std::string>(key);
    if (!text) return text;
    return files::host_path(*text);
  }

  template <typename T>
  Result<T> get(const char* key) const {
    // Fails on a bytes payload or a missing key, because optional is false.
    auto raw = lookup(key, false);
    if (!raw) return fail(std::move(raw.error()));
    try {
      return convert<T>(**raw);
    } catch (const Mismatch& e) {
      return fail(wrap(key, e.what()));
    }
  }

  // A key that may be left out; a missing key and null both mean "not given".
  template <typename T>
  Result<std::optional<T>> optional(const char* key) const {
    auto raw = lookup(key, true);
    if (!raw) return fail(std::move(raw.error()));
    // A null pointer means the key is absent; a present JSON null is treated the same way.
    if (*raw == nullptr || (*raw)->is_null()) return std::optional<T>();
    try {
      return std::optional<T>(convert<T>(**raw));
    } catch (const Mismatch& e) {
      return fail(wrap(key, e.what()));
    }
  }

 private:
  // For example: invalid args `path` for command `read_file`: type must be string, but is integer.
  std::string wrap(const char* key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
           "`: " + reason;
  }

  Result<const Json*> lookup(const char* key, bool optional) const {
    // A bytes payload (write_file's body) has no keys, so every lookup on it fails, optional ones
    // included.
    if (std::holds_alternative<Bytes>(payload_)) {
      return fail(wrap(key, "command " + std::string(command_) + " expected a value for key " +
                                key + " but the IPC call used a bytes payload"));
    }
    const Json& obj = std::get<Json>(payload_);
    // A payload that is not an object, such as an array, counts as having no keys: required keys
    // fail as missing and optional ones come back as not given.
    if (obj.is_object()) {
      auto it = obj.find(key);
      if (it != obj.end()) return &*it;
    }
    // The cast gives the nullptr the Result's type.
    if (optional) return static_cast<const Json*>(nullptr);
    return fail(wrap(key, "command " + std::string(command_) + " missing required key " + key));
  }

  // command_ and payload_ only borrow: an Args must not outlive the call it reads, which is why
  // run_guarded and decode_shell_op build it on the stack.
  std::string_view command_;
  const Payload& payload_;
  std::span<const FileArg> files_;
};

// Encoders of body results into answers.
Result<Answer> as_answer(Result<void> r) {
  // A body that returns nothing answers JSON null.
  if (!r) return fail(std::move(r.error()));
  return Answer(Json(nullptr));
}
template <typename T>
Result<Answer> as_answer(Result<T> r) {
  if (!r) return fail(std::move(r.error()));
  // Bytes go back as a raw answer, not wrapped in JSON.
  if constexpr (std::is_same_v<T, Bytes>) {
    return Answer(std::move(*r));
  } else if constexpr (std::is_same_v<T, std::vector<files::DraftEntry>>) {
    Json arr = Json::array();
    for (auto& e : *r) {
      // Draft directories are host paths, so each becomes page text before it is serialised, as
      // path_answer does for a single path.
      e.dir = files::page_text(e.dir);
      arr.push_back(to_json(e));
    }
    return Answer(std::move(arr));
  } else if constexpr (std::is_same_v<T, media::FfmpegResult> ||
                       std::is_same_v<T, net::HttpResult> || std::is_same_v<T, files::FileInfo> ||
                       std::is_same_v<T, media::Encoders>) {
    // These result types are encoded by their own to_json.
    return Answer(to_json(*r));
  } else {
    // Any other T must convert to Json directly, such as the strings that text reads return.
    return Answer(Json(std::move(*r)));
  }
}

// A host path answered to the page: as text that names the same bytes when it comes back.
Result<Answer> path_answer(Result<std::string> r) {
  if (!r) return fail(std::move(r.error()));
  return Answer(Json(files::page_text(*r)));
}

Result<Answer> null_answer() { return Answer(Json(nullptr)); }
Result<Answer> text_or_null(const std::optional<std::string>& text) {
  // An absent text answers JSON null.
  return Answer(text ? Json(*text) : Json(nullptr));
}

// Declares var_r and var; on failure it returns from the enclosing handler, so it fits only inside
// bodies that return Result<Answer>.
#define VM_ARG(var, type, key)                \
  auto var##_r = args.get<type>(key);         \
  if (!var##_r) return fail(var##_r.error()); \
  auto var = std::move(*var##_r)

// Like VM_ARG but goes through Args::file, so the key must be listed in the command's table entry
// or the call fails.
#define VM_FILE(var, key)                     \
  auto var##_r = args.file(key);              \
  if (!var##_r) return fail(var##_r.error()); \
  auto var = std::move(*var##_r)

// Lives only for one body run; call points at the call that dispatch owns for lane bodies.
struct Ctx {
  const Call& call;
  const AppHandle& app;
  // Zero for main-loop bodies; for lane bodies it is taken in dispatch, before the job is queued.
  std::uint64_t ffmpeg_epoch;  // the cancel count when the call arrived
};

using Handler = Result<Answer> (*)(const Args&, const Ctx&);

// Runs on the main loop: only bodies that take moments whatever the call carries.
constexpr std::optional<Lane> kMain = std::nullopt;

// One row of the table; kCommands is constexpr, so the name and keys point at string literals.
struct Command {
  std::string_view name;
  std::optional<Lane> lane;  // the pool the whole body runs on; none: the main loop
  // The arguments that name files (read through VM_FILE, and only those): a call waits for the
  // earlier calls on its files. A body on the main loop runs at once and so names none.
  FileArgs files;
  // A captureless lambda, so it converts to the plain function pointer Handler.
  Handler run;
};

// The one table of commands: the names, the thread each runs on, the files each names and the
// body it calls.
constexpr Command kCommands[] = {
    {"selftest_config", kMain, kNoFiles,
     [](const Args&, const Ctx&) { return text_or_null(selftest_config()); }},
    {"exit_app", kMain, kNoFiles,
     [](const Args& args, const Ctx& ctx) -> Result<Answer> {
       // The exit code must fit an int; a float or a larger number is refused before the app
       // exits.
       VM_ARG(code, int, "code");
       ctx.app.exit_app(code);
       return null_answer();
     }},
    {"app_data_dir", kMain, kNoFiles,
     [](const Args&, const Ctx&) { return path_answer(files::app_data_dir()); }},
    {"drafts_root", kMain, kNoFiles,
     [](const Args&, const Ctx&) { return path_answer(files::drafts_root()); }},
    {"make_temp_dir", Lane::kShort, kNoFiles,
     [](const Args&, const Ctx&) { return path_answer(files::make_temp_dir()); }},
    {"remove_temp_dir",
     Lane::kShort,
     {writes("path")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       return as_answer(files::remove_temp_dir(path));
     }},
    {"list_drafts", Lane::kShort, kNoFiles,
     [](const Args&, const Ctx&) { return as_answer(files::list_drafts()); }},
    {"copy_draft",
     Lane::kShort,
     {reads("src"), writes("dst")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(src, "src");
       VM_FILE(dst, "dst");
       // A missing or null draft is passed on as nullopt.
       auto draft = args.optional<std::string>("draft");
       if (!draft) return fail(draft.error());
       return as_answer(files::copy_draft(src, dst, *draft));
     }},
    {"remove_draft",
     Lane::kShort,
     {writes("dir")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(dir, "dir");
       return as_answer(files::remove_draft(dir));
     }},
    {"copy_in_drafts",
     Lane::kShort,
     {reads("src"), writes("dst")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(src, "src");
       VM_FILE(dst, "dst");
       return as_answer(files::copy_in_drafts(src, dst));
     }},
    {"remove_in_drafts",
     Lane::kShort,
     {writes("path")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       return as_answer(files::remove_in_drafts(path));
     }},
    {"read_file",
     Lane::kShort,
     {reads("path")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       return as_answer(files::read_file(path));
     }},
    {"read_text",
     Lane::kShort,
     {reads("path")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       return as_answer(files::read_text(path));
     }},
    {"write_file",
     Lane::kShort,
     {writes(kXPath)},
     [](const Args&, const Ctx& ctx) -> Result<Answer> {
       // Reads no JSON: the path comes from the x-path header and the content from a bytes
       // payload, and either may be absent when passed on.
       std::optional<std::string> x_path;
       for (const auto& [k, v] : ctx.call.headers)
         if (k == "x-path") x_path = v;
       // Null when the payload is JSON instead of bytes.
       const Bytes* body = std::get_if<Bytes>(&ctx.call.payload);
       return as_answer(files::write_file(x_path, body));
     }},
    {"write_text",
     Lane::kShort,
     {writes("path")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       VM_ARG(content, std::string, "content");
       // A missing or null note means false.
       auto noted = args.optional<bool>("note");
       if (!noted) return fail(noted.error());
       return as_answer(files::write_text(path, content, noted->value_or(false)));
     }},
    {"write_text_atomic",
     Lane::kShort,
     {writes("path")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       VM_ARG(content, std::string, "content");
       return as_answer(files::write_text_atomic(path, content));
     }},
    {"file_info",
     Lane::kShort,
     {reads("path")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       return as_answer(files::file_info(path));
     }},
    {"make_dir",
     Lane::kShort,
     {writes("path")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       return as_answer(files::make_dir(path));
     }},
    {"remove_empty_dir",
     Lane::kShort,
     {writes("path")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       files::remove_empty_dir(path);
       return null_answer();
     }},
    {"remove_file",
     Lane::kShort,
     {writes("path")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       return as_answer(files::remove_file(path));
     }},
    {"rename_file",
     Lane::kShort,
     {writes("from"), writes("to")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(from, "from");
       VM_FILE(to, "to");
       return as_answer(files::rename_file(from, to));
     }},
    {"reveal_file", kMain, kNoFiles,
     [](const Args& args, const Ctx&) -> Result<Answer> {
       // A main-loop body may name no file (see the static_assert below), so it reads the path as
       // plain text and converts it itself.
       VM_ARG(path, std::string, "path");
       return as_answer(files::reveal_file(files::host_path(path)));
     }},
    {"file_md5",
     Lane::kShort,
     {reads("path")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       return as_answer(files::file_md5(path));
     }},
    // ffprobe can take seconds on a large file; an import of many files probes each one, and
    // the window must keep drawing meanwhile.
    {"probe",
     Lane::kChild,
     {reads("path")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       return as_answer(media::probe(path));
     }},
    {"encoders", Lane::kShort, kNoFiles,
     [](const Args&, const Ctx&) -> Result<Answer> { return Answer(to_json(media::encoders())); }},
    {"run_ffmpeg", Lane::kLong, kNoFiles,
     [](const Args& args, const Ctx& ctx) -> Result<Answer> {
       VM_ARG(a, std::vector<std::string>, "args");
       // The page's lists name inputs and outputs among other words: any of them may be a path.
       for (auto& word : a) word = files::host_path(word);
       // Passes the cancel count taken when the call arrived, not the count at the time the body
       // starts.
       return as_answer(media::run_ffmpeg(a, ctx.app.emit, ctx.ffmpeg_epoch));
     }},
    {"cancel_ffmpeg", kMain, kNoFiles,
     [](const Args&, const Ctx&) {
       // On the main loop, so it acts as its call arrives instead of queueing in a lane.
       media::cancel_ffmpeg();
       return null_answer();
     }},
    {"waveform",
     Lane::kChild,
     {reads("path"), writes("out")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       VM_FILE(out, "out");
       return as_answer(media::waveform(path, out));
     }},
    {"decode_pcm",
     Lane::kChild,
     {reads("path")},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_FILE(path, "path");
       // Both are any JSON numbers; no range is checked here.
       VM_ARG(start, double, "start");
       VM_ARG(duration, double, "duration");
       return as_answer(media::decode_pcm(path, start, duration));
     }},
    {"http_get_text", Lane::kShort, kNoFiles,
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_ARG(url, std::string, "url");
       return as_answer(net::http_get_text(url));
     }},
    {"http_get_file",
     Lane::kLong,
     {writes("out")},
     [](const Args& args, const Ctx& ctx) -> Result<Answer> {
       VM_ARG(id, std::string, "id");
       VM_ARG(url, std::string, "url");
       VM_FILE(out, "out");
       // The size the service listed: an answer longer than it is refused while it streams.
       auto max = args.optional<std::uint64_t>("max");
       // A missing or null max is passed on as nullopt.
       if (!max) return fail(max.error());
       return as_answer(net::http_get_file(ctx.app.emit, id, url, out, *max));
     }},
    {"http_put_file",
     Lane::kLong,
     {reads("path")},
     [](const Args& args, const Ctx& ctx) -> Result<Answer> {
       VM_ARG(id, std::string, "id");
       VM_ARG(url, std::string, "url");
       // headers must be an object whose values are all strings.
       VM_ARG(headers, Headers, "headers");
       VM_FILE(path, "path");
       return as_answer(net::http_put_file(ctx.app.emit, id, url, headers, path));
     }},
    {"cancel_transfer", kMain, kNoFiles,
     [](const Args& args, const Ctx&) -> Result<Answer> {
       VM_ARG(id, std::string, "id");
       // The same id the page gave to http_get_file or http_put_file.
       net::cancel_transfer(id);
       return null_answer();
     }},
    {"api_base", kMain, kNoFiles,
     [](const Args&, const Ctx&) -> Result<Answer> { return Answer(Json(net::api_base())); }},
    {"auth_load",
     Lane::kShort,
     {reads(kLogin)},
     [](const Args&, const Ctx&) -> Result<Answer> {
       // An error fails the call; an absent login answers null.
       auto text = net::auth_load();
       if (!text) return fail(text.error());
       return text_or_null(*text);
     }},
    {"auth_save",
     Lane::kShort,
     {writes(kLogin)},
     [](const Args& args, const Ctx&) -> Result<Answer> {
       // Missing and null both sign out.
       auto content = args.optional<std::string>("content");
       if (!content) return fail(content.error());
       // A missing or null content reaches auth_save as nullopt.
       return as_answer(net::auth_save(*content));
     }},
    {"open_icp_query", kMain, kNoFiles,
     [](const Args&, const Ctx&) { return as_answer(net::open_icp_query()); }},
};

// A linear search in table order; an unknown name gives nullptr.
const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

// A body on the main loop runs as its call arrives, outside the order: it names no file.
constexpr bool main_loop_names_no_file() {
  // Runs at compile time over the whole table.
  for (const auto& c : kCommands)
    if (!c.lane && (c.files[0].key != nullptr || c.files[1].key != nullptr)) return false;
  return true;
}
// Compilation fails if any main-loop entry names a file.
static_assert(main_loop_names_no_file());

// The path a file argument refers to, or nullopt when the call does not give it in a readable
// form.
std::optional<std::string> named_path(const FileArg& arg, const Call& call) {
  const std::string_view key = arg.key;
  if (key == kXPath) {
    for (const auto& [k, v] : call.headers)
      if (k == "x-path") {
        // A header that does not decode is skipped and any later x-path header is tried.
        auto path = files::decode_x_path(v);
        if (path) return std::move(*path);
      }
    return std::nullopt;
  }
  if (key == kLogin) {
    auto dir = files::app_data_dir();
    // Without an app data directory the login file has no path.
    if (!dir) return std::nullopt;
    return *dir + "/auth.json";
  }
  const Json* obj = std::get_if<Json>(&call.payload);
  // A missing or non-string value gives nullopt; the body itself then fails in Args.
  if (obj == nullptr || !obj->is_object()) return std::nullopt;
  auto it = obj->find(arg.key);
  if (it == obj->end() || !it->is_string()) return std::nullopt;
  // The same conversion Args::file makes, so the order and the body see one path.
  return files::host_path(it->get<std::string>());
}

// The first header whose name matches exactly; an empty string when none does.
std::string header_value(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

// The end of the JSON string that starts at `at` (its opening quote), or npos if it does not
// end within `text`.
std::size_t string_end(std::string_view text, std::size_t at) {
  // A backslash skips the next character, so an escaped quote does not end the string: for "a\"b"
  // starting at 0 the answer is 6.
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return std::string_view::npos;
}

// The string value of `key` among the members of the object that `text` begins, read from the
// start of a body whose rest has not arrived: nullopt when the key is not found whole in it.
std::optional<std::string> leading_string(std::string_view text, std::string_view key) {
  // Steps over the four JSON whitespace characters only.
  auto skip_ws = [&](std::size_t i) {
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      ++i;
    return i;
  };
  std::size_t i = skip_ws(0);
  // Anything but an object start means no key can be found.
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  for (;;) {
    i = skip_ws(i + 1);
    // Each member must begin with a quoted key; a body cut off inside it gives nullopt.
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    const std::size_t key_end = string_end(text, i);
    if (key_end == std::string_view::npos) return std::nullopt;
    Json name = Json::parse(text.substr(i, key_end - i), nullptr, false);
    i = skip_ws(key_end);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    i = skip_ws(i + 1);
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '"') {
      const std::size_t end = string_end(text, i);
      if (end == std::string_view::npos) return std::nullopt;
      if (name.is_string() && name.get<std::string>() == key) {
        Json value = Json::parse(text.substr(i, end - i), nullptr, false);
        // A value with an invalid escape gives nullopt instead of a wrong path.
        if (!value.is_string()) return std::nullopt;
        return value.get<std::string>();
      }
      // Another key's string value is skipped whole.
      i = end;
    } else {
      // Any other value is stepped over, nested ones whole.
      int depth = 0;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
          i = string_end(text, i);
          if (i == std::string_view::npos) return std::nullopt;
          // Steps back one so the loop's ++i lands just after the closing quote.
          --i;
        } else if (c == '[' || c == '{') {
          ++depth;
        } else if (c == ']' || c == '}') {
          // A closer at depth 0 ends the object; the comma check below then gives nullopt because
          // the key was not seen.
          if (depth == 0) break;
          --depth;
        } else if (c == ',' && depth == 0) {
          break;
        }
      }
    }
    i = skip_ws(i);
    // Only a comma leads to another member. With {"path":"/a","out":"/b" and key out, the first
    // member is skipped, the comma is found, and "/b" is returned.
    if (i >= text.size() || text[i] != ',') return std::nullopt;
  }
}

// Runs one body; whatever it throws comes back as one line instead of ending the process.
Result<Answer> run_guarded(const Command& c, const Call& call, const AppHandle& app,
                           std::uint64_t epoch) {
  try {
    // Built inside the try and borrowing call, so it ends with this function.
    Args args(call.name, call.payload, c.files);
    auto r = c.run(args, Ctx{call, app, epoch});
    // A failure names its paths as the page sent them, so the page knows them by its own text.
    if (!r) return fail(files::page_text(r.error()));
    return r;
  } catch (const std::bad_alloc&) {
    // Caught before std::exception, which it derives from; the other order would never reach this
    // branch.
    return fail("command " + std::string(c.name) + " failed: out of memory");
  } catch (const std::exception& e) {
    return fail("command " + std::string(c.name) + " failed: " + e.what());
  } catch (...) {
    // Anything that is not a std::exception still comes back as a failure naming the command.
    return fail("command " + std::string(c.name) + " failed");
  }
}

// The shell's operations and the arguments each reads.
using ShellDecoder = Result<void> (*)(const Args&, ShellOp&);

// Copies a required key into a field of the op; the first failure is returned as it is.
template <typename T>
Result<void> take(const Args& args, const char* key, T& into) {
  auto v = args.get<T>(key);
  if (!v) return fail(v.error());
  into = std::move(*v);
  return {};
}

// A missing or null key leaves the field at its default.
template <typename T>
Result<void> take_optional(const Args& args, const char* key, T& into) {
  auto v = args.optional<T>(key);
  if (!v) return fail(v.error());
  if (*v) into = std::move(**v);
  return {};
}

// Chosen over the overload above for std::optional fields as the more specialised one, so it asks
// Args for T itself and a missing key resets the field to nullopt.
template <typename T>
Result<void> take_optional(const Args& args, const char* key, std::optional<T>& into) {
  auto v = args.optional<T>(key);
  if (!v) return fail(v.error());
  into = std::move(*v);
  return {};
}

// Operations without arguments ignore the payload, including any keys it has.
Result<void> no_args(const Args&, ShellOp&) { return {}; }

struct ShellEntry {
  std::string_view name;
  ShellOpKind kind;
  ShellDecoder decode;
};

// Searched linearly by decode_shell_op; the order is also the order of shell_op_names.
const ShellEntry kShellOps[] = {
    {"window.close", ShellOpKind::kClose, no_args},
    {"window.destroy", ShellOpKind::kDestroy, no_args},
    {"window.maximize", ShellOpKind::kMaximize, no_args},
    {"window.unmaximize", ShellOpKind::kUnmaximize, no_args},
    {"window.toggleMaximize", ShellOpKind::kToggleMaximize, no_args},
    {"window.minimize", ShellOpKind::kMinimize, no_args},
    {"window.setFullscreen", ShellOpKind::kSetFullscreen,
     [](const Args& a, ShellOp& op) { return take(a, "fullscreen", op.fullscreen); }},
    {"window.startDragging", ShellOpKind::kStartDragging, no_args},
    {"window.isMaximized", ShellOpKind::kIsMaximized, no_args},
    {"window.isFullscreen", ShellOpKind::kIsFullscreen, no_args},
    {"window.innerSize", ShellOpKind::kInnerSize, no_args},
    {"path.videoDir", ShellOpKind::kVideoDir, no_args},
    // Each step stops at the first argument that fails, in this order.
    {"dialog.open", ShellOpKind::kDialogOpen,
     [](const Args& a, ShellOp& op) -> Result<void> {
       if (auto r = take_optional(a, "title", op.title); !r) return r;
       if (auto r = take_optional(a, "directory", op.directory); !r) return r;
       if (auto r = take_optional(a, "multiple", op.multiple); !r) return r;
       if (auto r = take_optional(a, "filters", op.filters); !r) return r;
       return take_optional(a, "defaultPath", op.default_path);
     }},
    {"dialog.save", ShellOpKind::kDialogSave,
     [](const Args& a, ShellOp& op) -> Result<void> {
       if (auto r = take_optional(a, "title", op.title); !r) return r;
       if (auto r = take_optional(a, "filters", op.filters); !r) return r;
       return take_optional(a, "defaultPath", op.default_path);
     }},
    {"dialog.ask", ShellOpKind::kDialogAsk,
     [](const Args& a, ShellOp& op) -> Result<void> {
       // message is required for ask and message dialogs; every other key is optional.
       if (auto r = take(a, "message", op.message); !r) return r;
       if (auto r = take_optional(a, "title", op.title); !r) return r;
       if (auto r = take_optional(a, "okLabel", op.ok_label); !r) return r;
       if (auto r = take_optional(a, "kind", op.message_kind); !r) return r;
       return take_optional(a, "cancelLabel", op.cancel_label);
     }},
    {"dialog.message", ShellOpKind::kDialogMessage,
     [](const Args& a, ShellOp& op) -> Result<void> {
       if (auto r = take(a, "message", op.message); !r) return r;
       if (auto r = take_optional(a, "title", op.title); !r) return r;
       return take_optional(a, "okLabel", op.ok_label);
     }},
};

// Depth of the deepest array or object, counted without parsing; stops once past `limit`.
bool nested_deeper_than(std::string_view body, int limit) {
  // Counts brackets outside strings, skipping escaped characters, so a deeply nested body is
  // refused before the parser descends into it. With limit 2, "[[[1]]]" returns true at the third
  // bracket.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

const std::vector<std::string_view>& command_names() {
  // Built once on first use, in table order; the views point at the literals in kCommands.
  static const std::vector<std::string_view> kNames = [] {
    std::vector<std::string_view> names;
    for (const auto& c : kCommands) names.push_back(c.name);
    return names;
  }();
  return kNames;
}

std::optional<Lane> command_lane(std::string_view name) {
  const Command* c = find_command(name);
  // An unknown name reports no lane, the same as a main-loop command; dispatch answers NotFound
  // for it separately.
  return c != nullptr ? c->lane : kMain;
}

// The keys in table order, the x-path and login markers included; an unknown name gives none.
std::vector<std::string_view> file_args(std::string_view name) {
  std::vector<std::string_view> keys;
  if (const Command* c = find_command(name))
    for (const auto& f : c->files)
      if (f.key != nullptr) keys.push_back(f.key);
  return keys;
}

// True only for known commands that have a lane.
bool is_async_command(std::string_view name) { return command_lane(name).has_value(); }

std::vector<PathUse> path_uses(const Call& call) {
  std::vector<PathUse> uses;
  const Command* c = find_command(call.name);
  if (c == nullptr) return uses;
  for (const auto& a : c->files) {
    if (a.key == nullptr) continue;
    // A file argument the call does not give readably is left out here, unlike in
    // path_uses_unread.
    if (auto path = named_path(a, call)) uses.push_back({std::move(*path), a.writes});
  }
  return uses;
}

// Placed from the head and whatever part of the body has arrived, so a call can take its place
// before its body is complete.
std::vector<PathUse> path_uses_unread(const Call& head, std::string_view body_start) {
  std::vector<PathUse> uses;
  const Command* c = find_command(head.name);
  if (c == nullptr) return uses;
  // The body counts as JSON unless its content-type starts with octet-stream; a missing header
  // counts as JSON.
  bool json = !header_value(head.headers, "content-type").starts_with("application/octet-stream");
  for (const auto& a : c->files) {
    if (a.key == nullptr) continue;
    std::optional<std::string> path;
    // These two come from headers or the app data directory and need no body.
    if (a.key == std::string_view(kXPath) || a.key == std::string_view(kLogin)) {
      path = named_path(a, head);
    } else if (json) {
      path = leading_string(body_start, a.key);
      // The same conversion Args::file will make once the body is read.
      if (path) path = files::host_path(*path);
    }
    // Not known before the whole body is read: the call waits for every earlier call that
    // names a file, and they all wait for it. The page sends file arguments first.
    uses.push_back({path ? std::move(*path) : std::string(), a.writes});
  }
  return uses;
}

// True when every use in `now` is covered by a use in `placed`: the same path key, or a placed
// path left empty, and a placed writer or a reader in now. For example, {"", write} covers
// anything, while {a, read} does not cover {a, write}.
bool placed_as(const std::vector<PathUse>& placed, const std::vector<PathUse>& now) {
  for (const auto& u : now) {
    bool held = false;
    for (const auto& p : placed)
      held = held ||
             ((p.path.empty() || path_key(p.path) == path_key(u.path)) && (p.writes || !u.writes));
    if (!held) return false;
  }
  return true;
}

PlacePtr arrive_call(const Call& call) {
  // Placed from the whole call; shared because both closures in run_in_order hold the place.
  return std::make_shared<Place>(call_order().arrive(path_uses(call)));
}

void run_in_order(PlacePtr place, Lane lane, std::string name, Job job,
                  std::function<void(Result<Answer>)> deliver) {
  // Mutable so that job can be released once it has run.
  auto body = [place, name, job = std::move(job), deliver]() mutable {
    // A placeholder, replaced by the job's result or by the failure it throws.
    Result<Answer> r = fail("");
    try {
      r = job();
    } catch (const std::exception& e) {
      r = fail("command " + name + " failed abnormally: " + e.what());
    } catch (...) {
      r = fail("command " + name + " failed abnormally");
    }
    // The job and everything it captured are released before the place ends and the answer goes.
    job = nullptr;
    // The file is as the body left it: the next call of it may start before this answer goes.
    place->end();
    deliver(std::move(r));
  };
  const Ticket ticket = place->ticket();
  // Called once the order lets this ticket start; run_blocking hands the body to the lane.
  call_order().when_ready(ticket, [place, lane, name, body, deliver]() mutable {
    try {
      run_blocking(std::move(body), lane);
    } catch (const std::exception& e) {
      // If handing over throws, the body never runs, so the place is ended here instead and the
      // failure is delivered.
      place->end();
      deliver(fail("command " + name + " failed abnormally: " + e.what()));
    }
  });
}

// The text returned for a name the table does not know.
std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Result<Json> parse_payload(std::string_view body, std::string_view name) {
  // Checked first, so a body nested too deep is never handed to the parser.
  if (nested_deeper_than(body, kMaxJsonDepth)) {
    return fail("invalid JSON payload for command " + std::string(name) + ": nested deeper than " +
                std::to_string(kMaxJsonDepth) + " levels");
  }
  // Parsed with exceptions off; invalid JSON comes back discarded.
  Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) return fail("invalid JSON payload for command " + std::string(name));
  return parsed;
}

Dispatched dispatch(Call call, const AppHandle& app) {
  const Command* c = find_command(call.name);
  // Unknown names are distinguished from failures so the caller can answer with not_found_text.
  if (c == nullptr) return NotFound{};
  // Main-loop bodies run at once, with a cancel count of zero.
  if (!c->lane) return run_guarded(*c, call, app, 0);
  // The job owns the call; the cancel count is taken now, in the order of the page's calls.
  auto owned = std::make_shared<const Call>(std::move(call));
  // The cancel count is read here, at dispatch, and is not read again when the job runs later.
  return Job([c, owned, emit = app.emit, epoch = media::ffmpeg_cancel_epoch()] {
    // Lane bodies get only emit; exit_app is used only by a main-loop body.
    AppHandle handle{emit, {}};
    return run_guarded(*c, *owned, handle, epoch);
  });
}

// nullopt when the op is unknown; otherwise the decoded op, or a failure whose text names
// "shell.<op>".
std::optional<Result<ShellOp>> decode_shell_op(std::string_view op, const Payload& payload) {
  for (const auto& e : kShellOps) {
    if (e.name != op) continue;
    std::string full = "shell." + std::string(op);
    Args args(full, payload);
    ShellOp decoded;
    decoded.kind = e.kind;
    // Args already turns Mismatch into failures; this also catches other std::exceptions a decoder
    // throws.
    try {
      if (auto r = e.decode(args, decoded); !r) return Result<ShellOp>(fail(r.error()));
    } catch (const std::exception& ex) {
      return Result<ShellOp>(fail("invalid args for command `" + full + "`: " + ex.what()));
    }
    return Result<ShellOp>(std::move(decoded));
  }
  return std::nullopt;
}

const std::vector<std::string_view>& shell_op_names() {
  // Built once on first use from kShellOps, in table order.
  static const std::vector<std::string_view> kNames = [] {
    std::vector<std::string_view> names;
    for (const auto& e : kShellOps) names.push_back(e.name);
    return names;
  }();
  return kNames;
}

#undef VM_ARG

}  // namespace vm
