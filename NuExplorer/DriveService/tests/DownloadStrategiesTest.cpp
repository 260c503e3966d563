// The download strategies against the test server's download addresses
// over HTTPS: the range that goes out, the length check with its failure
// cache, and a refused download to a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "NuExplorer/DriveService/DownloadStrategies.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Thread/FakeClock.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;

// This path and a byte range together form the key under which a failed download is remembered. It
// names the same item that the set-up seeds, but the bytes are fetched from m_url and not from
// this path.
const CString kClientPath = u"\\My Drive\\Docs\\a.bin";
// Must equal the size given for a.bin in the seed below, as the expected content is PatternBytes
// of this length.
constexpr int kFileSize = 300;

// One server serves the whole suite, while the seed, the manager with its failure cache and the
// download address are renewed for each test. There is no TearDown, so a test that plants a fault
// rule deletes it itself; otherwise the rule would go on answering the downloads of the tests
// after it.
class DownloadStrategies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  void SetUp() override {
    // Seed gives back the ids by path, with "/my" in front for the items of My Drive. The id is
    // needed because the item is asked for by id, and its reply holds the download address.
    const auto ids =
        s_server->Seed(json::parse(R"({"myDrive":[{"name":"Docs","children":[{"name":"a.bin","size":300}]}]})"));
    m_client.SetCookie(tstest::TestServer::kCookie);
    m_manager = std::make_unique<TestManager>(nullptr, &m_client, "00000000003C");
    const tstest::HttpReply item =
        s_server->Api("GET", "/rl/7/v1/files/" + tstest::PercentEncode(ids.at("/my/Docs/a.bin")));
    ASSERT_EQ(item.status, 200) << item.body;
    // The address as the client meets it: on the deployment's API host.
    m_url = CString(OnHost(item.Json()["downloadUrl"].get<std::string>(), "api.kelmo.localhost").c_str());
    // Cleared last, so that the log starts empty for the test and nothing the set-up asked for
    // enters its counts.
    s_server->Control("DELETE", "/control/requests");
  }
  // The address with its host (not its port) replaced.
  static std::string OnHost(const std::string& url, const std::string& host) {
    const std::size_t start = url.find("://") + 3;
    return url.substr(0, start) + host + url.substr(url.find(':', start));
  }
  // The number is only a lower bound handed to the server, so the callers still check the exact
  // size of the log they get.
  static json Requests(size_t atLeast) {
    return s_server->Control("GET", "/control/requests?atLeast=" + std::to_string(atLeast));
  }
  // One memory download through the strategy's sequence; the bytes, or
  // nullopt when a step failed.
  std::optional<std::string> Download(INT64 from, INT64 to) {
    int length = 0;
    // The strategy keeps the pointer to length and fills it in, so length must live as long as the
    // strategy is used.
    DownloadDataStrategy strategy(m_manager.get(), &length, from, to);
    // The cache is asked before anything is sent. A hit sets the error code
    // kServerRangeFailedRecently itself, which is why this line returns at once and comes before
    // the reset below, which would wipe that code.
    if (m_manager->HasCachedGETFailure(const_cast<CString&>(kClientPath), from, to)) return std::nullopt;
    SetServerLastError(0);
    // Nonzero means that no reply was obtained. An HTTP error such as 401 or 404 still gives 0
    // here and is caught by the status check that follows.
    if (strategy.Request(m_url) != 0) return std::nullopt;
    // The status comes first: for an error reply the length check is skipped, so the code of the
    // status check stays the last error.
    if (!strategy.CheckHTTPStatusCodePassed(kClientPath) || !strategy.CheckReceivedLength(kClientPath))
      return std::nullopt;
    // The buffer is handed over and must be released with free. A null buffer counts here as a
    // download of no bytes and not as a failure. The string is built with the length, so zero
    // bytes in the content do not cut it short.
    char* data = strategy.GetData();
    if (!data) return std::string();
    std::string bytes(data, static_cast<size_t>(length));
    free(data);
    return bytes;
  }

  static inline tstest::TestServer* s_server = nullptr;
  CKelmoDriveClient m_client;
  std::unique_ptr<TestManager> m_manager;
  CString m_url;
};

// Both ends of a range are inclusive and kRangeToEnd leaves the end open. Of the 300 bytes,
// 100-199 gives 100 and "100-" gives the last 200. A range from 0 to the end is the whole file and
// sends no Range header.
TEST_F(DownloadStrategies, SendsTheRangeOfTheRequestAndReceivesItsBytes) {
  const std::string pattern = tstest::PatternBytes(kFileSize);
  struct Case {
    INT64 from, to;
    const char* range;  // null: no Range header
    std::string bytes;
  } cases[] = {
      {0, kRangeToEnd, nullptr, pattern},
      {100, kRangeToEnd, "bytes=100-", pattern.substr(100)},
      {100, 199, "bytes=100-199", pattern.substr(100, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    // Cleared in each round, so that log[0] is the request of this case.
    s_server->Control("DELETE", "/control/requests");
    const std::optional<std::string> got = Download(c.from, c.to);
    ASSERT_TRUE(got.has_value()) << GetServerLastError();
    EXPECT_EQ(*got, c.bytes);
    const json log = Requests(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["headers"]["Cookie"], tstest::TestServer::kCookie);
    EXPECT_EQ(log[0]["headers"]["x-addon-client-key"], "00000000003C");
    if (c.range)
      EXPECT_EQ(log[0]["headers"]["Range"], c.range);
    else
      EXPECT_FALSE(log[0]["headers"].contains("Range"));
  }
}

TEST_F(DownloadStrategies, TheCookieGoesOnlyToTheDeploymentsHosts) {
  const std::string url = Platform::Utf16ToUtf8(m_url.View());
  struct Case {
    std::string host;
    bool cookie;
  } cases[] = {{"api.kelmo.localhost", true},
               {"www.elsewhere.localhost", false},
               {"api.elsewhere.localhost", false},
               {"127.0.0.1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    s_server->Control("DELETE", "/control/requests");
    int length = 0;
    DownloadDataStrategy strategy(m_manager.get(), &length, 0, 99);
    ASSERT_EQ(strategy.Request(CString(OnHost(url, c.host).c_str())), 0u);
    // The bytes are not looked at, but GetData waits for the whole reply and hands over a buffer
    // that has to be freed.
    std::unique_ptr<char, decltype(&free)> body(strategy.GetData(), &free);
    const json log = Requests(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["headers"].contains("Cookie"), c.cookie) << log.dump();
    EXPECT_EQ(log[0]["headers"]["x-addon-client-key"], "00000000003C");
  }
}

// The range 100-199 needs exactly 100 bytes, so 99 is one too few and 101 one too many. Both give
// kServerShortBody, the longer body too.
TEST_F(DownloadStrategies, AWrongLengthForABoundedRangeFailsAndIsRefusedWithoutARequestForASecond) {
  // The server sends a raw 206 of the chosen length for the range 100-199.
  for (int served : {99, 101}) {
    SCOPED_TRACE(served);
    // A new manager brings an empty failure cache. Both rounds use the same path and range, so the
    // failure recorded for 99 bytes would otherwise refuse the round with 101 before it was sent.
    m_manager = std::make_unique<TestManager>(nullptr, &m_client, "00000000003C");
    const std::string body = tstest::PatternBytes(served);
    // The status 206 passes the status check, which leaves the length as the only thing that can
    // fail.
    s_server->Control("PUT", "/control/faults",
                      json{{"rules", json::array({json{{"path", "/download/"},
                                                       {"match", "prefix"},
                                                       {"kind", "error"},
                                                       {"status", 206},
                                                       {"bodyBase64", tstest::Base64(body)}}})}});
    s_server->Control("DELETE", "/control/requests");
    EXPECT_FALSE(Download(100, 199).has_value());
    EXPECT_EQ(GetServerLastError(), static_cast<DWORD>(kServerShortBody));
    EXPECT_FALSE(Download(100, 199).has_value());
    EXPECT_EQ(GetServerLastError(), static_cast<DWORD>(kServerRangeFailedRecently));
    // Two downloads, one request: the second was answered from the cache.
    EXPECT_EQ(Requests(1).size(), 1u);
    s_server->Control("DELETE", "/control/faults");
  }
}

// The hold time depends on the status: a minute for 401, a second for the 404. The limit itself
// still belongs to the hold, so a failure held for 1000 ms refuses at 1000 and lets the range
// through at 1001.
TEST_F(DownloadStrategies, AFailedRangeIsRefusedForOneSecondAndAnUnauthorisedOneForSixty) {
  struct Case {
    const char* cookie;
    const char* fault;  // null: none
    DWORD error;
    ULONGLONG heldMs;
  } cases[] = {
      {"KD_SES=wrong", nullptr, 4022, 60000},  // UNAUTHORIZED; the cache keeps the status 401
      {tstest::TestServer::kCookie,
       R"({"rules":[{"path":"/download/","match":"prefix","kind":"error","status":404,"code":"NOT_FOUND","description":"gone"}]})",
       4036, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Both cases use the range 0-99, so each needs a cache that has not yet seen it.
    m_manager = std::make_unique<TestManager>(nullptr, &m_client, "00000000003C");
    m_client.SetCookie(c.cookie);
    if (c.fault) s_server->Control("PUT", "/control/faults", json::parse(c.fault));
    int length = 0;
    // The steps are called one by one and not through Download, because the fake clock has to be
    // put in after the real reply has arrived and before the status check records the failure.
    DownloadDataStrategy strategy(m_manager.get(), &length, 0, 99);
    ASSERT_EQ(strategy.Request(m_url), 0u);
    // GetData answers once the reply is complete; its bytes are ours.
    std::unique_ptr<char, decltype(&free)> body(strategy.GetData(), &free);
    // The cache's age runs on the fake clock from the moment it records.
    Platform::FakeClock& clock = Platform::FakeClock::Install();
    EXPECT_FALSE(strategy.CheckHTTPStatusCodePassed(kClientPath));
    EXPECT_EQ(GetServerLastError(), c.error);
    clock.Advance(c.heldMs);
    EXPECT_TRUE(m_manager->HasCachedGETFailure(const_cast<CString&>(kClientPath), 0, 99));
    // The range must match exactly: 0-100 is not held back by a failure of 0-99, although it
    // contains it.
    EXPECT_FALSE(m_manager->HasCachedGETFailure(const_cast<CString&>(kClientPath), 0, 100));
    clock.Advance(1);
    EXPECT_FALSE(m_manager->HasCachedGETFailure(const_cast<CString&>(kClientPath), 0, 99));
    Platform::FakeClock::Uninstall();
    m_client.SetCookie(tstest::TestServer::kCookie);
    s_server->Control("DELETE", "/control/faults");
  }
}

TEST_F(DownloadStrategies, AnErrorReplyToAFileDownloadLeavesNoFileAndMapsTheServersCode) {
  testsupport::TempDir dir("download-strategy");
  const std::filesystem::path target = std::filesystem::path(dir.Path()) / "a.bin";
  s_server->Control("PUT", "/control/faults",
                    json::parse(
                        R"({"rules":[{"path":"/download/","match":"prefix","kind":"error","status":404,
                                   "code":"NOT_FOUND","description":"gone"}]})"));
  // This strategy takes the target file where the one for memory takes a pointer to a length.
  DownloadToFileStrategy strategy(m_manager.get(), CString(target.u16string().c_str()), 0, kRangeToEnd);
  ASSERT_EQ(strategy.Request(m_url), 0u);
  EXPECT_FALSE(strategy.CheckHTTPStatusCodePassed(kClientPath));
  EXPECT_EQ(GetServerLastError(), 4036u);
  EXPECT_FALSE(std::filesystem::exists(target));
  // Failures of file downloads are recorded in the same cache as those to memory, under the range
  // exactly as it was asked for, open end included.
  EXPECT_TRUE(m_manager->HasCachedGETFailure(const_cast<CString&>(kClientPath), 0, kRangeToEnd));
  s_server->Control("DELETE", "/control/faults");

  // The same address succeeds although the failure above is still fresh: Request is given no
  // client path and so cannot look it up. The path only labels the checks, and a different one
  // keeps this download apart from the recorded failure.
  DownloadToFileStrategy whole(m_manager.get(), CString(target.u16string().c_str()), 0, kRangeToEnd);
  ASSERT_EQ(whole.Request(m_url), 0u);
  EXPECT_TRUE(whole.CheckHTTPStatusCodePassed(u"\\My Drive\\Docs\\other"));
  EXPECT_TRUE(whole.CheckReceivedLength(u"\\My Drive\\Docs\\other"));
  // Read only after both checks have passed, when the file is complete.
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), tstest::PatternBytes(kFileSize));
}

TEST_F(DownloadStrategies, AnAddressThatIsNotHttpsIsRefusedWithoutARequest) {
  int length = 0;
  DownloadDataStrategy strategy(m_manager.get(), &length, 0, kRangeToEnd);
  CString plain = m_url;
  // Only the scheme changes; host, port and path still lead to the server, so the refusal can rest
  // on nothing else.
  plain.Replace(u"https://", u"http://");
  EXPECT_NE(strategy.Request(plain), 0u);
  // Asks for a log of at least 0 entries, as none is expected.
  EXPECT_EQ(Requests(0).size(), 0u);
}

}  // namespace
