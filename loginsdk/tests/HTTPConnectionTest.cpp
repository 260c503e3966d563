/*
 * Runs `HTTPConnection` over real sockets against local servers and checks address forming,
 * certificate checks, headers, bodies and proxies. A test initialises a connection, sets its
 * options, then calls `Get` or `Post` and reads the `HTTPResponse`. Its `code` field serves two
 * ranges: an HTTP status when the server answered, or a libcurl error number below 100 when the
 * transfer failed. Proxy settings are not part of a connection but global, so the proxy tests call
 * `SetGlobalProxy` before they make the connection that should use it.
 */
#include <gtest/gtest.h>

#include <string>

#include "loginsdk/HTTPConnection.h"
#include "loginsdk/tests/AuthServerFixture.h"
#include "testsupport/ScriptServer.h"
#include "testsupport/Servers.h"

using HTTPClient::HTTPConnection;
using HTTPClient::HTTPResponse;
using HTTPClient::ProxyType;

namespace {

// Adds short cuts for requests that need no special options. `GetFrom` makes a new connection for
// each call, so nothing set on one request can reach the next and changes to the environment or
// the proxy between calls are picked up.
class HTTPConnectionTest : public sdktest::AuthServerFixture {
 protected:
  // A connection to the test server's plain foreign page or its login host.
  HTTPResponse GetFrom(const std::string& base, const std::string& path) {
    HTTPConnection connection;
    // Non-fatal, since gtest's `ASSERT_` macros cannot be used in a function that returns a value.
    EXPECT_TRUE(connection.Init());
    connection.SetBaseUrl(base);
    connection.SetConnectTimeout(5);
    connection.SetTimeout(10);
    return connection.Get(path);
  }
  // Shares its port with the login host, so the host name alone decides which site the server
  // plays.
  std::string Elsewhere() const { return "https://www.elsewhere.localhost:" + std::to_string(server.AuthPort()); }
};

TEST_F(HTTPConnectionTest, BaseUrlAndPathFormTheAddress) {
  // Empty base: the path is the whole address.
  HTTPResponse whole = GetFrom("", Elsewhere() + "/page");
  EXPECT_EQ(whole.code, 200) << whole.body;
  // Neither part has a slash at the joint. The connection must add one, or "page" would run into
  // the port number.
  HTTPResponse joined = GetFrom(Elsewhere(), "page");
  EXPECT_EQ(joined.code, 200) << joined.body;
  HTTPResponse nothing = GetFrom("", "");
  EXPECT_GT(nothing.code, 0);
  // Below 100 means a library error, as HTTP statuses start at 100; the exact number is left open.
  EXPECT_LT(nothing.code, 100);
}

TEST_F(HTTPConnectionTest, FailedTransferGivesLibraryCodeAndText) {
  HTTPConnection connection;
  ASSERT_TRUE(connection.Init());
  connection.SetConnectTimeout(5);
  // The `.invalid` top-level domain is reserved and never resolves, so the result does not depend
  // on the network.
  HTTPResponse r = connection.Get("https://no-such-host.invalid/x");
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(r.body, "Couldn't resolve host name");
  // The description is read from the connection after the transfer, so the connection has to
  // outlive the request.
  EXPECT_NE(connection.DescribeResult(false).find("code:6 buffer:"), std::string::npos);
  const std::string timed = connection.DescribeResult(true);
  for (const char* label : {" total_time:", " connect_time:", " app_connect_time:", " name_lookup_time:",
                            " pre_transfer_time:", " start_transfer_time:", " redirect_time:", " redirect_count:",
                            " dl_bytes_sent:"})
    EXPECT_NE(timed.find(label), std::string::npos) << label;
}

// A 404 is a completed transfer: the body stays the server's own, whereas a failed transfer puts
// the library's error text there.
TEST_F(HTTPConnectionTest, HttpErrorKeepsServerBody) {
  HTTPResponse r = GetFrom(server.AuthOrigin("login"), "authapi/none");
  EXPECT_EQ(r.code, 404);
  EXPECT_NE(r.body.find("No such API"), std::string::npos) << r.body;
}

TEST_F(HTTPConnectionTest, CertificateAndHostAreVerified) {
  // A name the certificate does not carry, though it reaches the same server.
  HTTPResponse wrongName = GetFrom("https://unnamed.localhost:" + std::to_string(server.AuthPort()), "page");
  // 60 is libcurl's code for a peer certificate that failed verification; an unknown issuer below
  // gives the same code as a wrong name.
  EXPECT_EQ(wrongName.code, 60) << wrongName.body;
  // Without SSL_CERT_FILE the library's own store does not hold the test CA.
  {
    // The variable is removed for this block only, and `GetFrom` makes its connection inside it.
    sdktest::ScopedEnv none("SSL_CERT_FILE", nullptr);
    EXPECT_EQ(GetFrom(Elsewhere(), "page").code, 60);
  }
  // A bundle of the connection's own is used instead of SSL_CERT_FILE.
  HTTPConnection connection;
  ASSERT_TRUE(connection.Init());
  connection.SetCaBundle(web.Native("missing.pem"));
  // 77 is libcurl's code for a CA file it cannot use. `SSL_CERT_FILE` is set again here, so a
  // result of 200 would mean that the connection's own bundle was ignored.
  EXPECT_EQ(connection.Get(Elsewhere() + "/page").code, 77);
}

// Values of a repeated header are joined with ";" in order of arrival, and blanks around a value
// are dropped. The status line becomes a key with the value "present", while the blank line that
// ends the headers leaves no entry.
TEST_F(HTTPConnectionTest, RepeatedResponseHeadersAreJoined) {
  testsupport::ScriptServer script;
  script.Add(testsupport::Whole(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-One:  spaced \r\nSet-Cookie: b=2\r\nContent-Length: 2\r\n\r\nok"));
  HTTPResponse r = GetFrom("", script.Url("/c"));
  ASSERT_EQ(r.code, 200);
  EXPECT_EQ(r.body, "ok");
  EXPECT_EQ(r.headers["Set-Cookie"], "a=1;b=2");
  EXPECT_EQ(r.headers["X-One"], "spaced");
  EXPECT_EQ(r.headers["HTTP/1.1 200 OK"], "present");
  EXPECT_EQ(r.headers.count(""), 0u);
}

TEST_F(HTTPConnectionTest, RequestCarriesBodyBytesHeadersInByteOrderAndCookie) {
  testsupport::ScriptServer script;
  script.Add(testsupport::Whole("HTTP/1.1 204 No Content\r\n\r\n"));
  HTTPConnection connection;
  ASSERT_TRUE(connection.Init());
  connection.SetBaseUrl(script.Url(""));
  // Added in the reverse of the expected order, so the check below cannot pass by insertion order.
  // Byte order puts 'C' (0x43) before 'U' (0x55) before 'c' (0x63).
  connection.AddHeader("charsets", "utf-8");
  connection.AddHeader("User-Agent", "first");
  // Adding a name again replaces its value; "first" must not appear in the request.
  connection.AddHeader("User-Agent", "KelmoDriveTest/1.0");
  connection.AddHeader("Content-Type", "application/octet-stream");
  connection.SetCookie("A=1; B=2");
  // The explicit length keeps the embedded zero bytes; without it the string would end after "a",
  // and `Content-Length` could not be 6.
  const std::string body("a\0b\0\0c", 6);
  HTTPResponse r = connection.Post("post/here", body);
  ASSERT_EQ(r.code, 204);
  auto requests = script.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& raw = requests[0];
  EXPECT_EQ(raw.rfind("POST /post/here HTTP/1.1\r\n", 0), 0u) << raw;
  EXPECT_EQ(raw.substr(raw.size() - body.size()), body);
  EXPECT_NE(raw.find("Content-Length: 6\r\n"), std::string::npos);
  EXPECT_NE(raw.find("Cookie: A=1; B=2\r\n"), std::string::npos);
  EXPECT_EQ(raw.find("first"), std::string::npos);
  const size_t type = raw.find("Content-Type:"), agent = raw.find("User-Agent: KelmoDriveTest/1.0"),
               charsets = raw.find("charsets: utf-8");
  // Checked before the comparisons because `npos` is the largest value: a missing `charsets` would
  // let them pass, while a missing `Content-Type` or `User-Agent` then fails them.
  ASSERT_NE(charsets, std::string::npos);
  EXPECT_LT(type, agent);
  EXPECT_LT(agent, charsets);
  // Nothing of the request outlives it: the next one is a plain GET.
  script.Add(testsupport::Whole("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  // Sent on the same connection without another `Init`, so a body or method left over from the
  // POST would show here.
  EXPECT_EQ(connection.Get("again").code, 200);
  ASSERT_EQ(script.Requests().size(), 2u);
  EXPECT_EQ(script.Requests()[1].rfind("GET /again", 0), 0u);
}

TEST_F(HTTPConnectionTest, HttpProxyWithBasicCredentials) {
  // tinyproxy resolves the tunnel's host itself: the drive API at 127.0.0.1.
  testsupport::TinyProxy proxy(server.ApiPort(), testsupport::Credentials{"proxy-user", "proxy-pw"});
  ASSERT_TRUE(proxy.started()) << proxy.Describe();
  const std::string address = "127.0.0.1:" + std::to_string(proxy.port());
  // Makes a new connection per call, so each request opens its tunnel with the proxy settings in
  // force at that moment. The description is copied out before the connection goes away.
  auto serverTime = [&](std::string* description) {
    HTTPConnection connection;
    EXPECT_TRUE(connection.Init());
    connection.SetConnectTimeout(5);
    connection.SetCookie(tstest::TestServer::kCookie);
    HTTPResponse r = connection.Get(server.ApiBase() + "/v1/server-time");
    if (description) *description = connection.DescribeResult(false);
    return r;
  };

  HTTPClient::SetGlobalProxy(address, ProxyType::Http, "proxy-user", "proxy-pw");
  HTTPResponse through = serverTime(nullptr);
  EXPECT_EQ(through.code, 200) << through.body;
  EXPECT_NE(through.body.find("currentTimeInMillis"), std::string::npos);

  // The proxy's refusal ends the transfer: 407 without credentials, 401 for wrong ones.
  const struct {
    const char* user;
    const char* password;
    const char* status;
  } refusals[] = {{"", "", "407"}, {"proxy-user", "wrong", "401"}};
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.status);
    HTTPClient::SetGlobalProxy(address, ProxyType::Http, refusal.user, refusal.password);
    std::string description;
    HTTPResponse refused = serverTime(&description);
    // Both refusals end in the same libcurl code, 56, a failure while receiving; only the
    // description holds the proxy's own status.
    EXPECT_EQ(refused.code, 56);
    EXPECT_NE(description.find(std::string("CONNECT tunnel failed, response ") + refusal.status), std::string::npos)
        << description;
  }
}

TEST_F(HTTPConnectionTest, Socks5ProxyWithAndWithoutUser) {
  testsupport::MicroSocks open;
  ASSERT_TRUE(open.started()) << open.Describe();
  HTTPClient::SetGlobalProxy("127.0.0.1:" + std::to_string(open.port()), ProxyType::Socks5, "", "");
  // Passes without credentials, which sets the baseline for the guarded proxy below.
  EXPECT_EQ(GetFrom(Elsewhere(), "page").code, 200);

  testsupport::MicroSocks guarded(testsupport::Credentials{"socks-user", "socks-pw"});
  ASSERT_TRUE(guarded.started()) << guarded.Describe();
  const std::string address = "127.0.0.1:" + std::to_string(guarded.port());
  // An empty user offers no credentials, which this proxy refuses.
  HTTPClient::SetGlobalProxy(address, ProxyType::Socks5, "", "socks-pw");
  HTTPResponse refused = GetFrom(Elsewhere(), "page");
  // Accepts any library error, since the point is that no HTTP status came back.
  EXPECT_GT(refused.code, 0);
  EXPECT_LT(refused.code, 100);
  HTTPClient::SetGlobalProxy(address, ProxyType::Socks5, "socks-user", "socks-pw");
  EXPECT_EQ(GetFrom(Elsewhere(), "page").code, 200);
}

TEST_F(HTTPConnectionTest, NetworkInformationChoosesTheProxy) {
  testsupport::MicroSocks socks(testsupport::Credentials{"socks-user", "socks-pw"});
  testsupport::TinyProxy http(server.ApiPort());
  ASSERT_TRUE(socks.started()) << socks.Describe();
  ASSERT_TRUE(http.started()) << http.Describe();
  const std::u16string socksPort = LoginSDK::Utf8ToUtf16(std::to_string(socks.port()));
  const std::u16string httpPort = LoginSDK::Utf8ToUtf16(std::to_string(http.port()));
  // The port text is taken by reference from `socksPort` and `httpPort`, which live to the end of
  // the test, so the pointer from `c_str()` stays valid.
  auto info = [](bool socks5, bool httpProxy, const std::u16string& port) {
    NetInfo net{};
    net.bUseSocks5Proxy = socks5;
    net.bUseHttpProxy = httpProxy;
    net.strHost = u"127.0.0.1";
    net.strPort = port.c_str();
    net.strUserName = u"socks-user";
    net.strPassword = u"socks-pw";
    return net;
  };
  // SOCKS5 wins over HTTP; it needs the user it was given.
  HTTPClient::SetGlobalProxy(info(true, true, socksPort));
  // Success shows that the SOCKS5 switch was followed and that user and password were passed on:
  // the port belongs to the SOCKS server, which demands them.
  EXPECT_EQ(GetFrom(Elsewhere(), "page").code, 200);
  // Neither switch: the proxy stays as it was, here one nobody serves.
  HTTPClient::SetGlobalProxy("127.0.0.1:" + std::to_string(tstest::FreeLoopbackPort()), ProxyType::Http, "", "");
  HTTPClient::SetGlobalProxy(info(false, false, httpPort));
  // 7 is libcurl's code for a failed connect. Had the call with both switches off cleared the
  // proxy, the page would have loaded directly with 200.
  EXPECT_EQ(GetFrom(Elsewhere(), "page").code, 7);
  HTTPClient::SetGlobalProxy(info(false, true, httpPort));
  HTTPConnection connection;
  ASSERT_TRUE(connection.Init());
  connection.SetCookie(tstest::TestServer::kCookie);
  EXPECT_EQ(connection.Get(server.ApiBase() + "/v1/server-time").code, 200);
  // A direct request could also return 200, so the proxy's log is what proves the tunnel was used.
  EXPECT_TRUE(http.WaitForLog("CONNECT"));
}

// The flag is set between the two `Init` calls, so the second one works on a connection that
// already has a handle. The request afterwards shows that the connection is still usable after
// that reset.
TEST_F(HTTPConnectionTest, KeepHandleResetsTheSameHandle) {
  HTTPConnection connection;
  ASSERT_TRUE(connection.Init());
  connection.SetKeepHandle(true);
  EXPECT_TRUE(connection.Init());
  connection.SetBaseUrl(Elsewhere());
  EXPECT_EQ(connection.Get("page").code, 200);
}

}  // namespace
