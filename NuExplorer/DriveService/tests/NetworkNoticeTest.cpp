// Which operations tell the main window of a request that could not be
// sent: creating a folder and locking a file leave the notice out.
#include <gtest/gtest.h>

#include "NuCommon/DriveKind.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/FileManager/Node.h"
#include "OrbNetwork/NetworkFlags.h"
#include "Platform/Window.h"

namespace {

using tstest::json;

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}
int Available() { return 1; }

class NetworkNotice : public DriveOps {
 protected:
  void SetUp() override {
    Start(json::parse(R"({"myDrive":[{"name":"a.txt","content":"a"}]})"));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Quiet;
    wc.lpszClassName = u"KdNetworkNoticeMain";
    RegisterClassExW(&wc);
    m_main = CreateWindowExW(0, u"KdNetworkNoticeMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(m_main, nullptr);
    NuUtility::SetMainWindow(m_main);
    NuUtility::Details::SetNetworkAvailabilitySource(&Available);
  }
  void TearDown() override {
    NuUtility::Details::SetNetworkAvailabilitySource(nullptr);
    NuUtility::SetMainWindow(nullptr);
    DestroyWindow(m_main);
    DriveOps::TearDown();
  }
  int Notices() {
    int n = 0;
    MSG msg{};
    while (PeekMessageW(&msg, m_main, NuUtility::kNetworkErrorMessage, NuUtility::kNetworkErrorMessage, PM_REMOVE))
      ++n;
    return n;
  }
  // A node whose id is too long for a request line: the next request on a
  // new connection cannot be sent. The kept connection is ended first; a
  // node already at the path is removed the way the drive removes one.
  void UnsendableItem(const CString& path) {
    m_drive->RemoveNode(path, 0);
    CNode* node = new CNode(path, m_drive.get());
    node->SetID(CString(std::u16string(6000, u'a')));
    m_drive->m_NodeMap.SetAt(path, node);
    s_server->Control("PUT", "/control/faults",
                      json{{"rules", {{{"path", "/v1/server-time"}, {"kind", "close"}, {"times", 1}}}}});
    m_manager->GetServerTime(nullptr);
  }

  HWND m_main = nullptr;
};

TEST_F(NetworkNotice, OnlyOperationsThatReportNetworkFailuresPostTheNotice) {
  struct Case {
    const char* name;
    int (*run)(OpsManager&);
    int notices;
  } cases[] = {
      {"MKCOL", [](OpsManager& m) { return m.MKCOL(u"\\My Drive\\Far\\New", nullptr); }, 0},
      {"lock", [](OpsManager& m) { return m.ChangeLockFile(u"\\My Drive\\Far", true) ? 1 : 0; }, 0},
      {"delete", [](OpsManager& m) { return m.Delete(u"\\My Drive\\Far", nullptr); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnsendableItem(u"\\My Drive\\Far");
    Notices();
    EXPECT_EQ(c.run(*m_manager), 0);
    EXPECT_EQ(GetServerLastError(), OrbNetwork::ERROR_NETWORK_CONNECT);
    EXPECT_EQ(Notices(), c.notices);
  }
}

}  // namespace
