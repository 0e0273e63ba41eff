/*
 * Serves the page's local media files over HTTP on the loopback address, from a thread with its
 * own GLib main context. start_media_server starts that thread, registers handle under a random
 * path prefix and returns the base URL once listening succeeds or fails. handle checks the method
 * and the prefix, unescapes the path once, opens the file and picks at most one byte range. It
 * then streams the body through a heap Stream: append_next queues one chunk, each "wrote-chunk"
 * signal queues the next, and "finished" deletes the Stream.
 */
#include "app/media_server.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <random>
#include <string_view>
#include <thread>

#include "app/mime.h"
#include "base/fd.h"
#include "files/pathtext.h"

namespace vm {
namespace {

constexpr gsize kChunk = 256 * 1024;

// Four 32-bit draws, each printed as 8 hex digits, give a 32-character token; any request path not
// under it is answered 403.
std::string random_token() {
  std::random_device rd;
  std::string out;
  char buf[9];
  for (int i = 0; i < 4; ++i) {
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
    out += buf;
  }
  return out;
}

// One streamed answer: the file is read chunk by chunk as the client takes it, so a
// multi-gigabyte video never sits in memory.
struct Stream {
  int fd = -1;
  goffset pos = 0;
  goffset end = 0;  // exclusive
  ~Stream() {
    if (fd >= 0) close(fd);
  }
};

// Queues at most one chunk per call, or completes the body once pos reaches end. For a range of
// 600,000 bytes it appends 262,144, 262,144 and 75,712 bytes, then completes.
void append_next(SoupServerMessage* msg, Stream* s) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (s->pos >= s->end) {
    soup_message_body_complete(body);
    return;
  }
  gsize want = static_cast<gsize>(std::min<goffset>(kChunk, s->end - s->pos));
  auto* buf = static_cast<char*>(g_malloc(want));
  ssize_t got = pread(s->fd, buf, want, s->pos);
  if (got <= 0) {
    g_free(buf);
    // The file shrank under us: end the body; the client sees a short answer.
    soup_message_body_complete(body);
    return;
  }
  s->pos += got;
  // The body takes ownership of buf, so it is not freed here.
  soup_message_body_append_take(body, reinterpret_cast<guchar*>(buf), static_cast<gsize>(got));
}

void on_wrote_chunk(SoupServerMessage* msg, gpointer data) {
  append_next(msg, static_cast<Stream*>(data));
  soup_server_message_unpause(msg);
}

void set_cors(SoupMessageHeaders* h) {
  soup_message_headers_replace(h, "Access-Control-Allow-Origin", "*");
  soup_message_headers_replace(h, "Access-Control-Expose-Headers",
                               "Content-Range, Content-Length, Accept-Ranges");
}

void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  const auto* prefix = static_cast<const std::string*>(data);
  SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
  set_cors(out);
  const char* method = soup_server_message_get_method(msg);
  if (std::string_view(method) == "OPTIONS") {
    soup_message_headers_replace(out, "Access-Control-Allow-Methods", "GET, HEAD, OPTIONS");
    soup_message_headers_replace(out, "Access-Control-Allow-Headers", "*");
    soup_server_message_set_status(msg, SOUP_STATUS_NO_CONTENT, nullptr);
    return;
  }
  bool head = std::string_view(method) == "HEAD";
  if (!head && std::string_view(method) != "GET") {
    soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    return;
  }
  // The raw (still escaped) path, so that "%2F" inside a name cannot smuggle a separator.
  GUri* uri = soup_server_message_get_uri(msg);
  std::string raw = g_uri_get_path(uri);
  // The path must be the prefix followed by '/'. With prefix "/abc", "/abc" and "/abcd/x" get 403,
  // while "/abc/home/u/a%20b.mp4" unescapes to "/home/u/a%20b.mp4" without its escape, that is
  // "/home/u/a b.mp4".
  if (raw.size() <= prefix->size() || raw.compare(0, prefix->size(), *prefix) != 0 ||
      raw[prefix->size()] != '/') {
    soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
    return;
  }
  g_autofree char* escaped = g_uri_unescape_string(raw.c_str() + prefix->size(), nullptr);
  // An invalid escape such as "%zz" makes unescaping return null, answered 400.
  if (escaped == nullptr) {
    soup_server_message_set_status(msg, SOUP_STATUS_BAD_REQUEST, nullptr);
    return;
  }
  // The page's text of the path, as the host's bytes.
  const std::string path = files::host_path(escaped);
  // Opened without blocking: a FIFO would hold this server's only thread, and with it every
  // video of the page. Only regular files are served.
  auto opened = open_file(path, O_RDONLY);
  if (!opened) {
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  // From here the descriptor is owned by hand: each return below closes it or hands it to a
  // Stream.
  int fd = opened->release();
  struct stat st {};
  fstat(fd, &st);
  goffset total = st.st_size;
  goffset start = 0;
  goffset end = total;
  guint status = SOUP_STATUS_OK;
  SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
  SoupRange* ranges = nullptr;
  int n = 0;
  bool has_range = soup_message_headers_get_one(in, "Range") != nullptr;
  bool satisfiable = false;
  if (has_range && soup_message_headers_get_ranges(in, total, &ranges, &n)) {
    // Media elements ask for one range at a time; only the first is served.
    start = ranges[0].start;
    end = ranges[0].end + 1;
    soup_message_headers_free_ranges(in, ranges);
    satisfiable = start >= 0 && start < total && end > start;
  }
  if (satisfiable) {
    // Keeps end within the file even if the range reaches past it.
    end = std::min(end, total);
    status = SOUP_STATUS_PARTIAL_CONTENT;
    soup_message_headers_set_content_range(out, start, end - 1, total);
  } else if (has_range) {
    start = 0;
    end = total;
    close(fd);
    soup_message_headers_replace(out, "Content-Range",
                                 ("bytes */" + std::to_string(total)).c_str());
    soup_server_message_set_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE, nullptr);
    return;
  }
  soup_message_headers_replace(out, "Accept-Ranges", "bytes");
  soup_message_headers_set_content_type(out, mime_for_path(path), nullptr);
  soup_message_headers_set_encoding(out, SOUP_ENCODING_CONTENT_LENGTH);
  soup_message_headers_set_content_length(out, end - start);
  soup_server_message_set_status(msg, status, nullptr);
  // HEAD gets headers only; an empty file or range completes an empty body at once.
  if (head || end == start) {
    close(fd);
    if (!head) soup_message_body_complete(soup_server_message_get_response_body(msg));
    return;
  }
  auto* s = new Stream{fd, start, end};
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  // Without accumulation, chunks already sent are not kept in the body.
  soup_message_body_set_accumulate(body, FALSE);
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), s);
  // Deleting the Stream when the message finishes closes its descriptor.
  g_signal_connect_swapped(msg, "finished", G_CALLBACK(+[](Stream* st) { delete st; }), s);
  append_next(msg, s);
}

}  // namespace

std::string start_media_server() {
  std::promise<std::string> ready;
  auto fut = ready.get_future();
  std::thread([p = std::move(ready)]() mutable {
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    // Raw paths: the handler decodes once itself; soup's own decoding before it turned a file
    // named "p%d.png" into an invalid escape.
    SoupServer* server = soup_server_new("server-header", "vm-media", "raw-paths", TRUE, nullptr);
    // handle reads this prefix on every request, so it stays allocated for as long as the server
    // runs.
    auto* prefix = new std::string("/" + random_token());
    soup_server_add_handler(server, nullptr, handle, prefix, nullptr);
    GError* err = nullptr;
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* addr = g_inet_socket_address_new(lo, 0);
    g_object_unref(lo);
    gboolean ok = soup_server_listen(server, addr, static_cast<SoupServerListenOptions>(0), &err);
    g_object_unref(addr);
    if (!ok) {
      g_clear_error(&err);
      p.set_value("");
      return;
    }
    GSList* uris = soup_server_get_uris(server);
    // The port comes from the first listening URI, or 0 if there is none.
    int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    p.set_value("http://127.0.0.1:" + std::to_string(port) + *prefix);
    GMainLoop* loop = g_main_loop_new(ctx, FALSE);
    g_main_loop_run(loop);
  }).detach();
  // Blocks until the thread has set the URL or the empty string.
  return fut.get();
}

}  // namespace vm
