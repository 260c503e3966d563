/*
 * Checks how the engine orders its metadata sources, fetches and parses the current one, and
 * derives from it the kind of update for an installed version. A local test server publishes the
 * documents and injects faults. The sources reach RemoteUpdateInfo through the shared
 * UpgradeConfig, so a test fills that configuration before it calls Load. NextUrl only moves to
 * the next pair; another Load is needed before the members reflect it. Where log lines are
 * checked, earlier ones are drained first. Version comparison is tested apart, with neither server
 * nor client.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testserver/harness/TestServerHarness.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/RemoteUpdateInfo.h"
#include "upgrader/engine/UpdateVersion.h"
#include "upgrader/engine/tests/EngineFixture.h"
#include "upgrader/httpclient/HttpClient.h"

namespace {

using tstest::json;

class RemoteUpdateInfoTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ::setenv("SSL_CERT_FILE", m_server.CaFile().c_str(), 1);
    // Init follows the setting of SSL_CERT_FILE, so the server's CA is already named when the
    // client starts. A fatal failure here makes gtest skip the test body but still run TearDown.
    ASSERT_TRUE(m_client.Init());
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the client stops while the base fixture still stands.
    m_client.Shutdown();
    EngineTest::TearDown();
  }

  // Serves a document's bytes; answers its URL.
  std::string Publish(const std::string& name, const std::string& raw) {
    // The text goes out as given, so a test can also serve something that is no JSON, such as the
    // HTML page below.
    return m_server.Control("POST", "/control/update/publish", {{"channel", "meta"}, {"name", name}, {"raw", raw}})
        .at("metadataUrl");
  }
  // Sets both URLs because a primary pair exists only with both. No package is published behind
  // the default one; Load succeeds without it.
  void Primary(const std::string& metaUrl, const std::string& appUrl = "https://pkg.localhost/p.exe") {
    UpgradeConfig::Instance().downloadinfourl = metaUrl;
    UpgradeConfig::Instance().downloadUrl = appUrl;
  }

  // Declared before the client, so it is destroyed after it and outlives its user.
  tstest::TestServer m_server;
  HttpClient m_client{nullptr, nullptr};
};

// Covers which configured pairs enter the list, their order, and what happens once the list is
// used up.
TEST_F(RemoteUpdateInfoTest, SourcePairsByDescendingSequence) {
  Primary("https://m.localhost/primary.json", "https://p.localhost/primary.exe");
  // Of these nine elements four survive. A missing or negative seq, an empty URL or a missing
  // metaUrl drops an element, while a null seq counts as 1.
  UpgradeConfig::Instance().downloadinfobackupurl = json::array({
      {{"metaUrl", "https://m.localhost/5"}, {"appUrl", "https://p.localhost/5"}, {"seq", 5}},
      {{"metaUrl", "https://m.localhost/2000"}, {"appUrl", "https://p.localhost/2000"}, {"seq", 2000}},
      {{"metaUrl", "https://m.localhost/1000"}, {"appUrl", "https://p.localhost/1000"}, {"seq", 1000}},
      {{"metaUrl", "https://m.localhost/noseq"}, {"appUrl", "https://p.localhost/noseq"}},
      {{"metaUrl", "https://m.localhost/neg"}, {"appUrl", "https://p.localhost/neg"}, {"seq", -3}},
      {{"metaUrl", ""}, {"appUrl", "https://p.localhost/nometa"}, {"seq", 7}},
      {{"metaUrl", "https://m.localhost/noapp"}, {"appUrl", ""}, {"seq", 7}},
      {{"appUrl", "https://p.localhost/x"}, {"seq", 7}},
      {{"metaUrl", "https://m.localhost/null"}, {"appUrl", "https://p.localhost/null"}, {"seq", nullptr}},
  }).dump();
  RemoteUpdateInfo info(m_client);
  info.Load();  // builds the list; the fetch itself fails
  std::vector<std::pair<int, std::string>> order;
  for (const auto& pair : info.UrlList()) order.emplace_back(pair->GetSeq(), pair->GetMetaUrl());
  // The primary pair ranks as 1000 and stands before the backup with the same number, so a backup
  // needs a higher seq to be tried first.
  EXPECT_EQ(order, (std::vector<std::pair<int, std::string>>{{2000, "https://m.localhost/2000"},
                                                             {1000, "https://m.localhost/primary.json"},
                                                             {1000, "https://m.localhost/1000"},
                                                             {5, "https://m.localhost/5"},
                                                             {1, "https://m.localhost/null"}}));
  EXPECT_EQ(info.GetCurrentAppUrl(), "https://p.localhost/2000");
  // The list holds five pairs and starts at the first, so five steps lead past the end. The Load
  // below does not rewind: it answers 2001 because no pair is left.
  for (int i = 0; i < 5; ++i) info.NextUrl();
  EXPECT_EQ(info.GetCurrentMetaUrl(), "");
  Drain();
  EXPECT_EQ(info.Load(), 2001);
  EXPECT_TRUE(WaitForLog("no backup can use"));

  // Without a package URL there is no primary pair, and an element that is
  // not an object ends the list.
  ResetUpgradeConfig();
  UpgradeConfig::Instance().downloadinfourl = "https://m.localhost/primary.json";
  UpgradeConfig::Instance().downloadinfobackupurl =
      R"([{"metaUrl":"https://m.localhost/a","appUrl":"https://p.localhost/a","seq":3},7,{"metaUrl":"https://m.localhost/b","appUrl":"https://p.localhost/b","seq":9}])";
  RemoteUpdateInfo second(m_client);
  second.Load();
  // The 7 cuts the list after seq 3. Had reading gone on, the pair with seq 9 would be here too,
  // and in front.
  ASSERT_EQ(second.UrlList().size(), 1u);
  EXPECT_EQ(second.UrlList()[0]->GetSeq(), 3);
}

// Runs one Load per case and checks its result, its first log line and its last. Failures of the
// request, the parsing and the version check share 2001, so only the log tells them apart.
TEST_F(RemoteUpdateInfoTest, FailuresAndTheirTexts) {
  const std::string good = Publish("good.json", R"({"version":"2.0.0.0","totalSize":10})");
  const std::string notJson = Publish("html.json", "<html>maintenance</html>");
  const std::string list = Publish("list.json", "[1,2]");
  const std::string badFilter = Publish("filter.json", R"({"version":"3.0.0.0","filter":{"from":"1"}})");
  // The 503 is used up by one request. The first case must therefore be the first to fetch
  // good.json; the later cases with that URL get the real document.
  m_server.Control("PUT", "/control/update/faults",
                   {{"rules", json::array({{{"path", "/update/meta/good.json"}, {"kind", "error"}, {"status", 503}, {"times", 1}},
                                           {{"path", "/update/meta/drop.json"}, {"kind", "drop"}}})}});
  const std::string drop = good.substr(0, good.rfind('/')) + "/drop.json";
  struct Case {
    std::string url;
    std::string version;
    std::int32_t result;
    std::string logged;
  } cases[] = {
      {good, "1.0.0.0", 2001, "getRemoteFile fail. rqStatus: "},
      {drop, "1.0.0.0", 2001, "getRemoteFile fail. rqStatus: "},
      {notJson, "1.0.0.0", 2001, ""},
      {list, "1.0.0.0", 2001, ""},
      {badFilter, "1.0.0.0", 2001, ""},
      {good, "2.0.0.1", 2001, "download meta file failed notice version :2.0.0.1 download version:2.0.0.0{"},
      {good, "2.0.0.0", 0, "Update::ParseRemoteFile success.{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.version);
    ResetUpgradeConfig();
    Primary(c.url);
    UpgradeConfig::Instance().version = Platform::Utf8ToUtf16(c.version);
    RemoteUpdateInfo info(m_client);
    Drain();
    EXPECT_EQ(info.Load(), c.result);
    EXPECT_EQ(info.IsLoaded(), c.result == 0);
    const auto lines = LogsSoFar();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(lines[0], "getRemoteFile try backup ver url " + c.url);
    // For these documents the transfer worked and the parsing did not, so the log ends with a
    // success line although Load answers 2001.
    if (c.logged.empty()) {
      // The request's success entry is the last line.
      EXPECT_EQ(lines.back(), "getRemoteFile try backup ver url success " + c.url);
    } else {
      // Compares the beginning only, since the rest of the line varies with the status or the
      // document. A result of 0 from rfind means the line starts with the text.
      EXPECT_EQ(lines.back().rfind(c.logged, 0), 0u) << lines.back();
    }
  }
  // A client that is not initialised sends nothing.
  HttpClient idle(nullptr, nullptr);
  ResetUpgradeConfig();
  Primary(good);
  RemoteUpdateInfo info(idle);
  Drain();
  // The answer is -1 and not 2001, so a caller can tell a client that never started from a source
  // that failed.
  EXPECT_EQ(info.Load(), -1);
  EXPECT_TRUE(WaitForLog("RemoteUpdateInfo::Load return"));
}

// The numbers are those of ParseUpdateType: 3 force, 2 recommend, 1 donot, 0 for an unknown word.
TEST_F(RemoteUpdateInfoTest, UpdateTypeForTheInstalledVersion) {
  const std::string filtered = Publish(
      "filtered.json", R"({"version":"3.0.0.0","filter":[{"from":"1.0.0.0","to":"2.0.0.0","type":"recommend"},
                           {"from":"2.5","to":"2.9","type":"maybe"},{"from":"0.1","to":"","type":"donot"}]})");
  const std::string plain = Publish("plain.json", R"({"version":"1.2.0.0"})");
  const std::string noVersion = Publish("noversion.json", R"({"hash":"abc"})");
  struct Case {
    std::string url, local;
    std::int32_t type;
  } cases[] = {
      {filtered, "1.5.0.0", 2}, {filtered, "1.0.0.0", 3}, {filtered, "2.0.0.0", 3}, {filtered, "2.7", 0},
      {filtered, "0.0.0.9", 3}, {plain, "1.2", 3},        {plain, "1.2.0.0", 1},    {noVersion, "", 1},
  };
  for (const Case& c : cases) {
    ResetUpgradeConfig();
    Primary(c.url);
    UpgradeConfig::Instance().version = Platform::Utf8ToUtf16(c.local);
    RemoteUpdateInfo info(m_client);
    ASSERT_EQ(info.Load(), 0) << c.url;
    EXPECT_EQ(info.GetUpdateType(c.local), c.type) << c.url << " " << c.local;
  }
}

// Four numbers count and missing ones are 0, so a fifth is ignored. Reading stops at the first
// character that does not fit: 1.2a.3 is read as 1.2 and its 3 is lost. Parts compare as numbers,
// hence 1.10 is above 1.9, and a sign is accepted, which puts 2.-1 below 2.0.
TEST(CompareVersionTest, FourNumbers) {
  struct Case {
    const char *a, *b;
    int result;
  } cases[] = {
      {"1.2.3.4.5", "1.2.3.4", 0}, {"abc", "0", 0},    {"1.2a.3", "1.2.0.0", 0}, {"1.2", "1.2.0.0", 0},
      {"1.10", "1.9", 1},          {"1.2", "1.2.0.1", -1}, {" 2.-1", "2.0", -1},  {"", "0.0.0.1", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareVersion(c.a, c.b), c.result) << c.a << " / " << c.b;
  EXPECT_EQ(ParseUpdateType("force"), 3);
  // Type words are case-sensitive.
  EXPECT_EQ(ParseUpdateType("Force"), 0);
  EXPECT_EQ(ParseUpdateType("recommend"), 2);
  EXPECT_EQ(ParseUpdateType("donot"), 1);
  EXPECT_EQ(ParseUpdateType(""), 0);
}

// Loads three documents in turn into one object, to show which members a later document replaces
// and which it leaves alone.
TEST_F(RemoteUpdateInfoTest, MembersAcrossDocuments) {
  const std::string first = Publish("first.json", R"({"version":"2.0","hash":"H1","verification":"Signer A",
      "totalSize":"1234","releasenotes":{"ko":"b","en":"a","n":5},
      "fragments":[{"index":0,"hash":"AA","size":10},{"index":1,"hash":"bb","size":"20"}]})");
  const std::string keeps = Publish("keeps.json", R"({"version":"2.1","totalSize":3000000000})");
  const std::string empties = Publish("empties.json", R"({"version":"2.2","fragments":[]})");
  UpgradeConfig::Instance().downloadinfourl = first;
  UpgradeConfig::Instance().downloadUrl = "https://p.localhost/a";
  // Both numbers lie below the primary's 1000, so the order is first, keeps, empties.
  UpgradeConfig::Instance().downloadinfobackupurl = json::array({
      {{"metaUrl", keeps}, {"appUrl", "https://p.localhost/b"}, {"seq", 500}},
      {{"metaUrl", empties}, {"appUrl", "https://p.localhost/c"}, {"seq", 400}},
  }).dump();
  RemoteUpdateInfo info(m_client);
  ASSERT_EQ(info.Load(), 0);
  // Sizes may be written as a number or as a string of digits, here and in the fragments.
  EXPECT_EQ(info.GetTotalSize(), 1234);
  EXPECT_EQ(info.hash, "H1");
  EXPECT_EQ(info.verification, "Signer A");
  ASSERT_EQ(info.ReleaseNotes().size(), 3u);
  // Notes come sorted by name, not in document order, and a value that is a number is turned into
  // text.
  EXPECT_EQ(info.ReleaseNotes()[0].name, "en");
  EXPECT_EQ(info.ReleaseNotes()[1].name, "ko");
  EXPECT_EQ(info.ReleaseNotes()[2].text, "5");
  ASSERT_EQ(info.GetFragments().size(), 2u);
  EXPECT_EQ(info.GetFragments()[1].size, 20);
  // The document writes AA: hashes are matched without regard to case.
  EXPECT_TRUE(info.HasFragmentHash("aa"));
  EXPECT_EQ(info.GetCurrentFragment()->GetIndex(), 0);

  info.NextUrl();
  ASSERT_EQ(info.Load(), 0);
  EXPECT_EQ(info.version, "2.1");
  EXPECT_EQ(info.hash, "");                     // replaced on every fetch
  EXPECT_EQ(info.verification, "Signer A");     // kept without the member
  // 3000000000 exceeds 2147483647, the largest signed 32-bit value. It reads as 0; the earlier
  // 1234 is not kept.
  EXPECT_EQ(info.GetTotalSize(), 0);            // beyond 32 bits
  EXPECT_EQ(info.GetFragments().size(), 2u);    // kept without the member

  // Moves the current fragment on as well as returning it, which the check after the third
  // document relies on.
  auto second = info.NextFragment();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->GetIndex(), 1);
  info.NextUrl();
  ASSERT_EQ(info.Load(), 0);
  EXPECT_TRUE(info.GetFragments().empty());
  EXPECT_EQ(info.GetCurrentFragment(), second);  // [] empties the list, not the current fragment
  EXPECT_FALSE(info.NextFragment());
}

}  // namespace
