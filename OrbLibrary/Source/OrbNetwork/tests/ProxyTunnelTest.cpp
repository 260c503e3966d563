#include <gtest/gtest.h>

#include <thread>

#include "OrbNetwork/NetworkFlags.h"
#include "OrbNetwork/Proxy.h"
#include "Platform/Net/tests/support/LoopbackListener.h"
#include "testsupport/ScriptServer.h"
#include "TlsTestSupport.h"

using namespace OrbNetworkTest;
using testsupport::Reply;
using testsupport::ScriptServer;
using testsupport::Whole;
using OrbNetwork::PROXY_INFO;

namespace {

PROXY_INFO Record(const char* type, int port, const char* user = "", const char* password = "",
                  const char* host = "127.0.0.1") {
  PROXY_INFO proxy;
  proxy.type = type;
  proxy.host = host;
  proxy.port = std::to_string(port).c_str();
  proxy.user = user;
  proxy.password = password;
  return proxy;
}

// Sends a GET through the tunnel and returns what came back.
std::string GetThrough(SOCKET s) {
  const std::string request = "GET /through HTTP/1.1\r\nHost: target\r\n\r\n";
  send(s, request.data(), static_cast<int>(request.size()), 0);
  std::string answer;
  char buffer[4096];
  int n;
  while ((n = recv(s, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, n);
  return answer;
}

// A fake proxy on the loopback address of `family`: accepts one connection,
// reads what the client sends in `steps` (byte counts to read before each
// answer) and writes the scripted answers, then closes.
class FakeProxy {
 public:
  FakeProxy(std::vector<std::pair<int, std::string>> steps, int family = AF_INET) {
    m_listener = Platform::Testing::ListenOnLoopback(family, 4, &m_port);
    m_ok = m_listener != INVALID_SOCKET;
    if (!m_ok) return;
    m_thread = std::thread([this, steps] {
      SOCKET s = accept(m_listener, nullptr, nullptr);
      if (s == INVALID_SOCKET) return;
      for (const auto& [want, answer] : steps) {
        std::string got;
        char buffer[1024];
        while (static_cast<int>(got.size()) < want) {
          int n = recv(s, buffer, want - static_cast<int>(got.size()), 0);
          if (n <= 0) break;
          got.append(buffer, n);
        }
        m_received += got;
        if (!answer.empty()) send(s, answer.data(), static_cast<int>(answer.size()), 0);
      }
      closesocket(s);
    });
  }
  ~FakeProxy() {
    if (m_thread.joinable()) m_thread.join();
    closesocket(m_listener);
  }
  bool ok() const { return m_ok; }
  int port() const { return m_port; }
  std::string Received() {
    if (m_thread.joinable()) m_thread.join();
    return m_received;
  }

 private:
  SOCKET m_listener;
  USHORT m_port = 0;
  bool m_ok = false;
  std::thread m_thread;
  std::string m_received;
};

constexpr DWORD kEarlier = 0x4242;

}  // namespace

TEST(ProxyTunnel, TinyproxyConnectWithAndWithoutCredentials) {
  ScriptServer target;
  TestPki::Get();
  mqtt_test::TestHttpProxy authProxy(target.Port());
  mqtt_test::TestHttpProxy openProxy(target.Port(), false);
  ASSERT_TRUE(authProxy.started());
  ASSERT_TRUE(openProxy.started());
  using P = mqtt_test::TestHttpProxy;
  struct Case {
    const char* name;
    int proxyPort;
    const char* user;
    const char* password;
    int targetPort;
    DWORD flags;  // 0: the tunnel opens
  };
  const Case cases[] = {
      {"good credentials", authProxy.port(), P::kUser, P::kPassword, target.Port(), 0},
      // tinyproxy refuses wrong credentials with 401, not 407.
      {"wrong password", authProxy.port(), P::kUser, "wrong", target.Port(), OrbNetwork::ERROR_NETWORK_CONNECT},
      {"no credentials", authProxy.port(), "", "", target.Port(), OrbNetwork::ERROR_NETWORK_PROXY_AUTH_FAIL},
      {"open proxy", openProxy.port(), "", "", target.Port(), 0},
      {"port not allowed", openProxy.port(), "", "", target.Port() + 1, OrbNetwork::ERROR_NETWORK_CONNECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.flags == 0) target.Add(Whole("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", Reply::Close));
    PROXY_INFO proxy = Record("HTTP", c.proxyPort, c.user, c.password);
    proxy.lastErrorFlags = kEarlier;
    SOCKET s = proxy.Connect("127.0.0.1", std::to_string(c.targetPort).c_str());
    if (c.flags == 0) {
      ASSERT_NE(s, INVALID_SOCKET);
      EXPECT_EQ(proxy.lastErrorFlags, kEarlier);  // a success leaves earlier flags
      EXPECT_NE(GetThrough(s).find("\r\n\r\nok"), std::string::npos);
      closesocket(s);
    } else {
      EXPECT_EQ(s, INVALID_SOCKET);
      EXPECT_EQ(proxy.lastErrorFlags, c.flags);
    }
  }
}

TEST(ProxyTunnel, MicrosocksWithAndWithoutCredentials) {
  ScriptServer target;
  mqtt_test::TestSocksProxy authProxy;
  mqtt_test::TestSocksProxy openProxy(false);
  ASSERT_TRUE(authProxy.started());
  ASSERT_TRUE(openProxy.started());
  using P = mqtt_test::TestSocksProxy;
  struct Case {
    const char* name;
    int proxyPort;
    const char* user;
    const char* password;
    DWORD flags;
  };
  const Case cases[] = {
      {"good credentials", authProxy.port(), P::kUser, P::kPassword, 0},
      {"wrong password", authProxy.port(), P::kUser, "wrong", OrbNetwork::ERROR_NETWORK_PROXY_AUTH_FAIL},
      {"no credentials", authProxy.port(), "", "", OrbNetwork::ERROR_NETWORK_PROXY_AUTH_FAIL},
      {"user without password", authProxy.port(), P::kUser, "", OrbNetwork::ERROR_NETWORK_PROXY_AUTH_FAIL},
      {"open proxy", openProxy.port(), "", "", 0},
      // Both methods are offered; the proxy's choice of none is followed.
      {"open proxy, credentials offered", openProxy.port(), P::kUser, P::kPassword, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.flags == 0) target.Add(Whole("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", Reply::Close));
    PROXY_INFO proxy = Record("SOCKS5", c.proxyPort, c.user, c.password);
    SOCKET s = proxy.Connect("127.0.0.1", std::to_string(target.Port()).c_str());
    if (c.flags == 0) {
      ASSERT_NE(s, INVALID_SOCKET);
      EXPECT_EQ(proxy.lastErrorFlags, 0u);
      EXPECT_NE(GetThrough(s).find("\r\n\r\nok"), std::string::npos);
      closesocket(s);
    } else {
      EXPECT_EQ(s, INVALID_SOCKET);
      EXPECT_EQ(proxy.lastErrorFlags, c.flags);
    }
  }
  // A closed target port: the proxy's CONNECT reply code fails the tunnel.
  PROXY_INFO proxy = Record("SOCKS5", openProxy.port());
  EXPECT_EQ(proxy.Connect("127.0.0.1", std::to_string(mqtt_test::FreeLoopbackPort()).c_str()), INVALID_SOCKET);
  EXPECT_EQ(proxy.lastErrorFlags, OrbNetwork::ERROR_NETWORK_CONNECT);
}

TEST(ProxyTunnel, AnswersJudgedByTheirProtocol) {
  const std::string connect407 = "HTTP/1.1 407 Proxy Authentication Required\r\nX-Note: 200\r\n\r\n";
  struct Case {
    const char* name;
    const char* type;
    std::vector<std::pair<int, std::string>> steps;
    DWORD flags;
  };
  const Case cases[] = {
      {"CONNECT refused with 200 in a header", "HTTP", {{1, "HTTP/1.1 403 Forbidden\r\nX-Id: 200\r\n\r\n"}},
       OrbNetwork::ERROR_NETWORK_CONNECT},
      {"407 with 200 elsewhere", "HTTP", {{1, connect407}}, OrbNetwork::ERROR_NETWORK_PROXY_AUTH_FAIL},
      {"403 with 407 in its text", "HTTP", {{1, "HTTP/1.1 403 No 407 here\r\n\r\n"}}, OrbNetwork::ERROR_NETWORK_CONNECT},
      {"HTTP proxy closes at once", "HTTP", {{1, ""}}, OrbNetwork::ERROR_NETWORK_CONNECT},
      {"SOCKS5 greeting answered by nothing", "SOCKS5", {{3, ""}}, OrbNetwork::ERROR_NETWORK_CONNECT},
      {"SOCKS5 version 4", "SOCKS5", {{3, std::string("\x04\x00", 2)}}, OrbNetwork::ERROR_NETWORK_CONNECT},
      {"SOCKS5 no acceptable method", "SOCKS5", {{3, "\x05\xFF"}}, OrbNetwork::ERROR_NETWORK_PROXY_AUTH_FAIL},
      {"SOCKS5 wants credentials", "SOCKS5", {{3, "\x05\x02"}}, OrbNetwork::ERROR_NETWORK_PROXY_AUTH_FAIL},
      {"SOCKS5 CONNECT reply cut short", "SOCKS5", {{3, std::string("\x05\x00", 2)}, {10, std::string("\x05\x00", 2)}},
       OrbNetwork::ERROR_NETWORK_CONNECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProxy fake(c.steps);
    ASSERT_TRUE(fake.ok());
    PROXY_INFO proxy = Record(c.type, fake.port());
    EXPECT_EQ(proxy.Connect("127.0.0.1", "443"), INVALID_SOCKET);
    EXPECT_EQ(proxy.lastErrorFlags, c.flags);
  }

  // The request to an HTTP proxy: one block, credentials exactly when a user
  // is set (also with an empty password).
  FakeProxy fake({{1, "HTTP/1.1 200 Connection established\r\n\r\n"}});
  PROXY_INFO proxy = Record("HTTP", fake.port(), "ann", "");
  SOCKET s = proxy.Connect("example.test", "443");
  EXPECT_NE(s, INVALID_SOCKET);
  closesocket(s);
  EXPECT_EQ(fake.Received().substr(0, 1), "C");

  for (const char* type : {"Http", "socks5", ""}) {
    PROXY_INFO other = Record(type, 1);
    EXPECT_EQ(other.Connect("127.0.0.1", "443"), INVALID_SOCKET);
    EXPECT_EQ(other.lastErrorFlags, OrbNetwork::ERROR_NETWORK_CONNECT);
  }
}

TEST(ProxyTunnel, HttpConnectRequestText) {
  struct Case {
    const char* user;
    const char* password;
    std::string expected;
  };
  const Case cases[] = {
      {"", "", "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\n\r\n"},
      {"ann", "", "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\nProxy-Authorization: Basic YW5uOg==\r\n\r\n"},
      {"ann", "pw", "CONNECT example.test:443 HTTP/1.1\r\nHost: example.test:443\r\nProxy-Authorization: Basic YW5uOnB3\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    FakeProxy fake({{static_cast<int>(c.expected.size()), "HTTP/1.1 200 Connection established\r\n\r\n"}});
    PROXY_INFO proxy = Record("HTTP", fake.port(), c.user, c.password);
    SOCKET s = proxy.Connect("example.test", "443");
    EXPECT_NE(s, INVALID_SOCKET);
    closesocket(s);
    EXPECT_EQ(fake.Received(), c.expected);
  }
}

TEST(ProxyTunnel, ProxyReachedOverIpv6) {
  // Greeting, then a CONNECT answered with an IPv6 bound address (22 bytes).
  std::string connectReply("\x05\x00\x00\x04", 4);
  connectReply += std::string(18, '\0');
  FakeProxy fake({{3, std::string("\x05\x00", 2)}, {10, connectReply}, {5, "after"}}, AF_INET6);
  if (!fake.ok()) GTEST_SKIP() << "no IPv6 loopback address";
  PROXY_INFO proxy = Record("SOCKS5", fake.port(), "", "", "::1");
  SOCKET s = proxy.Connect("127.0.0.1", "443");
  ASSERT_NE(s, INVALID_SOCKET);
  // Nothing of the longer reply is left before the tunnel's own bytes.
  send(s, "hello", 5, 0);
  char buffer[16] = {};
  int n = recv(s, buffer, sizeof(buffer), 0);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "after");
  closesocket(s);
}
