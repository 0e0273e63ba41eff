#include "app/dispatch.h"

#include <cmath>
#include <limits>

#include "app/lifecycle.h"
#include "files/files.h"
#include "media/media.h"
#include "net/net.h"

namespace vm {
namespace {

// nlohmann prefixes its texts with "[json.exception.type_error.302] "; the page only needs the
// sentence after it.
std::string reader_text(const std::exception& e) {
  std::string s = e.what();
  if (!s.empty() && s.front() == '[') {
    auto end = s.find("] ");
    if (end != std::string::npos) s.erase(0, end + 2);
  }
  return s;
}

std::string type_name(const Json& v) {
  if (v.is_number_float()) return "floating point";
  if (v.is_number()) return "integer";
  return v.type_name();
}

// Reads the named arguments of one call, in the order the body asks for them.
class Args {
 public:
  Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

  template <typename T>
  Result<T> get(const char* key) const {
    auto raw = lookup(key, false);
    if (!raw) return fail(std::move(raw.error()));
    try {
      return convert<T>(**raw);
    } catch (const std::exception& e) {
      return fail(wrap(key, reader_text(e)));
    }
  }

  // Only `auth_save`'s `content`: missing key and null both mean "no content".
  Result<std::optional<std::string>> optional_text(const char* key) const {
    auto raw = lookup(key, true);
    if (!raw) return fail(std::move(raw.error()));
    if (*raw == nullptr || (*raw)->is_null()) return std::optional<std::string>();
    if (!(*raw)->is_string())
      return fail(wrap(key, "type must be string, but is " + type_name(**raw)));
    return std::optional<std::string>((*raw)->get<std::string>());
  }

 private:
  std::string wrap(const char* key, const std::string& reason) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
           "`: " + reason;
  }

  Result<const Json*> lookup(const char* key, bool optional) const {
    if (std::holds_alternative<Bytes>(payload_)) {
      return fail(wrap(key, "command " + std::string(command_) + " expected a value for key " +
                                key + " but the IPC call used a bytes payload"));
    }
    const Json& obj = std::get<Json>(payload_);
    if (obj.is_object()) {
      auto it = obj.find(key);
      if (it != obj.end()) return &*it;
    }
    if (optional) return static_cast<const Json*>(nullptr);
    return fail(wrap(key, "command " + std::string(command_) + " missing required key " + key));
  }

  template <typename T>
  static T convert(const Json& v);

  std::string_view command_;
  const Payload& payload_;
};

struct Mismatch : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <>
std::string Args::convert<std::string>(const Json& v) {
  if (!v.is_string()) throw Mismatch("type must be string, but is " + type_name(v));
  return v.get<std::string>();
}

template <>
double Args::convert<double>(const Json& v) {
  if (!v.is_number()) throw Mismatch("type must be number, but is " + type_name(v));
  return v.get<double>();
}

template <>
int Args::convert<int>(const Json& v) {
  if (!v.is_number()) throw Mismatch("type must be number, but is " + type_name(v));
  if (v.is_number_float()) {
    throw Mismatch("invalid type: floating point `" + v.dump() + "`, expected i32");
  }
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
std::vector<std::string> Args::convert<std::vector<std::string>>(const Json& v) {
  if (!v.is_array()) throw Mismatch("type must be array, but is " + type_name(v));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(convert<std::string>(item));
  return out;
}

template <>
Headers Args::convert<Headers>(const Json& v) {
  if (!v.is_object()) throw Mismatch("type must be object, but is " + type_name(v));
  Headers out;
  for (auto it = v.begin(); it != v.end(); ++it) out.emplace_back(it.key(), convert<std::string>(it.value()));
  return out;
}

// Encoders of body results into answers.
Result<Answer> as_answer(Result<void> r) {
  if (!r) return fail(std::move(r.error()));
  return Answer(Json(nullptr));
}
template <typename T>
Result<Answer> as_answer(Result<T> r) {
  if (!r) return fail(std::move(r.error()));
  if constexpr (std::is_same_v<T, Bytes>) {
    return Answer(std::move(*r));
  } else if constexpr (std::is_same_v<T, std::vector<DraftEntry>>) {
    Json arr = Json::array();
    for (const auto& e : *r) arr.push_back(to_json(e));
    return Answer(std::move(arr));
  } else if constexpr (std::is_same_v<T, FfmpegResult> || std::is_same_v<T, HttpResult> ||
                       std::is_same_v<T, FileInfo> || std::is_same_v<T, Encoders>) {
    return Answer(to_json(*r));
  } else {
    return Answer(Json(std::move(*r)));
  }
}

Result<Answer> null_answer() { return Answer(Json(nullptr)); }

#define VM_ARG(var, type, key)             \
  auto var##_r = args.get<type>(key);      \
  if (!var##_r) return fail(var##_r.error()); \
  auto var = std::move(*var##_r)

// Synchronous commands: decode and run on the caller's (main) thread.
std::optional<Result<Answer>> run_sync(const Call& call, const AppHandle& app) {
  const std::string& n = call.name;
  Args args(n, call.payload);
  if (n == "selftest_config") {
    auto text = selftest_config();
    return Answer(text ? Json(*text) : Json(nullptr));
  }
  if (n == "exit_app") {
    VM_ARG(code, int, "code");
    app.exit_app(code);
    return null_answer();
  }
  if (n == "app_data_dir") return as_answer(files::app_data_dir());
  if (n == "drafts_root") return as_answer(files::drafts_root());
  if (n == "make_temp_dir") return as_answer(files::make_temp_dir());
  if (n == "remove_temp_dir") {
    VM_ARG(path, std::string, "path");
    return as_answer(files::remove_temp_dir(path));
  }
  if (n == "list_drafts") return as_answer(files::list_drafts());
  if (n == "copy_draft" || n == "copy_in_drafts") {
    VM_ARG(src, std::string, "src");
    VM_ARG(dst, std::string, "dst");
    return as_answer(n == "copy_draft" ? files::copy_draft(src, dst)
                                       : files::copy_in_drafts(src, dst));
  }
  if (n == "remove_draft") {
    VM_ARG(dir, std::string, "dir");
    return as_answer(files::remove_draft(dir));
  }
  if (n == "remove_in_drafts") {
    VM_ARG(path, std::string, "path");
    return as_answer(files::remove_in_drafts(path));
  }
  if (n == "read_file") {
    VM_ARG(path, std::string, "path");
    return as_answer(files::read_file(path));
  }
  if (n == "read_text") {
    VM_ARG(path, std::string, "path");
    return as_answer(files::read_text(path));
  }
  if (n == "write_file") {
    std::optional<std::string> x_path;
    for (const auto& [k, v] : call.headers)
      if (k == "x-path") x_path = v;
    const Bytes* body = std::get_if<Bytes>(&call.payload);
    return as_answer(files::write_file(x_path, body));
  }
  if (n == "write_text" || n == "write_text_atomic") {
    VM_ARG(path, std::string, "path");
    VM_ARG(content, std::string, "content");
    return as_answer(n == "write_text" ? files::write_text(path, content)
                                       : files::write_text_atomic(path, content));
  }
  if (n == "file_info") {
    VM_ARG(path, std::string, "path");
    return Answer(to_json(files::file_info(path)));
  }
  if (n == "make_dir") {
    VM_ARG(path, std::string, "path");
    return as_answer(files::make_dir(path));
  }
  if (n == "remove_empty_dir") {
    VM_ARG(path, std::string, "path");
    files::remove_empty_dir(path);
    return null_answer();
  }
  if (n == "remove_file") {
    VM_ARG(path, std::string, "path");
    return as_answer(files::remove_file(path));
  }
  if (n == "rename_file") {
    VM_ARG(from, std::string, "from");
    VM_ARG(to, std::string, "to");
    return as_answer(files::rename_file(from, to));
  }
  if (n == "reveal_file") {
    VM_ARG(path, std::string, "path");
    return as_answer(files::reveal_file(path));
  }
  if (n == "encoders") return Answer(to_json(media::encoders()));
  if (n == "cancel_ffmpeg") {
    media::cancel_ffmpeg();
    return null_answer();
  }
  if (n == "cancel_transfer") {
    VM_ARG(id, std::string, "id");
    net::cancel_transfer(id);
    return null_answer();
  }
  if (n == "api_base") return Answer(Json(net::api_base()));
  if (n == "auth_load") {
    auto text = net::auth_load();
    return Answer(text ? Json(*text) : Json(nullptr));
  }
  if (n == "auth_save") {
    auto content = args.optional_text("content");
    if (!content) return fail(content.error());
    return as_answer(net::auth_save(*content));
  }
  if (n == "open_icp_query") return as_answer(net::open_icp_query());
  return std::nullopt;
}

// Asynchronous commands: the returned job decodes and runs on the blocking pool.
std::optional<Job> make_job(const Call& call, const AppHandle& app) {
  // probe waits on ffprobe, which can take seconds on a large or remote file: the window must
  // keep drawing meanwhile (an import of many files probes each one).
  static const std::vector<std::string_view> kAsync = {
      "run_ffmpeg", "waveform", "decode_pcm", "file_md5", "probe", "http_get_text",
      "http_get_file", "http_put_file"};
  if (std::find(kAsync.begin(), kAsync.end(), call.name) == kAsync.end()) return std::nullopt;
  return [call, emit = app.emit]() -> Result<Answer> {
    const std::string& n = call.name;
    Args args(n, call.payload);
    if (n == "run_ffmpeg") {
      VM_ARG(a, std::vector<std::string>, "args");
      return as_answer(media::run_ffmpeg(a, emit));
    }
    if (n == "waveform") {
      VM_ARG(path, std::string, "path");
      VM_ARG(out, std::string, "out");
      return as_answer(media::waveform(path, out));
    }
    if (n == "decode_pcm") {
      VM_ARG(path, std::string, "path");
      VM_ARG(start, double, "start");
      VM_ARG(duration, double, "duration");
      return as_answer(media::decode_pcm(path, start, duration));
    }
    if (n == "file_md5") {
      VM_ARG(path, std::string, "path");
      return as_answer(files::file_md5(path));
    }
    if (n == "probe") {
      VM_ARG(path, std::string, "path");
      return as_answer(media::probe(path));
    }
    if (n == "http_get_text") {
      VM_ARG(url, std::string, "url");
      return as_answer(net::http_get_text(url));
    }
    if (n == "http_get_file") {
      VM_ARG(id, std::string, "id");
      VM_ARG(url, std::string, "url");
      VM_ARG(out, std::string, "out");
      return as_answer(net::http_get_file(emit, id, url, out));
    }
    VM_ARG(id, std::string, "id");
    VM_ARG(url, std::string, "url");
    VM_ARG(headers, Headers, "headers");
    VM_ARG(path, std::string, "path");
    return as_answer(net::http_put_file(emit, id, url, headers, path));
  };
}

#undef VM_ARG

}  // namespace

const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> kNames = {
      "selftest_config", "exit_app",        "app_data_dir",     "drafts_root",
      "make_temp_dir",   "remove_temp_dir", "list_drafts",      "copy_draft",
      "remove_draft",    "copy_in_drafts",  "remove_in_drafts", "read_file",
      "read_text",       "write_file",      "write_text",       "write_text_atomic",
      "file_info",       "make_dir",        "remove_empty_dir", "remove_file",
      "reveal_file",     "file_md5",        "probe",            "encoders",
      "run_ffmpeg",      "cancel_ffmpeg",   "waveform",         "decode_pcm",
      "http_get_text",   "http_get_file",   "http_put_file",    "cancel_transfer",
      "api_base",        "auth_load",       "auth_save",        "open_icp_query",
      "rename_file"};
  return kNames;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Dispatched dispatch(const Call& call, const AppHandle& app) {
  const auto& names = command_names();
  if (std::find(names.begin(), names.end(), call.name) == names.end()) return NotFound{};
  if (auto job = make_job(call, app)) return std::move(*job);
  if (auto answer = run_sync(call, app)) return std::move(*answer);
  return NotFound{};
}

}  // namespace vm
