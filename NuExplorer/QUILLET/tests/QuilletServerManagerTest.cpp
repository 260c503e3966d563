// The consumer-storage manager against the test server's storage service
// over HTTPS on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/DriveKind.h"
#include "NuCommon/MainWindow.h"
#include "NuCommon/ServerModeInfo.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ThumbnailMessages.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/QUILLET/QuilletUploadSession.h"
#include "OrbNetwork/HTTPSession.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/Profile.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkFlags.h"
#include "OrbNetwork/NetworkManager.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window.h"
#include "testsupport/ArgumentProbe.h"
#include "testsupport/Ports.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;

class CountingAccount : public CQuilletAccount {
 public:
  using CQuilletAccount::CQuilletAccount;
  void WriteAccountData() override { ++writes; }
  int writes = 0;
};

class QuilletTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The program's one server: the storage hosts are kept once per process.
    server = &DriveTestServer();
    const CString service(("service.quillet.localhost:" + std::to_string(server->StoragePort())).c_str());
    const CString api(("api.quillet.localhost:" + std::to_string(server->StorageFilesPort())).c_str());
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_WEB", service));
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_API", api));
    (void)CServerModeInfo::GetInstance();
  }

  void Seed(json seed) {
    seed["cookie"] = "QSES=quillet";
    keys = server->Control("POST", "/control/storage/seed", seed);
  }
  std::unique_ptr<CQuilletServerManager> Make(ServiceType type = ServiceTypeMount) {
    auto client = std::make_unique<CQuilletClient>();
    client->SetCookie("QSES=quillet");
    account = std::make_unique<CountingAccount>(std::move(client));
    return std::make_unique<CQuilletServerManager>(account.get(), "00000000ABCD", type);
  }
  json Requests() { return server->Control("GET", "/control/storage/requests"); }
  size_t CountPath(const std::string& path) {
    size_t n = 0;
    for (const json& entry : Requests())
      if (entry.value("path", "") == path) ++n;
    return n;
  }
  void ClearLog() { server->ControlRaw("DELETE", "/control/storage/requests", ""); }

  static tstest::TestServer* server;
  std::unique_ptr<CountingAccount> account;
  json keys;
};

tstest::TestServer* QuilletTest::server = nullptr;

TEST_F(QuilletTest, ConstructionReadsUserAndSendsTheHeaders) {
  Seed({{"user", {{"userId", "u-1"}, {"userIdx", 42}, {"isPaidUser", true}, {"userNickName", "Nick"}}}});
  auto manager = Make();
  EXPECT_EQ(manager->UserId(), u"u-1");
  EXPECT_EQ(manager->UserIdx(), 42);
  EXPECT_TRUE(manager->IsPaidUser());
  EXPECT_EQ(manager->ApiHost().Left(8), u"https://");
  EXPECT_EQ(account->Data().m_strNickname, u"Nick");
  EXPECT_EQ(account->writes, 1);
  EXPECT_EQ(account->ListenerCount(), 1u);
  EXPECT_EQ(manager->GetImplementationFlag(), 1);
  EXPECT_EQ(manager->GetPendingSessionLifetime(), 30);
  const json log = Requests();
  ASSERT_EQ(log.size(), 1u);
  const json& headers = log[0]["headers"];
  EXPECT_EQ(headers.value("Cookie", ""), "QSES=quillet");
  EXPECT_EQ(headers.value("OrbDriveSvcType", "").rfind("QUILLET-ADDON-WIN-MOUNT Ver ", 0), 0u);
  EXPECT_NE(headers.value("OrbDriveSvcType", "").find("|00000000ABCD"), std::string::npos);
  EXPECT_EQ(headers.value("User-Agent", "").rfind("QUILLET-Windows/", 0), 0u);
  EXPECT_FALSE(headers.contains("x-addon-client-key"));

  auto sync = Make(ServiceTypeSync);
  EXPECT_EQ(sync->GetServiceTypeHeader().Left(27), u"QUILLET-ADDON-WIN-SYNC Ver ");
  // The same user id again: the record is not written.
  account->Data().m_strLoginId = u"u-1";
  ASSERT_TRUE(sync->GetUserInfo());
  EXPECT_EQ(account->writes, 1);
}

TEST_F(QuilletTest, FailingUserInfoThrowsAndLeavesNoListener) {
  Seed(json::object());
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/user/get"}, {"kind", "error"}, {"status", 500}}}));
  try {
    Make();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Failed to CQuilletServerManager::GetUesrInfo()"), std::string::npos);
  }
  EXPECT_EQ(account->ListenerCount(), 0u);
}

TEST_F(QuilletTest, PathResolution) {
  Seed({{"items", json::array({{{"path", "/Photos"}, {"type", "folder"}},
                               {{"path", "/v1.0"}, {"type", "folder"}},
                               {{"path", "/a.txt"}, {"size", 10}}})}});
  auto manager = Make();
  ClearLog();
  struct Case {
    const char16_t* path;
    std::string key;
    int folder;
    size_t requests;  // conversions sent
  } cases[] = {
      {u"\\", "", 1, 0},
      {u"\\My Drive\\Photos", "/Photos", 1, 1},
      {u"\\My Drive\\v1.0", "/v1.0", 1, 2},
      {u"\\My Drive\\a.txt", "/a.txt", 0, 1},
      {u"\\My Drive\\missing", "", 0, 2},
      {u"\\My Drive\\.git", "", 0, 0},
      {u"\\Recycle Bin\\x", "", 0, 0},
  };
  for (const Case& c : cases) {
    ClearLog();
    int folder = -1, failed = -1;
    const CString key = manager->PathToID(c.path, &folder, &failed);
    const CString want = c.key.empty() ? CString() : CString(keys[c.key].get<std::string>().c_str());
    if (CString(c.path) == u"\\") EXPECT_EQ(key, VIRTUAL_ROOT_ID);
    else EXPECT_EQ(key, want) << CStringA(c.path).GetString();
    EXPECT_EQ(folder, c.folder) << CStringA(c.path).GetString();
    EXPECT_EQ(CountPath("/file/convert.api"), c.requests) << CStringA(c.path).GetString();
  }
  // Absent a moment ago: no second request.
  ClearLog();
  EXPECT_TRUE(manager->PathToID(u"\\My Drive\\missing").IsEmpty());
  EXPECT_EQ(CountPath("/file/convert.api"), 0u);
}

TEST_F(QuilletTest, Downloads) {
  Seed({{"items", json::array({{{"path", "/f.bin"}, {"size", 1024}}, {{"path", "/d"}, {"type", "folder"}}})}});
  auto manager = Make();
  int length = 0;
  char* body = manager->GET(u"\\My Drive\\f.bin", &length, 0, 1023);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(length, 1024);
  for (int i = 0; i < length; ++i) ASSERT_EQ(static_cast<unsigned char>(body[i]), (31 * i + 7) % 256);
  std::free(body);

  // 1000 bytes for 1077 asked: refused, then refused at once without a request.
  EXPECT_EQ(manager->GET(u"\\My Drive\\f.bin", &length, 24, 1100), nullptr);
  EXPECT_EQ(GetServerLastError(), kServerShortBody);
  EXPECT_EQ(length, 0);
  ClearLog();
  EXPECT_EQ(manager->GET(u"\\My Drive\\f.bin", &length, 24, 1100), nullptr);
  EXPECT_EQ(GetServerLastError(), kServerRangeFailedRecently);
  EXPECT_EQ(Requests().size(), 0u);
  // Past the end: the status.
  EXPECT_EQ(manager->GET(u"\\My Drive\\f.bin", &length, 2000, 3000), nullptr);
  EXPECT_EQ(GetServerLastError(), 416u);

  EXPECT_EQ(manager->GET(u"\\My Drive\\d", &length, 0, 10), nullptr);
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);

  testsupport::TempDir dir("quillet-get");
  const CString file((dir.Path() + "/f.bin").c_str());
  ASSERT_EQ(manager->GET(u"\\My Drive\\f.bin", file, 0, INT64_MAX), 1);
  EXPECT_TRUE(FileHoldsPattern(dir.Path() + "/f.bin", 1024));
}

TEST_F(QuilletTest, ListingViewsAndPages) {
  json items = json::array();
  for (int i = 0; i < 2500; ++i) items.push_back({{"path", "/big/n" + std::to_string(10000 + i)}, {"size", 1}});
  Seed({{"items", items}});
  auto manager = Make();

  CResourceObjectList list;
  ASSERT_EQ(manager->PROPFIND(u"\\", list, 1, nullptr), 1);
  ASSERT_EQ(list.GetCount(), 5);
  EXPECT_EQ(list[0]->isIdSet, 0);
  const std::int64_t numbers[] = {0x7FFFFFFFFFFFF100, 0x7FFFFFFFFFFFF200, 0x7FFFFFFFFFFFF300, 0x7FFFFFFFFFFFF400};
  for (int i = 1; i < 5; ++i) EXPECT_EQ(list[i]->numericId, numbers[i - 1]);
  EXPECT_EQ(list[1]->id, CString(keys["/"].get<std::string>().c_str()));
  ASSERT_EQ(manager->PROPFIND(u"\\Share", list, 1, nullptr), 1);
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list[1]->id, VIRTUAL_SHARED_FOLDER_ID);
  ASSERT_EQ(manager->PROPFIND(u"\\Recycle Bin", list, 1, nullptr), 1);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list[0]->id, VIRTUAL_RECYCLE_ID);
  ClearLog();
  EXPECT_EQ(manager->PROPFIND(u"\\", list, 2, nullptr), 0);
  // A folder that is not there: an empty list and no page.
  EXPECT_EQ(manager->PROPFIND(u"\\My Drive\\none", list, 1, nullptr), 1);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(CountPath("/service/addon/file/list"), 0u);

  ClearLog();
  ASSERT_EQ(manager->PROPFIND(u"\\My Drive\\big", list, 1, nullptr), 1);
  EXPECT_EQ(list.GetCount(), 2501);
  EXPECT_EQ(list[1]->path, u"\\My Drive\\big\\n10000");
  EXPECT_EQ(CountPath("/service/addon/file/list"), 3u);

  // A failing second page: 0, the first page kept.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/addon/file/list"}, {"kind", "error"}, {"status", 500}, {"skip", 1},
                                {"times", 1}}}));
  EXPECT_EQ(manager->PROPFIND(u"\\My Drive\\big", list, 1, nullptr), 0);
  EXPECT_EQ(GetServerLastError(), 500u);
  EXPECT_EQ(list.GetCount(), 1001);
}

TEST_F(QuilletTest, ListingStopsWhenTheCursorDoesNotMove) {
  json items = json::array();
  for (int i = 0; i < 1500; ++i) items.push_back({{"path", "/loop/n" + std::to_string(i)}});
  Seed({{"items", items}, {"repeatCursor", true}});
  auto manager = Make();
  CResourceObjectList list;
  ClearLog();
  EXPECT_EQ(manager->PROPFIND(u"\\My Drive\\loop", list, 1, nullptr), 0);
  EXPECT_EQ(CountPath("/service/addon/file/list"), 2u);
}

TEST_F(QuilletTest, QuotaAndServerTime) {
  Seed({{"quota", {{"totalQuota", 1000}, {"usedQuota", 1500}, {"fileMaxSize", 5368709120LL}}},
        {"serverTime", 1700000000999LL}});
  auto manager = Make();
  ClearLog();
  auto* parameter = new CQuilletVolumeSizeParameter;
  parameter->m_bUseCache = 1;
  INT64 freeBytes = -1, totalBytes = -1;
  ASSERT_EQ(manager->GetVolumeSize(freeBytes, totalBytes, parameter), 1);
  EXPECT_EQ(totalBytes, 1000);
  EXPECT_EQ(freeBytes, 0);
  EXPECT_EQ(parameter->m_strFileMaxSize, u"5GB");
  // Fresh and not stale: no second request.
  ASSERT_EQ(manager->GetVolumeSize(freeBytes, totalBytes, parameter), 1);
  EXPECT_EQ(CountPath("/api/v1/user/quota/basic"), 1u);
  delete parameter;

  EXPECT_EQ(manager->GetServerTime(nullptr), 1700000000);

  // "Unchanged" answers the cache without an error.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/api/v1/user/quota/basic"}, {"kind", "error"}, {"status", 200},
                                {"body", R"({"code":"1005","message":"same"})"}, {"times", 1}}}));
  auto fresh = Make();
  auto* refresh = new CQuilletVolumeSizeParameter;
  refresh->m_bRefresh = 1;
  refresh->autoDelete = 1;  // the call frees it
  ASSERT_EQ(fresh->GetVolumeSize(freeBytes, totalBytes, refresh), 1);
  EXPECT_EQ(totalBytes, 0);
  EXPECT_EQ(freeBytes, 0);
  EXPECT_EQ(GetServerLastError(), 0u);
}

}  // namespace

namespace {

json SharedItem(int i, const std::string& ownership = "W") {
  return {{"resourceKey", "S" + std::to_string(i)},
          {"resourceNo", 5000 + i},
          {"resourcePath", "/team" + std::to_string(1000 + i) + "/"},
          {"memberShare", {{"shareNo", 70 + i}, {"ownerId", "owner" + std::to_string(i)}, {"ownership", ownership}}},
          {"inviteDate", 1700000000123LL},
          {"childFolderCount", 2}};
}

json Shared(int n) {
  json list = json::array();
  for (int i = 0; i < n; ++i) list.push_back(SharedItem(i));
  return list;
}

}  // namespace

TEST_F(QuilletTest, MapsFetchEveryPageOnce) {
  for (const int total : {200, 201, 1000}) {
    Seed({{"sharedList", Shared(total)}});
    auto manager = Make();
    ClearLog();
    ASSERT_TRUE(manager->GetSharedFolderMap());
    const json log = Requests();
    std::set<std::string> starts;
    for (const json& entry : log) starts.insert(entry.value("query", ""));
    EXPECT_EQ(log.size(), size_t((total - 1) / 200 + 1)) << total;
    EXPECT_EQ(starts.size(), log.size()) << total;
    EXPECT_EQ(manager->SharedFolderSnapshot()->size(), size_t(total));
  }
}

TEST_F(QuilletTest, SharedFolderRecords) {
  json list = json::array({SharedItem(0, "R"), SharedItem(1, "W"), SharedItem(2, "X")});
  list.push_back({{"resourceKey", "bad"}, {"resourcePath", "/../"}, {"memberShare", {{"shareNo", 1}}}});
  Seed({{"sharedList", list}});
  auto manager = Make();
  ASSERT_TRUE(manager->GetSharedFolderMap());
  const auto map = manager->SharedFolderSnapshot();
  ASSERT_EQ(map->size(), 3u);
  const auto& first = map->at(u"\\share\\shared\\team1000");
  EXPECT_EQ(first->strVirtualPath, u"\\Share\\Shared\\team1000");
  EXPECT_EQ(first->strName, u"team1000");
  EXPECT_EQ(first->nShareNo, 70);
  EXPECT_EQ(first->strOwnerId, u"owner0");
  EXPECT_EQ(first->tInviteDate, 1700000000);
  EXPECT_EQ(first->bReadOnly, 1);
  EXPECT_EQ(map->at(u"\\share\\shared\\team1001")->bReadOnly, 0);
  EXPECT_EQ(map->at(u"\\share\\shared\\team1002")->bReadOnly, 0);

  EXPECT_EQ(manager->GetOwnerId(u"\\Share\\Shared\\team1001\\x.txt"), u"owner1");
  EXPECT_EQ(manager->GetOwnerId(u"\\My Drive\\x.txt"), manager->UserId());
  // The shared-with-me view copies the map.
  CResourceObjectList view;
  ASSERT_EQ(manager->PROPFIND(u"\\Share\\Shared", view, 1, nullptr), 1);
  ASSERT_EQ(view.GetCount(), 4);
  EXPECT_EQ(view[1]->id, u"S0");
  EXPECT_EQ(view[1]->isReadOnly, 1);
  EXPECT_EQ(view[1]->createdTime, 1700000000);
}

TEST_F(QuilletTest, FailingPageKeepsTheOldMap) {
  Seed({{"sharedList", Shared(450)}});
  auto manager = Make();
  ASSERT_TRUE(manager->GetSharedFolderMap());
  const auto before = manager->SharedFolderSnapshot();
  const auto kept = before->begin()->second;
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/shared/list"}, {"kind", "error"}, {"status", 500}, {"skip", 2},
                                {"times", 1}}}));
  EXPECT_FALSE(manager->GetSharedFolderMap());
  EXPECT_EQ(GetServerLastError(), kQuilletLaterPageFailed);
  EXPECT_EQ(manager->SharedFolderSnapshot(), before);
  EXPECT_EQ(manager->SharedFolderSnapshot()->size(), 450u);
  // A record held across a refresh stays usable.
  ASSERT_TRUE(manager->GetSharedFolderMap());
  EXPECT_NE(manager->SharedFolderSnapshot(), before);
  EXPECT_EQ(kept->strName, u"team1000");
}

TEST_F(QuilletTest, ReaderDuringARefreshSeesTheOldMapWhole) {
  Seed({{"sharedList", Shared(300)}});
  auto manager = Make();
  ASSERT_TRUE(manager->GetSharedFolderMap());
  const auto before = manager->SharedFolderSnapshot();
  ClearLog();
  // The second page is held until the reader has looked.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/shared/list"}, {"kind", "latency"}, {"latencyMs", 300},
                                {"skip", 1}, {"times", 1}}}));
  std::atomic<bool> done{false};
  std::thread refresh([&] {
    EXPECT_TRUE(manager->GetSharedFolderMap());
    done = true;
  });
  server->Control("GET", "/control/storage/requests?atLeast=1");
  // Every snapshot taken meanwhile is the old map or the whole new one.
  int seenOld = 0;
  while (!done) {
    const auto now = manager->SharedFolderSnapshot();
    if (now == before) ++seenOld;
    else ASSERT_EQ(now->size(), 300u);
  }
  refresh.join();
  EXPECT_GT(seenOld, 0);
  EXPECT_NE(manager->SharedFolderSnapshot(), before);
  EXPECT_EQ(manager->SharedFolderSnapshot()->size(), 300u);
}

TEST_F(QuilletTest, SharingAndFavoriteMaps) {
  Seed({{"sharedList", json::array({SharedItem(0)})},
        {"shareList", json::array({{{"resourceKey", "M1"}, {"resourcePath", "/docs/a.txt"}, {"folderType", "my"},
                                    {"resourceType", "file"}, {"linkShare", {{"url", "x"}}}},
                                   {{"resourceKey", "M2"}, {"resourcePath", "/x"}, {"folderType", "shared"},
                                    {"resourceType", "folder"}}})},
        {"protectList",
         json::array({{{"resourceKey", "F1"}, {"resourcePath", "/team1000/docs/a.txt"}, {"folderType", "shared"},
                       {"share", {{"shareNo", 70}}}, {"resourceType", "file"}},
                      {{"resourceKey", "F2"}, {"resourcePath", "/team1000/"}, {"folderType", "shared"},
                       {"share", {{"shareNo", 70}}}, {"resourceType", "folder"}},
                      {{"resourceKey", "F3"}, {"resourcePath", "/b.LNK"}, {"folderType", "my"},
                       {"resourceType", "file"}},
                      {{"resourceKey", "F4"}, {"resourcePath", "/gone/a"}, {"folderType", "shared"},
                       {"share", {{"shareNo", 99}}}, {"resourceType", "file"}}})}});
  auto manager = Make();
  ASSERT_TRUE(manager->GetSharingNodeMap());
  const auto sharing = manager->SharingNodeSnapshot();
  ASSERT_EQ(sharing->size(), 1u);
  EXPECT_EQ(sharing->begin()->second->strPath, u"\\My Drive\\docs\\a.txt");
  EXPECT_EQ(sharing->begin()->second->nShareFlags, 2);
  ASSERT_TRUE(manager->GetFavoriteMap());
  const auto favorites = manager->FavoriteSnapshot();
  ASSERT_EQ(favorites->size(), 3u);
  EXPECT_EQ(favorites->at(u"\\share\\shared\\team1000\\docs\\a.txt")->strResourceKey, u"F1");
  EXPECT_EQ(favorites->at(u"\\share\\shared\\team1000")->nKind, 2);

  // A favourite shortcut named in upper case is found by its lower-case key.
  CResourceObjectList list;
  ASSERT_EQ(manager->PROPFIND(u"\\Favorite", list, 1, nullptr), 1);
  EXPECT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list[1]->size, 4096);
  EXPECT_EQ(list[1]->isFolder, 0);
  for (const char16_t* child : {u"\\Favorite\\x.txt", u"\\Favorite\\X.LNK"}) {
    ASSERT_EQ(manager->PROPFIND(child, list, 1, nullptr), 1);
    EXPECT_EQ(list.GetCount(), 0);
  }
}

TEST_F(QuilletTest, ResolutionBelowASharedFolderAndRefreshAfterChange) {
  Seed({{"sharedList", json::array({SharedItem(0)})},
        {"items", json::array({{{"path", "/~in/team1000"}, {"type", "folder"},
                                {"extra", {{"memberShare", {{"shareNo", 70}, {"ownerId", "owner0"}}}}}},
                               {{"path", "/~in/team1000/doc.txt"}, {"size", 3}}})}});
  auto manager = Make();
  int folder = -1;
  EXPECT_EQ(manager->PathToID(u"\\Share\\Shared\\team1000", &folder), u"S0");
  EXPECT_EQ(folder, 1);
  EXPECT_EQ(manager->PathToID(u"\\Share\\Shared\\team1000\\doc.txt"),
            CString(keys["/~in/team1000/doc.txt"].get<std::string>().c_str()));
  int failed = -1;
  EXPECT_TRUE(manager->PathToID(u"\\Share\\Shared\\nobody\\doc.txt", nullptr, &failed).IsEmpty());
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);

  struct Case {
    const char16_t* path;
    int kind;
    bool refreshed;
  } cases[] = {{u"\\Share\\Shared\\team1000\\doc.txt", 3, false},
               {u"\\Share\\Shared\\team1000", 2, true},
               {u"\\Share\\Shared", 1, true},
               {u"\\My Drive\\x", 0, false}};
  for (const Case& c : cases) {
    ClearLog();
    EXPECT_EQ(manager->ClassifySharedPath(c.path), c.kind) << CStringA(c.path).GetString();
    EXPECT_EQ(manager->RefreshAfterChanged(c.path, CString()), c.refreshed);
    EXPECT_EQ(CountPath("/service/shared/list"), c.refreshed ? 1u : 0u);
  }
}

TEST_F(QuilletTest, OwnerQuotaIsAskedOutsideAndKept) {
  Seed({{"sharedList", json::array({SharedItem(0)})},
        {"shareQuota", {{"totalQuota", 10}, {"usedQuota", 12}, {"unusedQuota", -2}, {"fileMaxSize", 1}}}});
  auto manager = Make();
  ASSERT_TRUE(manager->GetSharedFolderMap());
  ClearLog();
  EXPECT_EQ(manager->HasSharedFolderQuota(u"\\Share\\Shared\\team1000\\a.txt"), 0);
  EXPECT_EQ(manager->HasSharedFolderQuota(u"\\Share\\Shared\\team1000\\b.txt"), 0);
  EXPECT_EQ(manager->HasSharedFolderQuota(u"\\My Drive\\a.txt"), 1);
  const json log = Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0]["headers"].contains("OrbDriveSvcType"));
  EXPECT_EQ(log[0].value("query", ""), "resourceKey=S0");
}

TEST_F(QuilletTest, SpecialNamesAreSearchedOncePerManager) {
  Seed({{"items", json::array({{{"path", "/a/desktop.ini"}, {"size", 1}},
                               {{"path", "/b/desktop.ini"}, {"size", 1}},
                               {{"path", "/a/head"}, {"type", "folder"}}})}});
  auto manager = Make();
  ClearLog();
  std::vector<std::thread> callers;
  std::vector<CString> answers(6);
  for (int i = 0; i < 6; ++i)
    callers.emplace_back([&, i] {
      answers[size_t(i)] = manager->PathToID(i % 2 ? u"\\My Drive\\b\\desktop.ini" : u"\\My Drive\\a\\desktop.ini");
    });
  for (auto& t : callers) t.join();
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(answers[size_t(i)], CString(keys[i % 2 ? "/b/desktop.ini" : "/a/desktop.ini"].get<std::string>().c_str()));
  // Four names, one page each; the file names are never converted.
  EXPECT_EQ(CountPath("/service/file/search"), 4u);
  // Only the parents are converted (one per call: without a drive no key is kept).
  EXPECT_EQ(CountPath("/file/convert.api"), 6u);
  int folder = 0;
  ClearLog();
  EXPECT_EQ(manager->PathToID(u"\\My Drive\\a\\head", &folder), CString(keys["/a/head"].get<std::string>().c_str()));
  EXPECT_EQ(folder, 1);
  EXPECT_EQ(CountPath("/service/file/search"), 0u);
}

class ProbeManager : public CQuilletServerManager {
 public:
  using CQuilletServerManager::CQuilletServerManager;
  void PointServiceHostAt(const CString& host) { m_strServiceHost = host; }
};

static LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}
static int Up() { return 1; }
static int Down() { return 0; }

TEST_F(QuilletTest, UnreachableServiceIsToldToTheMainWindowOnlyWhileTheNetworkIsUp) {
  Seed(json::object());
  auto client = std::make_unique<CQuilletClient>();
  client->SetCookie("QSES=quillet");
  account = std::make_unique<CountingAccount>(std::move(client));
  ProbeManager manager(account.get(), "00000000ABCD", ServiceTypeMount);
  manager.PointServiceHostAt(CString(("https://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort())).c_str()));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Quiet;
  wc.lpszClassName = u"KdQuilletNoticeMain";
  RegisterClassExW(&wc);
  HWND main = CreateWindowExW(0, u"KdQuilletNoticeMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(main, nullptr);
  NuUtility::SetMainWindow(main);
  auto notices = [&] {
    int n = 0;
    MSG msg{};
    while (PeekMessageW(&msg, main, NuUtility::kNetworkErrorMessage, NuUtility::kNetworkErrorMessage, PM_REMOVE)) ++n;
    return n;
  };
  for (const auto& [source, expected] : {std::pair{&Down, 0}, std::pair{&Up, 1}}) {
    NuUtility::Details::SetNetworkAvailabilitySource(source);
    EXPECT_EQ(manager.GetServerTime(nullptr), 0);
    EXPECT_EQ(GetServerLastError(), OrbNetwork::ERROR_NETWORK_CONNECT);
    EXPECT_EQ(notices(), expected);
  }
  NuUtility::Details::SetNetworkAvailabilitySource(nullptr);
  NuUtility::SetMainWindow(nullptr);
  DestroyWindow(main);
}

TEST_F(QuilletTest, KeysAreKeptOnTheDriveAndDroppedBelowAPath) {
  Seed({{"items", json::array({{{"path", "/Photos"}, {"type", "folder"}}, {{"path", "/a/b/c.txt"}, {"size", 1}},
                               {{"path", "/ab"}, {"type", "folder"}}})}});
  auto client = std::make_unique<CQuilletClient>();
  client->SetCookie("QSES=quillet");
  account = std::make_unique<CountingAccount>(std::move(client));
  auto* manager = new CQuilletServerManager(account.get(), "00000000ABCD", ServiceTypeMount);
  CDrive drive(manager);  // owns the manager
  drive.m_dwDriveKind = kDriveKindQuillet;
  ClearLog();
  // Trailing separators and "/" are the same path; the key is kept after the first.
  for (const char16_t* path : {u"\\My Drive\\Photos\\", u"/My Drive/Photos", u"\\My Drive\\Photos"})
    EXPECT_EQ(manager->PathToID(path), CString(keys["/Photos"].get<std::string>().c_str()));
  EXPECT_EQ(CountPath("/file/convert.api"), 1u);

  for (const char16_t* path : {u"\\My Drive\\a", u"\\My Drive\\a\\b\\c.txt", u"\\My Drive\\ab"}) {
    CNode* node = new CNode(path, &drive);
    drive.m_NodeMap.SetAt(path, node);
    ASSERT_FALSE(manager->PathToID(path).IsEmpty());
    EXPECT_FALSE(node->m_ID.IsEmpty());
  }
  manager->ClearPathIds(u"\\My Drive\\a", 1);
  EXPECT_TRUE(drive.m_NodeMap.Lookup(u"\\My Drive\\a")->m_ID.IsEmpty());
  EXPECT_TRUE(drive.m_NodeMap.Lookup(u"\\My Drive\\a\\b\\c.txt")->m_ID.IsEmpty());
  EXPECT_FALSE(drive.m_NodeMap.Lookup(u"\\My Drive\\ab")->m_ID.IsEmpty());

  EXPECT_EQ(manager->GetPathRestriction(u"\\My Drive\\none"), -1);
  EXPECT_EQ(manager->GetPathRestriction(u"\\My Drive\\ab"), 0);
  // The shared root itself is not below a shared folder.
  drive.m_NodeMap.SetAt(u"\\Share\\Shared", new CNode(u"\\Share\\Shared", &drive));
  ClearLog();
  EXPECT_EQ(manager->GetPathRestriction(u"\\Share\\Shared"), 0);
  EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(QuilletTest, RefusedDownloadIsNotAskedAgainForAMinute) {
  Seed({{"items", json::array({{{"path", "/f.bin"}, {"size", 64}}})}});
  auto manager = Make();
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/file/download.api"}, {"kind", "error"}, {"status", 401}, {"times", 1}}}));
  int length = -1;
  EXPECT_EQ(manager->GET(u"\\My Drive\\f.bin", &length, 0, 63), nullptr);
  EXPECT_EQ(GetServerLastError(), 401u);
  ClearLog();
  clock.Advance(59000);
  EXPECT_EQ(manager->GET(u"\\My Drive\\f.bin", &length, 0, 63), nullptr);
  EXPECT_EQ(GetServerLastError(), kServerRangeFailedRecently);
  EXPECT_EQ(CountPath("/file/download.api"), 0u);
  clock.Advance(2000);
  char* body = manager->GET(u"\\My Drive\\f.bin", &length, 0, 63);
  EXPECT_NE(body, nullptr);
  EXPECT_EQ(length, 64);
  std::free(body);
  Platform::FakeClock::Uninstall();
}

TEST_F(QuilletTest, UploadSessionFinishKeepsTheNewKey) {
  Seed({{"items", json::array({{{"path", "/up.txt"}, {"size", 3}}})}});
  auto client = std::make_unique<CQuilletClient>();
  client->SetCookie("QSES=quillet");
  account = std::make_unique<CountingAccount>(std::move(client));
  auto* manager = new CQuilletServerManager(account.get(), "00000000ABCD", ServiceTypeMount);
  CDrive drive(manager);
  // The reply of an upload: the service's JSON with the file's key.
  const CString url = manager->ApiHost() + u"/file/convert.api?userId=tester&path=%2Fup.txt";
  auto finish = [&](const CString& path) {
    auto& network = OrbNetwork::CHTTPNetworkManager::GetInstance();
    CQuilletUploadSession session(path, &network.m_pool, url, manager);
    EXPECT_NE(session.HttpSession(), nullptr);
    session.HttpSession()->SetURL(url);
    session.HttpSession()->AddHeaderA("Cookie", "QSES=quillet");
    EXPECT_EQ(network.m_manager.Request(session.HttpSession()), 0u);
    return session.Finish();
  };
  EXPECT_EQ(finish(u"\\My Drive\\up.txt"), 0);
  std::int32_t type = -1;
  EXPECT_EQ(drive.m_PathIDMap.Lookup(u"\\My Drive\\up.txt", &type), CString(keys["/up.txt"].get<std::string>().c_str()));
  EXPECT_EQ(type, 0);

  struct Case {
    int status;
    std::string body;
    int expected;
  } cases[] = {{200, R"({"code":1005,"message":"busy"})", 1005}, {200, "not json", 100003}, {500, "{}", 100000}};
  for (const Case& c : cases) {
    server->Control("PUT", "/control/storage/faults",
                    json::array({{{"path", "/file/convert.api"}, {"kind", "error"}, {"status", c.status},
                                  {"body", c.body}, {"times", 1}}}));
    EXPECT_EQ(finish(u"\\My Drive\\other.txt"), c.expected) << c.body;
  }
  EXPECT_EQ(drive.m_PathIDMap.Lookup(u"\\My Drive\\other.txt"), u"-1");
}

namespace {

// A manager owned by a drive of this service, mounted at "W:" as far as
// the shell extensions' list is concerned.
struct DriveWithManager {
  explicit DriveWithManager(std::unique_ptr<CountingAccount>& account) {
    auto client = std::make_unique<CQuilletClient>();
    client->SetCookie("QSES=quillet");
    account = std::make_unique<CountingAccount>(std::move(client));
    manager = new CQuilletServerManager(account.get(), "00000000ABCD", ServiceTypeMount);
    drive = std::make_unique<CDrive>(manager);  // owns the manager
    drive->m_dwDriveKind = kDriveKindQuillet;
    drive->m_strMountingPoint = u"W:";
  }
  CQuilletNodeData* AddNode(const CString& path) {
    CNode* node = new CNode(path, drive.get());
    drive->m_NodeMap.SetAt(path, node);
    node->ResetNodeData(drive.get());
    return dynamic_cast<CQuilletNodeData*>(node->m_pNodeData);
  }
  CQuilletServerManager* manager;
  std::unique_ptr<CDrive> drive;
};

std::vector<std::pair<CString, INT32>> ShellSharedFolders() {
  CExplorerInformation& information = CExplorerManager::GetInstance().m_ExplorerInformation;
  OrbCommon::CLockGuard guard(&information.m_Lock);
  return information.m_SharedFolders.m_Entries;
}

}  // namespace

TEST_F(QuilletTest, ReadabilityOfDriveFiles) {
  Seed({{"sharedList", json::array({SharedItem(0)})},
        {"shareQuota", {{"totalQuota", 10}, {"usedQuota", 12}, {"unusedQuota", -2}, {"fileMaxSize", 1}}}});
  DriveWithManager fixture(account);
  ASSERT_TRUE(fixture.manager->GetSharedFolderMap());
  struct Case {
    const char16_t* path;
    bool node, data, locked, virus, copyright;
    int expected;
    size_t quotaRequests;
  } cases[] = {
      {u"\\My Drive\\none.txt", false, false, false, false, false, -1, 0},
      {u"\\My Drive\\bare.txt", true, false, false, false, false, 0, 0},
      {u"\\My Drive\\plain.txt", true, true, false, false, false, 0, 0},
      {u"\\My Drive\\both.txt", true, true, true, true, false, 1, 0},
      {u"\\My Drive\\virus.txt", true, true, false, true, false, 2, 0},
      {u"\\My Drive\\mine.txt", true, true, false, false, true, 0, 0},
      {u"\\Share\\Shared\\team1000\\c.txt", true, true, false, false, true, 3, 0},
      {u"\\Share\\Shared\\team1000\\q.txt", true, true, false, false, false, 4, 1},
      // Asked once per folder: the answer is kept.
      {u"\\Share\\Shared\\team1000\\r.txt", true, true, false, false, false, 4, 0},
      // The shared root itself is not inside a shared folder.
      {u"\\Share\\Shared", true, true, false, false, true, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string name = CStringA(c.path).GetString();
    if (c.node) {
      CQuilletNodeData* data = fixture.AddNode(c.path);
      ASSERT_NE(data, nullptr);
      data->m_bPasswordLocked = c.locked;
      data->m_bVirus = c.virus;
      data->m_bCopyright = c.copyright;
      if (!c.data) fixture.drive->m_NodeMap.Lookup(c.path)->ResetNodeData(nullptr);
    }
    ClearLog();
    EXPECT_EQ(fixture.manager->GetPathRestriction(c.path), c.expected) << name;
    EXPECT_EQ(CountPath("/api/v1/user/quota/basic"), c.quotaRequests) << name;
    // The drive's read check asks the same.
    EXPECT_EQ(fixture.manager->GetAccessState(c.path), c.expected) << name;
  }
}

TEST_F(QuilletTest, SharedFolderMapFeedsTheShellListAndDropsDecorationsOfGoneFolders) {
  Seed({{"sharedList", json::array({SharedItem(0, "R"), SharedItem(1), SharedItem(2)})}});
  DriveWithManager fixture(account);
  ASSERT_TRUE(fixture.manager->GetSharedFolderMap());
  using Entries = std::vector<std::pair<CString, INT32>>;
  EXPECT_EQ(ShellSharedFolders(), (Entries{{u"W:\\Share\\Shared\\team1000", 1},
                                           {u"W:\\Share\\Shared\\team1001", 0},
                                           {u"W:\\Share\\Shared\\team1002", 0}}));
  // The shared-with-me folder's own decoration does not end the walk.
  for (const char16_t* folder : {u"\\Share\\Shared", u"\\Share\\Shared\\team1001", u"\\Share\\Shared\\team1002",
                                 u"\\My Drive\\team1002"})
    fixture.drive->m_FolderSettingMap.SetAt(folder, FolderSetting{u"{class}", 3});

  // team1002 is no longer shared with the user.
  Seed({{"sharedList", json::array({SharedItem(0, "R"), SharedItem(1)})}});
  ASSERT_TRUE(fixture.manager->GetSharedFolderMap());
  EXPECT_EQ(ShellSharedFolders(),
            (Entries{{u"W:\\Share\\Shared\\team1000", 1}, {u"W:\\Share\\Shared\\team1001", 0}}));
  FolderSetting setting;
  EXPECT_TRUE(fixture.drive->m_FolderSettingMap.Lookup(u"\\Share\\Shared", setting));
  EXPECT_TRUE(fixture.drive->m_FolderSettingMap.Lookup(u"\\Share\\Shared\\team1001", setting));
  EXPECT_FALSE(fixture.drive->m_FolderSettingMap.Lookup(u"\\Share\\Shared\\team1002", setting));
  EXPECT_TRUE(fixture.drive->m_FolderSettingMap.Lookup(u"\\My Drive\\team1002", setting));

  // A change is classified against that list; only a listed folder or one
  // holding it refreshes the map.
  struct Case {
    const char16_t* path;
    int kind;
    bool refreshed;
  } cases[] = {{u"\\Share\\Shared\\team1000\\doc.txt", 3, false},
               {u"\\Share\\Shared\\TEAM1001", 2, true},
               {u"\\Share\\Shared", 1, true},
               {u"\\Share\\Shared\\team1002", 0, false},
               {u"\\My Drive\\x", 0, false}};
  for (const Case& c : cases) {
    ClearLog();
    EXPECT_EQ(fixture.manager->ClassifySharedPath(c.path), c.kind) << CStringA(c.path).GetString();
    EXPECT_EQ(fixture.manager->RefreshAfterChanged(c.path, CString()), c.refreshed);
    EXPECT_EQ(CountPath("/service/shared/list"), c.refreshed ? 1u : 0u);
  }
}

TEST_F(QuilletTest, SharingAndFavoriteMapsGiveTheDriveNodesAndOverlayRecords) {
  Seed({{"items", json::array({{{"path", "/docs/a.txt"}, {"size", 7}}})},
        {"shareList", json::array({{{"resourceKey", "M1"}, {"resourcePath", "/docs/a.txt"}, {"folderType", "my"},
                                    {"resourceType", "file"}, {"memberShare", {{"shareNo", 3}}},
                                    {"linkShare", {{"url", "x"}}}}})},
        {"protectList", json::array({{{"resourceKey", "F3"}, {"resourcePath", "/b.LNK"}, {"folderType", "my"},
                                      {"resourceType", "file"}}})}});
  DriveWithManager fixture(account);
  ASSERT_TRUE(fixture.manager->GetSharingNodeMap());
  EXPECT_EQ(GetServerLastError(), 0u);
  CNode* node = fixture.drive->m_NodeMap.Lookup(u"\\My Drive\\docs\\a.txt");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_ID, CString(keys["/docs/a.txt"].get<std::string>().c_str()));
  EXPECT_EQ(node->m_Type, NT_FILE);
  SharedItemRecord record;
  ASSERT_TRUE(fixture.drive->m_SharingMap.Lookup(u"\\My Drive\\docs\\a.txt", record));
  EXPECT_EQ(record.id, u"M1");
  EXPECT_EQ(record.flags, 3);
  // A node the drive has already is not asked for again.
  ClearLog();
  ASSERT_TRUE(fixture.manager->GetSharingNodeMap());
  EXPECT_EQ(CountPath("/service/file/get"), 0u);

  ASSERT_TRUE(fixture.manager->GetFavoriteMap());
  ASSERT_TRUE(fixture.drive->m_FavoriteMap.Lookup(u"\\My Drive\\b.lnk", record));
  EXPECT_EQ(record.id, u"F3");
  EXPECT_EQ(record.clientPath, u"\\My Drive\\b.LNK");
}

namespace {

// What a streamed download delivered, up to its terminal call.
struct Stream {
  std::mutex lock;
  std::condition_variable ended;
  std::string bytes;
  DWORD mode = 0;
  bool done = false;
  static int Receive(OrbNetwork::CSession*, void* context, INT64, const char* data, DWORD length, DWORD mode) {
    auto* stream = static_cast<Stream*>(context);
    std::lock_guard guard(stream->lock);
    if (mode != 2 && data) stream->bytes.append(data, length);
    if (mode == 1 || mode == 2) {
      stream->mode = mode;
      stream->done = true;
      stream->ended.notify_all();
    }
    return 1;
  }
};

}  // namespace

TEST_F(QuilletTest, StreamedDownloadReachesTheCallbackAndAStalledReplyEnds) {
  Seed({{"items", json::array({{{"path", "/f.bin"}, {"size", 4096}}})}, {"serverTime", 1700000000999LL}});
  auto manager = Make();
  Stream stream;
  ASSERT_EQ(manager->GET(u"\\My Drive\\f.bin", &Stream::Receive, &stream, 1024, 2047), 1);
  {
    std::unique_lock guard(stream.lock);
    ASSERT_TRUE(stream.ended.wait_for(guard, std::chrono::seconds(60), [&] { return stream.done; }));
  }
  EXPECT_EQ(stream.mode, 1u);
  ASSERT_EQ(stream.bytes.size(), 1024u);
  for (size_t i = 0; i < stream.bytes.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(stream.bytes[i]), (31 * (i + 1024) + 7) % 256) << i;

  // A reply that stalls past the idle limit ends the wait: no status.
  const OrbNetwork::NETWORK_TIMEOUTS saved = OrbNetwork::GetNetworkTimeouts();
  OrbNetwork::NETWORK_TIMEOUTS shortIdle = saved;
  shortIdle.idleReceiveMs = 300;
  OrbNetwork::SetNetworkTimeouts(shortIdle);
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/sync/getServerTime"}, {"kind", "latency"}, {"latencyMs", 5000},
                                {"times", 1}}}));
  EXPECT_EQ(manager->GetServerTime(nullptr), 0);
  EXPECT_EQ(GetServerLastError(), kQuilletNoStatus);
  OrbNetwork::SetNetworkTimeouts(saved);
}

TEST_F(QuilletTest, RootShowsTheCertificateFolderWhenTheDriveUsesIt) {
  Seed({{"items", json::array({{{"path", "/NPKI"}, {"type", "folder"}, {"number", 77}, {"created", 1600000000000LL}}})}});
  DriveWithManager fixture(account);
  CResourceObjectList list;
  ASSERT_EQ(fixture.manager->PROPFIND(u"\\", list, 1, nullptr), 1);
  EXPECT_EQ(list.GetCount(), 5);
  fixture.drive->m_bUseJointCertificate = true;
  ASSERT_EQ(fixture.manager->PROPFIND(u"\\", list, 1, nullptr), 1);
  ASSERT_EQ(list.GetCount(), 6);
  EXPECT_EQ(list[5]->path, u"\\NPKI");
  EXPECT_EQ(list[5]->id, CString(keys["/NPKI"].get<std::string>().c_str()));
  EXPECT_EQ(list[5]->isFolder, 1);
}

namespace {
class UploadingManager : public CQuilletServerManager {
 public:
  using CQuilletServerManager::CQuilletServerManager;
  void SetUploads(int n) { m_nUploadsInFlight = n; }
};
}  // namespace

TEST_F(QuilletTest, QuotaFetchedDuringAnUploadStaysStale) {
  Seed({{"quota", {{"totalQuota", 4000}, {"usedQuota", 1000}, {"fileMaxSize", 1610612736LL}}}});
  auto client = std::make_unique<CQuilletClient>();
  client->SetCookie("QSES=quillet");
  account = std::make_unique<CountingAccount>(std::move(client));
  UploadingManager manager(account.get(), "00000000ABCD", ServiceTypeMount);
  ClearLog();
  CQuilletVolumeSizeParameter parameter;
  INT64 freeBytes = 0, totalBytes = 0;
  manager.SetUploads(1);
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, &parameter), 1);
  EXPECT_EQ(parameter.m_strFileMaxSize, u"1GB");
  EXPECT_EQ(freeBytes, 3000);
  // Still stale: the next call without a refresh asks again.
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, nullptr), 1);
  EXPECT_EQ(CountPath("/api/v1/user/quota/basic"), 2u);
  manager.SetUploads(0);
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, nullptr), 1);
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, nullptr), 1);
  EXPECT_EQ(CountPath("/api/v1/user/quota/basic"), 3u);
}

TEST_F(QuilletTest, ApiHostGetsASchemeOnlyWhenItHasNone) {
  Seed(json::object());
  CString& configured = CServerModeInfo::GetInstance().provider->apiHost;
  const CString saved = configured;
  struct Case {
    const char16_t* configured;
    const char16_t* expected;
  } cases[] = {{u"api.quillet.localhost:1", u"https://api.quillet.localhost:1"},
               {u"http://api.quillet.localhost:1", u"http://api.quillet.localhost:1"},
               {u"https://api.quillet.localhost:1", u"https://api.quillet.localhost:1"}};
  for (const Case& c : cases) {
    configured = c.configured;
    EXPECT_EQ(Make()->ApiHost(), c.expected);
  }
  configured = saved;
}

TEST_F(QuilletTest, ReplyShapesOfListingAndItemQueries) {
  Seed({{"items", json::array({{{"path", "/m"}, {"type", "folder"}},
                               {{"path", "/m/a.txt"}, {"size", 1}},
                               {{"path", "/m/b.txt"}, {"extra", {{"virus", nullptr}}}},
                               {{"path", "/c.txt"}, {"extra", {{"copyright", 1}}}},
                               {{"path", "/d.txt"}}})}});
  auto manager = Make();
  CResourceObjectList list;
  // An item without text marks fails the page and appends nothing.
  CString cursor;
  const CString folder = CString(keys["/m"].get<std::string>().c_str());
  EXPECT_EQ(manager->_PROPFIND(folder, u"\\My Drive\\m", list, cursor, 1000), 0);
  EXPECT_EQ(GetServerLastError(), 100003u);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(manager->PROPFIND(u"\\My Drive\\c.txt", list, 0, nullptr), 0);
  EXPECT_EQ(GetServerLastError(), 100003u);
  EXPECT_EQ(list.GetCount(), 0);

  struct Case {
    const char* path;
    const char* body;
    int depth;
    int result;
    std::uint32_t error;
    int count;
  } cases[] = {
      // A listing reads a 2xx that is not JSON as an empty last page.
      {"/service/addon/file/list", "not json", 1, 1, 0, 1},
      {"/service/addon/file/list", R"({"code":{"n":1},"result":{}})", 1, 0, 100003, 1},
      {"/service/addon/file/list", R"({"code":0,"message":7,"result":{}})", 1, 0, 100003, 1},
      {"/service/addon/file/list", R"({"code":"x","result":{"nextCursor":null}})", 1, 1, 0, 1},
      {"/service/addon/file/list", R"({"code":"0","result":{"list":[]}})", 1, 1, 0, 1},
      {"/service/file/get", "not json", 0, 0, 100003, 0},
      {"/service/file/get", R"({"code":0,"result":{"resourceKey":"k","resourceType":"file"}})", 0, 0, 100003, 0},
      {"/service/file/get", R"({"code":0})", 0, 0, 100003, 0},
      {"/service/file/get", R"({"code":"0","result":{"resourceKey":"k","virus":"none","copyright":"N"}})", 0, 1, 0,
       1},
  };
  for (const Case& c : cases) {
    server->Control("PUT", "/control/storage/faults",
                    json::array({{{"path", c.path}, {"kind", "error"}, {"status", 200}, {"body", c.body},
                                  {"times", 1}}}));
    SetServerLastError(12345);
    EXPECT_EQ(manager->PROPFIND(c.depth ? u"\\My Drive\\m" : u"\\My Drive\\d.txt", list, c.depth, nullptr), c.result)
        << c.body;
    EXPECT_EQ(GetServerLastError(), c.error) << c.body;
    EXPECT_EQ(list.GetCount(), c.count) << c.body;
  }
  server->Control("PUT", "/control/storage/faults", json::array());

  // Keys and cursors go out percent-encoded, plain ones byte for byte.
  ClearLog();
  cursor = u"c&d#e";
  manager->_PROPFIND(u"a&b#c", u"\\My Drive\\x", list, cursor, 1000);
  cursor = u"c:1000";
  manager->_PROPFIND(u"Key-1_2.3~", u"\\My Drive\\x", list, cursor, 1000);
  const json log = Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].value("query", ""), "resourceKey=a%26b%23c&cursor=c%26d%23e&limit=1000");
  EXPECT_EQ(log[1].value("query", ""), "resourceKey=Key-1_2.3~&cursor=c%3A1000&limit=1000");
}

std::mutex g_alertLock;
std::vector<std::u16string> g_alertLines;
void CaptureAlert(CString line) {
  if (line.Find(u"Alert Response Fails") < 0) return;
  std::lock_guard<std::mutex> guard(g_alertLock);
  g_alertLines.push_back(line.Str());
}

TEST_F(QuilletTest, ResponseAlertsAreThrottledPerKind) {
  Seed(json::object());
  auto manager = Make();
  Platform::FakeClock& clock = Platform::FakeClock::Install(2000000);
  const BYTE flags = OrbCommon::g_logOutputFlags;
  const OrbCommon::LogServiceCallback saved = OrbCommon::g_tesselLogCallback;
  OrbCommon::g_tesselLogCallback = &CaptureAlert;
  OrbCommon::g_logOutputFlags = OrbCommon::kLogToTessel;
  auto lines = [] {
    std::lock_guard<std::mutex> guard(g_alertLock);
    return std::exchange(g_alertLines, {});
  };
  constexpr ULONGLONG kMinute = 60000;

  manager->AlertResponseFail(1, 5);
  ASSERT_EQ(lines().size(), 1u);
  clock.Advance(10 * kMinute);
  manager->AlertResponseFail(1, 6);
  EXPECT_TRUE(lines().empty());
  // The kinds are throttled apart; kind 2 does nothing.
  manager->AlertResponseFail(0, 404);
  manager->AlertResponseFail(2, 1);
  std::vector<std::u16string> got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(u"Alert Response Fails, HTTP Error Code 404"), std::u16string::npos);
  clock.Advance(6 * kMinute);
  manager->AlertResponseFail(1, 7);
  got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(u"Alert Response Fails, Server Error Code 7"), std::u16string::npos);

  // With the log off an alert still starts a period.
  clock.Advance(16 * kMinute);
  OrbCommon::g_logOutputFlags = 0;
  manager->AlertResponseFail(0, 500);
  OrbCommon::g_logOutputFlags = OrbCommon::kLogToTessel;
  clock.Advance(10 * kMinute);
  manager->AlertResponseFail(0, 501);
  EXPECT_TRUE(lines().empty());
  clock.Advance(6 * kMinute);
  manager->AlertResponseFail(0, 502);
  EXPECT_EQ(lines().size(), 1u);

  OrbCommon::g_logOutputFlags = flags;
  OrbCommon::g_tesselLogCallback = saved;
  Platform::FakeClock::Uninstall();
}

TEST_F(QuilletTest, ThumbnailItemListOfAFolder) {
  Seed({{"items", json::array({{{"path", "/Photos"}, {"type", "folder"}},
                               {{"path", "/Photos/a.jpg"},
                                {"size", 3},
                                {"extra", {{"isThumbnail", true}, {"photo", {{"authToken", "t1"}}}}}},
                               {{"path", "/Photos/b.txt"}, {"size", 1}},
                               {{"path", "/Photos/Sub"}, {"type", "folder"}}})}});
  auto manager = Make();
  ThumbnailProviderItemInfoList list;
  ASSERT_TRUE(manager->GetThumbnailItemList(u"W:\\My Drive\\Photos", list));
  ASSERT_EQ(list.m_Items.size(), 4u);
  // The listing's leading record comes first.
  EXPECT_EQ(list.m_Items[0].m_llResourceNo, 0);
  EXPECT_EQ(list.m_Items[0].m_strResourceKey, u"");
  EXPECT_EQ(list.m_Items[0].m_strFullPath, u"\\My Drive\\Photos");
  std::map<std::u16string, const ThumbnailProviderItemInfo*> byPath;
  for (std::size_t i = 1; i < list.m_Items.size(); ++i) byPath[list.m_Items[i].m_strFullPath.Str()] = &list.m_Items[i];
  ASSERT_EQ(byPath.count(u"\\My Drive\\Photos\\a.jpg"), 1u);
  const ThumbnailProviderItemInfo& photo = *byPath[u"\\My Drive\\Photos\\a.jpg"];
  EXPECT_EQ(photo.m_strResourceKey, CString(keys["/Photos/a.jpg"].get<std::string>().c_str()));
  EXPECT_EQ(photo.m_bHasThumbnail, 1);
  EXPECT_EQ(photo.m_strPhotoToken, u"t1");
  EXPECT_EQ(photo.m_bFolder, 0);
  ASSERT_EQ(byPath.count(u"\\My Drive\\Photos\\b.txt"), 1u);
  EXPECT_EQ(byPath[u"\\My Drive\\Photos\\b.txt"]->m_bHasThumbnail, 0);
  ASSERT_EQ(byPath.count(u"\\My Drive\\Photos\\Sub"), 1u);
  EXPECT_EQ(byPath[u"\\My Drive\\Photos\\Sub"]->m_bFolder, 1);

  // A failing listing appends nothing.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/addon/file/list"}, {"kind", "error"}, {"status", 500}}}));
  ThumbnailProviderItemInfoList failed;
  EXPECT_FALSE(manager->GetThumbnailItemList(u"W:\\My Drive\\Photos", failed));
  EXPECT_TRUE(failed.m_Items.empty());
  server->Control("PUT", "/control/storage/faults", json::array());
}

class CaptureErrors {
 public:
  CaptureErrors() : m_flags(OrbCommon::g_logOutputFlags), m_saved(OrbCommon::g_tesselLogCallback) {
    g_alertLines.clear();
    OrbCommon::g_tesselLogCallback = &Capture;
    OrbCommon::g_logOutputFlags = OrbCommon::kLogToTessel;
  }
  ~CaptureErrors() {
    OrbCommon::g_logOutputFlags = m_flags;
    OrbCommon::g_tesselLogCallback = m_saved;
  }
  static std::size_t Count(const char16_t* text) {
    std::lock_guard<std::mutex> guard(g_alertLock);
    std::size_t n = 0;
    for (const auto& line : s_lines) n += line.find(text) != std::u16string::npos;
    return n;
  }

 private:
  static void Capture(CString line) {
    std::lock_guard<std::mutex> guard(g_alertLock);
    s_lines.push_back(line.Str());
  }
  static inline std::vector<std::u16string> s_lines;
  BYTE m_flags;
  OrbCommon::LogServiceCallback m_saved;
};

// The program log's ERROR records (tag and message), from a sink added once.
class ErrorRecords final : public OrbLog::OrbLoggerInterface {
 public:
  static ErrorRecords& Get() {
    static ErrorRecords* sink = [] {
      auto* made = new ErrorRecords;
      g_orbLogSinks.Append(made);
      return made;
    }();
    return *sink;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
  }
  std::size_t Count(const std::u16string& part) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::size_t n = 0;
    for (const auto& line : m_lines) n += line.find(part) != std::u16string::npos;
    return n;
  }
  void Trace(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Debug(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Info(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Warn(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Error(std::u16string_view tag, std::u16string_view message, const std::source_location&) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(std::u16string(tag) + u": " + std::u16string(message));
  }
  void Critical(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Flush() override {}

 private:
  ErrorRecords() : OrbLoggerInterface(0) {}
  std::mutex m_lock;
  std::vector<std::u16string> m_lines;
};

TEST_F(QuilletTest, WebPageOpensSignedInThroughAnAuthKey) {
  Seed({{"authKey", "K&1 ="}});
  testsupport::TempDir home("kd-webpage");
  const std::string data = home.Path() + "/data", config = home.Path() + "/config";
  std::filesystem::create_directories(data + "/applications");
  std::filesystem::create_directories(config);
  testsupport::ScopedEnv dataHome("XDG_DATA_HOME", data.c_str()), configHome("XDG_CONFIG_HOME", config.c_str()),
      dataDirs("XDG_DATA_DIRS", (home.Path() + "/none").c_str()),
      configDirs("XDG_CONFIG_DIRS", (home.Path() + "/none").c_str());
  testsupport::ArgumentProbe browser(home.Path(), "KdBrowser");
  auto installBrowser = [&](const std::string& program) {
    std::ofstream(data + "/applications/kd-browser.desktop")
        << "[Desktop Entry]\nName=Browser\nExec=\"" << program << "\" %u\n";
    std::ofstream(config + "/mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=kd-browser.desktop;\n";
  };
  installBrowser(browser.Program());
  CString& identity = CServerModeInfo::GetInstance().provider->identityHost;
  const CString saved = identity;
  identity = CString(("service.quillet.localhost:" + std::to_string(server->StoragePort())).c_str());
  const std::string base = "https://service.quillet.localhost:" + std::to_string(server->StoragePort());
  auto manager = Make();

  ClearLog();
  ASSERT_TRUE(manager->OpenWebPageWithCookie(u"https://www.quillet.example/#/my page", {}));
  std::optional<std::vector<std::string>> start = browser.NextStart(std::chrono::seconds(30));
  ASSERT_TRUE(start);
  // The key is escaped in the log-in address.
  EXPECT_EQ(*start, std::vector<std::string>{base + "/user2/appauth/loginByAuthKey.zotl?key=K%261%20%3D&reuse=false"});
  EXPECT_EQ(GetServerLastError(), 0u);
  json log = Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].value("method", ""), "POST");
  EXPECT_EQ(log[0].value("query", ""), "targetUrl=https%3A%2F%2Fwww.quillet.example%2F%23%2Fmy+page");
  EXPECT_EQ(log[0].value("body", "?"), "");
  EXPECT_EQ(log[0]["headers"].value("Content-Type", ""), "application/x-www-form-urlencoded");
  EXPECT_EQ(log[0]["headers"].value("Cookie", ""), "QSES=quillet");

  ClearLog();
  ASSERT_TRUE(manager->OpenWebPageWithCookie(u"https://w/p", {{u"a", u"x y"}, {u"b", u"1"}}));
  ASSERT_TRUE(browser.NextStart(std::chrono::seconds(30)));
  log = Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].value("body", ""), "a=x+y&b=1");
  EXPECT_EQ(log[0].value("query", ""), "targetUrl=https%3A%2F%2Fw%2Fp%3Fa%3Dx%2By%26b%3D1");

  {
    CaptureErrors errors;
    struct Case {
      int status;
      const char* body;
    } cases[] = {{500, nullptr}, {200, "not json"}, {200, R"({"authkey":5})"}, {200, R"({"other":"k"})"}};
    for (const Case& c : cases) {
      json rule = {{"path", "/v1/appauth/authkey"}, {"kind", "error"}, {"status", c.status}, {"times", 1}};
      if (c.body) rule["body"] = c.body;
      server->Control("PUT", "/control/storage/faults", json::array({rule}));
      EXPECT_FALSE(manager->OpenWebPageWithCookie(u"https://w/p", {})) << c.status;
      EXPECT_FALSE(browser.NextStart(std::chrono::milliseconds(0))) << "no start";
    }
    EXPECT_EQ(CaptureErrors::Count(u"HTTP Response Code: 500"), 1u);

    // A browser that cannot start: one record, without the key.
    ErrorRecords& records = ErrorRecords::Get();
    records.Clear();
    installBrowser(home.Path() + "/missing-browser");
    EXPECT_FALSE(manager->OpenWebPageWithCookie(u"https://w/p", {}));
    EXPECT_EQ(records.Count(u"CommandExecute: Open "), 1u);
    EXPECT_EQ(records.Count(u"loginByAuthKey.zotl?key=&reuse=false failed with error: "), 1u);
    EXPECT_EQ(records.Count(u"K%261"), 0u);
    EXPECT_EQ(records.Count(u"K&1"), 0u);
  }
  identity = saved;
}

TEST_F(QuilletTest, ItemRecordsFromListedItems) {
  Seed({{"items", json::array({{{"path", "/r"}, {"type", "folder"}},
                               {{"path", "/r/a"}, {"extra", {{"linkShare", false}, {"isProtected", "true"}}}},
                               {{"path", "/r/b"}, {"extra", {{"isPasswordLocked", true}, {"createDate", 1500},
                                                             {"updateDate", -1500}}}},
                               {{"path", "/r/c"}, {"extra", {{"resourcePath", "/Docs/Sub/"}, {"resourceType", "link"}}}},
                               {{"path", "/r/d"}, {"extra", {{"linkShare", nullptr}, {"isProtected", true}}}}})}});
  auto manager = Make();
  CResourceObjectList list;
  ASSERT_EQ(manager->PROPFIND(u"\\My Drive\\r", list, 1, nullptr), 1);
  ASSERT_EQ(list.GetCount(), 5);
  std::map<std::u16string, const CResourceObject*> byPath;
  for (int i = 1; i < list.GetCount(); ++i) byPath[list.GetAt(i)->path.Str()] = list.GetAt(i);
  ASSERT_EQ(byPath.size(), 4u);
  const CResourceObject* a = byPath[u"\\My Drive\\r\\a"];
  const CResourceObject* b = byPath[u"\\My Drive\\r\\b.zovid"];
  const CResourceObject* c = byPath[u"\\My Drive\\r\\Sub"];
  const CResourceObject* d = byPath[u"\\My Drive\\r\\d"];
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(a->hasLink, 1);
  EXPECT_EQ(a->isProtected, 0);
  EXPECT_EQ(d->hasLink, 0);
  EXPECT_EQ(d->isProtected, 1);
  EXPECT_EQ(b->isPasswordLocked, 1);
  EXPECT_EQ(b->createdTime, 1);
  EXPECT_EQ(b->modifiedTime, -1);
  EXPECT_EQ(c->isFolder, 0);
}
