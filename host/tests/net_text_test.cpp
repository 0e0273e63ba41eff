/*
 * Tests http_get_text against the shared test server's reply endpoint, whose query string sets the
 * status, body, repeat count, content type, redirect target and throttling or dropping. Each case
 * checks the decoded text or the error, and the errors fall into three kinds: the HTTP failure
 * text with status and start of body, the network-error prefix for a request that got no answer,
 * and a bare client text for a body cut short. A last test runs its own TLS server with a fresh
 * self-signed certificate.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "net/net.h"
#include "standin.h"

namespace {

using vm::test::StandIn;

class NetText : public vm::test::StandInTest {
 protected:
  // The query is passed on as it stands, so callers percent-encode it themselves.
  static std::string reply(const std::string& query) {
    return standin->url("/_standin/reply?" + query);
  }
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(NetText, OnlyStatus200AnswersAndOtherStatusesShowTheStartOfTheBody) {
  struct Case {
    std::string query;
    bool ok;
    std::string text;
  };
  // Only 200 is ok; 204, 206 and a 302 with no location all fail. With 1000 copies of a three-byte
  // character (3000 bytes) the message keeps 300 characters, that is 900 bytes; 299 copies of x
  // are under the cut and shown whole.
  const Case cases[] = {
      {"status=200", true, ""},
      {"status=200&body=hello", true, "hello"},
      // Cut at 300 characters, not bytes: each 错 is three bytes.
      {"status=404&body=%E9%94%99&repeat=1000", false,
       "下载失败（HTTP 404）：" + repeat("错", 300)},
      {"status=404&body=x&repeat=299", false, "下载失败（HTTP 404）：" + repeat("x", 299)},
      {"status=204", false, "下载失败（HTTP 204）："},
      {"status=206&body=abc", false, "下载失败（HTTP 206）：abc"},
      {"status=302", false, "下载失败（HTTP 302）："},
      {"status=599&body=odd", false, "下载失败（HTTP 599）：odd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = vm::net::http_get_text(reply(c.query));
    ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error());
    EXPECT_EQ(r ? *r : r.error(), c.text);
  }
}

TEST_F(NetText, DecodesWithTheCharsetOfTheContentType) {
  struct Case {
    std::string query;
    std::string text;
  };
  // The charset may be quoted and its name is matched in any case; with no charset, or one that is
  // unknown, the body is read as UTF-8, and a sequence cut off at the end gives one replacement
  // character.
  const Case cases[] = {
      {"type=text/plain;%20charset=gbk&body=%C4%E3%BA%C3", "你好"},
      {"type=text/plain;%20charset=GB2312&body=%C4%E3", "你"},
      {"type=text/html;%20charset=%22ISO-8859-1%22&body=caf%E9", "café"},
      {"type=text/plain&body=%E4%BD%A0", "你"},
      // Undecodable bytes become replacement characters.
      {"body=%FFA", "\uFFFDA"},
      {"type=text/plain;%20charset=utf-8&body=ab%E4%BD", "ab\uFFFD"},
      {"type=text/plain;%20charset=no-such-set&body=%E4%BD%A0", "你"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = vm::net::http_get_text(reply("status=200&" + c.query));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.text);
  }
}

TEST_F(NetText, FollowsRedirectsOnlyToWebAddresses) {
  // The location is relative, so it is resolved against the server that answered.
  auto moved = vm::net::http_get_text(
      reply("status=302&location=%2F_standin%2Freply%3Fstatus%3D200%26body%3Dmoved"));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, "moved");

  // A redirect to a file address is refused as a network error instead of being read.
  auto to_file = vm::net::http_get_text(reply("status=302&location=file%3A%2F%2F%2Fetc%2Fpasswd"));
  ASSERT_FALSE(to_file);
  EXPECT_TRUE(to_file.error().starts_with("网络错误：")) << to_file.error();
}

// Binding to port 0 lets the system pick a free loopback port; the socket is closed before use, so
// a connect to the returned port finds no listener.
int closed_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

TEST_F(NetText, RequestsThatCannotBeSentFailAsNetworkErrors) {
  // The last address holds a NUL and is 38 bytes long, 17 before the NUL and 20 after, so the
  // whole string reaches http_get_text and must fail rather than be read as its first part.
  const std::string urls[] = {
      "file:///etc/hostname",
      "ftp://127.0.0.1/x",
      "http://127.0.0.1:" + std::to_string(closed_port()) + "/",
      "not a url",
      std::string("http://127.0.0.1/\0file:///etc/hostname", 38),
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto r = vm::net::http_get_text(url);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("网络错误：")) << r.error();
    // The message must say more than the prefix alone.
    EXPECT_GT(r.error().size(), std::string("网络错误：").size());
  }
}

TEST_F(NetText, ABodyCutShortFailsWithTheClientTextAlone) {
  // The server drops the connection after 100 of the 1000 bytes, and the error is expected to
  // carry neither prefix.
  auto r = vm::net::http_get_text(reply("status=200&body=x&repeat=1000&standin-drop-after=100"));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_FALSE(r.error().starts_with("网络错误：")) << r.error();
  EXPECT_FALSE(r.error().starts_with("下载失败")) << r.error();
}

TEST_F(NetText, ASlowBodyIsWaitedFor) {
  // Even throttled by standin-throttle, all 12000 bytes must arrive whole.
  auto r = vm::net::http_get_text(reply("status=200&body=y&repeat=12000&standin-throttle=12000"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, repeat("y", 12000));
}

TEST(NetTls, ASelfSignedServerIsRefused) {
  auto dir = vm::test::fresh_dir("tls");
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  StandIn tls({"--tls-cert", cert, "--tls-key", key});
  ASSERT_TRUE(tls.origin().starts_with("https://"));
  auto r = vm::net::http_get_text(tls.url("/_standin/health"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("网络错误：")) << r.error();
  // The error must name the certificate as the cause.
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
  std::filesystem::remove_all(dir);
}

}  // namespace
