// The drive API reached under the real host forms below ".localhost",
// through the HTTP engine, with the test CA verifying the certificate.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/ApiPathTable.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkManager.h"
#include "ProductEnvironment.h"
#include "testserver/harness/TestServerHarness.h"

using namespace NuUtility;

namespace {

class LocalhostRequest : public ProductEnvironment {
 protected:
  void SetUp() override {
    ProductEnvironment::SetUp();
    m_server = std::make_unique<tstest::TestServer>();
    ::setenv("SSL_CERT_FILE", m_server->CaFile().c_str(), 1);
    const std::string base = m_server->ApiBase();  // "https://127.0.0.1:<port>"
    m_port = base.substr(base.rfind(':') + 1);
  }
  void TearDown() override {
    m_server.reset();
    ProductEnvironment::TearDown();
  }

  // Sends a GET with the session cookie; the status (0 when no reply came)
  // and the body.
  static std::pair<DWORD, std::string> Get(const CString& url) {
    auto& network = OrbNetwork::CHTTPNetworkManager::GetInstance();
    auto* session = static_cast<OrbNetwork::CHTTPSession*>(network.m_pool.GetAvailableSession(CStringA(url)));
    if (!session) return {0, ""};
    OrbNetwork::CHTTPSessionResult result;
    session->m_pResult = &result;
    session->SetURL(url);
    session->AddHeaderA("Cookie", tstest::TestServer::kCookie);
    session->AddHeaderA("x-addon-client-key", tstest::TestServer::kClientKey);
    if (OrbNetwork::CHTTPNetworkManager::Request(session) != 0) return {0, ""};
    const DWORD status = result.Wait(30000);
    const char* body = result.GetBody();
    return {status, body ? std::string(body, static_cast<size_t>(result.GetBodyLength())) : std::string()};
  }

  std::unique_ptr<tstest::TestServer> m_server;
  std::string m_port;
};

}  // namespace

TEST_F(LocalhostRequest, ServerTimeOnTheStageApiHost) {
  WriteIni(u"HOSTS", u"TK_API", CString(("api.kelmo.localhost:" + m_port).c_str()));
  KelmoDriveServerMode mode;
  mode.Initialize(u"Stage", u"TK", u"kelmo");
  CString url;
  url.Format(GetApiPathTemplate(SERVER_TIME), u"https://" + mode.apiHost);
  url = AppendServiceParam(url);
  EXPECT_EQ(url, CString(("https://stage-api.kelmo.localhost:" + m_port + "/v1/server-time?service=drive").c_str()));
  const auto [status, body] = Get(url);
  EXPECT_EQ(status, 200u) << body;
  EXPECT_NE(body.find("currentTimeInMillis"), std::string::npos) << body;
}

TEST_F(LocalhostRequest, TheCertificateMustNameTheHost) {
  // Loopback by name, but a name the test certificate does not carry.
  const auto [status, body] = Get(CString(("https://api.other.localhost:" + m_port + "/v1/server-time").c_str()));
  EXPECT_EQ(status, 0u) << body;
}
