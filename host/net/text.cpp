// http_get_text: a whole text document, judged after its body is read.
#include "net/charset.h"
#include "net/client.h"
#include "net/net.h"

namespace vm::net {
namespace {

std::size_t append(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

Result<std::string> http_get_text(const std::string& url) {
  auto client = http_client();
  if (!client) return fail(client.error());
  CURL* curl = client->get();
  Exchange ex(curl, true);
  std::string body;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode rc = ex.perform(url);
  if (rc != CURLE_OK) {
    // Before the answer: the request could not be sent. After it: its body could not be read.
    if (!ex.answered()) return fail("网络错误：" + ex.error_text(rc));
    return fail(ex.error_text(rc));
  }
  std::string text = decode_text(body, ex.content_type());
  if (ex.status() != 200) return fail(status_failure(ex.status(), text));
  return text;
}

}  // namespace vm::net
