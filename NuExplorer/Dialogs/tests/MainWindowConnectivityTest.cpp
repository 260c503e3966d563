// Connectivity reports as the watcher's thread hands them to the main
// window (on a UI thread of its own): a report counts only when the probe of
// the connectivity-test address, a plain-HTTP server of the test, agrees; a
// signed-in account lost with the network is signed in again or kept, and
// nobody signed in starts the sign-in.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "NuCommon/ApplicationIni.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "OrbCommon/Profile.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "Platform/MFC/MessageMap.h"
#include "testsupport/Flag.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"

namespace {

using namespace std::chrono_literals;

// Answers every request on a loopback port with a small text, while it runs.
class TextServer {
 public:
  TextServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port = ntohs(address.sin_port);
    m_stop = ::eventfd(0, 0);
    m_thread = std::thread([this] { Serve(); });
  }
  ~TextServer() { Stop(); }
  void Stop() {
    if (m_thread.joinable()) {
      const std::uint64_t one = 1;
      (void)::write(m_stop, &one, sizeof(one));
      m_thread.join();
    }
    if (m_listen >= 0) ::close(m_listen);
    if (m_stop >= 0) ::close(m_stop);
    m_listen = m_stop = -1;
  }
  int port = 0;

 private:
  void Serve() {
    for (;;) {
      pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_stop, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
      const int client = ::accept(m_listen, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd readable{client, POLLIN, 0};
        if (::poll(&readable, 1, 10000) <= 0) break;
        const ssize_t got = ::read(client, buffer, sizeof(buffer));
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nConnect test";
      (void)::write(client, reply.data(), reply.size());
      ::close(client);
    }
  }
  int m_listen = -1;
  int m_stop = -1;
  std::thread m_thread;
};

// A port nothing listens on.
int ClosedPort() {
  TextServer server;
  const int port = server.port;
  server.Stop();
  return port;
}

class ConnectivityAccount : public MainWindowTestAccount {
 public:
  ConnectivityAccount() : MainWindowTestAccount(u"net-1", u"net-user") {}
};

class NetMainDlg : public CDevAvizeMainDlg {
 public:
  BOOL OnInitDialog() override {
    const BOOL result = CDevAvizeMainDlg::OnInitDialog();
    ready.Raise();
    return result;
  }
  LRESULT RecordStartLogin(WPARAM, LPARAM) {
    ++startLogins;
    return 1;
  }
  LRESULT RecordResume(WPARAM wParam, LPARAM) {
    resumed.push_back(reinterpret_cast<CAccount*>(wParam));
    return 1;
  }
  testsupport::Flag ready;
  // UI thread only.
  int startLogins = 0;
  std::vector<CAccount*> resumed;

 protected:
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(NetMainDlg, CDevAvizeMainDlg)
ON_MESSAGE(WM_NCM_START_LOGIN, RecordStartLogin)
ON_MESSAGE(WM_NCM_RESUME_ACCOUNT_LOGIN, RecordResume)
END_MESSAGE_MAP()

class MainWindowConnectivityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log sink is added before the window's threads log.
    ProgramLogLines::Get();
    m_thread = std::thread([this] { m_dialog.DoModal(); });
    ASSERT_TRUE(m_dialog.ready.Wait(20s));
    Ui([] {});
  }
  void TearDown() override {
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    CAccountManager::GetInstance()->SetReconnectAccount(nullptr);
    if (m_dialog.m_hWnd) ::PostMessageW(m_dialog.m_hWnd, WM_CLOSE, 0, 0);
    m_thread.join();
  }
  void Ui(std::function<void()> body) {
    testsupport::Flag done;
    ASSERT_TRUE(m_dialog.RunOnUiThread(
        [&] {
          body();
          done.Raise();
          return 0;
        },
        true));
    ASSERT_TRUE(done.Wait(20s));
  }
  static void PointProbeAt(int port) {
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"CONNECTIVITY_TEST",
                                          CString(("127.0.0.1:" + std::to_string(port)).c_str())));
  }
  // A report from the watcher's thread, then what the UI thread made of it.
  struct Seen {
    int network, tray, startLogins;
    std::size_t resumed;
  };
  Seen Report(int connected) {
    std::thread watcher([&] { m_dialog.OnNetworkStatusChanged(connected); });
    watcher.join();
    Seen seen{};
    Ui([&] {
      seen = {m_dialog.m_bNetworkAvailable.load(), m_dialog.m_nTrayState, m_dialog.startLogins,
              m_dialog.resumed.size()};
    });
    return seen;
  }

  NetMainDlg m_dialog;
  std::thread m_thread;
};

TEST_F(MainWindowConnectivityTest, AReportCountsOnlyWhenTheProbeAgrees) {
  ProgramLogLines& log = ProgramLogLines::Get();
  log.Clear();
  TextServer server;
  ASSERT_NE(server.port, 0);
  PointProbeAt(server.port);
  Seen seen = Report(1);
  EXPECT_EQ(log.Count("Network Status Changed. But Same as before, Status: ON"), 1);
  EXPECT_EQ(seen.network, 1);
  seen = Report(0);
  EXPECT_EQ(log.Count("Network Status Changed. But Different from Real Status: ON"), 1);
  EXPECT_EQ(seen.network, 1) << "the probe still reaches the test address";
  EXPECT_EQ(seen.startLogins, 0);
}

TEST_F(MainWindowConnectivityTest, AnAccountLostWithTheNetworkIsKeptOrSignedInAgain) {
  CAccountManager* accounts = CAccountManager::GetInstance();
  ConnectivityAccount account;
  accounts->SetActiveAccount(&account);
  const int closed = ClosedPort();

  // Lost, then back while still signed in: nothing to sign in again.
  PointProbeAt(closed);
  Seen seen = Report(0);
  EXPECT_EQ(seen.network, 0);
  EXPECT_EQ(seen.tray, 9) << "the tray shows the network gone";
  EXPECT_EQ(accounts->GetReconnectAccount(), &account);
  TextServer server;
  PointProbeAt(server.port);
  seen = Report(1);
  EXPECT_EQ(seen.network, 1);
  EXPECT_EQ(accounts->GetReconnectAccount(), nullptr);
  EXPECT_EQ(seen.startLogins, 0);
  EXPECT_EQ(seen.resumed, 0u);

  // Lost, and signed out meanwhile: the account is signed in again (3154).
  PointProbeAt(closed);
  Report(0);
  accounts->SetActiveAccount(nullptr);
  PointProbeAt(server.port);
  seen = Report(1);
  EXPECT_EQ(seen.resumed, 1u);
  EXPECT_EQ(seen.startLogins, 0);
  Ui([&] { EXPECT_EQ(m_dialog.resumed.at(0), &account); });
  EXPECT_EQ(accounts->GetReconnectAccount(), nullptr);

  // Nobody signed in before the loss: the sign-in starts (3150).
  PointProbeAt(closed);
  Report(0);
  PointProbeAt(server.port);
  seen = Report(1);
  EXPECT_EQ(seen.startLogins, 1);
  EXPECT_EQ(seen.resumed, 1u);
}

}  // namespace
