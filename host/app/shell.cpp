#include "app/shell.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "app/media_server.h"
#include "app/mime.h"
#include "app/pool.h"
#include "base/fd.h"
#include "files/files.h"
#include "files/pathtext.h"
#include "files/sys.h"

namespace vm {
namespace {

struct ShellState {
  AppConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::function<Dispatched(Call, const AppHandle&)> handler;
  AppHandle app;
  std::vector<std::string> plugins;
  int exit_code = 0;
  // Last button press on the view: a page-started window drag needs it.
  int press_button = 0;
  int press_x = 0, press_y = 0;
  guint32 press_time = 0;
  int last_width = 0, last_height = 0;
  bool destroying = false;
};

ShellState* g_shell = nullptr;

gboolean run_posted(gpointer data) {
  // Posted work answers requests and sends events; a failure there must not end the process.
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

bool has_plugin(const char* name) {
  return g_shell != nullptr && std::find(g_shell->plugins.begin(), g_shell->plugins.end(), name) !=
                                   g_shell->plugins.end();
}

// ---------------------------------------------------------------------------------------------
// Answers to scheme requests.

// Hands a buffer to GLib without copying it.
template <typename Buffer>
GBytes* take_bytes(Buffer&& buffer) {
  auto* heap = new std::decay_t<Buffer>(std::move(buffer));
  return g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::decay_t<Buffer>*>(p); },
      heap);
}

// WebKit reads an answer's stream as fast as it is given and queues every piece for the web
// process in order: an answer of hundreds of MiB handed over whole holds each later answer (a
// trivial command's) behind it until the page has taken it all in, and WebKit holds a second
// copy of it meanwhile. So a large answer goes through a socket that a worker fills at a steady
// pace the page keeps up with; a small one goes as it is.
constexpr gsize kPacedAbove = 4u << 20;
constexpr std::size_t kPacePiece = 1u << 20;
constexpr auto kPaceTick = std::chrono::milliseconds(10);  // about 100 MiB/s
// A page that stops reading without closing (it never does) must not hold a worker for ever.
constexpr int kStalledSendSeconds = 60;

void feed_paced(int fd, GBytes* body) {
  gsize size = 0;
  const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(body, &size));
  std::size_t at = 0;
  auto next = std::chrono::steady_clock::now();
  while (at < size) {
    const std::size_t end = std::min<std::size_t>(size, at + kPacePiece);
    while (at < end) {
      ssize_t n = ::send(fd, data + at, end - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      // Closed by WebKit (the page went away) or stalled: the rest is not wanted.
      if (n <= 0) {
        at = size;
        break;
      }
      at += static_cast<std::size_t>(n);
    }
    next += kPaceTick;
    std::this_thread::sleep_until(next);
  }
  ::close(fd);
  g_bytes_unref(body);
}

// Takes `body` over.
GInputStream* answer_stream(GBytes* body) {
  int fds[2];
  if (g_bytes_get_size(body) <= kPacedAbove ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    GInputStream* s = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
    return s;
  }
  timeval stall{kStalledSendSeconds, 0};
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
  ::shutdown(fds[0], SHUT_WR);
  // Read by WebKit on the main loop as the socket becomes readable, never waiting on it.
  g_unix_set_fd_nonblocking(fds[0], TRUE, nullptr);
  GInputStream* s = g_unix_input_stream_new(fds[0], TRUE);
  const int writer = fds[1];
  run_blocking([writer, body] { feed_paced(writer, body); }, Lane::kAnswer);
  return s;
}

void finish(WebKitURISchemeRequest* req, int status, const char* type, GBytes* body,
            const std::string& origin) {
  const gsize size = g_bytes_get_size(body);
  GInputStream* stream = answer_stream(body);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, type);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!origin.empty()) {
    soup_message_headers_replace(h, "Access-Control-Allow-Origin", origin.c_str());
    soup_message_headers_replace(h, "Vary", "Origin");
  }
  soup_message_headers_replace(h, "Access-Control-Allow-Methods", "POST, OPTIONS");
  soup_message_headers_replace(h, "Access-Control-Allow-Headers", "*");
  soup_message_headers_replace(h, "Cache-Control", "no-store");
  // The page sizes its buffer for a large answer once, from this, and copies each piece in.
  soup_message_headers_set_content_length(h, static_cast<goffset>(size));
  webkit_uri_scheme_response_set_http_headers(resp, h);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// An answer ready to send: encoding a large one (JSON text of an SRT, say) happens on the
// worker that produced it, so the main loop only hands the buffer over.
struct Encoded {
  int status = 500;
  const char* type = "text/plain; charset=utf-8";
  GBytes* body = nullptr;  // owned until sent

  Encoded() = default;
  Encoded(int s, const char* t, GBytes* b) : status(s), type(t), body(b) {}
  Encoded(Encoded&& o) noexcept
      : status(o.status), type(o.type), body(std::exchange(o.body, nullptr)) {}
  Encoded& operator=(Encoded&&) = delete;
  ~Encoded() {
    if (body) g_bytes_unref(body);
  }
  GBytes* release() { return std::exchange(body, nullptr); }
};

Encoded encode_text(int status, std::string text) {
  return Encoded(status, "text/plain; charset=utf-8", take_bytes(std::move(text)));
}

Encoded encode(Result<Answer> r) {
  // An error may name a path that is not text; the page shows it as the text it can be.
  if (!r) return encode_text(500, lossy_utf8(r.error()));
  if (auto* bytes = std::get_if<Bytes>(&*r))
    return Encoded(200, "application/octet-stream", take_bytes(std::move(*bytes)));
  std::string json;
  try {
    json = std::get<Json>(*r).dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const std::exception& e) {
    return encode_text(500, e.what());
  }
  return Encoded(200, "application/json", take_bytes(std::move(json)));
}

// One ipc:// request, answered exactly once: by its command, its dialog, or the catch-all.
class Reply {
 public:
  explicit Reply(WebKitURISchemeRequest* r)
      : req_(static_cast<WebKitURISchemeRequest*>(g_object_ref(r))) {}
  ~Reply() { g_object_unref(req_); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  WebKitURISchemeRequest* request() const { return req_; }
  bool done() const { return done_; }
  // The page's origin, echoed in the answer.
  void admit(std::string origin) { origin_ = std::move(origin); }

  void send(Encoded e) {
    const int status = e.status;
    const char* type = e.type;
    send(status, type, e.release());
  }

  void send(int status, const char* type, GBytes* body) {
    if (done_) {
      g_bytes_unref(body);
      return;
    }
    done_ = true;
    finish(req_, status, type, body, origin_);
  }

  void text(int status, std::string text) {
    send(status, "text/plain; charset=utf-8", take_bytes(std::move(text)));
  }

  void answer(Result<Answer> r) { send(encode(std::move(r))); }

 private:
  WebKitURISchemeRequest* req_;
  std::string origin_;
  bool done_ = false;
};

using ReplyPtr = std::shared_ptr<Reply>;

// ---------------------------------------------------------------------------------------------
// app:// — the embedded page.

void on_app_scheme(WebKitURISchemeRequest* req, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(req);
  if (path.empty() || path == "/") path = "/index.html";
  g_autofree char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  std::string key = std::string("/app") + (decoded ? decoded : path.c_str());
  GBytes* data = g_resources_lookup_data(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (data == nullptr) {
    finish(req, 404, "text/plain", g_bytes_new_static("Not Found", 9), kPageOrigin);
    return;
  }
  finish(req, 200, mime_for_path(key), data, kPageOrigin);
}

// ---------------------------------------------------------------------------------------------
// ipc:// — commands and shell operations.

// Reads the request body straight into the payload's own buffer, at most `limit` bytes more;
// false once the body has ended (or cannot be read further).
bool read_body(GInputStream* in, Bytes& out, std::size_t limit) {
  constexpr std::size_t kStep = 256 * 1024;
  std::size_t added = 0;
  while (added < limit) {
    const std::size_t want = std::min(kStep, limit - added);
    std::size_t used = out.size();
    out.resize(used + want);
    gsize got = 0;
    bool ok = g_input_stream_read_all(in, out.data() + used, want, &got, nullptr, nullptr);
    out.resize(used + got);
    added += got;
    if (!ok || got < want) return false;
  }
  return true;
}

// What the main loop reads of a body before it hands the rest to a worker: a command's JSON
// arguments fit; a file's bytes do not.
constexpr std::size_t kMainBodyLimit = 64 * 1024;

Headers read_headers(WebKitURISchemeRequest* req) {
  Headers out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  if (h == nullptr) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char* name;
  const char* value;
  while (soup_message_headers_iter_next(&it, &name, &value)) {
    std::string n = name;
    std::transform(n.begin(), n.end(), n.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    out.emplace_back(std::move(n), value);
  }
  return out;
}

std::string header(const Headers& h, std::string_view name) {
  for (const auto& [k, v] : h)
    if (k == name) return v;
  return {};
}

GtkWindow* main_window() { return g_shell ? GTK_WINDOW(g_shell->window) : nullptr; }

// File dialogs answer later, from the dialog's response.
struct DialogCall {
  ReplyPtr reply;
  bool multiple = false;
};

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) {
      if (e == "*") {
        gtk_file_filter_add_pattern(filter, "*");
        continue;
      }
      // GTK's patterns are case-sensitive; media files often come as .MP4.
      std::string pattern = "*.";
      for (char c : e) {
        if (g_ascii_isalpha(c)) {
          pattern += '[';
          pattern += g_ascii_tolower(c);
          pattern += g_ascii_toupper(c);
          pattern += ']';
        } else {
          pattern += c;
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  Json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (call->multiple) {
      answer = Json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* l = names; l; l = l->next)
        answer.push_back(files::page_text(static_cast<const char*>(l->data)));
      g_slist_free_full(names, g_free);
    } else {
      g_autofree char* name = gtk_file_chooser_get_filename(chooser);
      if (name) answer = files::page_text(name);
    }
  }
  call->reply->answer(Answer(std::move(answer)));
  g_object_unref(dialog);
}

// Texts handed to GTK end at their first NUL; that only shortens what the dialog shows.
void open_file_dialog(ReplyPtr reply, const ShellOp& op, bool save) {
  GtkFileChooserAction action = save           ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : op.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      op.title.c_str(), main_window(), action, save ? "保存" : "打开", "取消");
  // Modal to the window, as the questions are: while a chooser is open the page takes no key or
  // click, so its draft cannot be closed or another opened under it (the page still checks the
  // pick against the draft open when it arrives).
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  bool multiple = !save && op.multiple;
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, op.filters);
  const std::string def = files::host_path(op.default_path);
  if (!def.empty() && !has_nul(def)) {
    if (g_file_test(def.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, def.c_str());
    } else if (save) {
      g_autofree char* dir = g_path_get_dirname(def.c_str());
      g_autofree char* base = g_path_get_basename(def.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
    } else {
      gtk_file_chooser_set_filename(chooser, def.c_str());
    }
  }
  auto* call = new DialogCall{std::move(reply), multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_dialog_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ReplyPtr> reply(static_cast<ReplyPtr*>(data));
  bool ask = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(dialog), "vm-ask")) != 0;
  Json answer = ask ? Json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK) : Json();
  gtk_widget_destroy(GTK_WIDGET(dialog));
  (*reply)->answer(Answer(std::move(answer)));
}

void message_dialog(ReplyPtr reply, const ShellOp& op, bool ask) {
  GtkWidget* dialog = gtk_message_dialog_new(
      main_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      op.message_kind == "warning" ? GTK_MESSAGE_WARNING
      : ask                        ? GTK_MESSAGE_QUESTION
                                   : GTK_MESSAGE_INFO,
      GTK_BUTTONS_NONE, "%s", op.message.c_str());
  if (!op.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), op.title.c_str());
  if (ask) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), op.cancel_label.value_or("否").c_str(),
                          GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), op.ok_label.value_or("是").c_str(), GTK_RESPONSE_YES);
    // Every question the program asks overwrites, replaces or quits on yes: Enter must not.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), op.ok_label.value_or("好").c_str(), GTK_RESPONSE_OK);
  }
  g_object_set_data(G_OBJECT(dialog), "vm-ask", GINT_TO_POINTER(ask ? 1 : 0));
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                   new ReplyPtr(std::move(reply)));
  gtk_widget_show_all(dialog);
}

std::string videos_dir() {
  const char* v = g_get_user_special_dir(G_USER_DIRECTORY_VIDEOS);
  if (v != nullptr && *v != '\0') return v;
  return std::string(g_get_home_dir()) + "/Videos";
}

void destroy_window() {
  if (g_shell == nullptr || g_shell->window == nullptr || g_shell->destroying) return;
  g_shell->destroying = true;
  gtk_widget_destroy(g_shell->window);
}

void request_close();

// Shell operations, decoded by the dispatcher's decoder and carried out here.
void shell_op(ReplyPtr reply, const ShellOp& op, const std::string& name) {
  GtkWindow* w = main_window();
  auto done = [&](Json v = nullptr) { reply->answer(Answer(std::move(v))); };
  if (w == nullptr) return reply->text(500, "window not available");
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
  switch (op.kind) {
    case ShellOpKind::kClose:
      // Goes through the close request exactly like the window manager's close button.
      post_to_main([] { request_close(); });
      return done();
    case ShellOpKind::kDestroy:
      post_to_main([] { destroy_window(); });
      return done();
    case ShellOpKind::kMaximize:
      gtk_window_maximize(w);
      return done();
    case ShellOpKind::kUnmaximize:
      gtk_window_unmaximize(w);
      return done();
    case ShellOpKind::kToggleMaximize:
      if (state & GDK_WINDOW_STATE_MAXIMIZED)
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
      return done();
    case ShellOpKind::kMinimize:
      gtk_window_iconify(w);
      return done();
    case ShellOpKind::kSetFullscreen:
      if (op.fullscreen)
        gtk_window_fullscreen(w);
      else
        gtk_window_unfullscreen(w);
      return done();
    case ShellOpKind::kStartDragging:
      if (g_shell->press_button != 0)
        gtk_window_begin_move_drag(w, g_shell->press_button, g_shell->press_x, g_shell->press_y,
                                   g_shell->press_time);
      return done();
    case ShellOpKind::kIsMaximized:
      return done((state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
    case ShellOpKind::kIsFullscreen:
      return done((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
    case ShellOpKind::kInnerSize: {
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      Json j = Json::object();
      j["width"] = width;
      j["height"] = height;
      return done(std::move(j));
    }
    case ShellOpKind::kVideoDir:
      return done(files::page_text(videos_dir()));
    case ShellOpKind::kDialogOpen:
    case ShellOpKind::kDialogSave:
    case ShellOpKind::kDialogAsk:
    case ShellOpKind::kDialogMessage:
      break;
  }
  if (!has_plugin("dialog")) return reply->text(404, not_found_text(name));
  if (op.kind == ShellOpKind::kDialogOpen) return open_file_dialog(std::move(reply), op, false);
  if (op.kind == ShellOpKind::kDialogSave) return open_file_dialog(std::move(reply), op, true);
  message_dialog(std::move(reply), op, op.kind == ShellOpKind::kDialogAsk);
}

// The body as the call's payload: raw bytes, or the JSON arguments parsed. Runs on any thread.
std::expected<Call, Encoded> decode_call(Call call, Bytes body) {
  if (header(call.headers, "content-type").starts_with("application/octet-stream")) {
    call.payload = std::move(body);
  } else if (!body.empty()) {
    auto parsed = parse_payload(
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()), call.name);
    if (!parsed) return std::unexpected(encode_text(400, std::move(parsed.error())));
    call.payload = std::move(*parsed);
  }
  return call;
}

// On the main thread: a shell operation or a command answered here, or a job for its pool,
// whose answer is encoded there too and only handed over here. `place`: the call's place in the
// order of calls that name files, taken when it arrived; dropped with the last hold on it.
void route(const ReplyPtr& reply, Call call, PlacePtr place) {
  if (call.name.starts_with("shell.")) {
    auto op = decode_shell_op(std::string_view(call.name).substr(6), call.payload);
    if (!op) return reply->text(404, not_found_text(call.name));
    if (!*op) return reply->text(500, std::move(op->error()));
    return shell_op(reply, **op, call.name);
  }
  std::string name = call.name;
  const Lane lane = command_lane(name).value_or(Lane::kShort);
  Dispatched d = g_shell->handler(std::move(call), g_shell->app);
  if (std::holds_alternative<NotFound>(d)) return reply->text(404, not_found_text(name));
  if (auto* answer = std::get_if<Result<Answer>>(&d)) return reply->answer(std::move(*answer));
  run_in_order(std::move(place), lane, std::move(name), std::move(std::get<Job>(d)),
               [reply](Result<Answer> r) mutable {
                 auto encoded = std::make_shared<Encoded>(encode(std::move(r)));
                 // The last reference to the request must go on the main thread: moved.
                 post_to_main([reply = std::move(reply), encoded]() mutable {
                   reply->send(std::move(*encoded));
                 });
               });
}

void read_and_route(const ReplyPtr& reply, Call call);

void handle_ipc(const ReplyPtr& reply) {
  WebKitURISchemeRequest* req = reply->request();
  Headers headers = read_headers(req);
  // Only our own page may call: another page of the window (a frame, a page in the
  // development variant from any other address) is turned away before anything is read.
  std::string origin = header(headers, "origin");
  // The refusal itself may be read by the page that was refused; nothing else is answered.
  reply->admit(origin);
  if (!origin_may_call(origin, g_shell->config.dev_server))
    return reply->text(403, "origin not allowed: " + origin);
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  std::string_view m = method != nullptr ? method : "";
  if (m == "OPTIONS") return reply->send(204, "text/plain", g_bytes_new(nullptr, 0));
  // An <img> or a link must never run a command.
  if (m != "POST") return reply->text(405, "commands answer POST only");

  std::string path = webkit_uri_scheme_request_get_path(req);
  g_autofree char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  Call call;
  call.name = decoded ? decoded : path;
  if (!call.name.empty() && call.name.front() == '/') call.name.erase(0, 1);
  call.headers = std::move(headers);
  read_and_route(reply, std::move(call));
}

// The call's body: read here when small, else off the main loop; then routed. The call takes its
// place in the order here, before anything after it arrives: a call read off the main loop is
// placed with the files its headers and the start of its body name, so that it holds only the
// calls of its own files while the rest is read.
void read_and_route(const ReplyPtr& reply, Call call) {
  WebKitURISchemeRequest* req = reply->request();
  Bytes body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  if (in == nullptr || !read_body(in, body, kMainBodyLimit)) {
    if (in != nullptr) g_object_unref(in);
    auto decoded_call = decode_call(std::move(call), std::move(body));
    if (!decoded_call) return reply->send(std::move(decoded_call.error()));
    PlacePtr place = arrive_call(*decoded_call);
    return route(reply, std::move(*decoded_call), std::move(place));
  }
  std::vector<PathUse> placed = path_uses_unread(
      call, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  auto place = std::make_shared<Place>(call_order().arrive(placed));
  // A large body (a file's bytes, a long text) is read and decoded off the main loop, which
  // meanwhile answers other calls.
  run_blocking([reply, call = std::move(call), body = std::move(body), in, place,
                placed = std::move(placed)]() mutable {
    ReplyPtr owned = std::move(reply);
    std::optional<std::expected<Call, Encoded>> decoded_call;
    try {
      read_body(in, body, std::numeric_limits<std::size_t>::max());
      decoded_call.emplace(decode_call(std::move(call), std::move(body)));
      // Read whole, the arguments must name no file the call was not placed for.
      if (*decoded_call && !placed_as(placed, path_uses(**decoded_call))) {
        decoded_call.emplace(std::unexpected(encode_text(
            400, "command " + (*decoded_call)->name + ": its file arguments are given twice")));
      }
    } catch (const std::bad_alloc&) {
      decoded_call.emplace(std::unexpected(encode_text(500, "out of memory")));
    } catch (const std::exception& e) {
      decoded_call.emplace(
          std::unexpected(encode_text(500, std::string("internal error: ") + e.what())));
    }
    // The stream and the request go on the main thread, where WebKit made them.
    auto d = std::make_shared<std::expected<Call, Encoded>>(std::move(*decoded_call));
    post_to_main([owned = std::move(owned), d, in, place = std::move(place)]() mutable {
      g_object_unref(in);
      if (!*d) return owned->send(std::move(d->error()));
      try {
        route(owned, std::move(**d), std::move(place));
      } catch (const std::bad_alloc&) {
        owned->text(500, "out of memory");
      } catch (const std::exception& e) {
        owned->text(500, std::string("internal error: ") + e.what());
      }
    });
  });
}

// Nothing a request carries may end the process: whatever escapes is answered as one line.
void on_ipc_scheme(WebKitURISchemeRequest* req, gpointer) {
  auto reply = std::make_shared<Reply>(req);
  try {
    handle_ipc(reply);
  } catch (const std::bad_alloc&) {
    reply->text(500, "out of memory");
  } catch (const std::exception& e) {
    reply->text(500, std::string("internal error: ") + e.what());
  } catch (...) {
    reply->text(500, "internal error");
  }
}

// ---------------------------------------------------------------------------------------------
// Events, close request, drop, resize.

std::string js_event(const std::string& name, const Json& payload) {
  return "window.__vmHost&&window.__vmHost.emit(" + Json(name).dump() + "," +
         payload.dump(-1, ' ', false, Json::error_handler_t::replace) + ")";
}

void eval_js(const std::string& script, GAsyncReadyCallback cb = nullptr, gpointer data = nullptr) {
  if (g_shell == nullptr || g_shell->view == nullptr) return;
  webkit_web_view_evaluate_javascript(g_shell->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      cb, data);
}

void on_close_answer(GObject* view, GAsyncResult* res, gpointer) {
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &err);
  bool handled = v != nullptr && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v) g_object_unref(v);
  g_clear_error(&err);
  // A page that does not take the request (no listener, broken page) must not trap the user.
  if (!handled) destroy_window();
}

void request_close() {
  eval_js("!!(window.__vmHost&&window.__vmHost.requestClose())", on_close_answer);
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
  if (g_shell->destroying) return FALSE;
  request_close();
  return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* ev, gpointer) {
  g_shell->press_button = static_cast<int>(ev->button);
  g_shell->press_x = static_cast<int>(ev->x_root);
  g_shell->press_y = static_cast<int>(ev->y_root);
  g_shell->press_time = ev->time;
  return FALSE;
}

gboolean on_configure(GtkWidget* w, GdkEvent*, gpointer) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w), &width, &height);
  if (width != g_shell->last_width || height != g_shell->last_height) {
    g_shell->last_width = width;
    g_shell->last_height = height;
    Json j = Json::object();
    j["width"] = width;
    j["height"] = height;
    emit_event("resize", j);
  }
  return FALSE;
}

int drop_x = 0, drop_y = 0;

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer) {
  drop_x = x;
  drop_y = y;
  return FALSE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer) {
  drop_x = x;
  drop_y = y;
  return FALSE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                           GtkSelectionData* data, guint, guint time, gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  Json paths = Json::array();
  for (gchar** u = uris; *u; ++u) {
    g_autofree char* p = g_filename_from_uri(*u, nullptr, nullptr);
    if (p == nullptr) continue;
    paths.push_back(files::page_text(p));
  }
  g_strfreev(uris);
  if (paths.empty()) return;
  if (x != 0 || y != 0) {
    drop_x = x;
    drop_y = y;
  }
  Json payload = Json::object();
  payload["paths"] = paths;
  Json pos = Json::object();
  pos["x"] = drop_x;
  pos["y"] = drop_y;
  payload["position"] = pos;
  emit_event("file-drop", payload);
  gtk_drag_finish(ctx, TRUE, FALSE, time);
  // Keep WebKit from navigating to the dropped file.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = webkit_uri_request_get_uri(request);
  std::string uri = raw != nullptr ? raw : "";
  // The window shows only our page. A web link opens in the system browser (only when the
  // user followed it: a script cannot open browser windows); a dropped file or anything else
  // is refused.
  switch (navigation_for(uri, g_shell->config)) {
    case Navigation::kAllow:
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
      break;
    case Navigation::kExternal:
      if (webkit_navigation_action_is_user_gesture(action))
        gtk_show_uri_on_window(main_window(), uri.c_str(), GDK_CURRENT_TIME, nullptr);
      break;
    case Navigation::kRefuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

std::string host_script(const std::string& media_base) {
  return R"JS((function(){
if (window.__vmHost) return;
var listeners = new Map();
window.__vmHost = {
  mediaBase: )JS" +
         Json(media_base).dump() + R"JS(,
  emit: function(name, payload) {
    var set = listeners.get(name);
    if (!set) return;
    Array.from(set).forEach(function(cb) {
      try { cb(payload); } catch (e) { console.error(e); }
    });
  },
  listen: function(name, cb) {
    var set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    set.add(cb);
    return function() { set.delete(cb); };
  },
  requestClose: function() {
    var set = listeners.get('close-request');
    if (!set || set.size === 0) return false;
    this.emit('close-request', null);
    return true;
  }
};
})();)JS";
}

void on_destroy(GtkWidget*, gpointer) {
  g_shell->window = nullptr;
  g_shell->view = nullptr;
  gtk_main_quit();
}

// A folder of WebKit's, inside `parent`. WebKit takes its folders as text and, given a path that
// is not UTF-8, silently uses folders below the working directory instead; such a parent is
// handed over as this process's open descriptor of it, a path that is text and names the same
// folder for WebKit's own processes too. The descriptor stays open while the program runs.
std::string webkit_folder(const std::string& parent) {
  if (valid_utf8(parent)) return parent + "/webkit";
  (void)files::make_dirs(parent);
  const int fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return parent + "/webkit";
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd) + "/webkit";
}

Result<void> create_window() {
  const WindowConfig& wc = g_shell->config.window;
  auto data_dir = files::app_data_dir();
  std::string storage = webkit_folder(data_dir ? *data_dir : std::string(g_get_user_data_dir()));
  std::string cache =
      webkit_folder(std::string(g_get_user_cache_dir()) + "/" + g_shell->config.identifier);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", storage.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(ctx, "app", on_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(ctx, "ipc", on_ipc_scheme, nullptr, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "app");
  webkit_security_manager_register_uri_scheme_as_secure(sm, "app");

  std::string media_base = start_media_server();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  std::string script = host_script(media_base);
  WebKitUserScript* us =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);

  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                              "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(ucm);
  g_object_unref(ctx);
  if (view == nullptr) return fail("could not create the web view");

  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_media(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, g_getenv("VM_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                              g_getenv("VM_CONSOLE") != nullptr);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  // No composited mode: setting it up holds back the first frame of the start by about half a
  // second, which the home page would wait for; the page draws its canvases and video itself.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  GdkRGBA bg;
  gdk_rgba_parse(&bg, wc.background);
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &bg);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), wc.title.c_str());
  gtk_window_set_role(GTK_WINDOW(win), wc.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(win), wc.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), wc.decorations);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = std::string("window { background-color: ") + wc.background + "; }";
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), nullptr);
  g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (wc.drag_drop) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
  }
  g_shell->window = win;
  g_shell->view = WEBKIT_WEB_VIEW(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), wc.content.c_str());
  gtk_widget_show_all(win);
  gtk_widget_grab_focus(view);
  return {};
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                  free_posted);
}

void emit_event(const std::string& name, const Json& payload) {
  std::string script = js_event(name, payload);
  post_to_main([script = std::move(script)] { eval_js(script); });
}

void pin_main_window() {
  GtkWindow* w = main_window();
  if (w == nullptr) return;
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_present(w);
}

void present_main_window() {
  GtkWindow* w = main_window();
  if (w == nullptr) return;
  // The request comes from another process, not from an event of ours: the window manager
  // raises a window for the newest time only, so the server's clock is given.
  guint32 now = GDK_CURRENT_TIME;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
#ifdef GDK_WINDOWING_X11
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) now = gdk_x11_get_server_time(gdk);
#endif
  gtk_window_present_with_time(w, now);
}

ShellBuilder& ShellBuilder::plugin(std::string name) {
  plugins_.push_back(std::move(name));
  return *this;
}

ShellBuilder& ShellBuilder::setup(StartupHook hook) {
  hook_ = std::move(hook);
  return *this;
}

ShellBuilder& ShellBuilder::invoke_handler(
    std::function<Dispatched(Call, const AppHandle&)> handler) {
  handler_ = std::move(handler);
  return *this;
}

Result<int> ShellBuilder::run(const AppConfig& config) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open display");
  static ShellState state;
  g_shell = &state;
  state.config = config;
  state.plugins = plugins_;
  state.handler = handler_;
  state.app.emit = emit_event;
  state.app.exit_app = [](int code) {
    g_shell->exit_code = code;
    // After the answer has gone out: the request finishes before this idle runs.
    post_to_main([] { gtk_main_quit(); });
  };
  // Once the loop is ready: the window, then the hook.
  auto* hook = new StartupHook(hook_);
  post_to_main([hook] {
    std::unique_ptr<StartupHook> h(hook);
    if (auto r = create_window(); !r) {
      std::fprintf(stderr, "创建窗口失败: %s\n", r.error().c_str());
      std::fflush(nullptr);
      _exit(101);
    }
    if (*h) (*h)();
  });
  gtk_main();
  return state.exit_code;
}

}  // namespace vm
