// Request heads as BuildRequest writes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "OrbNetwork/Url.h"
#include "Platform/Text/CodePage.h"

using namespace OrbNetwork;

namespace {

std::string Build(CHTTPSession& s) {
  DWORD length = 0;
  char* buffer = s.BuildRequest(&length);
  std::string bytes(buffer, length);
  ReleaseWithDelete(buffer);
  return bytes;
}

}  // namespace

TEST(RequestBuilding, ExactHeads) {
  static const char kBody[] = "a=1&b=2";
  struct Case {
    const char* name;
    const char* url;
    std::function<void(CHTTPSession&)> prepare;
    std::string head;
  };
  const Case cases[] = {
      {"PortSpaceQueryFragment", "http://example.com:8080/a b/c?x=1&y=%41#frag", [](CHTTPSession&) {},
       "GET /a%20b/c?x=1&y=%41 HTTP/1.1\r\nHost: example.com:8080\r\nConnection: Keep-Alive\r\n"
       "User-Agent: NetworkManager\r\n\r\n"},
      {"DefaultPortIsLeftOut", "https://example.com:443", [](CHTTPSession&) {},
       "GET / HTTP/1.1\r\nHost: example.com\r\nConnection: Keep-Alive\r\nUser-Agent: NetworkManager\r\n\r\n"},
      {"Ipv6Literal", "http://[::1]:8081/v1/items", [](CHTTPSession&) {},
       "GET /v1/items HTTP/1.1\r\nHost: [::1]:8081\r\nConnection: Keep-Alive\r\nUser-Agent: NetworkManager\r\n\r\n"},
      {"CallerHeadersInByteOrder", "http://h/p",
       [](CHTTPSession& s) {
         s.AddHeaderA("x-lower", "1");
         s.AddHeaderA("X-Upper", "2");
         s.AddHeaderA("User-Agent", "Agent/1");
         s.AddHeader(u"Connection", u"close");
         s.AddHeaderA("Empty", "");
       },
       "GET /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\nEmpty: \r\nUser-Agent: Agent/1\r\nX-Upper: 2\r\n"
       "x-lower: 1\r\n\r\n"},
      {"RangeFromOffset", "http://h/f", [](CHTTPSession& s) { s.SetRange(100, INT64_MAX); },
       "GET /f HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nRange: bytes=100-\r\nUser-Agent: NetworkManager\r\n\r\n"},
      {"RangeWholeResource", "http://h/f", [](CHTTPSession& s) { s.SetRange(0, INT64_MAX); },
       "GET /f HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nUser-Agent: NetworkManager\r\n\r\n"},
      {"RangeBounded", "http://h/f", [](CHTTPSession& s) { s.SetRange(5, 9); },
       "GET /f HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nRange: bytes=5-9\r\nUser-Agent: NetworkManager\r\n\r\n"},
      {"PostKeepsCallerContentType", "http://h/form",
       [](CHTTPSession& s) {
         s.AddHeaderA("Content-Type", "application/x-www-form-urlencoded");
         s.SetPostBody(kBody, 7);
       },
       "POST /form HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nContent-Length: 7\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\nUser-Agent: NetworkManager\r\n\r\na=1&b=2"},
      {"ChunkedPut", "http://h/up", [](CHTTPSession& s) { s.SetPutBody(-1); },
       "PUT /up HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nContent-Type: application/octet-stream\r\n"
       "Transfer-Encoding: chunked\r\nUser-Agent: NetworkManager\r\n\r\n"},
      {"MissingPutFile", "http://h/up",
       [](CHTTPSession& s) {
         s.AddHeaderA("Content-Type", "text/plain");
         s.SetPutFile(u"C:\\tmp\\no such file.bin");
       },
       "PUT /up HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nContent-Length: -1\r\n"
       "Content-Type: application/octet-stream\r\nUser-Agent: NetworkManager\r\n\r\n"},
      {"MkcolWithBasicPair", "https://h/dav/c",
       [](CHTTPSession& s) {
         s.SetMethod("MKCOL");
         s.SetBasicAuthorization(u"report-u1", u"pa:ss\u00e9");
       },
       "MKCOL /dav/c HTTP/1.1\r\nHost: h\r\nAuthorization: Basic cmVwb3J0LXUxOnBhOnNzw6k=\r\n"
       "Connection: Keep-Alive\r\nUser-Agent: NetworkManager\r\n\r\n"},
      {"BasicPairWithoutPadding", "http://h/p", [](CHTTPSession& s) { s.SetBasicAuthorizationA("user", "pass"); },
       "GET /p HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dXNlcjpwYXNz\r\nConnection: Keep-Alive\r\n"
       "User-Agent: NetworkManager\r\n\r\n"},
      {"Delete", "http://h/x/%E4", [](CHTTPSession& s) { s.SetDelete(); },
       "DELETE /x/%E4 HTTP/1.1\r\nHost: h\r\nConnection: Keep-Alive\r\nUser-Agent: NetworkManager\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CHTTPSession s(1);
    s.SetURL(CStringA(c.url));
    c.prepare(s);
    EXPECT_EQ(Build(s), c.head);
  }
}

TEST(RequestBuilding, RequestLineAndResetState) {
  CHTTPSession s(7);
  s.SetURL(CString(u"  http://h/p\u00e4th?q  \r\n"));
  s.SetPostBody("x", 1);
  Build(s);
  EXPECT_EQ(std::string(s.m_strRequestLine.GetString()), "POST /p%C3%A4th?q HTTP/1.1");
  s.ResetRequest();
  EXPECT_EQ(std::string(s.m_strMethod.GetString()), "GET");
  EXPECT_TRUE(s.m_headers.empty());
  EXPECT_EQ(s.m_pBody, nullptr);
  EXPECT_TRUE(s.m_strURL.IsEmpty());
}

// A session kept for its connection builds many requests: each names the
// URL set for it, also when only the thread's code page changed.
TEST(RequestBuilding, EveryRequestOfASessionNamesItsOwnUrl) {
  struct Restore {
    ~Restore() { Platform::SetThreadAnsiCodePage(0); }
  } restore;
  struct Step {
    const char* url;
    UINT codePage;
    const char* line;
    const char* host;
  };
  const Step steps[] = {
      {"http://h:8080/a b", 65001, "GET /a%20b HTTP/1.1", "h:8080"},
      {"http://h:8080/a b", 65001, "GET /a%20b HTTP/1.1", "h:8080"},
      {"https://other/c?d", 65001, "GET /c?d HTTP/1.1", "other"},
      {"http://h:8080/a b", 65001, "GET /a%20b HTTP/1.1", "h:8080"},
      {"http://h/x\xE4", 1252, "GET /x%C3%A4 HTTP/1.1", "h"},
      {"http://h/x\xC3\xA4", 65001, "GET /x%C3%A4 HTTP/1.1", "h"},
      {"http://h/x\xE4", 65001, "GET /x%EF%BF%BD HTTP/1.1", "h"},
      {"http://h/x\xE4", 1252, "GET /x%C3%A4 HTTP/1.1", "h"},
  };
  CHTTPSession s(3);
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.url) + " in " + std::to_string(step.codePage));
    Platform::SetThreadAnsiCodePage(step.codePage);
    s.ResetRequest();
    s.SetURL(CStringA(step.url));
    const std::string head = Build(s);
    EXPECT_EQ(head.substr(0, head.find("\r\n")), step.line);
    EXPECT_NE(head.find(std::string("\r\nHost: ") + step.host + "\r\n"), std::string::npos) << head;
  }
}

TEST(RequestBuilding, UrlParts) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
    const char* hostHeader;
  };
  const Case cases[] = {
      {"example.com/a", "http", "example.com", "", "a", "example.com"},
      {"HTTPS://Example.com:8443/a/b?c", "https", "Example.com", "8443", "a/b?c", "Example.com:8443"},
      {"http://[2001:db8::7]/x", "http", "2001:db8::7", "", "x", "[2001:db8::7]"},
      {"http://[::1]:80/", "http", "::1", "80", "", "[::1]"},
      {"http://h:8080", "http", "h", "8080", "", "h:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    URL_PARTS u = ParseUrl(c.url);
    EXPECT_STREQ(u.scheme.GetString(), c.scheme);
    EXPECT_STREQ(u.host.GetString(), c.host);
    EXPECT_STREQ(u.port.GetString(), c.port);
    EXPECT_STREQ(u.path.GetString(), c.path);
    EXPECT_STREQ(HostHeaderValue(u).GetString(), c.hostHeader);
  }
}

TEST(RequestBuilding, PathEncoding) {
  EXPECT_TRUE(NetworkLibrary::EncodeUrlPath(u"a b/c#frag") == u"a%20b/c");
  EXPECT_TRUE(NetworkLibrary::EncodeUrlPath(u"already%20done?x=[1]&y=~") == u"already%20done?x=[1]&y=~");
  EXPECT_TRUE(NetworkLibrary::EncodeUrlPath(u"#only").IsEmpty());
}
