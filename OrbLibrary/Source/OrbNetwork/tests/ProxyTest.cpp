#include <gtest/gtest.h>

#include <cstdlib>

#include "OrbNetwork/Proxy.h"
#include "TlsTestSupport.h"

using namespace OrbNetwork;

namespace {

void ClearProxyEnvironment() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
    unsetenv(name);
}

}  // namespace

TEST(Proxy, SystemProxyFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* value;
    const char* host;
    const char* port;
  };
  const Case cases[] = {
      {"http_proxy", "proxy.local:3128", "proxy.local", "3128"},
      {"https_proxy", "http://user:secret@proxy.local:8080/", "proxy.local", "8080"},
      {"HTTP_PROXY", "socks5://10.0.0.2:1080", "10.0.0.2", "1080"},
      {"http_proxy", "http://[fd00::5]:3128", "fd00::5", "3128"},
      {"http_proxy", "proxy-without-port", "proxy-without-port", "keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ClearProxyEnvironment();
    setenv(c.name, c.value, 1);
    CStringA host = "keep", port = "keep";
    EXPECT_TRUE(GetSystemProxy(host, port));
    EXPECT_STREQ(host.GetString(), c.host);
    EXPECT_STREQ(port.GetString(), c.port);
  }
  // No setting, or everything bypassed: TRUE and nothing changed.
  ClearProxyEnvironment();
  CStringA host = "h", port = "p";
  EXPECT_TRUE(GetSystemProxy(host, port));
  setenv("http_proxy", "proxy:1", 1);
  setenv("no_proxy", "*", 1);
  EXPECT_TRUE(GetSystemProxy(host, port));
  EXPECT_STREQ(host.GetString(), "h");
  EXPECT_STREQ(port.GetString(), "p");
  ClearProxyEnvironment();
}

TEST(Proxy, RecordIsInstalledOnce) {
  {
    OrbNetworkTest::LogCapture log({u"NetworkWarn"});
    DeleteProxy();
    EXPECT_EQ(GetProxyInfo(), nullptr);
    SetProxy("HTTP", "proxy", "3128", "ann", "pw");
    EXPECT_FALSE(log.Has(u"[NetworkWarn]"));
    SetProxy("SOCKS5", "other", "1080", "", "");
    EXPECT_TRUE(log.Has(u"[NetworkWarn] Already set proxy, OrbNetwork::SetProxy in "
                        u"OrbLibrary\\Source\\OrbNetwork\\OrbNetwork "));
  }
  ASSERT_NE(GetProxyInfo(), nullptr);
  EXPECT_STREQ(GetProxyInfo()->type.GetString(), "HTTP");
  EXPECT_STREQ(GetProxyInfo()->host.GetString(), "proxy");
  EXPECT_EQ(GetProxyInfo()->lastErrorFlags, 0u);
  DeleteProxy();
  EXPECT_EQ(GetProxyInfo(), nullptr);
}
