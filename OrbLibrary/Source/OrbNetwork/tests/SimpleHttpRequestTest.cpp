#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "OrbNetwork/SimpleHttpRequest.h"
#include "OrbNetwork/TlsEngine.h"
#include "Platform/Net/tests/support/LoopbackListener.h"
#include "testsupport/ScriptServer.h"
#include "Platform/Text/CodePage.h"
#include "TlsTestSupport.h"

using namespace OrbNetworkTest;
using testsupport::Reply;
using testsupport::ScriptServer;
using testsupport::Whole;
using NetworkLibrary::HttpRequestOptions;
using NetworkLibrary::SendHttpRequest;

namespace {

std::string Fetch(const std::string& url, HttpRequestOptions* options, bool* ok = nullptr) {
  INT64 length = -1;
  BYTE* body = SendHttpRequest(url.c_str(), &length, options);
  if (ok) *ok = body != nullptr;
  std::string text = body ? std::string(reinterpret_cast<char*>(body), static_cast<size_t>(length)) : "";
  if (!body) {
    EXPECT_EQ(length, 0);
  }
  if (body && (!options || !options->buffer)) std::free(body);
  return text;
}

std::string Response(int status, const std::string& extra, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string Redirect(const std::string& location, const std::string& body = "") {
  return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// The loopback family that "localhost" resolves to first, so a server of
// that family is reached under a host name other than its address.
int LocalhostFamily() {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo("localhost", "80", &hints, &list) != 0 || !list) return AF_INET;
  int family = list->ai_family;
  freeaddrinfo(list);
  return family;
}

}  // namespace

TEST(SimpleHttpRequest, RequestLineHeadersAndBodyKinds) {
  struct Case {
    const char* name;
    std::string reply;
    Reply::End end;
    bool ok;
    std::string body;
    int status;
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      {"length", Response(200, "", "hello"), Reply::Keep, true, "hello", 200},
      {"chunked", chunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", Reply::Keep, true, "hello world", 200},
      {"chunk extensions and trailers", chunked + "5;name=val\r\nhello\r\n6 ; x\r\n world\r\n0\r\nX-T: 1\r\n\r\n",
       Reply::Keep, true, "hello world", 200},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nto the end", Reply::Close, true, "to the end", 200},
      {"error status keeps its body", Response(404, "", "missing"), Reply::Keep, true, "missing", 404},
      {"interim answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + Response(200, "", "final"),
       Reply::Keep, true, "final", 200},
      // No body, whatever the headers say; the connection stays open.
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", Reply::Keep, false, "", 204},
      {"304 without length", "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n", Reply::Keep, false, "", 304},
      {"304 with length", "HTTP/1.1 304 Not Modified\r\nContent-Length: 40\r\n\r\n", Reply::Keep, false, "", 304},
      {"empty length", Response(200, "", ""), Reply::Keep, false, "", 200},
      {"chunk line too long", chunked + "000000005\r\nhello\r\n0\r\n\r\n", Reply::Close, false, "", 200},
      {"chunk size not hex", chunked + "5x\r\nhello\r\n0\r\n\r\n", Reply::Close, false, "", 200},
      {"chunk data without its break", chunked + "5\r\nhelloXY0\r\n\r\n", Reply::Close, false, "", 200},
      {"no status line", "garbage\r\n\r\n", Reply::Close, false, "", 0},
      // A connection that ends early fails the request.
      {"closed after the head", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", Reply::Close, false, "", 200},
      {"closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", Reply::Close, false, "", 200},
      {"reset mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", Reply::Reset, false, "", 200},
      {"closed mid-chunk", chunked + "a\r\nabc", Reply::Close, false, "", 200},
      {"closed within a size line", chunked + "5\r\nhello\r\n0", Reply::Close, false, "", 200},
      {"closed before the last chunk", chunked + "5\r\nhello\r\n", Reply::Close, false, "", 200},
      {"closed within the head", "HTTP/1.1 200 OK\r\nContent-Le", Reply::Close, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server;
    server.Add(Whole(c.reply, c.end));
    HttpRequestOptions options;
    options.headers["X-Extra"] = "1";
    options.ioTimeoutMs = 10000;
    bool ok;
    std::string body = Fetch("  HTTP://" + server.Authority() + "/a b/c?q=1#frag\r\n", &options, &ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(options.status, c.status);
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_EQ(request.rfind("GET /a%20b/c?q=1 HTTP/1.1\r\nHost: " + server.Authority() + "\r\n", 0), 0u)
        << request;
    EXPECT_NE(request.find("Connection: Keep-Alive\r\nUser-Agent: NetworkLibrary\r\nX-Extra: 1\r\n\r\n"),
              std::string::npos)
        << request;
  }
}

TEST(SimpleHttpRequest, IPv6LiteralAndTheHostHeader) {
  if (!Platform::Testing::HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
  ScriptServer server(true);
  server.Add(Whole(Response(200, "", "six"), Reply::Keep));
  HttpRequestOptions options;
  EXPECT_EQ(Fetch(server.Url("/v6"), &options), "six");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].rfind("GET /v6 HTTP/1.1\r\nHost: [::1]:" + std::to_string(server.Port()) + "\r\n", 0),
            0u)
      << server.Requests()[0];
}

// Every wait of the request ends within its time-out against a server that
// stalls.
TEST(SimpleHttpRequest, StalledServerEndsTheRequestAtTheTimeOut) {
  struct Case {
    const char* name;
    std::string reply;
  };
  const Case cases[] = {
      {"no answer", ""},
      {"within the head", "HTTP/1.1 200 OK\r\n"},
      {"within the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
      {"within a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer server;
    server.Add(Whole(c.reply, Reply::Stall));
    HttpRequestOptions options;
    options.ioTimeoutMs = 200;
    bool ok = true;
    Fetch(server.Url(), &options, &ok);
    EXPECT_FALSE(ok);
  }
  // A TLS server that never answers the handshake.
  USHORT port = 0;
  SOCKET silent = Platform::Testing::ListenOnLoopback(AF_INET, 4, &port);
  ASSERT_NE(silent, INVALID_SOCKET);
  HttpRequestOptions options;
  options.ioTimeoutMs = 200;
  bool ok = true;
  Fetch("https://127.0.0.1:" + std::to_string(port) + "/", &options, &ok);
  EXPECT_FALSE(ok);
  closesocket(silent);
}

TEST(SimpleHttpRequest, HeadAndBodyLimits) {
  ScriptServer server;
  server.Add(Whole("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", Reply::Close));
  HttpRequestOptions head;
  head.method = "HEAD";
  bool ok;
  Fetch(server.Url(), &head, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(head.status, 200);

  // 3 MiB into memory: the buffer grows to 4 MiB and ends with a 0 byte.
  std::string big(3 * 1048576, 'x');
  server.Add(Whole(Response(200, "", big), Reply::Close));
  INT64 length = 0;
  BYTE* body = SendHttpRequest(server.Url().c_str(), &length, nullptr);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(length, static_cast<INT64>(big.size()));
  EXPECT_EQ(body[length], 0);
  std::free(body);

  // A caller buffer too small for the body fails and is left alone.
  server.Add(Whole(Response(200, "", std::string(150, 'y')), Reply::Close));
  BYTE small[100];
  HttpRequestOptions options;
  options.buffer = small;
  options.bufferSize = sizeof(small);
  Fetch(server.Url(), &options, &ok);
  EXPECT_FALSE(ok);

  // A limit on memory bodies.
  server.Add(Whole(Response(200, "", std::string(2000, 'z')), Reply::Close));
  HttpRequestOptions limited;
  limited.maxBodySize = 1000;
  Fetch(server.Url(), &limited, &ok);
  EXPECT_FALSE(ok);
}

TEST(SimpleHttpRequest, FollowsEightRedirectsAndAnswersTheNinth) {
  ScriptServer server;
  for (int i = 1; i <= 9; ++i) server.Add(Whole(Redirect(server.Url("/hop" + std::to_string(i)), "hop body"), Reply::Close));
  server.Add(Whole(Response(200, "", "never"), Reply::Close));
  HttpRequestOptions options;
  bool ok;
  EXPECT_EQ(Fetch(server.Url("/start"), &options, &ok), "hop body");
  EXPECT_TRUE(ok);
  EXPECT_EQ(options.status, 302);
  EXPECT_EQ(options.redirectsLeft, 0);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 9u);
  EXPECT_EQ(requests[8].rfind("GET /hop8 ", 0), 0u);

  // Eight redirects reach the final answer.
  ScriptServer second;
  for (int i = 1; i <= 8; ++i) second.Add(Whole(Redirect(second.Url("/hop" + std::to_string(i))), Reply::Close));
  second.Add(Whole(Response(200, "", "arrived"), Reply::Close));
  HttpRequestOptions fresh;
  EXPECT_EQ(Fetch(second.Url("/start"), &fresh), "arrived");
  EXPECT_EQ(fresh.status, 200);
}

TEST(SimpleHttpRequest, EachRedirectKindAndTheHeadersThatFollow) {
  ScriptServer origin;
  ScriptServer otherPort;
  const std::string a = std::to_string(origin.Port()), b = std::to_string(otherPort.Port());
  struct Case {
    int status;
    std::string location;
    bool toOtherPort;
    std::string landing;  // the request line's start at the target
  };
  const Case cases[] = {
      {301, "http://127.0.0.1:" + a + "/abs", false, "GET /abs "},
      {302, "/root/x", false, "GET /root/x "},
      {303, "rel", false, "GET /dir/rel "},
      {307, "?q=2", false, "GET /dir/page?q=2 "},
      {308, "//127.0.0.1:" + a + "/scheme-relative", false, "GET /scheme-relative "},
      // The origin is scheme, host and port: another port of the same host
      // is another origin.
      {302, "http://127.0.0.1:" + b + "/other", true, "GET /other "},
      {308, "http://127.0.0.1:" + b + "/other", true, "GET /other "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
    const size_t before = origin.Requests().size(), beforeOther = otherPort.Requests().size();
    origin.Add(Whole("HTTP/1.1 " + std::to_string(c.status) + " R\r\nLocation: " + c.location +
                         "\r\nContent-Length: 0\r\n\r\n",
                     Reply::Close));
    (c.toOtherPort ? otherPort : origin).Add(Whole(Response(200, "", "landed"), Reply::Close));
    HttpRequestOptions options;
    options.headers["Cookie"] = "session=secret";
    options.headers["Authorization"] = "Bearer token";
    options.headers["X-Keep"] = "yes";
    EXPECT_EQ(Fetch(origin.Url("/dir/page"), &options), "landed");
    EXPECT_EQ(options.status, 200);
    EXPECT_EQ(options.redirectsLeft, 7);
    auto requests = c.toOtherPort ? otherPort.Requests() : origin.Requests();
    ASSERT_EQ(requests.size(), (c.toOtherPort ? beforeOther : before + 1) + 1);
    const std::string& landed = requests.back();
    EXPECT_EQ(landed.rfind(c.landing, 0), 0u) << landed;
    EXPECT_NE(landed.find("Host: 127.0.0.1:" + (c.toOtherPort ? b : a) + "\r\n"), std::string::npos) << landed;
    EXPECT_NE(landed.find("X-Keep: yes\r\n"), std::string::npos);
    EXPECT_EQ(landed.find("Cookie: session=secret\r\n") != std::string::npos, !c.toOtherPort) << landed;
    EXPECT_EQ(landed.find("Authorization: Bearer token\r\n") != std::string::npos, !c.toOtherPort) << landed;
  }
}

TEST(SimpleHttpRequest, RedirectToAnotherHostDropsCookieAndAuthorization) {
  ScriptServer origin;
  ScriptServer target(LocalhostFamily() == AF_INET6);
  std::string elsewhere = "http://localhost:" + std::to_string(target.Port()) + "/landing";
  origin.Add(Whole(Redirect(origin.Url("/same")), Reply::Close));
  origin.Add(Whole(Redirect(elsewhere), Reply::Close));
  target.Add(Whole(Response(200, "", "done"), Reply::Close));
  HttpRequestOptions options;
  options.headers["Cookie"] = "session=secret";
  options.headers["authorization"] = "Bearer token";
  options.headers["X-Keep"] = "yes";
  EXPECT_EQ(Fetch(origin.Url("/first"), &options), "done");
  auto first = origin.Requests();
  ASSERT_EQ(first.size(), 2u);
  for (const std::string& r : first) {
    EXPECT_NE(r.find("Cookie: session=secret\r\n"), std::string::npos);
    EXPECT_NE(r.find("authorization: Bearer token\r\n"), std::string::npos);
  }
  auto landed = target.Requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].find("Cookie"), std::string::npos) << landed[0];
  EXPECT_EQ(landed[0].find("uthorization"), std::string::npos) << landed[0];
  EXPECT_NE(landed[0].find("X-Keep: yes\r\n"), std::string::npos);
}

TEST(SimpleHttpRequest, DownloadAndUploadFiles) {
  mqtt_test::TempDir dir;
  std::string upload = dir.File("up.bin"), download = dir.File("down.bin");
  std::string content(100000, 'u');
  std::ofstream(upload, std::ios::binary) << content;
  ScriptServer server;
  server.Add(Whole(Response(200, "", "file body"), Reply::Close));
  HttpRequestOptions options;
  options.method = "PUT";
  options.headers["Content-Length"] = std::to_string(content.size()).c_str();
  options.uploadPath = CString(upload.c_str());
  options.uploadSize = static_cast<INT64>(content.size());
  options.downloadPath = CString(download.c_str());
  INT64 length = 0;
  EXPECT_EQ(SendHttpRequest(server.Url("/put").c_str(), &length, &options), nullptr);
  EXPECT_EQ(length, 9);
  EXPECT_EQ(mqtt_test::ReadFile(download), "file body");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].substr(server.Requests()[0].size() - content.size()), content);
}

class SimpleHttpsRequest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestPki::Get().ok()); }
};

TEST_F(SimpleHttpsRequest, CertificateChecks) {
  struct Case {
    const char* cert;
    std::vector<std::string> extra;
    bool ok;
    const char16_t* logged;
  };
  const Case cases[] = {
      {"good", {}, true, nullptr},
      {"sgc-only", {}, true, nullptr},
      {"wrong-host", {}, false, u"Server certificate policy failed. dwError=0x800B010F (target=127.0.0.1)"},
      {"unknown-ca", {}, false, u"Certificate chain trust error. dwErrorStatus=0x14 (target=127.0.0.1)"},
      {"expired", {}, false, u"Certificate chain trust error. dwErrorStatus=0xA (target=127.0.0.1)"},
      {"client-only", {}, false, u"Certificate chain trust error. dwErrorStatus=0x1A (target=127.0.0.1)"},
      {"good", {"-verify", "1"}, false, nullptr},  // asks for a client certificate
      {"good", {"-tls1_3"}, false, nullptr},       // no TLS 1.2 on offer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert) + (c.extra.empty() ? "" : " " + c.extra[0]));
    TlsServer server(c.cert, c.extra);
    ASSERT_TRUE(server.started());
    LogCapture log({u"NetworkError"});
    HttpRequestOptions options;
    bool ok;
    std::string body = Fetch(server.Url(), &options, &ok);
    EXPECT_EQ(ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(options.status, 200);
      EXPECT_NE(body.find("s_server"), std::string::npos) << body;
    }
    if (c.logged) {
      EXPECT_TRUE(log.Has(c.logged)) << Platform::Utf16ToUtf8(LogCapture::Text());
    }
  }
}

TEST_F(SimpleHttpsRequest, ModeWithoutHostNameCheckSetFromCode) {
  TlsServer server("wrong-host");
  ASSERT_TRUE(server.started());
  OrbNetwork::CertificateCheckMode = 1;
  bool ok;
  HttpRequestOptions options;
  Fetch(server.Url(), &options, &ok);
  OrbNetwork::CertificateCheckMode = 2;
  EXPECT_TRUE(ok);
  Fetch(server.Url(), nullptr, &ok);
  EXPECT_FALSE(ok);
}

TEST_F(SimpleHttpsRequest, RedirectFromHttpsToHttpIsRefused) {
  ScriptServer plain;
  plain.Add(Whole(Response(200, "", "plain"), Reply::Close));
  mqtt_test::TempDir folder;
  std::ofstream(folder.File("down.txt")) << Redirect(plain.Url("/landing"));
  std::ofstream(folder.File("up.txt")) << Redirect("https://127.0.0.1:PORT/ok.txt");
  std::ofstream(folder.File("ok.txt")) << Response(200, "", "secure");
  TlsServer server("good", {}, folder.path());
  ASSERT_TRUE(server.started());
  {
    std::string up = Redirect("https://127.0.0.1:" + std::to_string(server.port()) + "/ok.txt");
    std::ofstream(folder.File("up.txt")) << up;
  }
  HttpRequestOptions options;
  bool ok;
  Fetch(server.Url("/down.txt"), &options, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(options.status, 302);
  EXPECT_TRUE(plain.Requests().empty());

  HttpRequestOptions secure;
  EXPECT_EQ(Fetch(server.Url("/up.txt"), &secure), "secure");
  EXPECT_EQ(secure.status, 200);
}
