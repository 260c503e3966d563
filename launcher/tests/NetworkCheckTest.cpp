// Update mode's network check: the adapter test against a real request to
// the test server (or a closed port), the report when they disagree, and
// the box when both fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "OrbNetwork/SimpleHttpGet.h"
#include "Platform/Net/NetworkParams.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window/MessageBox.h"
#include "launcher/LauncherEnvironment.h"
#include "launcher/LauncherLog.h"
#include "launcher/NetworkCheck.h"
#include "testserver/harness/SuiteServer.h"
#include "testsupport/Ports.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

// Compares the launcher's two views of the network, the adapter test and a real request, in all
// their combinations. The adapter answer comes from a global, the request goes to the test server
// or to a closed port, and logged errors and message boxes are collected for inspection. Both
// collections are emptied as they are read, so each check sees only what its own call produced.
// Further tests look at the report alone and at the request's handling of certificates and
// schemes.
std::mutex g_lock;
std::vector<std::string> g_errors;  // guarded by g_lock
// Keeps errors only. The length is passed along, so a null inside the text would not cut it short.
void Observe(LauncherLevel level, const CStringA& text) {
  if (level != LauncherLevel::Error) return;
  std::lock_guard<std::mutex> guard(g_lock);
  g_errors.emplace_back(text.GetString(), static_cast<std::size_t>(text.GetLength()));
}
// Hands the list over and empties it under one lock, so that no line logged meanwhile is lost or
// taken twice.
std::vector<std::string> TakeErrors() {
  std::lock_guard<std::mutex> guard(g_lock);
  return std::exchange(g_errors, {});
}

// The hook is a plain function pointer, so a test changes the adapter answer through this
// variable.
int g_adapters = 1;
int Adapters() { return g_adapters; }

class NetworkCheck : public tstest::SuiteServer<> {
 protected:
  void SetUp() override {
    Platform::SetRegistryMachineRoot(m_dir.File("machine"));
    // Two servers, one IPv4 and one IPv6, between lines that are not servers and must not reach
    // the report.
    testsupport::WriteFile(m_dir.File("resolv.conf"), "# fixture\nnameserver 192.0.2.53\nsearch x\nnameserver 2001:db8::53\n");
    Platform::Details::SetResolvConfPath(m_dir.File("resolv.conf"));
    testsupport::WriteFile(m_dir.File("strings_localized.json"),
                           R"({"Sheet1": [{"Key": "TK_IDS_APP_NAME", "English": "Kelmo Drive"},
                                          {"Key": "IDS_ERR_NETWORK", "English": "No network."}]})");
    LauncherDetails::SetTextsFolder(CString(Platform::FromNativePath(m_dir.Path()).c_str()));
    LauncherDetails::SetUILanguageSource([]() -> LANGID { return 1033; });
    LauncherDetails::SetAdapterTest(&Adapters);
    LauncherDetails::SetLogObserver(&Observe);
    // Boxes and errors from earlier tests would spoil the counts.
    Platform::Headless::TakeMessageBoxes();
    TakeErrors();
  }
  // The hooks belong to the process, not to the fixture, and would otherwise point at a folder
  // that is gone.
  void TearDown() override {
    LauncherDetails::SetLogObserver(nullptr);
    LauncherDetails::SetAdapterTest(nullptr);
    LauncherDetails::SetTextsFolder(CString());
    LauncherDetails::SetUILanguageSource(nullptr);
    Platform::Details::SetResolvConfPath("");
    Platform::SetRegistryMachineRoot("");
  }
  // Writes the same value each time, so a later row replaces the address of the one before.
  void SetProbe(const std::string& url) {
    const std::u16string value(url.begin(), url.end());
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Tavvo Cloud\\Launcher", u"ConnectivityProbeUrl",
                              REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
  }

  testsupport::TempDir m_dir{"network-check"};
  // The log SDK's spool stays this test's own.
  testsupport::ScopedEnv m_data{"XDG_DATA_HOME", m_dir.File("data").c_str()};
};

TEST_F(NetworkCheck, TheFourRows) {
  struct Row {
    int adapters;
    bool probeUp;
    bool result;
    const char* message;  // of the report; null: no report
    bool box;
  };
  // Only two failures together stop the update. When the two views differ, the update goes on and
  // a report is logged: no adapter but an answered request gives true and "FALSE & Real
  // Connected".
  const Row rows[] = {
      {1, true, true, nullptr, false},
      {1, false, true, "NetworkLibrary::IsNetworkAvailable is TRUE & Real Not Connected", false},
      {0, true, true, "NetworkLibrary::IsNetworkAvailable is FALSE & Real Connected", false},
      {0, false, false, nullptr, true},
  };
  const std::string up = s_server->ApiBase() + "/";
  // A free loopback port has no listener, so the request fails without leaving the machine.
  const std::string closed = "https://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/";
  for (const Row& row : rows) {
    // Numbers the rows by their inputs: 3, 2, 1 and 0 from top to bottom.
    SCOPED_TRACE(row.adapters * 2 + row.probeUp);
    g_adapters = row.adapters;
    SetProbe(row.probeUp ? up : closed);
    EXPECT_EQ(CheckNetworkForUpdate(), row.result);
    // Errors and boxes are taken in every row, even where none are expected, so nothing is carried
    // into the next.
    const auto errors = TakeErrors();
    const auto boxes = Platform::Headless::TakeMessageBoxes();
    if (row.message) {
      ASSERT_EQ(errors.size(), 1u);
      const std::string& report = errors[0];
      EXPECT_TRUE(report.starts_with(std::string("[NetworkStatus]\r\n") + row.message + "\r\n")) << report;
      // Checked only up to the state, which this test does not control.
      EXPECT_NE(report.find("INetworkListManager - Network "), std::string::npos) << report;
      EXPECT_NE(report.find(row.adapters ? "NetworkLibrary::IsNetworkAvailable - Network On\r\n"
                                         : "NetworkLibrary::IsNetworkAvailable - Network Off\r\n"),
                std::string::npos)
          << report;
      // The servers keep the order of the file, and an empty line closes the list.
      EXPECT_NE(report.find("\r\n[DNS List]\r\n192.0.2.53\r\n2001:db8::53\r\n\r\n"), std::string::npos) << report;
      EXPECT_EQ(report.find("netshell"), std::string::npos);
      // The loopback adapter stands for the adapter list, with a rule of sixty underscores above
      // its title.
      EXPECT_NE(report.find(std::string(60, '_') + "\r\nTitle: lo\r\n"), std::string::npos) << report;
    } else if (row.box) {
      EXPECT_EQ(errors, std::vector<std::string>{"Network is not available. Terminate auto updater"});
    } else {
      EXPECT_TRUE(errors.empty());
    }
    // Stops here on a wrong count, since the lines below read the first box.
    ASSERT_EQ(boxes.size(), row.box ? 1u : 0u);
    if (row.box) {
      EXPECT_EQ(boxes[0].text, u"No network.");
      EXPECT_EQ(boxes[0].caption, u"Kelmo Drive");
      EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONWARNING);
    }
  }
}

TEST_F(NetworkCheck, WithoutDnsServersTheReportHasOnlyTheLineEnd) {
  // Replaces the file from SetUp; it is read when the report is built.
  testsupport::WriteFile(m_dir.File("resolv.conf"), "search x\n");
  g_adapters = 0;
  const CString report = BuildNetworkReport(u"why");
  // The heading has 15 characters, "why" has 3 and the two line ends 4, which makes 22.
  EXPECT_TRUE(report.Left(22) == CString(u"[NetworkStatus]\r\nwhy\r\n")) << CStringA(report).GetString();
  EXPECT_NE(report.Find(u"NetworkLibrary::IsNetworkAvailable - Network Off\r\n\r\n"), -1);
  EXPECT_EQ(report.Find(u"[DNS List]"), -1);
}

}  // namespace

namespace {

// The probe's request: a body from a trusted server, nothing from one whose
// certificate is not trusted, or for another scheme.
TEST_F(NetworkCheck, TheProbeTrustsOnlyVerifiedServers) {
  // Not 0, so that the checks show the call itself sets the length.
  std::size_t length = 99;
  char* body = OrbNetwork::SimpleHttpGet((s_server->ApiBase() + "/").c_str(), &length);
  ASSERT_NE(body, nullptr);
  // The body ends in a null that the length does not count.
  EXPECT_EQ(std::strlen(body), length);
  // The body belongs to the caller and is released with free, not delete.
  std::free(body);
  {
    // A file without certificates leaves nothing to trust, so the same address that worked above
    // must now fail.
    testsupport::WriteFile(m_dir.File("other-ca.pem"), "");
    testsupport::ScopedEnv trust("SSL_CERT_FILE", m_dir.File("other-ca.pem").c_str());
    EXPECT_EQ(OrbNetwork::SimpleHttpGet((s_server->ApiBase() + "/").c_str(), &length), nullptr);
    // A failed request sets the length to 0 rather than leaving the earlier one.
    EXPECT_EQ(length, 0u);
  }
  EXPECT_EQ(OrbNetwork::SimpleHttpGet("ftp://127.0.0.1/", &length), nullptr);
}

}  // namespace
