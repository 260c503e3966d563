// The built-in notice kit against the test server's notice service over
// HTTPS with the test CA, and its pushed notices through mosquitto.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "Platform/Herald/NoticeKit.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/ScopedEnv.h"

namespace {

using namespace std::chrono_literals;
using tstest::json;

// What one request's handler got, waited for.
template <class T>
class Answer {
 public:
  void Set(T value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_value = std::move(value);
    // Notified while the lock is held: the waiter cannot go on, and destroy a local Answer, before
    // this call is done with the condition variable.
    m_changed.notify_all();
  }
  // A value set before the call is returned at once; nullopt means that none came in time. The
  // value is taken out, so one Answer can serve several requests in turn.
  std::optional<T> Wait(std::chrono::milliseconds timeout = 20s) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, timeout, [&] { return m_value.has_value(); });
    return std::exchange(m_value, std::nullopt);
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::optional<T> m_value;
};

using ListAnswer = Answer<std::pair<int, std::vector<NOTICE::NoticeInfo>>>;  // error code (0) and the list

// The members differ from the defaults of NoticeInfo (audience is 0 where the default is 1), so
// one that gets lost on the way shows up in the test.
const json kFullNotice = {{"uuid", "u1"},           {"noticeType", 2},
                          {"url", "https://notice.test/u1"}, {"title", "\xEC\x83\x88 build"},
                          {"datetime", 1709622453000LL}, {"popupMode", 2},
                          {"updateFlag", 1},        {"audience", 0},
                          {"updateTime", 77},       {"version", "2.0.1"},
                          {"appUrl", "https://u.test/app"}, {"appMetaUrl", "https://u.test/meta"},
                          {"backupUrl", "https://u.test/backup"}, {"upgraderUrl", "https://u.test/up"},
                          {"upgraderMetaUrl", "https://u.test/up-meta"}, {"upgraderVersion", "3.1"},
                          {"forceUpdate", 1}};

// Gives each test a broker and a test server of its own, and turns answers that come through
// handlers into plain return values.
class NoticeServiceKitTest : public ::testing::Test {
 protected:
  // Kit, address and parameters are set for the whole process, so what an earlier test left must
  // be replaced. No broker is named here; only the push test does that.
  void SetUp() override {
    NOTICE::SetNoticeKit(nullptr);
    NOTICE::SetNoticeServiceAddress({m_server.UpdateBase(), {}, false});
    NOTICE::SetNoticeUpdateParams(SignedOut());
  }
  static NOTICE::NoticeUpdateParams SignedOut() {
    NOTICE::NoticeUpdateParams params;
    params.serviceId = "kelmo_drive";
    params.version = "1.0";
    return params;
  }
  // The session stands both in the whole cookie text and in sessionCookie; the server serves the
  // list only when it is the one set through its control call.
  static NOTICE::NoticeUpdateParams SignedIn(const std::string& session) {
    NOTICE::NoticeUpdateParams params = SignedOut();
    params.signedIn = true;
    params.cookie = "KD_SES=" + session + "; KELMO_RE_LOC=jp1";
    params.sessionCookie = session;
    params.userId = "ann";
    return params;
  }
  // Returns code 0 with the list, or the error code with an empty list. -9999 means that no
  // handler ran in time; the check before it has failed by then, so this negative number cannot
  // pass unnoticed for a transfer error.
  std::pair<int, std::vector<NOTICE::NoticeInfo>> List() {
    ListAnswer answer;
    EXPECT_TRUE(NOTICE::GetNoticeList([&](const std::vector<NOTICE::NoticeInfo>& list) { answer.Set({0, list}); },
                                      [&](int code, const std::string&) { answer.Set({code, {}}); }));
    auto got = answer.Wait();
    EXPECT_TRUE(got.has_value());
    return got.value_or(std::pair<int, std::vector<NOTICE::NoticeInfo>>{-9999, {}});
  }

  // The order of these members matters: the server needs the broker's port, and the certificate
  // variable needs the server's CA file. They are destroyed in reverse, so the broker outlives the
  // server.
  tstest::Broker m_broker;
  tstest::TestServer m_server{"127.0.0.1:" + std::to_string(m_broker.Port())};
  testsupport::ScopedEnv m_ca{"SSL_CERT_FILE", m_server.CaFile().c_str()};
};

TEST_F(NoticeServiceKitTest, EveryMemberArrivesAndTheSessionCookieGoesOnlyWhenSignedIn) {
  // The second notice has only a uuid, to show what the members that are not sent become.
  m_server.Control("POST", "/control/update/notices",
                   {{"sessionCookie", "sess-1"}, {"notices", {kFullNotice, {{"uuid", "u2"}}}}, {"last", kFullNotice}});
  auto [code, list] = List();
  ASSERT_EQ(code, 0);
  ASSERT_EQ(list.size(), 2u);
  const NOTICE::NoticeInfo& n = list[0];
  EXPECT_EQ(n.uuid, "u1");
  EXPECT_EQ(n.noticeType, 2);
  EXPECT_EQ(n.url, "https://notice.test/u1");
  EXPECT_EQ(n.title, "\xEC\x83\x88 build");
  EXPECT_EQ(n.datetime, 1709622453000LL);
  EXPECT_EQ(n.popupMode, 2);
  EXPECT_EQ(n.updateFlag, 1);
  EXPECT_EQ(n.audience, 0);
  EXPECT_EQ(n.updateTime, 77);
  EXPECT_EQ(n.version, "2.0.1");
  EXPECT_EQ(n.appUrl, "https://u.test/app");
  EXPECT_EQ(n.appMetaUrl, "https://u.test/meta");
  EXPECT_EQ(n.backupUrl, "https://u.test/backup");
  EXPECT_EQ(n.upgraderUrl, "https://u.test/up");
  EXPECT_EQ(n.upgraderMetaUrl, "https://u.test/up-meta");
  EXPECT_EQ(n.upgraderVersion, "3.1");
  EXPECT_EQ(n.forceUpdate, 1);
  // Compared as parsed JSON, so the order of members and the spacing in the raw text do not
  // matter.
  EXPECT_EQ(json::parse(n.raw), kFullNotice);
  EXPECT_EQ(list[1].uuid, "u2");
  EXPECT_EQ(list[1].noticeType, 0);

  // Signed in: the right session cookie is served, a wrong one refused.
  NOTICE::SetNoticeUpdateParams(SignedIn("sess-1"));
  EXPECT_EQ(List().first, 0);
  NOTICE::SetNoticeUpdateParams(SignedIn("stale"));
  EXPECT_EQ(List().first, 401);

  // Read before the calls for the last notice, which would add entries. Three entries for three
  // List() calls also show that the request refused with 401 was not repeated.
  const json requests = m_server.Control("GET", "/control/update/requests");
  ASSERT_EQ(requests.size(), 3u);
  // Headers are pairs of name and value; without a Cookie header the result is empty, as the
  // signed-out request expects.
  const auto cookieOf = [](const json& entry) {
    for (const json& header : entry["headers"])
      if (header[0] == "Cookie") return header[1].get<std::string>();
    return std::string();
  };
  EXPECT_EQ(cookieOf(requests[0]), "") << "no cookie while signed out";
  EXPECT_EQ(cookieOf(requests[1]), "KD_SES=sess-1; KELMO_RE_LOC=jp1");
  EXPECT_NE(requests[1]["query"].get<std::string>().find("signedIn=1&userId=ann"), std::string::npos);

  // The last update notice, and none.
  Answer<NOTICE::NoticeInfo> last;
  NOTICE::SetNoticeUpdateParams(SignedOut());
  // Both handlers fill the answer, so an error ends the wait too; its blank notice then fails the
  // uuid check.
  NOTICE::GetLastUpdateNotice([&](const NOTICE::NoticeInfo& notice) { last.Set(notice); },
                              [&](int, const std::string&) { last.Set({}); });
  auto got = last.Wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->uuid, "u1");
  m_server.Control("POST", "/control/update/notices", json::object());
  NOTICE::GetLastUpdateNotice([&](const NOTICE::NoticeInfo& notice) { last.Set(notice); },
                              [&](int, const std::string&) { last.Set({}); });
  got = last.Wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->noticeType, 0) << "no notice";
}

TEST_F(NoticeServiceKitTest, FaultsReachTheErrorHandler) {
  // Each rule applies once, so the three List() calls meet them in turn: the first gets status 503
  // as its code, the second a dropped connection, and the third, with both rules used up, is
  // served.
  m_server.Control("PUT", "/control/update/faults",
                   {{"rules", {{{"path", "/notice/v1/list"}, {"kind", "error"}, {"status", 503}, {"times", 1}},
                               {{"path", "/notice/v1/list"}, {"kind", "drop"}, {"times", 1}}}}});
  EXPECT_EQ(List().first, 503);
  EXPECT_LT(List().first, 0) << "a dropped connection is a transfer error";
  EXPECT_EQ(List().first, 0);
  // An address of another form is refused.
  EXPECT_THROW(NOTICE::SetProxyManually("ftp://proxy:21", "", ""), std::invalid_argument);
}

TEST_F(NoticeServiceKitTest, PushedListsReachTheHandler) {
  ASSERT_TRUE(m_broker.Running());
  NOTICE::SetNoticeServiceAddress({m_server.UpdateBase(), "127.0.0.1:" + std::to_string(m_broker.Port()), false});
  ListAnswer pushed;
  NOTICE::StartNoticeMqtt([&](const std::vector<NOTICE::NoticeInfo>& list) { pushed.Set({0, list}); });
  // The subscription is made in the background: publish until one arrives.
  std::optional<std::pair<int, std::vector<NOTICE::NoticeInfo>>> got;
  // At most 40 rounds of 500 ms, 20 s in all. Several pushes may arrive, but they carry the same
  // list, so it does not matter which one is taken.
  for (int attempt = 0; attempt < 40 && !got; ++attempt) {
    m_server.Control("POST", "/control/update/pushNotices",
                     {{"serviceId", "kelmo_drive"}, {"notices", {{{"uuid", "p1"}, {"popupMode", 2}}}}});
    got = pushed.Wait(500ms);
  }
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->second.size(), 1u);
  EXPECT_EQ(got->second[0].uuid, "p1");
  EXPECT_EQ(got->second[0].popupMode, 2);
  // The handler given above refers to the local `pushed`, so the channel must end before the test
  // returns: the address loses its broker first, then a handler that captures nothing takes over.
  NOTICE::SetNoticeServiceAddress({m_server.UpdateBase(), {}, false});
  NOTICE::StartNoticeMqtt([](const std::vector<NOTICE::NoticeInfo>&) {});  // ends the channel
}

TEST_F(NoticeServiceKitTest, TheUpgraderIsDownloadedIntoAFolderOfItsOwn) {
  const json published = m_server.Control(
      "POST", "/control/update/publish",
      {{"channel", "up"},
       {"name", "upgrader.json"},
       {"package", {{"name", "Refitter"}, {"content", "#!/bin/sh\nexit 0\n"}}},
       {"raw", R"({"version":"3.1","files":["Refitter"]})"}});
  const std::string base = m_server.UpdateBase() + "/update/up";
  // The metadata stays the same in the first two calls, so the third argument decides: 3.1 differs
  // from the 1.0 that SetUp gave as the installed version, 1.0 does not. Without addresses the
  // answer is no, even for 3.1.
  EXPECT_TRUE(NOTICE::IsNeedSelfUpdate(base, published["metadataUrl"], "3.1"));
  EXPECT_FALSE(NOTICE::IsNeedSelfUpdate(base, published["metadataUrl"], "1.0")) << "the program's own version";
  EXPECT_FALSE(NOTICE::IsNeedSelfUpdate("", "", "3.1"));

  Answer<std::pair<std::string, int>> done;
  NOTICE::DownloadUpgrader(base, published["metadataUrl"],
                           [&](const std::string& folder, int error) { done.Set({folder, error}); });
  auto got = done.Wait();
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->second, 0);
  // Read in binary and compared whole, so a cut or converted download fails.
  std::ifstream in(got->first + "/Refitter", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "#!/bin/sh\nexit 0\n");
  // The folder belongs to the caller once the handler has it, so the test removes it.
  std::filesystem::remove_all(got->first);

  // Metadata that names a path is refused.
  const json bad = m_server.Control("POST", "/control/update/publish",
                                    {{"channel", "up"}, {"name", "bad.json"}, {"raw", R"({"files":["../x"]})"}});
  // "../x" would lie outside the download folder. The handler must still be called, with error 1
  // and no folder, so here there is nothing to remove.
  NOTICE::DownloadUpgrader(base, bad["metadataUrl"],
                           [&](const std::string& folder, int error) { done.Set({folder, error}); });
  got = done.Wait();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->second, 1);
  EXPECT_EQ(got->first, "");
}

}  // namespace
