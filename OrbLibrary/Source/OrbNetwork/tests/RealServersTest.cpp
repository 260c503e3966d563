// The engine and the blocking request against real servers from Debian on
// loopback: nginx over HTTP and TLS (the test CA), squid's CONNECT with and
// without basic authentication, dante's SOCKS5. One table of cases per client.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "OrbNetwork/NetworkManager.h"
#include "OrbNetwork/Proxy.h"
#include "OrbNetwork/SimpleHttpRequest.h"
#include "Platform/Sync/Wait.h"
#include "TlsTestSupport.h"
#include "testsupport/Servers.h"

using namespace OrbNetwork;
using OrbNetworkTest::TestPki;

namespace {

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 251) % 53);
  return s;
}

// nginx answers a conditional GET of an unchanged file with a 304 without
// Content-Length; redirects are given as nginx writes them, relative ones
// too (absolute_redirect off).
constexpr char kServerConfig[] =
    "    absolute_redirect off;\n"
    "    location = /found { return 302 small.txt; }\n"
    "    location = /seeother { return 303 /small.txt; }\n"
    "    location = /temporary { return 307 /big.bin; }\n"
    "    location = /permanent { return 308 /small.txt; }\n";

// The servers, started once for every test of this file.
struct Servers {
  Servers() {
    if (!TestPki::Get().ok()) return;
    TestPki& pki = TestPki::Get();
    plain = std::make_unique<testsupport::Nginx>(
        testsupport::Nginx::Options{.keepaliveRequests = 3, .serverConfig = kServerConfig});
    tls = std::make_unique<testsupport::Nginx>(testsupport::Nginx::Options{
        .tls = true, .cert = pki.Cert("good"), .key = pki.Key("good"), .serverConfig = kServerConfig});
    // One date for the small file on both servers, for the conditional GETs.
    const auto written = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (auto* n : {plain.get(), tls.get()}) {
      testsupport::WriteFile(n->Root() + "/small.txt", "small body\n");
      std::filesystem::last_write_time(n->Root() + "/small.txt", written);
      testsupport::WriteFile(n->Root() + "/big.bin", Pattern(3 << 20));
    }
    // The file's date, as nginx gives it in Last-Modified.
    lastModified = HeadValue(Plain("/small.txt"), "Last-Modified");
    squid = std::make_unique<testsupport::Squid>(tls->port());
    squidAuth = std::make_unique<testsupport::Squid>(tls->port(), testsupport::Credentials{"kd-user", "kd-secret"});
    dante = std::make_unique<testsupport::Dante>();
  }
  bool ok() const {
    return plain && plain->started() && tls->started() && squid->started() && squidAuth->started() &&
           dante->started() && !lastModified.empty();
  }
  std::string Describe() const {
    std::string all;
    for (testsupport::Server* s : std::initializer_list<testsupport::Server*>{plain.get(), tls.get(), squid.get(),
                                                                              squidAuth.get(), dante.get()})
      if (s && !s->started()) all += s->Describe() + "\n";
    return all;
  }
  std::string Plain(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(plain->port()) + path; }
  std::string Tls(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(tls->port()) + path; }

  // A header's value from the engine's HEAD request.
  static std::string HeadValue(const std::string& url, const std::string& name);

  std::unique_ptr<testsupport::Nginx> plain, tls;
  std::unique_ptr<testsupport::Squid> squid, squidAuth;
  std::unique_ptr<testsupport::Dante> dante;
  std::string lastModified;
};

// The engine's response head for `url`, for the header look-ups above.
std::string Servers::HeadValue(const std::string& url, const std::string& name) {
  CNetworkManager manager;
  CHTTPSessionPool pool;
  manager.AddPool(&pool);
  manager.Start();
  auto* s = static_cast<CHTTPSession*>(pool.GetAvailableSession(CStringA(url.c_str())));
  CHTTPSessionResult result;
  s->m_pResult = &result;
  s->SetURL(CStringA(url.c_str()));
  s->m_strMethod = "HEAD";
  std::string value;
  if (manager.Request(s) == 0 && result.Wait(10000) == 200) {
    const std::string head = result.m_strHeaders.GetString();
    const size_t at = head.find("\r\n" + name + ": ");
    if (at != std::string::npos) {
      const size_t start = at + 4 + name.size();
      value = head.substr(start, head.find("\r\n", start) - start);
    }
  }
  manager.Stop();
  return value;
}

Servers& Real() {
  static Servers servers;  // stopped when the program ends
  return servers;
}

class RealServers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Real().ok()) << Real().Describe(); }
};

const std::string& Big() {
  static const std::string big = Pattern(3 << 20);
  return big;
}

TEST_F(RealServers, EngineCases) {
  Servers& r = Real();
  struct Case {
    const char* name;
    std::string url;
    const char* method;
    std::string ifModifiedSince;
    DWORD status;
    std::string body;
    std::string location;
  };
  const Case cases[] = {
      {"small", r.Plain("/small.txt"), "GET", "", 200, "small body\n", ""},
      {"big", r.Plain("/big.bin"), "GET", "", 200, Big(), ""},
      {"big over TLS", r.Tls("/big.bin"), "GET", "", 200, Big(), ""},
      {"missing", r.Plain("/none"), "GET", "", 404, "", ""},
      // Ends with its head, with the connection kept.
      {"conditional GET", r.Plain("/small.txt"), "GET", r.lastModified, 304, "", ""},
      {"conditional GET over TLS", r.Tls("/small.txt"), "GET", r.lastModified, 304, "", ""},
      {"HEAD", r.Plain("/big.bin"), "HEAD", "", 200, "", ""},
      {"302", r.Plain("/found"), "GET", "", 302, "", "small.txt"},
      {"303", r.Plain("/seeother"), "GET", "", 303, "", "/small.txt"},
      {"307", r.Plain("/temporary"), "GET", "", 307, "", "/big.bin"},
      {"308", r.Tls("/permanent"), "GET", "", 308, "", "/small.txt"},
  };
  CNetworkManager manager;
  CHTTPSessionPool pool;
  manager.AddPool(&pool);
  manager.Start();
  // Twice: the second round runs over kept connections, and nginx ends
  // each after three requests.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      auto* s = static_cast<CHTTPSession*>(pool.GetAvailableSession(CStringA(c.url.c_str())));
      CHTTPSessionResult result;
      s->m_pResult = &result;
      s->SetURL(CStringA(c.url.c_str()));
      s->m_strMethod = c.method;
      if (!c.ifModifiedSince.empty()) s->AddHeaderA("If-Modified-Since", c.ifModifiedSince.c_str());
      ASSERT_EQ(manager.Request(s), 0u);
      // Well within nginx's 75 s keep-alive: a response must not wait for the close.
      ASSERT_EQ(WaitForSingleObject(result.m_hCompletionEvent, 20000), WAIT_OBJECT_0);
      EXPECT_EQ(result.m_dwStatus, c.status);
      EXPECT_EQ(result.m_dwFlags, 0u) << std::hex << result.m_dwFlags;
      EXPECT_TRUE(result.m_bCompleted);
      // nginx's error and redirect answers carry a page of their own.
      if (c.status == 200 || c.status == 304) {
        EXPECT_TRUE(std::string(result.m_pBody ? result.m_pBody : "", static_cast<size_t>(result.m_llBodyLength)) ==
                    c.body)
            << result.m_llBodyLength << " bytes";
      }
      EXPECT_EQ(std::string(result.m_strLocation.GetString()), c.location);
    }
  }

  // Through the proxies, to the TLS server.
  struct Proxied {
    const char* name;
    const char* type;
    int port;
    const char* user;
    const char* password;
    DWORD flags;
  };
  const Proxied proxied[] = {
      {"squid", "HTTP", r.squid->port(), "", "", 0},
      {"squid with basic authentication", "HTTP", r.squidAuth->port(), "kd-user", "kd-secret", 0},
      {"squid, credentials missing", "HTTP", r.squidAuth->port(), "", "", ERROR_NETWORK_PROXY_AUTH_FAIL},
      {"squid, credentials wrong", "HTTP", r.squidAuth->port(), "kd-user", "wrong", ERROR_NETWORK_PROXY_AUTH_FAIL},
      {"dante", "SOCKS5", r.dante->port(), "", "", 0},
      // Credentials configured, the proxy wants none: its choice is followed.
      {"dante, credentials offered", "SOCKS5", r.dante->port(), "kd-user", "kd-secret", 0},
  };
  for (const Proxied& p : proxied) {
    SCOPED_TRACE(p.name);
    pool.Stop(1);
    DeleteProxy();
    SetProxy(p.type, "127.0.0.1", CStringA(std::to_string(p.port).c_str()), p.user, p.password);
    const std::string url = r.Tls("/big.bin");
    auto* s = static_cast<CHTTPSession*>(pool.GetAvailableSession(CStringA(url.c_str())));
    CHTTPSessionResult result;
    s->m_pResult = &result;
    s->SetURL(CStringA(url.c_str()));
    const DWORD flags = manager.Request(s);
    EXPECT_EQ(flags, p.flags) << std::hex << flags;
    if (flags == 0) {
      ASSERT_EQ(WaitForSingleObject(result.m_hCompletionEvent, 20000), WAIT_OBJECT_0);
      EXPECT_EQ(result.m_dwStatus, 200u);
      EXPECT_TRUE(std::string(result.m_pBody, static_cast<size_t>(result.m_llBodyLength)) == Big());
    }
  }
  DeleteProxy();
  manager.Stop();
}

TEST_F(RealServers, BlockingRequestCases) {
  Servers& r = Real();
  struct Case {
    const char* name;
    std::string url;
    const char* method;
    std::string ifModifiedSince;
    bool body;  // a body comes back (null otherwise)
    int status;
    std::string expected;
    int redirectsLeft;
  };
  const Case cases[] = {
      {"small", r.Plain("/small.txt"), "GET", "", true, 200, "small body\n", 8},
      {"big", r.Plain("/big.bin"), "GET", "", true, 200, Big(), 8},
      {"big over TLS", r.Tls("/big.bin"), "GET", "", true, 200, Big(), 8},
      {"missing keeps its body", r.Plain("/none"), "GET", "", true, 404, "", 8},
      // No body, and no wait for the kept connection's end.
      {"conditional GET", r.Plain("/small.txt"), "GET", r.lastModified, false, 304, "", 8},
      {"conditional GET over TLS", r.Tls("/small.txt"), "GET", r.lastModified, false, 304, "", 8},
      {"HEAD", r.Plain("/big.bin"), "HEAD", "", false, 200, "", 8},
      // Relative locations, followed.
      {"302 relative path", r.Plain("/found"), "GET", "", true, 200, "small body\n", 7},
      {"303", r.Plain("/seeother"), "GET", "", true, 200, "small body\n", 7},
      {"307", r.Tls("/temporary"), "GET", "", true, 200, Big(), 7},
      {"308", r.Tls("/permanent"), "GET", "", true, 200, "small body\n", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkLibrary::HttpRequestOptions options;
    options.method = c.method;
    options.ioTimeoutMs = 20000;
    if (!c.ifModifiedSince.empty()) options.headers["If-Modified-Since"] = c.ifModifiedSince.c_str();
    INT64 length = -1;
    BYTE* body = NetworkLibrary::SendHttpRequest(c.url.c_str(), &length, &options);
    EXPECT_EQ(body != nullptr, c.body);
    EXPECT_EQ(options.status, c.status);
    EXPECT_EQ(options.redirectsLeft, c.redirectsLeft);
    if (body) {
      if (c.status == 200) {
        EXPECT_TRUE(std::string(reinterpret_cast<char*>(body), static_cast<size_t>(length)) == c.expected)
            << length << " bytes";
      }
      std::free(body);
    } else {
      EXPECT_EQ(length, 0);
    }
  }
}

}  // namespace
