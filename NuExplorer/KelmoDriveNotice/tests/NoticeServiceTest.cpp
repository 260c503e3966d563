// The manager with the built-in kit against the test server's notice
// service over HTTPS.
#include <nlohmann/json.hpp>

#include "NuExplorer/KelmoDriveNotice/tests/NoticeFixture.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/ScopedEnv.h"

namespace noticetest {
namespace {

// The fixture's kit and address are replaced, so the manager talks to m_server through its real
// HTTPS path. m_server and m_ca are built before SetUp runs, so the server address and the CA file
// are there when SetUp hands the address over.
class NoticeServiceTest : public NoticeManagerTest {
 protected:
  void SetUp() override {
    NoticeManagerTest::SetUp();
    // A skip raised in the base SetUp only leaves the base function, so it has to be asked for
    // again before the kit is replaced.
    if (IsSkipped()) return;
    NOTICE::SetNoticeKit(nullptr);  // the built-in kit
    NOTICE::SetNoticeServiceAddress({m_server.UpdateBase(), {}, false});
  }

  tstest::TestServer m_server;
  // Declared after m_server because its initializer reads the server's CA file, and members are
  // initialized in the order of their declaration.
  testsupport::ScopedEnv m_ca{"SSL_CERT_FILE", m_server.CaFile().c_str()};
};

TEST_F(NoticeServiceTest, TheListAndTheVersionCheckComeFromTheService) {
  // The same offer is posted twice below, as the second entry of the list and as the latest notice
  // that the version check asks for.
  const nlohmann::json offer = {{"uuid", "up-1"},       {"noticeType", 2},        {"title", "2.0"},
                                {"updateFlag", 1},      {"audience", 1},          {"popupMode", 1},
                                {"updateTime", 5},      {"version", "2.0.0"},     {"forceUpdate", 0},
                                {"appUrl", "https://u.test/app"}, {"appMetaUrl", "https://u.test/meta"}};
  m_server.Control("POST", "/control/update/notices",
                   {{"notices", {{{"uuid", "n-1"}, {"noticeType", 5}, {"title", "hello"}, {"popupMode", 1},
                                  {"audience", 1}, {"updateTime", 3}},
                                 offer}},
                    {"last", offer}});
  ASSERT_TRUE(m_manager->GetNoticeListData());
  // The rest of the list's handling runs on the kit's thread after the
  // requester returned.
  ASSERT_TRUE(m_ui.WaitForCalls(3));
  // Starts at UPDATE_NONE, so the expectation below holds only if the callback has run by the time
  // the call returns.
  UPDATE_TYPE type = UPDATE_NONE;
  m_manager->CheckVersionUpdateWithTimeout(
      REQUEST_AFTER_LOGIN, [&](UPDATE_TYPE result, KelmoDriveNoticeManager*) { type = result; }, {});
  EXPECT_EQ(type, UPDATE_OPTIONAL);
  EXPECT_EQ(m_manager->LatestDownloadInfo().appMetaUrl, "https://u.test/meta");
  const std::vector<std::string> calls = m_ui.Take();
  // Three calls come from the list and the fourth from the version check.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "list ");
  EXPECT_EQ(calls[1], "detail n-1 2");
  // The first five characters are a prefix as long as "list "; the rest is JSON whose data has one
  // entry for each of the two posted notices.
  EXPECT_EQ(nlohmann::json::parse(calls[2].substr(5))["data"].size(), 2u);
  EXPECT_EQ(calls.back(), "alert up-1 0") << "popup mode 1 alerts after the sign-in";
}

}  // namespace
}  // namespace noticetest
