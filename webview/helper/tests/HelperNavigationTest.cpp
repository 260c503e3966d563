// Navigations on the helper engine that overlap: each ends once, under its
// own id.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

#include "webview/helper/tests/HelperTestSupport.h"

namespace helpertest {
namespace {

// Opens a page on a loopback port that never answers, replaces it with about:blank, and checks
// that the first navigation ends once as cancelled and the second once as a success. SilentServer
// holds the first load open and tells when its connection has arrived. The ids come from the
// view's starts and are matched against its completions.
class HelperNavigationTest : public DesktopSuite<> {};

// A loopback port that takes connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The port was left at 0, so the system picks a free one and getsockname reads it back. If any
    // of the three calls fails, m_port stays 0, which the test checks first.
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(m_socket, 8) == 0 &&
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      m_port = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(m_socket); }
  int Port() const { return m_port; }
  // Whether a connection waits to be taken.
  bool Connected() const {
    // A listening socket is readable while a connection waits in its queue. The zero timeout makes
    // this a mere look, so it can be asked repeatedly while events are pumped.
    pollfd entry{m_socket, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
  }

 private:
  int m_socket = -1;
  int m_port = 0;
};

std::string Describe(const std::vector<PW::NavigationCompletedArgs>& ends) {
  std::string text;
  for (const auto& done : ends)
    text += "#" + std::to_string(done.navigationId) + (done.isSuccess ? " ok " : " failed ") +
            std::to_string(done.httpStatusCode) + "/" + std::to_string(done.webErrorStatus) + "; ";
  return text;
}

TEST_F(HelperNavigationTest, ANavigationReplacedBeforeItsPageAnswersEndsCancelledAndTheNextOneLoads) {
  SilentServer silent;
  ASSERT_NE(silent.Port(), 0);
  View view;
  ASSERT_TRUE(view.webView);
  const std::string waiting = "http://127.0.0.1:" + std::to_string(silent.Port()) + "/never";
  ASSERT_EQ(view.webView->Navigate(W(waiting)), S_OK);
  // The start supplies the id, and the connection shows that the request is under way when it is
  // replaced.
  ASSERT_TRUE(PumpUntil([&] { return !view.starts.empty() && silent.Connected(); }));
  const std::uint64_t first = view.starts.back().navigationId;
  const std::size_t startsBefore = view.starts.size();

  ASSERT_EQ(view.webView->Navigate(u"about:blank"), S_OK);
  // Until the list has grown, its last entry is still the first navigation.
  ASSERT_TRUE(PumpUntil([&] { return view.starts.size() > startsBefore; }));
  const std::uint64_t second = view.starts.back().navigationId;
  EXPECT_NE(second, first);
  ASSERT_TRUE(PumpUntil([&] {
    for (const auto& done : view.completions)
      if (done.navigationId == second) return true;
    return false;
  }));
  // The first one's end reaches the host too.
  EXPECT_TRUE(PumpUntil([&] { return view.completions.size() >= 2; })) << Describe(view.completions);

  std::map<std::uint64_t, std::vector<PW::NavigationCompletedArgs>> ends;
  for (const auto& done : view.completions) ends[done.navigationId].push_back(done);
  // Looking up an id that has no end creates an empty list, so a missing end fails here as size 0
  // and a doubled one as 2.
  ASSERT_EQ(ends[first].size(), 1u);
  EXPECT_FALSE(ends[first][0].isSuccess);
  EXPECT_EQ(ends[first][0].webErrorStatus, PW::kWebErrorOperationCanceled);
  ASSERT_EQ(ends[second].size(), 1u);
  EXPECT_TRUE(ends[second][0].isSuccess) << ends[second][0].webErrorStatus;
  EXPECT_EQ(ends.size(), 2u) << Describe(view.completions);
  EXPECT_EQ(N(view.webView->Source()), "about:blank");
}

}  // namespace
}  // namespace helpertest
