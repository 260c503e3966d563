// The consumer-storage manager against the test server's storage service
// over HTTPS on loopback.
#include "NuExplorer/QUILLET/tests/QuilletFixture.h"

#include <ctime>

#include "Platform/Win32/Tick.h"

#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/ServerManager/TransferStateRegistry.h"
#include "OrbNetwork/SessionPool.h"
#include "Platform/Sync/Wait.h"

using namespace quillet_test;

namespace {


// Drives the storage manager through its public calls and checks three things: the returned
// result, the last server error, and the requests the server saw. Request counts are the proof for
// the caches, so tests clear the log right before the call they measure. Fault rules on the server
// bring about failures; "skip" lets that many requests pass first, "times" limits how many are
// hit, and a rule without "times" stays until replaced. A fake clock moves throttle periods along
// without waiting. MoveTest and UploadTest build on the same base with a drive, a seeded tree and,
// for uploads, a local folder.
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
  // The constructor sends exactly one request, the user query, so the headers checked below are
  // those of the standard call.
  ASSERT_EQ(log.size(), 1u);
  const json& headers = log[0]["headers"];
  EXPECT_EQ(headers.value("Cookie", ""), "QSES=quillet");
  // rfind with position 0 can match at the start only, so a result of 0 means "begins with". The
  // device id given to the constructor follows the version after a bar.
  EXPECT_EQ(headers.value("OrbDriveSvcType", "").rfind("QUILLET-ADDON-WIN-MOUNT Ver ", 0), 0u);
  EXPECT_NE(headers.value("OrbDriveSvcType", "").find("|00000000ABCD"), std::string::npos);
  EXPECT_EQ(headers.value("User-Agent", "").rfind("QUILLET-Windows/", 0), 0u);
  EXPECT_FALSE(headers.contains("x-addon-client-key"));

  auto sync = Make(ServiceTypeSync);
  // 27 is the length of the expected text including the blank after "Ver", so the version number
  // itself stays out of the comparison.
  EXPECT_EQ(sync->GetServiceTypeHeader().Left(27), u"QUILLET-ADDON-WIN-SYNC Ver ");
  // The same user id again: the record is not written.
  account->Data().m_strLoginId = u"u-1";
  // Make has put a new account in place, whose count began at 0 and went to 1 in the constructor.
  // With the login id equal to the reply's user id the second query leaves it at 1.
  ASSERT_TRUE(sync->GetUserInfo());
  EXPECT_EQ(account->writes, 1);
}

TEST_F(QuilletTest, FailingUserInfoThrowsAndLeavesNoListener) {
  Seed(json::object());
  // Set before Make, because the request that has to fail is sent from within the constructor.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/user/get"}, {"kind", "error"}, {"status", 500}}}));
  try {
    Make();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The text is matched letter for letter as the manager writes it, so a change of the message
    // has to be made in both places.
    EXPECT_NE(std::string(e.what()).find("Failed to CQuilletServerManager::GetUesrInfo()"), std::string::npos);
  }
  // No destructor runs for an object whose constructor throws. A listener left on the account
  // would therefore point at a manager that no longer exists.
  EXPECT_EQ(account->ListenerCount(), 0u);
}

TEST_F(QuilletTest, PathResolution) {
  Seed({{"items", json::array({{{"path", "/Photos"}, {"type", "folder"}},
                               {{"path", "/v1.0"}, {"type", "folder"}},
                               {{"path", "/a.txt"}, {"size", 10}}})}});
  auto manager = Make();
  ClearLog();
  // The counts show the order of the attempts. A name without a dot is tried as a folder first and
  // a name with a dot as a file first: "Photos" and "a.txt" need one conversion, "v1.0" is a
  // folder after all and needs two, and "missing" fails both ways with two. The names ".git" and
  // anything in the trash are turned down without asking.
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
    // Both start at -1, a value the expected results do not contain, so a folder flag that the
    // call forgets to set fails the check below.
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
  // The loop above has already asked for this path and got nothing twice. That answer is
  // remembered for a while, so the empty result comes back without a conversion.
  EXPECT_TRUE(manager->PathToID(u"\\My Drive\\missing").IsEmpty());
  EXPECT_EQ(CountPath("/file/convert.api"), 0u);
}

TEST_F(QuilletTest, Downloads) {
  Seed({{"items", json::array({{{"path", "/f.bin"}, {"size", 1024}}, {{"path", "/d"}, {"type", "folder"}}})}});
  auto manager = Make();
  int length = 0;
  // Both ends of the range are inclusive, so 0 to 1023 is 1024 bytes. The body is allocated by the
  // call and belongs to the caller, who releases it with free.
  char* body = manager->GET(u"\\My Drive\\f.bin", &length, 0, 1023);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(length, 1024);
  // The server fills files with a fixed pattern: byte i is (31 * i + 7) % 256, so byte 0 is 7 and
  // byte 10 is 317 % 256 = 61. A body cut from the wrong offset shows up at once.
  for (int i = 0; i < length; ++i) ASSERT_EQ(static_cast<unsigned char>(body[i]), (31 * i + 7) % 256);
  std::free(body);

  // 1000 bytes for 1077 asked: refused, then refused at once without a request.
  EXPECT_EQ(manager->GET(u"\\My Drive\\f.bin", &length, 24, 1100), nullptr);
  EXPECT_EQ(GetServerLastError(), kServerShortBody);
  EXPECT_EQ(length, 0);
  ClearLog();
  // The same range has to be used here, since the refusal is remembered for what was asked. The
  // error differs from the first one, which tells a remembered failure from a new one.
  EXPECT_EQ(manager->GET(u"\\My Drive\\f.bin", &length, 24, 1100), nullptr);
  EXPECT_EQ(GetServerLastError(), kServerRangeFailedRecently);
  EXPECT_EQ(Requests().size(), 0u);
  // Past the end: the status.
  EXPECT_EQ(manager->GET(u"\\My Drive\\f.bin", &length, 2000, 3000), nullptr);
  // A different range is not covered by the remembered failure, so it reaches the server, whose
  // status 416 becomes the last error unchanged.
  EXPECT_EQ(GetServerLastError(), 416u);

  EXPECT_EQ(manager->GET(u"\\My Drive\\d", &length, 0, 10), nullptr);
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);

  testsupport::TempDir dir("quillet-get");
  const CString file((dir.Path() + "/f.bin").c_str());
  // INT64_MAX as the last byte means "to the end of the file", so the short body rule does not
  // apply and all 1024 bytes are written.
  ASSERT_EQ(manager->GET(u"\\My Drive\\f.bin", file, 0, INT64_MAX), 1);
  EXPECT_TRUE(FileHoldsPattern(dir.Path() + "/f.bin", 1024));
}

TEST_F(QuilletTest, ListingViewsAndPages) {
  json items = json::array();
  // Counting from 10000 keeps the names equally long, so sorting by text is also sorting by number
  // and "n10000" is the first child.
  for (int i = 0; i < 2500; ++i) items.push_back({{"path", "/big/n" + std::to_string(10000 + i)}, {"size", 1}});
  Seed({{"items", items}});
  auto manager = Make();

  CResourceObjectList list;
  ASSERT_EQ(manager->PROPFIND(u"\\", list, 1, nullptr), 1);
  // A listing of depth 1 starts with the folder itself, followed by its children: one record plus
  // four for the root, one plus two for "\Share", and the folder alone for the empty trash.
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
  // Depth 2 is not supported and gives 0. The log was cleared before it, so the page count below
  // covers this call and the one for the absent folder.
  EXPECT_EQ(manager->PROPFIND(u"\\", list, 2, nullptr), 0);
  // A folder that is not there: an empty list and no page.
  EXPECT_EQ(manager->PROPFIND(u"\\My Drive\\none", list, 1, nullptr), 1);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(CountPath("/service/addon/file/list"), 0u);

  ClearLog();
  ASSERT_EQ(manager->PROPFIND(u"\\My Drive\\big", list, 1, nullptr), 1);
  // 2500 children and the folder's own record. With 1000 items to a page they arrive as 1000, 1000
  // and 500, hence the three requests.
  EXPECT_EQ(list.GetCount(), 2501);
  EXPECT_EQ(list[1]->path, u"\\My Drive\\big\\n10000");
  EXPECT_EQ(CountPath("/service/addon/file/list"), 3u);

  // A failing second page: 0, the first page kept.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/addon/file/list"}, {"kind", "error"}, {"status", 500}, {"skip", 1},
                                {"times", 1}}}));
  EXPECT_EQ(manager->PROPFIND(u"\\My Drive\\big", list, 1, nullptr), 0);
  EXPECT_EQ(GetServerLastError(), 500u);
  // The rule skips one request, so the first page is in the list when the second fails: the folder
  // and 1000 children. A caller must go by the result, not by a list that has entries.
  EXPECT_EQ(list.GetCount(), 1001);
}

TEST_F(QuilletTest, ListingStopsWhenTheCursorDoesNotMove) {
  json items = json::array();
  for (int i = 0; i < 1500; ++i) items.push_back({{"path", "/loop/n" + std::to_string(i)}});
  // "repeatCursor" makes the server hand out the same cursor again, as a broken service might.
  // 1500 items make sure that there is a second page to ask for.
  Seed({{"items", items}, {"repeatCursor", true}});
  auto manager = Make();
  CResourceObjectList list;
  ClearLog();
  // The second page returns the cursor it was asked with. The listing gives up at that point with
  // 0 after two requests; without this stop it would ask for the same page forever.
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
  // 1000 in total less 1500 used would be -500. An overdrawn account is reported as having no free
  // space, not a negative amount.
  EXPECT_EQ(freeBytes, 0);
  // 5368709120 is 5 * 1024 * 1024 * 1024, so the limit reads "5GB".
  EXPECT_EQ(parameter->m_strFileMaxSize, u"5GB");
  // Fresh and not stale: no second request.
  ASSERT_EQ(manager->GetVolumeSize(freeBytes, totalBytes, parameter), 1);
  EXPECT_EQ(CountPath("/api/v1/user/quota/basic"), 1u);
  // autoDelete was not set on this parameter, so the calls above left it to the caller, who could
  // use it twice and deletes it here.
  delete parameter;

  // The service answers in milliseconds. 1700000000999 divided by 1000 loses the 999 and gives
  // whole seconds, not rounded up.
  EXPECT_EQ(manager->GetServerTime(nullptr), 1700000000);

  // "Unchanged" answers the cache without an error.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/api/v1/user/quota/basic"}, {"kind", "error"}, {"status", 200},
                                {"body", R"({"code":"1005","message":"same"})"}, {"times", 1}}}));
  auto fresh = Make();
  auto* refresh = new CQuilletVolumeSizeParameter;
  refresh->m_bRefresh = 1;
  refresh->autoDelete = 1;  // the call frees it
  // This manager has not read a quota yet, so its cache holds zeros. Code "1005" counts as success
  // and hands out those zeros with the last error at 0.
  ASSERT_EQ(fresh->GetVolumeSize(freeBytes, totalBytes, refresh), 1);
  EXPECT_EQ(totalBytes, 0);
  EXPECT_EQ(freeBytes, 0);
  EXPECT_EQ(GetServerLastError(), 0u);
}

}  // namespace

namespace {

// Builds one shared-with-me entry from its index: item 0 is key "S0", share number 70, owner
// "owner0" and path "/team1000/". The number in the name starts at 1000 so that names sort in
// index order, and the trailing slash has to be cut off by the manager.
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
  // The totals sit on the page limit of 200: 200 entries fill one page exactly and must not cause
  // a second request, 201 need two, and 1000 need five.
  for (const int total : {200, 201, 1000}) {
    Seed({{"sharedList", Shared(total)}});
    auto manager = Make();
    ClearLog();
    ASSERT_TRUE(manager->GetSharedFolderMap());
    const json log = Requests();
    std::set<std::string> starts;
    for (const json& entry : log) starts.insert(entry.value("query", ""));
    // (total - 1) / 200 + 1 rounds up: 199 / 200 + 1 = 1, 200 / 200 + 1 = 2 and 999 / 200 + 1 = 5.
    EXPECT_EQ(log.size(), size_t((total - 1) / 200 + 1)) << total;
    // The set drops equal queries. If it is as large as the log, no page was asked for twice.
    EXPECT_EQ(starts.size(), log.size()) << total;
    EXPECT_EQ(manager->SharedFolderSnapshot()->size(), size_t(total));
  }
}

TEST_F(QuilletTest, SharedFolderRecords) {
  json list = json::array({SharedItem(0, "R"), SharedItem(1, "W"), SharedItem(2, "X")});
  // A name of ".." would lead out of the shared folder in a local path. The entry is left out of
  // the map, which is why four entries give three records, and the map is still accepted.
  list.push_back({{"resourceKey", "bad"}, {"resourcePath", "/../"}, {"memberShare", {{"shareNo", 1}}}});
  Seed({{"sharedList", list}});
  auto manager = Make();
  ASSERT_TRUE(manager->GetSharedFolderMap());
  const auto map = manager->SharedFolderSnapshot();
  ASSERT_EQ(map->size(), 3u);
  // The map is keyed by the lower-case path, while the record keeps the path and name in their own
  // spelling.
  const auto& first = map->at(u"\\share\\shared\\team1000");
  EXPECT_EQ(first->strVirtualPath, u"\\Share\\Shared\\team1000");
  EXPECT_EQ(first->strName, u"team1000");
  EXPECT_EQ(first->nShareNo, 70);
  EXPECT_EQ(first->strOwnerId, u"owner0");
  EXPECT_EQ(first->tInviteDate, 1700000000);
  // Only ownership "R" makes a folder read-only. "W" and the unknown "X" both count as writable.
  EXPECT_EQ(first->bReadOnly, 1);
  EXPECT_EQ(map->at(u"\\share\\shared\\team1001")->bReadOnly, 0);
  EXPECT_EQ(map->at(u"\\share\\shared\\team1002")->bReadOnly, 0);

  // The owner is found through the shared folder that contains the path. A path in the user's own
  // storage gives the user's own id.
  EXPECT_EQ(manager->GetOwnerId(u"\\Share\\Shared\\team1001\\x.txt"), u"owner1");
  EXPECT_EQ(manager->GetOwnerId(u"\\My Drive\\x.txt"), manager->UserId());
  // The shared-with-me view copies the map.
  CResourceObjectList view;
  ASSERT_EQ(manager->PROPFIND(u"\\Share\\Shared", view, 1, nullptr), 1);
  // The view's own record and the three shared folders. Share key, read-only mark and invitation
  // time are taken over into the listed items.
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
  // Holds one record through its shared pointer, apart from the map, to show below that replacing
  // the map does not take records away from those still using them.
  const auto kept = before->begin()->second;
  // 450 entries make three pages of 200, 200 and 50. Skipping two requests lets the failure fall
  // on the last one, when most of the new map has been collected already.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/shared/list"}, {"kind", "error"}, {"status", 500}, {"skip", 2},
                                {"times", 1}}}));
  EXPECT_FALSE(manager->GetSharedFolderMap());
  // A failure after the first page has an error of its own in place of the status 500, so a caller
  // can tell it from a service that did not answer at all.
  EXPECT_EQ(GetServerLastError(), kQuilletLaterPageFailed);
  // Compares the pointers, not the contents: after a failed refresh the very same map is still
  // published.
  EXPECT_EQ(manager->SharedFolderSnapshot(), before);
  EXPECT_EQ(manager->SharedFolderSnapshot()->size(), 450u);
  // A record held across a refresh stays usable.
  ASSERT_TRUE(manager->GetSharedFolderMap());
  // The contents are the same again, yet the pointer differs, since a successful refresh publishes
  // a new map and does not change the one that readers may hold.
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
  // Asks for at least one recorded request before polling starts, so that the refresh is under way
  // when the reader takes its first snapshot.
  server->Control("GET", "/control/storage/requests?atLeast=1");
  // Every snapshot taken meanwhile is the old map or the whole new one.
  int seenOld = 0;
  // No lock is needed around the snapshots. An unequal pointer must lead to all 300 entries; a
  // smaller map would mean that the refresh had published its pages one at a time.
  while (!done) {
    const auto now = manager->SharedFolderSnapshot();
    if (now == before) ++seenOld;
    else ASSERT_EQ(now->size(), 300u);
  }
  refresh.join();
  // Guards the test itself: without one look at the old map during the refresh the loop would have
  // proven nothing.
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
  // "M2" lies in another user's folder and is not something this user shares, so one entry
  // remains.
  ASSERT_EQ(sharing->size(), 1u);
  EXPECT_EQ(sharing->begin()->second->strPath, u"\\My Drive\\docs\\a.txt");
  // A link share sets 2. An item with a member share as well has 3, as the test with a drive
  // shows, so the member share is the bit of value 1.
  EXPECT_EQ(sharing->begin()->second->nShareFlags, 2);
  ASSERT_TRUE(manager->GetFavoriteMap());
  const auto favorites = manager->FavoriteSnapshot();
  // "F4" names share number 99, for which there is no shared folder, so its local path cannot be
  // formed and it is left out. The others stay: share number 70 leads "F1" and "F2" to
  // "\Share\Shared\team1000".
  ASSERT_EQ(favorites->size(), 3u);
  EXPECT_EQ(favorites->at(u"\\share\\shared\\team1000\\docs\\a.txt")->strResourceKey, u"F1");
  EXPECT_EQ(favorites->at(u"\\share\\shared\\team1000")->nKind, 2);

  // A favourite shortcut named in upper case is found by its lower-case key.
  CResourceObjectList list;
  ASSERT_EQ(manager->PROPFIND(u"\\Favorite", list, 1, nullptr), 1);
  EXPECT_EQ(list.GetCount(), 4);
  // Favourites are shown as shortcut files with a fixed size of 4096 and not as the item they
  // stand for, so even a favourite folder would not be listed as a folder.
  EXPECT_EQ(list[1]->size, 4096);
  EXPECT_EQ(list[1]->isFolder, 0);
  for (const char16_t* child : {u"\\Favorite\\x.txt", u"\\Favorite\\X.LNK"}) {
    // A shortcut has no children. Listing one succeeds with an empty list, whether or not the name
    // exists.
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
  // The map was not fetched by the test, so resolving the path has to load it. The key of the
  // shared folder is the one in its share entry.
  EXPECT_EQ(manager->PathToID(u"\\Share\\Shared\\team1000", &folder), u"S0");
  EXPECT_EQ(folder, 1);
  EXPECT_EQ(manager->PathToID(u"\\Share\\Shared\\team1000\\doc.txt"),
            CString(keys["/~in/team1000/doc.txt"].get<std::string>().c_str()));
  int failed = -1;
  // Without a shared folder of that name there is no place to look for the file, so the error is
  // "not allowed" and not a failed conversion.
  EXPECT_TRUE(manager->PathToID(u"\\Share\\Shared\\nobody\\doc.txt", nullptr, &failed).IsEmpty());
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);

  // The kinds are 3 for something inside a shared folder, 2 for a shared folder itself, 1 for the
  // folder that holds them and 0 for everything else here. A change inside a folder does not alter
  // the list of folders, so only 1 and 2 fetch it again.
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
  // The owner has used 12 of 10, so the answer is 0 for a file in that folder. The second file
  // gets the kept answer, and a path in the user's own storage is 1 without a question.
  EXPECT_EQ(manager->HasSharedFolderQuota(u"\\Share\\Shared\\team1000\\a.txt"), 0);
  EXPECT_EQ(manager->HasSharedFolderQuota(u"\\Share\\Shared\\team1000\\b.txt"), 0);
  EXPECT_EQ(manager->HasSharedFolderQuota(u"\\My Drive\\a.txt"), 1);
  const json log = Requests();
  ASSERT_EQ(log.size(), 1u);
  // The owner's quota is asked for without the product header of the standard calls and is
  // addressed by the key of the shared folder, not of the file.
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
  // Six callers start together, half of them for either folder. Each writes to a slot of its own
  // in a vector that does not grow, so the answers need no lock.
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
  // "head" is one of the searched names too, so its key and its being a folder come from the
  // results already held.
  EXPECT_EQ(manager->PathToID(u"\\My Drive\\a\\head", &folder), CString(keys["/a/head"].get<std::string>().c_str()));
  EXPECT_EQ(folder, 1);
  EXPECT_EQ(CountPath("/service/file/search"), 0u);
}

class ProbeManager : public CQuilletServerManager {
 public:
  using CQuilletServerManager::CQuilletServerManager;
  // The host is changed after construction on purpose: the constructor's user query still has to
  // reach the real test server.
  void PointServiceHostAt(const CString& host) { m_strServiceHost = host; }
};

static LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}
// The availability source is a plain function, so "network up" and "network down" are two
// functions that can be handed over in turn.
static int Up() { return 1; }
static int Down() { return 0; }

TEST_F(QuilletTest, UnreachableServiceIsToldToTheMainWindowOnlyWhileTheNetworkIsUp) {
  Seed(json::object());
  account = std::make_unique<CountingAccount>(CAccountData());
  account->SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=quillet")));
  ProbeManager manager(account.get(), "00000000ABCD", ServiceTypeMount);
  // A free loopback port has no listener, so connecting is refused quickly and without leaving the
  // machine.
  manager.PointServiceHostAt(CString(("https://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort())).c_str()));
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Quiet;
  wc.lpszClassName = u"KdQuilletNoticeMain";
  RegisterClassExW(&wc);
  // A message-only window is never shown but has a message queue, which is all that is needed to
  // receive the notice.
  HWND main = CreateWindowExW(0, u"KdQuilletNoticeMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(main, nullptr);
  NuUtility::SetMainWindow(main);
  // Minimum and maximum are the same message, so other messages are left alone. Removing the
  // notices while counting them lets the next call start from none.
  auto notices = [&] {
    int n = 0;
    MSG msg{};
    while (PeekMessageW(&msg, main, NuUtility::kNetworkErrorMessage, NuUtility::kNetworkErrorMessage, PM_REMOVE)) ++n;
    return n;
  };
  TagLines lines({u"Warn", u"Error"});
  // The connection fails the same way in both rounds, and only the availability source differs.
  // With the network down the user needs no notice about the service; with it up exactly one is
  // posted.
  for (const auto& [source, expected] : {std::pair{&Down, 0}, std::pair{&Up, 1}}) {
    NuUtility::Details::SetNetworkAvailabilitySource(source);
    EXPECT_EQ(manager.GetServerTime(nullptr), 0);
    EXPECT_EQ(GetServerLastError(), OrbNetwork::ERROR_NETWORK_CONNECT);
    EXPECT_EQ(notices(), expected);
    // The standard call too: offline a warning, online an error.
    INT64 freeBytes = 0, totalBytes = 0;
    // The lines of both rounds and of both calls end up in one list, so the counts before the call
    // are kept and only the increase is compared.
    const size_t warnings = TagLines::Count(u"[Warn] NetworkManager Request Error: 8");
    const size_t errors = TagLines::Count(u"[Error] NetworkManager Request Error: 8");
    EXPECT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, nullptr), 0);
    EXPECT_EQ(GetServerLastError(), OrbNetwork::ERROR_NETWORK_CONNECT);
    EXPECT_EQ(notices(), expected);
    EXPECT_EQ(TagLines::Count(u"[Warn] NetworkManager Request Error: 8") - warnings, expected ? 0u : 1u);
    EXPECT_EQ(TagLines::Count(u"[Error] NetworkManager Request Error: 8") - errors, expected ? 1u : 0u);
  }
  // Source and window are global. They go back to null before the window is destroyed, so that
  // later tests do not post to a handle that is gone.
  NuUtility::Details::SetNetworkAvailabilitySource(nullptr);
  NuUtility::SetMainWindow(nullptr);
  DestroyWindow(main);
}

TEST_F(QuilletTest, KeysAreKeptOnTheDriveAndDroppedBelowAPath) {
  Seed({{"items", json::array({{{"path", "/Photos"}, {"type", "folder"}}, {{"path", "/a/b/c.txt"}, {"size", 1}},
                               {{"path", "/ab"}, {"type", "folder"}}})}});
  account = std::make_unique<CountingAccount>(CAccountData());
  account->SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=quillet")));
  auto* manager = new CQuilletServerManager(account.get(), "00000000ABCD", ServiceTypeMount);
  CDrive drive(manager);  // owns the manager
  drive.m_dwDriveKind = kDriveKindQuillet;
  ClearLog();
  // Trailing separators and "/" are the same path; the key is kept after the first.
  for (const char16_t* path : {u"\\My Drive\\Photos\\", u"/My Drive/Photos", u"\\My Drive\\Photos"})
    EXPECT_EQ(manager->PathToID(path), CString(keys["/Photos"].get<std::string>().c_str()));
  // Three spellings of one path cost one conversion, so the path is brought to a single form
  // before the key is looked up and stored.
  EXPECT_EQ(CountPath("/file/convert.api"), 1u);

  for (const char16_t* path : {u"\\My Drive\\a", u"\\My Drive\\a\\b\\c.txt", u"\\My Drive\\ab"}) {
    CNode* node = new CNode(path, &drive);
    // The node map takes the node. Resolving the path then writes the key into that node, which is
    // what the check on m_ID looks at.
    drive.m_NodeMap.SetAt(path, node);
    ASSERT_FALSE(manager->PathToID(path).IsEmpty());
    EXPECT_FALSE(node->m_ID.IsEmpty());
  }
  // The second argument extends the clearing to what lies below the path. "\My Drive\ab" begins
  // with the same letters but is a sibling, so the comparison has to stop at a separator; a bare
  // prefix test would lose its key.
  manager->ClearPathIds(u"\\My Drive\\a", 1);
  EXPECT_TRUE(drive.m_NodeMap.Lookup(u"\\My Drive\\a")->m_ID.IsEmpty());
  EXPECT_TRUE(drive.m_NodeMap.Lookup(u"\\My Drive\\a\\b\\c.txt")->m_ID.IsEmpty());
  EXPECT_FALSE(drive.m_NodeMap.Lookup(u"\\My Drive\\ab")->m_ID.IsEmpty());

  // -1 means that the drive knows no node for the path, which is not the same as 0, a known item
  // without a restriction.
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
  // Only one request is refused. If the manager asked again too early, it would succeed and so
  // fail the check for a null result below.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/file/download.api"}, {"kind", "error"}, {"status", 401}, {"times", 1}}}));
  int length = -1;
  EXPECT_EQ(manager->GET(u"\\My Drive\\f.bin", &length, 0, 63), nullptr);
  EXPECT_EQ(GetServerLastError(), 401u);
  ClearLog();
  // 59 seconds after the failure the range is still held back. The further 2 seconds make 61, past
  // the minute, and the same call then goes to the server and brings all 64 bytes.
  clock.Advance(59000);
  EXPECT_EQ(manager->GET(u"\\My Drive\\f.bin", &length, 0, 63), nullptr);
  EXPECT_EQ(GetServerLastError(), kServerRangeFailedRecently);
  EXPECT_EQ(CountPath("/file/download.api"), 0u);
  clock.Advance(2000);
  char* body = manager->GET(u"\\My Drive\\f.bin", &length, 0, 63);
  EXPECT_NE(body, nullptr);
  EXPECT_EQ(length, 64);
  std::free(body);
  // The fake clock is global, so it has to be removed or the next test would run with time
  // standing still.
  Platform::FakeClock::Uninstall();
}

TEST_F(QuilletTest, UploadSessionFinishKeepsTheNewKey) {
  Seed({{"items", json::array({{{"path", "/up.txt"}, {"size", 3}}})}});
  account = std::make_unique<CountingAccount>(CAccountData());
  account->SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=quillet")));
  auto* manager = new CQuilletServerManager(account.get(), "00000000ABCD", ServiceTypeMount);
  CDrive drive(manager);
  // The reply of an upload: the service's JSON with the file's key.
  const CString url = manager->ApiHost() + u"/file/convert.api?userId=tester&path=%2Fup.txt";
  // Stands in for a finished upload: the conversion request is sent through the upload's own
  // session because its reply carries the key of a file in the same way. Finish then only has to
  // read that reply and returns 0 for success or an error code.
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
  // The key from the reply is stored under the uploaded path, so the next access needs no
  // conversion. The type is preset to -1, which shows that 0, a file, was really written.
  EXPECT_EQ(drive.m_PathIDMap.Lookup(u"\\My Drive\\up.txt", &type), CString(keys["/up.txt"].get<std::string>().c_str()));
  EXPECT_EQ(type, 0);

  // A non-zero code in a good reply is returned as it is, a reply that is not JSON gives 100003,
  // and an HTTP failure gives 100000 whatever its body holds.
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
  // None of the three failures may leave a key behind. "-1" is what the lookup answers here in
  // place of a key.
  EXPECT_EQ(drive.m_PathIDMap.Lookup(u"\\My Drive\\other.txt"), u"-1");
}

namespace {

// A manager owned by a drive of this service, mounted at "W:" as far as
// the shell extensions' list is concerned.
std::vector<std::pair<CString, INT32>> ShellSharedFolders() {
  CExplorerInformation& information = CExplorerManager::GetInstance().m_ExplorerInformation;
  // The list is copied while its lock is held, so the comparison works on a state that cannot
  // change halfway through.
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
      // Takes the node data away again after AddNode, which leaves a node without flags. Such an
      // item has nothing against it and is readable.
      if (!c.data) fixture.drive->m_NodeMap.Lookup(c.path)->ResetNodeData(nullptr);
    }
    ClearLog();
    EXPECT_EQ(fixture.manager->GetPathRestriction(c.path), c.expected) << name;
    // The owner's quota is the last thing to be looked at: items already restricted by a flag
    // cause no request, and neither does a second file of the same folder.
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
  // The shell's list holds full paths with the drive's mounting point in front and the read-only
  // flag behind, so "team1000" with ownership "R" is the one with 1.
  EXPECT_EQ(ShellSharedFolders(), (Entries{{u"W:\\Share\\Shared\\team1000", 1},
                                           {u"W:\\Share\\Shared\\team1001", 0},
                                           {u"W:\\Share\\Shared\\team1002", 0}}));
  // The shared-with-me folder's own decoration does not end the walk.
  for (const char16_t* folder : {u"\\Share\\Shared", u"\\Share\\Shared\\team1001", u"\\Share\\Shared\\team1002",
                                 u"\\My Drive\\team1002"})
    fixture.drive->m_FolderSettingMap.SetAt(folder, FolderSetting{u"{class}", 3});

  // team1002 is no longer shared with the user.
  Seed({{"sharedList", json::array({SharedItem(0, "R"), SharedItem(1)})}});
  // The refresh compares the drive's folder decorations with the new list and removes that of a
  // shared folder no longer in it.
  ASSERT_TRUE(fixture.manager->GetSharedFolderMap());
  EXPECT_EQ(ShellSharedFolders(),
            (Entries{{u"W:\\Share\\Shared\\team1000", 1}, {u"W:\\Share\\Shared\\team1001", 0}}));
  FolderSetting setting;
  EXPECT_TRUE(fixture.drive->m_FolderSettingMap.Lookup(u"\\Share\\Shared", setting));
  EXPECT_TRUE(fixture.drive->m_FolderSettingMap.Lookup(u"\\Share\\Shared\\team1001", setting));
  EXPECT_FALSE(fixture.drive->m_FolderSettingMap.Lookup(u"\\Share\\Shared\\team1002", setting));
  // This folder has the same last name as the one that is gone but lies in the user's own storage.
  // The decision must therefore rest on the whole path.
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
  // Letter case does not matter, so "TEAM1001" is found. "team1002" is no longer listed and gives
  // 0 instead of 2, so a change there does not cause a refresh.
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
  // With a drive behind the manager, a shared item that has no node yet is asked for once and
  // entered in the drive's node map with its key and type.
  ASSERT_TRUE(fixture.manager->GetSharingNodeMap());
  EXPECT_EQ(GetServerLastError(), 0u);
  CNode* node = fixture.drive->m_NodeMap.Lookup(u"\\My Drive\\docs\\a.txt");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->m_ID, CString(keys["/docs/a.txt"].get<std::string>().c_str()));
  EXPECT_EQ(node->m_Type, NT_FILE);
  SharedItemRecord record;
  ASSERT_TRUE(fixture.drive->m_SharingMap.Lookup(u"\\My Drive\\docs\\a.txt", record));
  EXPECT_EQ(record.id, u"M1");
  // Member share 1 and link share 2 together make 3.
  EXPECT_EQ(record.flags, 3);
  // A node the drive has already is not asked for again.
  ClearLog();
  ASSERT_TRUE(fixture.manager->GetSharingNodeMap());
  // The map itself is fetched again, but the node is there since the first call, so the single
  // item is not queried a second time.
  EXPECT_EQ(CountPath("/service/file/get"), 0u);

  ASSERT_TRUE(fixture.manager->GetFavoriteMap());
  // The drive's map is keyed in lower case, while the record's client path keeps "b.LNK" as the
  // service spells it.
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
  // Called for each piece of data, with the Stream as its context. Mode 2 ends the stream without
  // usable data, mode 1 is the last call of a complete one, and other modes go on. The lock is
  // needed because the test waits on its own thread.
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
    // The predicate covers a download that ended before the wait began, since a notification
    // without a waiter is lost. The limit of 60 seconds turns a missing terminal call into a
    // failed test, not a hang.
    ASSERT_TRUE(stream.ended.wait_for(guard, std::chrono::seconds(60), [&] { return stream.done; }));
  }
  EXPECT_EQ(stream.mode, 1u);
  ASSERT_EQ(stream.bytes.size(), 1024u);
  for (size_t i = 0; i < stream.bytes.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(stream.bytes[i]), (31 * (i + 1024) + 7) % 256) << i;

  // A reply that stalls past the idle limit ends the wait: no status.
  const OrbNetwork::NETWORK_TIMEOUTS saved = OrbNetwork::GetNetworkTimeouts();
  OrbNetwork::NETWORK_TIMEOUTS shortIdle = saved;
  // The reply is held for 5000 ms against an idle limit of 300 ms, so the limit ends the wait long
  // before the server answers.
  shortIdle.idleReceiveMs = 300;
  OrbNetwork::SetNetworkTimeouts(shortIdle);
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/sync/getServerTime"}, {"kind", "latency"}, {"latencyMs", 5000},
                                {"times", 1}}}));
  EXPECT_EQ(manager->GetServerTime(nullptr), 0);
  // No HTTP status was received, so there is none to report and the error is a value of its own.
  EXPECT_EQ(GetServerLastError(), kQuilletNoStatus);
  // The timeouts apply to the whole process. The saved ones have to come back or later tests would
  // give up after 300 ms.
  OrbNetwork::SetNetworkTimeouts(saved);
}

TEST_F(QuilletTest, RootShowsTheCertificateFolderWhenTheDriveUsesIt) {
  Seed({{"items", json::array({{{"path", "/NPKI"}, {"type", "folder"}, {"number", 77}, {"created", 1600000000000LL}}})}});
  DriveWithManager fixture(account);
  CResourceObjectList list;
  ASSERT_EQ(fixture.manager->PROPFIND(u"\\", list, 1, nullptr), 1);
  EXPECT_EQ(list.GetCount(), 5);
  // The switch is read at every listing of the root, so the same manager gives five records
  // without it and six with it.
  fixture.drive->m_bUseJointCertificate = true;
  ASSERT_EQ(fixture.manager->PROPFIND(u"\\", list, 1, nullptr), 1);
  ASSERT_EQ(list.GetCount(), 6);
  // The folder appears directly under the root, although the server keeps it in the user's own
  // storage, and it carries the key it has there.
  EXPECT_EQ(list[5]->path, u"\\NPKI");
  EXPECT_EQ(list[5]->id, CString(keys["/NPKI"].get<std::string>().c_str()));
  EXPECT_EQ(list[5]->isFolder, 1);
}

namespace {
class UploadingManager : public CQuilletServerManager {
 public:
  using CQuilletServerManager::CQuilletServerManager;
  // Sets the counter directly, so that the quota rule can be tested without a real upload running.
  void SetUploads(int n) { m_nUploadsInFlight = n; }
};
}  // namespace

TEST_F(QuilletTest, QuotaFetchedDuringAnUploadStaysStale) {
  Seed({{"quota", {{"totalQuota", 4000}, {"usedQuota", 1000}, {"fileMaxSize", 1610612736LL}}}});
  account = std::make_unique<CountingAccount>(CAccountData());
  account->SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=quillet")));
  UploadingManager manager(account.get(), "00000000ABCD", ServiceTypeMount);
  ClearLog();
  CQuilletVolumeSizeParameter parameter;
  INT64 freeBytes = 0, totalBytes = 0;
  manager.SetUploads(1);
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, &parameter), 1);
  // 1610612736 bytes are one and a half times 1024 * 1024 * 1024. The text shows whole gigabytes
  // and drops the rest.
  EXPECT_EQ(parameter.m_strFileMaxSize, u"1GB");
  EXPECT_EQ(freeBytes, 3000);
  // Still stale: the next call without a refresh asks again.
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, nullptr), 1);
  // A quota read while an upload runs may already be out of date when it arrives, so the value is
  // used but not marked as fresh, and the next call asks again.
  EXPECT_EQ(CountPath("/api/v1/user/quota/basic"), 2u);
  manager.SetUploads(0);
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, nullptr), 1);
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, nullptr), 1);
  // After the upload the first call asks once more, which makes three, and its answer counts as
  // fresh, so the last call is served from the cache.
  EXPECT_EQ(CountPath("/api/v1/user/quota/basic"), 3u);
}

TEST_F(QuilletTest, ApiHostGetsASchemeOnlyWhenItHasNone) {
  Seed(json::object());
  // A reference into the global settings, so an assignment reaches the managers built afterwards.
  // The former value is put back at the end for the other tests.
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
    // A new manager is needed for each case because the host is taken over on construction. The
    // user query in the constructor goes to the service host and works whatever this value is.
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
  // The items of the page are checked before any is added: "a.txt" is in order, but the null mark
  // of "b.txt" turns the whole page down, and the list stays empty.
  EXPECT_EQ(manager->_PROPFIND(folder, u"\\My Drive\\m", list, cursor, 1000), 0);
  EXPECT_EQ(GetServerLastError(), 100003u);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(manager->PROPFIND(u"\\My Drive\\c.txt", list, 0, nullptr), 0);
  EXPECT_EQ(GetServerLastError(), 100003u);
  EXPECT_EQ(list.GetCount(), 0);

  // A count of 1 at depth 1 is the folder's own record, which is in the list before the first page
  // is read. Code and message must have a fitting type, but a text such as "x" that is no number
  // passes as code 0. An item query is stricter: there, a body that is not JSON, a missing result
  // or missing marks give 100003.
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
    // A value that the calls do not produce. If the last error is 0 afterwards, the successful
    // call has reset it and has not merely left it alone.
    SetServerLastError(12345);
    EXPECT_EQ(manager->PROPFIND(c.depth ? u"\\My Drive\\m" : u"\\My Drive\\d.txt", list, c.depth, nullptr), c.result)
        << c.body;
    EXPECT_EQ(GetServerLastError(), c.error) << c.body;
    EXPECT_EQ(list.GetCount(), c.count) << c.body;
  }
  server->Control("PUT", "/control/storage/faults", json::array());

  // Keys and cursors go out percent-encoded, plain ones byte for byte.
  ClearLog();
  // The characters "&" and "#" would otherwise end the value or the query. Letters, digits and
  // "-", "_", "." and "~" go out unchanged, while the colon of "c:1000" becomes "%3A".
  cursor = u"c&d#e";
  manager->_PROPFIND(u"a&b#c", u"\\My Drive\\x", list, cursor, 1000);
  cursor = u"c:1000";
  manager->_PROPFIND(u"Key-1_2.3~", u"\\My Drive\\x", list, cursor, 1000);
  const json log = Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].value("query", ""), "resourceKey=a%26b%23c&cursor=c%26d%23e&limit=1000");
  EXPECT_EQ(log[1].value("query", ""), "resourceKey=Key-1_2.3~&cursor=c%3A1000&limit=1000");
}

TEST_F(QuilletTest, ResponseAlertsAreThrottledPerKind) {
  Seed(json::object());
  auto manager = Make();
  // From here time moves only through Advance, so minutes of throttling pass at once.
  Platform::FakeClock& clock = Platform::FakeClock::Install(2000000);
  const BYTE flags = OrbCommon::g_logOutputFlags;
  const OrbCommon::LogServiceCallback saved = OrbCommon::g_tesselLogCallback;
  OrbCommon::g_tesselLogCallback = &CaptureAlert;
  OrbCommon::g_logOutputFlags = OrbCommon::kLogToTessel;
  // Takes the captured lines and leaves the list empty, so each check sees the lines written since
  // the one before it.
  auto lines = [] {
    std::lock_guard<std::mutex> guard(g_alertLock);
    return std::exchange(g_alertLines, {});
  };
  constexpr ULONGLONG kMinute = 60000;

  manager->AlertResponseFail(1, 5);
  ASSERT_EQ(lines().size(), 1u);
  clock.Advance(10 * kMinute);
  manager->AlertResponseFail(1, 6);
  // Ten minutes after the first alert of this kind the next one is dropped, although it reports
  // another code: the throttle goes by kind and not by code.
  EXPECT_TRUE(lines().empty());
  // The kinds are throttled apart; kind 2 does nothing.
  manager->AlertResponseFail(0, 404);
  manager->AlertResponseFail(2, 1);
  std::vector<std::u16string> got = lines();
  // One line from two calls: kind 0 has a period of its own and is written although kind 1 is
  // being held back, and kind 2 writes nothing.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(u"Alert Response Fails, HTTP Error Code 404"), std::u16string::npos);
  // 16 minutes have now passed since the alert that was written but only 6 since the dropped one.
  // The line appears, so a dropped alert does not extend the period.
  clock.Advance(6 * kMinute);
  manager->AlertResponseFail(1, 7);
  got = lines();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(u"Alert Response Fails, Server Error Code 7"), std::u16string::npos);

  // With the log off an alert still starts a period.
  clock.Advance(16 * kMinute);
  OrbCommon::g_logOutputFlags = 0;
  // The period starts with the alert and not with the line. That is why 501, ten minutes later, is
  // dropped with the log on, and 502, 16 minutes after this call, is written.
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
  // The folder is given with a drive letter, as the shell knows it, while the paths in the records
  // come without one.
  ASSERT_TRUE(manager->GetThumbnailItemList(u"W:\\My Drive\\Photos", list));
  ASSERT_EQ(list.m_Items.size(), 4u);
  // The listing's leading record comes first.
  EXPECT_EQ(list.m_Items[0].m_llResourceNo, 0);
  EXPECT_EQ(list.m_Items[0].m_strResourceKey, u"");
  EXPECT_EQ(list.m_Items[0].m_strFullPath, u"\\My Drive\\Photos");
  std::map<std::u16string, const ThumbnailProviderItemInfo*> byPath;
  // Starts at 1 to pass over the folder's own record. The entries are found by path because their
  // order is not part of what is tested; the pointers hold as long as the list is not changed.
  for (std::size_t i = 1; i < list.m_Items.size(); ++i) byPath[list.m_Items[i].m_strFullPath.Str()] = &list.m_Items[i];
  ASSERT_EQ(byPath.count(u"\\My Drive\\Photos\\a.jpg"), 1u);
  const ThumbnailProviderItemInfo& photo = *byPath[u"\\My Drive\\Photos\\a.jpg"];
  EXPECT_EQ(photo.m_strResourceKey, CString(keys["/Photos/a.jpg"].get<std::string>().c_str()));
  EXPECT_EQ(photo.m_bHasThumbnail, 1);
  EXPECT_EQ(photo.m_strPhotoToken, u"t1");
  EXPECT_EQ(photo.m_bFolder, 0);
  ASSERT_EQ(byPath.count(u"\\My Drive\\Photos\\b.txt"), 1u);
  // Without a thumbnail mark in the reply the flag is 0, so a missing field is not an error.
  EXPECT_EQ(byPath[u"\\My Drive\\Photos\\b.txt"]->m_bHasThumbnail, 0);
  ASSERT_EQ(byPath.count(u"\\My Drive\\Photos\\Sub"), 1u);
  EXPECT_EQ(byPath[u"\\My Drive\\Photos\\Sub"]->m_bFolder, 1);

  // A failing listing appends nothing.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/addon/file/list"}, {"kind", "error"}, {"status", 500}}}));
  ThumbnailProviderItemInfoList failed;
  EXPECT_FALSE(manager->GetThumbnailItemList(u"W:\\My Drive\\Photos", failed));
  // Unlike the plain listing, which keeps the folder's record when a page fails, this call leaves
  // the caller's list untouched.
  EXPECT_TRUE(failed.m_Items.empty());
  server->Control("PUT", "/control/storage/faults", json::array());
}

TEST_F(QuilletTest, WebPageOpensSignedInThroughAnAuthKey) {
  Seed({{"authKey", "K&1 ="}});
  testsupport::TempDir home("kd-webpage");
  const std::string data = home.Path() + "/data", config = home.Path() + "/config";
  std::filesystem::create_directories(data + "/applications");
  std::filesystem::create_directories(config);
  // Points the desktop lookup at the temporary folders alone. The system-wide folders are set to
  // one that does not exist, so a browser installed on the machine cannot be started by the test.
  testsupport::ScopedEnv dataHome("XDG_DATA_HOME", data.c_str()), configHome("XDG_CONFIG_HOME", config.c_str()),
      dataDirs("XDG_DATA_DIRS", (home.Path() + "/none").c_str()),
      configDirs("XDG_CONFIG_DIRS", (home.Path() + "/none").c_str());
  testsupport::ArgumentProbe browser(home.Path(), "KdBrowser");
  // Writes a desktop entry for the program and makes it the default handler. Calling it again
  // replaces both files, which is how the test later swaps in a program that does not exist.
  auto installBrowser = [&](const std::string& program) {
    std::ofstream(data + "/applications/kd-browser.desktop")
        << "[Desktop Entry]\nName=Browser\nExec=\"" << program << "\" %u\n";
    std::ofstream(config + "/mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=kd-browser.desktop;\n";
  };
  installBrowser(browser.Program());
  CString& identity = CServerModeInfo::GetInstance().provider->identityHost;
  const CString saved = identity;
  // Log-in requests go to the identity host, so it is pointed at the test server for this test and
  // restored at the end.
  identity = CString(("service.quillet.localhost:" + std::to_string(server->StoragePort())).c_str());
  const std::string base = "https://service.quillet.localhost:" + std::to_string(server->StoragePort());
  auto manager = Make();

  ClearLog();
  ASSERT_TRUE(manager->OpenWebPageWithCookie(u"https://www.quillet.example/#/my page", {}));
  // The probe takes the place of the browser and reports the arguments it was started with.
  // Starting a program takes time, hence the generous limit.
  std::optional<std::vector<std::string>> start = browser.NextStart(std::chrono::seconds(30));
  ASSERT_TRUE(start);
  // The key is escaped in the log-in address.
  EXPECT_EQ(*start, std::vector<std::string>{base + "/user2/appauth/loginByAuthKey.zotl?key=K%261%20%3D&reuse=false"});
  EXPECT_EQ(GetServerLastError(), 0u);
  json log = Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].value("method", ""), "POST");
  // The target address is form-encoded, so its blank is a "+" and its "#" is %23. Unescaped, the
  // part after "#" would not reach the server.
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
  // The page's parameters are encoded twice: first among themselves to "a=x+y&b=1", then as part
  // of the target address, where "+" becomes %2B, "=" %3D and "&" %26. The body holds them encoded
  // once.
  EXPECT_EQ(log[0].value("query", ""), "targetUrl=https%3A%2F%2Fw%2Fp%3Fa%3Dx%2By%26b%3D1");

  {
    CaptureErrors errors;
    // The four ways to get no usable key: an HTTP error, a body that is not JSON, a key that is no
    // text, and a reply without a key. None of them may open the page.
    struct Case {
      int status;
      const char* body;
    } cases[] = {{500, nullptr}, {200, "not json"}, {200, R"({"authkey":5})"}, {200, R"({"other":"k"})"}};
    for (const Case& c : cases) {
      json rule = {{"path", "/v1/appauth/authkey"}, {"kind", "error"}, {"status", c.status}, {"times", 1}};
      // A null body is left out of the rule, so the server answers the error with a body of its
      // own.
      if (c.body) rule["body"] = c.body;
      server->Control("PUT", "/control/storage/faults", json::array({rule}));
      EXPECT_FALSE(manager->OpenWebPageWithCookie(u"https://w/p", {})) << c.status;
      // Asks without waiting whether a start was recorded.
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
    // The log-in address contains a key that signs the user in. The record therefore shows the
    // address with an empty key, and neither the escaped nor the raw form may turn up in it.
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
  // The first entry is the folder itself. The rest is looked up by path, since three of the items
  // are checked for the path the manager gives them.
  for (int i = 1; i < list.GetCount(); ++i) byPath[list.GetAt(i)->path.Str()] = list.GetAt(i);
  ASSERT_EQ(byPath.size(), 4u);
  const CResourceObject* a = byPath[u"\\My Drive\\r\\a"];
  // A password-locked file gets the extra ending ".zovid" in its local name, although the server
  // calls it just "b".
  const CResourceObject* b = byPath[u"\\My Drive\\r\\b.zovid"];
  // The name comes from the last part of the item's resource path, here "Sub", and is put under
  // the folder that was listed, not under "\Docs".
  const CResourceObject* c = byPath[u"\\My Drive\\r\\Sub"];
  const CResourceObject* d = byPath[u"\\My Drive\\r\\d"];
  ASSERT_TRUE(a && b && c && d);
  // A link share counts as soon as the field is there and not null, so even false sets the flag,
  // while null does not. The protected mark must be a JSON true; the text "true" is not enough.
  EXPECT_EQ(a->hasLink, 1);
  EXPECT_EQ(a->isProtected, 0);
  EXPECT_EQ(d->hasLink, 0);
  EXPECT_EQ(d->isProtected, 1);
  EXPECT_EQ(b->isPasswordLocked, 1);
  EXPECT_EQ(b->createdTime, 1);
  // Milliseconds are cut toward zero: 1500 gives 1 and -1500 gives -1, not -2.
  EXPECT_EQ(b->modifiedTime, -1);
  EXPECT_EQ(c->isFolder, 0);
}

namespace {

TEST_F(QuilletTest, ItemQueryOfVirtualFoldersAsksNothing) {
  Seed({{"sharedList", json::array({SharedItem(0)})},
        {"protectList", json::array({{{"resourceKey", "F3"}, {"resourcePath", "/b.LNK"}, {"folderType", "my"},
                                      {"resourceType", "file"}}})}});
  auto manager = Make();
  // Both maps are loaded before the log is cleared, so the numbers of child folders below come
  // from what the manager already holds.
  ASSERT_TRUE(manager->GetFavoriteMap());
  ASSERT_TRUE(manager->GetSharedFolderMap());
  ClearLog();
  struct Case {
    const char16_t* path;
    const char16_t* key;  // null: an empty list
    std::int64_t childFolders;
  } cases[] = {
      {u"\\", VIRTUAL_ROOT_ID, 4},
      {u"", VIRTUAL_ROOT_ID, 4},
      {u"\\SHARE\\", VIRTUAL_SHARE_FOLDER_ID, 2},
      {u"\\share\\shared", VIRTUAL_SHARED_FOLDER_ID, 1},
      {u"\\Share\\Sharing\\", VIRTUAL_SHARING_FOLDER_ID, 0},
      {u"\\favorite", VIRTUAL_FAVORITE_ID, 1},
      {u"\\Recycle Bin", VIRTUAL_RECYCLE_ID, 0},
      {u"\\Recycle Bin\\x.txt", nullptr, 0},
      {u"\\Share\\Sharing\\x.lnk", nullptr, 0},
      {u"\\Favorite\\b.txt", nullptr, 0},
  };
  for (const Case& c : cases) {
    CResourceObjectList list;
    // Letter case and a trailing separator make no difference, and an empty path is the root. An
    // unknown name below a virtual folder is no error: the result is 1 with an empty list.
    EXPECT_EQ(manager->PROPFIND(c.path, list, 0, nullptr), 1) << CStringA(c.path).GetString();
    if (!c.key) {
      EXPECT_EQ(list.GetCount(), 0) << CStringA(c.path).GetString();
      continue;
    }
    ASSERT_EQ(list.GetCount(), 1) << CStringA(c.path).GetString();
    EXPECT_EQ(list[0]->id, c.key);
    EXPECT_EQ(list[0]->isFolder, 1);
    // The root has four fixed folders and "\Share" two. Below "\Share\Shared" and "\Favorite" the
    // number is that of the map's entries, one each.
    EXPECT_EQ(list[0]->childFolderCount, c.childFolders) << CStringA(c.path).GetString();
  }
  // A shortcut file is found by its item's name: the map is keyed by the
  // item's own path.
  CResourceObjectList shortcut;
  // The shortcut ending is taken off first and the rest, "B.lnk", is compared with the item's name
  // "b.LNK" without regard to case. An item that is itself a shortcut thus has the ending twice.
  EXPECT_EQ(manager->PROPFIND(u"\\Favorite\\B.lnk.LNK", shortcut, 0, nullptr), 1);
  ASSERT_EQ(shortcut.GetCount(), 1);
  EXPECT_EQ(shortcut[0]->id, u"F3");
  EXPECT_EQ(shortcut[0]->size, 4096);
  EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(QuilletTest, ItemQueryAsksOnceMoreWithAFreshKeyAfterAStaleOne) {
  Seed({{"items", json::array({{{"path", "/Docs"}, {"type", "folder"}}, {{"path", "/Docs/a.txt"}, {"size", 5},
                                {"extra", {{"memberShare", {{"shareNo", 3}}}}}}})}});
  DriveWithManager fixture(account);
  CQuilletServerManager& manager = *fixture.manager;
  Platform::FakeClock& clock = Platform::FakeClock::Install(2000000);
  CaptureErrors errors;
  const CString path = u"\\My Drive\\Docs\\a.txt";
  // Codes 3101 and 4101 say that the stored key no longer fits. The key is then resolved again and
  // the query repeated once: after one refusal it succeeds, after two the second error stands,
  // with two requests either way. Code 3102 does not lead to a repeat.
  struct Case {
    const char* body;
    int times;
    int result;
    std::uint32_t error;
    size_t requests;
  } cases[] = {
      {R"({"code":"3101"})", 1, 1, 0, 2},
      {R"({"code":"4101"})", 2, 0, 4101, 2},
      {R"({"code":"3102"})", 1, 0, 3102, 1},
  };
  for (const Case& c : cases) {
    server->Control("PUT", "/control/storage/faults",
                    json::array({{{"path", "/service/file/get"}, {"kind", "error"}, {"status", 200}, {"body", c.body},
                                  {"times", c.times}}}));
    CResourceObjectList list;
    ClearLog();
    EXPECT_EQ(manager.PROPFIND(path, list, 0, nullptr), c.result) << c.body;
    EXPECT_EQ(GetServerLastError(), c.error) << c.body;
    EXPECT_EQ(list.GetCount(), c.result) << c.body;
    EXPECT_EQ(CountPath("/service/file/get"), c.requests) << c.body;
    if (c.result) {
      EXPECT_EQ(list[0]->path, path);
      // The file's own member share is not read; its parent has no node.
      EXPECT_EQ(list[0]->isShared, 0);
    }
    // Moves past the alert period of the case before, so one case cannot silence the alert of the
    // next.
    clock.Advance(16 * 60000);
  }
  EXPECT_EQ(CaptureErrors::Count(u"Alert Response Fails, Server Error Code 4101"), 1u);
  // The parent folder's node decides.
  fixture.AddNode(u"\\My Drive\\Docs")->m_bMemberShare = 1;
  server->Control("PUT", "/control/storage/faults", json::array());
  CResourceObjectList list;
  ASSERT_EQ(manager.PROPFIND(path, list, 0, nullptr), 1);
  EXPECT_EQ(list[0]->isShared, 1);
  Platform::FakeClock::Uninstall();
}

}  // namespace

namespace {

class NoticeManager : public CQuilletServerManager {
 public:
  using CQuilletServerManager::CQuilletServerManager;
  // Collects the text where the manager would otherwise show a notice to the user, so the test can
  // count the notices and read them.
  void ShowAuthNotice(const CString& text) override { notices.push_back(text); }
  std::vector<CString> notices;
};

TEST_F(QuilletTest, RepliesOfTheStandardCall) {
  Seed({{"quota", {{"totalQuota", 100}, {"usedQuota", 10}, {"fileMaxSize", 0}}}});
  account = std::make_unique<CountingAccount>(CAccountData());
  account->SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=quillet")));
  NoticeManager manager(account.get(), "00000000ABCD", ServiceTypeMount);
  // From the real tick on: the client counts its cookie's age on the clock, and
  // a fake start below the machine's up time would make the cookie look old.
  Platform::FakeClock& clock = Platform::FakeClock::Install(GetTickCount64());
  CaptureErrors errors;
  // Forces a refresh on every call, since a quota answered from the cache would send no request
  // and never meet the prepared reply. The parameter frees itself within the call.
  auto quota = [&] {
    auto* parameter = new CQuilletVolumeSizeParameter;
    parameter->autoDelete = 1;
    parameter->m_bRefresh = 1;
    INT64 freeBytes = 0, totalBytes = 0;
    return manager.GetVolumeSize(freeBytes, totalBytes, parameter);
  };
  // The status is judged before the body: a 404 is reported as 404 and its JSON is not read. With
  // status 200 an empty body or a code or message of the wrong type is a parse error. A code that
  // is text but no number counts as 0, and "7" becomes the error without an HTTP entry.
  struct Case {
    int status;
    const char* body;
    int result;
    std::uint32_t error;
    size_t httpEntries;  // "HTTP Response Code" and CheckResult's entry each
    size_t alerts;       // of kind 0 (HTTP), after 16 minutes
    size_t parseEntries;
  } cases[] = {
      {200, "", 0, 100003, 0, 0, 1},
      {404, R"({"code":"404"})", 0, 404, 1, 1, 0},
      {500, "oops", 0, 500, 1, 1, 0},
      {200, R"({"code":"0","result":{"totalQuota":5}})", 1, 0, 0, 0, 0},
      {200, R"({"code":"x","result":{"totalQuota":5}})", 1, 0, 0, 0, 0},
      {200, R"({"code":0,"result":{"totalQuota":5}})", 1, 0, 0, 0, 0},
      {200, R"({"code":[1]})", 0, 100003, 0, 0, 1},
      {200, R"({"code":"0","message":{"x":1}})", 0, 100003, 0, 0, 1},
      {200, R"({"code":"7","message":"nope"})", 0, 7, 0, 0, 0},
  };
  for (const Case& c : cases) {
    server->Control("PUT", "/control/storage/faults",
                    json::array({{{"path", "/api/v1/user/quota/basic"}, {"kind", "error"}, {"status", c.status},
                                  {"body", c.body}, {"times", 1}}}));
    // The captured lines add up over the cases, so the counts are taken before the call and only
    // the increase is compared.
    const size_t http = CaptureErrors::Count(u"HTTP Response Code: ");
    const size_t check = CaptureErrors::Count(u"CheckResult(API: CQuilletServerManager::GetVolumeSize");
    const size_t alerts = CaptureErrors::Count(u"Alert Response Fails, HTTP Error Code");
    const size_t parse = CaptureErrors::Count(u"JSon Parsing fails!");
    EXPECT_EQ(quota(), c.result) << c.body;
    EXPECT_EQ(GetServerLastError(), c.error) << c.body;
    EXPECT_EQ(CaptureErrors::Count(u"HTTP Response Code: ") - http, c.httpEntries) << c.body;
    EXPECT_EQ(CaptureErrors::Count(u"CheckResult(API: CQuilletServerManager::GetVolumeSize") - check, c.httpEntries)
        << c.body;
    EXPECT_EQ(CaptureErrors::Count(u"Alert Response Fails, HTTP Error Code") - alerts, c.alerts) << c.body;
    EXPECT_EQ(CaptureErrors::Count(u"JSon Parsing fails!") - parse, c.parseEntries) << c.body;
    // Leaves the alert period behind, otherwise the alert for 500 would be swallowed by the one
    // for 404.
    clock.Advance(16 * 60000);
  }
  EXPECT_EQ(CaptureErrors::Count(u"Response fails: 7, nope, CQuilletServerManager::GetVolumeSize"), 1u);
  EXPECT_TRUE(manager.notices.empty());

  // Three refused sessions within 3 s: three entries, one notice; 5 s later a second.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/api/v1/user/quota/basic"}, {"kind", "error"}, {"status", 401}}}));
  const size_t before = CaptureErrors::Count(u"StatusCode: 401");
  // The refusals come at 0, 1 and 2 seconds. All of them are logged, but a user who is told once
  // need not be told again for each request.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(quota(), 0);
    EXPECT_EQ(GetServerLastError(), 401u);
    clock.Advance(1000);
  }
  EXPECT_EQ(CaptureErrors::Count(u"StatusCode: 401") - before, 3u);
  ASSERT_EQ(manager.notices.size(), 1u);
  EXPECT_EQ(manager.notices[0], u"일시적 오류가 발생했습니다.\r\n잠시 후 다시 이용해 주세요");
  // Together with the last step of the loop this is 8 seconds after the first notice, and the next
  // refusal is shown again.
  clock.Advance(5000);
  EXPECT_EQ(quota(), 0);
  EXPECT_EQ(manager.notices.size(), 2u);
  server->Control("PUT", "/control/storage/faults", json::array());
  // Removed before the header checks, which need no fake time.
  Platform::FakeClock::Uninstall();

  // The product headers, exactly.
  ClearLog();
  // The constructor sends its user query at once, so this manager's request is the first in the
  // log, followed by the quota of the other manager and the second user query. Both managers share
  // one account, yet each sends its own product name and device id.
  NoticeManager sync(account.get(), "0000000000EF", ServiceTypeSync);
  const std::string version = CStringA(OrbCommon::WideToUtf8(NuUtility::GetInstalledVersion())).GetString();
  EXPECT_EQ(quota(), 1);
  sync.GetUserInfo();
  const json log = Requests();
  ASSERT_EQ(log.size(), 3u) << log.dump();
  EXPECT_EQ(log[0]["headers"].value("OrbDriveSvcType", ""), "QUILLET-ADDON-WIN-SYNC Ver " + version + "|0000000000EF");
  EXPECT_EQ(log[1]["headers"].value("OrbDriveSvcType", ""), "QUILLET-ADDON-WIN-MOUNT Ver " + version + "|00000000ABCD");
  for (const json& entry : log) EXPECT_EQ(entry["headers"].value("User-Agent", ""), "QUILLET-Windows/" + version);
}

}  // namespace

namespace {

std::vector<CString> g_recycleRefreshes;
// Takes the place of the shell's refresh of the trash and notes for which drive it was called.
void RecordRecycleRefresh(const CString& letter, DWORD) { g_recycleRefreshes.push_back(letter); }

TEST_F(QuilletTest, FolderCreation) {
  Seed({{"items", json::array({{{"path", "/Docs"}, {"type", "folder"}}})}});
  DriveWithManager fixture(account);
  CQuilletServerManager& manager = *fixture.manager;
  const std::string root = keys["/"].get<std::string>();
  struct Case {
    const char16_t* path;
    bool certificate;
    int result;
    std::uint32_t error;
    const char* query;  // null: nothing sent
  } cases[] = {
      {u"\\My Drive\\New", false, 1, 0, nullptr},
      {u"\\My Drive\\a b \u00fc", false, 1, 0, nullptr},
      {u"\\Share\\Shared\\Team", false, 0, 100006, nullptr},
      {u"\\NPKI", false, 0, 100006, nullptr},
      {u"\\NPKI", true, 1, 0, nullptr},
      {u"\\Favorite\\x", false, 0, 100006, nullptr},
      {u"\\My Drive", false, 0, 100006, nullptr},
  };
  for (const Case& c : cases) {
    // The certificate folder may be created only while the drive uses it, so "\NPKI" is refused in
    // one case and made in the next.
    fixture.drive->m_bUseJointCertificate = c.certificate;
    ClearLog();
    EXPECT_EQ(manager.MKCOL(c.path, nullptr), c.result) << CStringA(c.path).GetString();
    EXPECT_EQ(GetServerLastError(), c.error) << CStringA(c.path).GetString();
    // A refusal is decided from the path alone. Virtual folders, the root of the storage and new
    // folders directly among the shared ones never get as far as the request.
    EXPECT_EQ(CountPath("/file/mkdir.api"), c.result ? 1u : 0u) << CStringA(c.path).GetString();
  }
  const json tree = server->Control("GET", "/control/storage/tree")["items"];
  ASSERT_TRUE(tree.contains("/New"));
  // The two bytes are the UTF-8 form of the letter u with diaeresis, so the name survived the way
  // from UTF-16 through the query.
  EXPECT_TRUE(tree.contains("/a b \xc3\xbc"));
  EXPECT_TRUE(tree.contains("/NPKI"));
  // The new key is kept: resolving the path asks nothing.
  ClearLog();
  // The reply of the creation contains the new folder's key, which is stored on the drive under
  // the new path.
  EXPECT_EQ(manager.PathToID(u"\\My Drive\\New"), CString(tree["/New"]["key"].get<std::string>().c_str()));
  EXPECT_EQ(Requests().size(), 0u);
  // The name went out form-encoded.
  ClearLog();
  EXPECT_EQ(manager.MKCOL(u"\\My Drive\\Docs\\x y", nullptr), 1);
  const json log = Requests();
  ASSERT_FALSE(log.empty());
  // In this query a blank goes out as "+", as in a form, not as "%20".
  EXPECT_NE(log.back().value("query", "").find("resourceName=x+y"), std::string::npos);
  EXPECT_EQ(log.back()["headers"].value("Content-Type", ""), "application/json;charset=utf-8");
  (void)root;
}

TEST_F(QuilletTest, Deletion) {
  Seed({{"items", json::array({{{"path", "/a.txt"}, {"size", 1}}, {{"path", "/b.txt"}, {"size", 1}},
                               {{"path", "/c.txt"}, {"size", 1}}})}});
  DriveWithManager fixture(account);
  CQuilletServerManager& manager = *fixture.manager;
  g_quilletRecycleRefresh = &RecordRecycleRefresh;
  g_recycleRefreshes.clear();

  ClearLog();
  // Without a parameter the item goes to the trash, so the shell's view of the trash has to be
  // refreshed, once.
  EXPECT_EQ(manager.Delete(u"\\My Drive\\a.txt", nullptr), 1);
  EXPECT_EQ(Requests().back().value("query", "").find("deleteType=normal&forceDelete=false") != std::string::npos,
            true);
  EXPECT_EQ(g_recycleRefreshes.size(), 1u);

  auto* forced = new CQuilletDeleteParameter;
  forced->autoDelete = 1;
  forced->m_bComplete = 1;
  forced->m_bForce = 1;
  ClearLog();
  EXPECT_EQ(manager.Delete(u"\\My Drive\\b.txt", forced), 1);
  EXPECT_NE(Requests().back().value("query", "").find("deleteType=complete&forceDelete=true"), std::string::npos);
  // A complete deletion passes the trash by, so the number of refreshes stays at one, and only
  // "a.txt" is found in the trash afterwards.
  EXPECT_EQ(g_recycleRefreshes.size(), 1u);
  const json state = server->Control("GET", "/control/storage/tree");
  EXPECT_EQ(state["trash"].size(), 1u);

  // A refused session fails whatever its body says, and the key is kept.
  const CString kept = manager.PathToID(u"\\My Drive\\c.txt");
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/file/delete.api"}, {"kind", "error"}, {"status", 401},
                                {"body", R"({"resultcode":0})"}}}));
  // The body claims success, but the status 401 decides. The key must stay, since the file is
  // still there under it.
  EXPECT_EQ(manager.Delete(u"\\My Drive\\c.txt", nullptr), 0);
  EXPECT_EQ(GetServerLastError(), 401u);
  ClearLog();
  EXPECT_EQ(manager.PathToID(u"\\My Drive\\c.txt"), kept);
  EXPECT_EQ(Requests().size(), 0u);
  // A non-zero code still marks the quota stale.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/file/delete.api"}, {"kind", "error"}, {"status", 200},
                                {"body", R"({"code":1011,"message":"gone"})"}}}));
  EXPECT_EQ(manager.Delete(u"\\My Drive\\c.txt", nullptr), 0);
  EXPECT_EQ(GetServerLastError(), 1011u);
  // Even a refused deletion may mean that the storage has changed, so the next quota read asks the
  // service.
  EXPECT_EQ(manager.QuotaStale(), 1);
  server->Control("PUT", "/control/storage/faults", json::array());
  // Nothing to delete: refused before any request.
  ClearLog();
  EXPECT_EQ(manager.Delete(u"\\My Drive\\missing.txt", nullptr), 0);
  EXPECT_EQ(CountPath("/file/delete.api"), 0u);
  // The hook is global and is taken out again, so that deletions in later tests do not write to
  // this list.
  g_quilletRecycleRefresh = nullptr;
}

}  // namespace

namespace {

class MoveTest : public QuilletTest {
 protected:
  // The shared folder is seeded twice under the same key "S0": as an entry of the share list and
  // as a stored folder. Both have to agree for paths below it to resolve. Clearing the log at the
  // end drops the requests made on construction.
  void SetUp() override {
    Seed({{"sharedList", json::array({SharedItem(0)})},
          {"items", json::array({{{"path", "/a.txt"}, {"size", 1}},
                                 {{"path", "/b.zovid"}, {"size", 1}},
                                 {{"path", "/lock.zovid"}, {"type", "folder"}},
                                 {{"path", "/Docs"}, {"type", "folder"}},
                                 {{"path", "/Other"}, {"type", "folder"}},
                                 {{"path", "/~in/team1000"}, {"type", "folder"}, {"key", "S0"},
                                  {"extra", {{"memberShare", {{"shareNo", 70}, {"ownerId", "owner0"}}}}}},
                                 {{"path", "/~in/team1000/inner"}, {"type", "folder"}}})}});
    fixture = std::make_unique<DriveWithManager>(account);
    ClearLog();
  }
  // All tests use the same server process, so a rule left by a test that stopped early would hit
  // the next one.
  void TearDown() override { server->Control("PUT", "/control/storage/faults", json::array()); }
  json Tree() { return server->Control("GET", "/control/storage/tree")["items"]; }
  std::unique_ptr<DriveWithManager> fixture;
};

TEST_F(MoveTest, RenamesAndMovesTakeTheirSteps) {
  CQuilletServerManager& manager = *fixture->manager;
  // The number of requests follows from what changes. A new name or a new folder takes one, a
  // change of letter case alone takes two, and a new name in a new folder takes three: aside,
  // across, and to the final name. Each case starts from where the one before left the file.
  struct Case {
    const char16_t* from;
    const char16_t* to;
    const char* serverPath;  // where the item is afterwards
    size_t moves;            // move.api requests
  } cases[] = {
      {u"\\My Drive\\a.txt", u"\\My Drive\\A.txt", "/A.txt", 2},
      {u"\\My Drive\\A.txt", u"\\My Drive\\c.txt", "/c.txt", 1},
      {u"\\My Drive\\c.txt", u"\\My Drive\\Docs\\c.txt", "/Docs/c.txt", 1},
      {u"\\My Drive\\Docs\\c.txt", u"\\My Drive\\Other\\d.txt", "/Other/d.txt", 3},
      {u"\\My Drive\\lock.zovid", u"\\My Drive\\open", "/open", 1},
  };
  for (const Case& c : cases) {
    ClearLog();
    int copied = -1;
    EXPECT_EQ(manager.MOVE(c.from, c.to, &copied, nullptr), 1) << CStringA(c.to).GetString();
    EXPECT_EQ(copied, 0);
    EXPECT_EQ(CountPath("/file/move.api"), c.moves) << CStringA(c.to).GetString();
    EXPECT_TRUE(Tree().contains(c.serverPath)) << c.serverPath;
    if (c.moves == 3) {
      size_t aside = 0;
      // "%5B" is "[", so this looks for the temporary name "[RM_...". The item bears it on the way
      // so that neither its old nor its new name can collide in either folder.
      for (const json& entry : Requests()) aside += entry.value("query", "").find("resourceName=%5BRM_") != std::string::npos;
      EXPECT_EQ(aside, 1u);
    }
  }
  // The new path resolves from the cache.
  ClearLog();
  // The key moves along to the new path in the drive's cache, so no conversion is needed.
  EXPECT_FALSE(manager.PathToID(u"\\My Drive\\Other\\d.txt").IsEmpty());
  EXPECT_EQ(CountPath("/file/convert.api"), 0u);
}

TEST_F(MoveTest, RefusedBeforeAnyRequest) {
  CQuilletServerManager& manager = *fixture->manager;
  // The ending ".zovid" marks a locked file and may be neither taken off nor added by renaming;
  // the folder "lock.zovid" in the test above is free to change. Favourites and top-level folders
  // have no item to rename, and nothing can be put directly among the shared folders.
  struct Case {
    const char16_t* from;
    const char16_t* to;
  } cases[] = {
      {u"\\My Drive\\b.zovid", u"\\My Drive\\b.txt"},
      {u"\\My Drive\\a.txt", u"\\My Drive\\a.ZOVID"},
      {u"\\Favorite\\x.lnk", u"\\Favorite\\y.lnk"},
      {u"\\My Drive", u"\\Mine"},
      {u"\\My Drive\\a.txt", u"\\Share\\Shared\\a.txt"},
  };
  for (const Case& c : cases) {
    ClearLog();
    int copied = -1;
    EXPECT_EQ(manager.MOVE(c.from, c.to, &copied, nullptr), 0) << CStringA(c.to).GetString();
    EXPECT_EQ(GetServerLastError(), kServerNotAllowed) << CStringA(c.to).GetString();
    EXPECT_EQ(CountPath("/file/move.api") + CountPath("/file/copy.api"), 0u) << CStringA(c.to).GetString();
  }
}

TEST_F(MoveTest, SharedRootsAndOtherOwners) {
  CQuilletServerManager& manager = *fixture->manager;
  ASSERT_TRUE(manager.GetSharedFolderMap());
  int copied = -1;
  // A shared-with-me folder is renamed through the sharing service and keeps its key.
  ASSERT_EQ(manager.MOVE(u"\\Share\\Shared\\team1000", u"\\Share\\Shared\\Team", &copied, nullptr), 1);
  // The folder belongs to someone else, so the user changes only its name in their own list. That
  // is a call to the sharing service, and the key stays "S0".
  EXPECT_EQ(CountPath("/service/shared/renameRootFolder"), 1u);
  ClearLog();
  EXPECT_EQ(manager.PathToID(u"\\Share\\Shared\\Team"), u"S0");
  // Into another owner's folder: a copy, the source kept.
  ASSERT_TRUE(manager.GetSharedFolderMap());
  const CString source = manager.PathToID(u"\\My Drive\\a.txt");
  ClearLog();
  // An item cannot change its owner by a move. It is copied, and "copied" tells the caller that
  // the source still exists and has to be dealt with separately.
  EXPECT_EQ(manager.MOVE(u"\\My Drive\\a.txt", u"\\Share\\Shared\\Team\\inner\\a.txt", &copied, nullptr), 1);
  EXPECT_EQ(copied, 1);
  EXPECT_EQ(CountPath("/file/copy.api"), 1u);
  EXPECT_EQ(CountPath("/file/move.api"), 0u);
  // The source's cached key is still valid, as the file was not moved.
  EXPECT_EQ(manager.PathToID(u"\\My Drive\\a.txt"), source);
  EXPECT_TRUE(Tree().contains("/a.txt"));
  EXPECT_TRUE(Tree().contains("/~in/team1000/inner/a.txt"));
}

TEST_F(MoveTest, AFailedStepBringsTheItemBack) {
  CQuilletServerManager& manager = *fixture->manager;
  struct Case {
    const char16_t* from;
    const char16_t* to;
    int failing;  // the move.api request that fails, from 0
  } cases[] = {
      {u"\\My Drive\\a.txt", u"\\My Drive\\A.txt", 0},
      {u"\\My Drive\\a.txt", u"\\My Drive\\A.txt", 1},
      {u"\\My Drive\\a.txt", u"\\My Drive\\Docs\\z.txt", 0},
      {u"\\My Drive\\a.txt", u"\\My Drive\\Docs\\z.txt", 1},
      {u"\\My Drive\\a.txt", u"\\My Drive\\Docs\\z.txt", 2},
  };
  for (const Case& c : cases) {
    // "skip" is the number of moves that succeed first. Just one request fails, so the moves that
    // bring the item back go through.
    server->Control("PUT", "/control/storage/faults",
                    json::array({{{"path", "/file/move.api"}, {"kind", "error"}, {"status", 503},
                                  {"skip", c.failing}, {"times", 1}}}));
    int copied = -1;
    EXPECT_EQ(manager.MOVE(c.from, c.to, &copied, nullptr), 0) << c.failing;
    // The error of the failed step is reported, not overwritten by the successful way back.
    EXPECT_EQ(GetServerLastError(), 503u) << c.failing;
    EXPECT_EQ(copied, 0);
    const json tree = Tree();
    EXPECT_TRUE(tree.contains("/a.txt")) << c.failing << " " << tree.dump();
    // The tree has nine entries from the start. The same number afterwards shows that nothing is
    // left under a temporary name, and the next case relies on "a.txt" being back.
    EXPECT_EQ(tree.size(), 9u) << c.failing << " " << tree.dump();
  }
}

TEST_F(MoveTest, Copies) {
  CQuilletServerManager& manager = *fixture->manager;
  // A target that differs from the source in letter case only is the same item locally, so the
  // copy is refused before anything is sent.
  EXPECT_EQ(manager.COPY(u"\\My Drive\\a.txt", u"\\My Drive\\A.TXT", nullptr), 0);
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
  EXPECT_EQ(manager.COPY(u"\\Share\\Shared", u"\\My Drive\\x", nullptr), 0);
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
  EXPECT_EQ(CountPath("/file/copy.api"), 0u);
  ASSERT_TRUE(manager.GetSharedFolderMap());
  ClearLog();
  ASSERT_EQ(manager.COPY(u"\\Share\\Shared\\team1000\\inner", u"\\My Drive\\Docs\\inner copy", nullptr), 1);
  EXPECT_EQ(CountPath("/file/copy.api"), 1u);
  // The target name travels in the request, so copying and renaming are one step, and an item of
  // that name in the target folder is replaced.
  EXPECT_NE(Requests().back().value("query", "").find("resourceName=inner+copy&overwrite=true"), std::string::npos);
  const json tree = Tree();
  ASSERT_TRUE(tree.contains("/Docs/inner copy"));
  ClearLog();
  // The copy has a key of its own, read from the reply and kept for the new path.
  EXPECT_EQ(manager.PathToID(u"\\My Drive\\Docs\\inner copy"),
            CString(tree["/Docs/inner copy"]["key"].get<std::string>().c_str()));
  EXPECT_EQ(Requests().size(), 0u);
}

}  // namespace

namespace {

TEST_F(QuilletTest, UploadCheckAndModificationTime) {
  Seed({{"sharedList", json::array({SharedItem(0)})},
        {"quota", {{"totalQuota", 1000}, {"usedQuota", 900}, {"fileMaxSize", 500}}},
        {"items", json::array({{{"path", "/a.txt"}, {"size", 1}},
                               {{"path", "/~in/team1000"}, {"type", "folder"}, {"key", "S0"},
                                {"extra", {{"memberShare", {{"shareNo", 70}, {"ownerId", "owner0"}}}}}},
                               {{"path", "/~in/team1000/doc.txt"}, {"size", 3}}})}});
  DriveWithManager fixture(account);
  CQuilletServerManager& manager = *fixture.manager;
  ASSERT_TRUE(manager.GetSharedFolderMap());
  // With 1000 in total, 900 used and 500 per file, 501 bytes break the file limit and give 1300,
  // which is tested before the space left. 101 bytes are within that limit but over the remaining
  // 100 and give 1301. A name beginning with a dot gives 100008 and a folder that takes no files
  // 100004, both without a request.
  struct Check {
    const char16_t* parent;
    const char16_t* name;
    INT64 size;
    int result;
    std::uint32_t error;
    bool sent;
  } checks[] = {
      {u"\\My Drive", u"a b.txt", 0, 1, 0, true},
      {u"\\My Drive", u"big.bin", 501, 0, 1300, true},
      {u"\\My Drive", u"more.bin", 101, 0, 1301, true},
      {u"\\My Drive", u".hidden", 1, 0, 100008, false},
      {u"\\Share\\Shared", u"x.txt", 1, 0, 100004, false},
      {u"\\Share\\Shared\\team1000", u"x.txt", 1, 1, 0, true},
      {u"\\Favorite", u"x.txt", 1, 0, 100004, false},
      {u"\\Share\\Sharing", u"x.txt", 1, 0, 100004, false},
  };
  for (const Check& c : checks) {
    ClearLog();
    EXPECT_EQ(manager.CheckUpload(c.parent, c.name, c.size, nullptr), c.result) << CStringA(c.parent).GetString();
    EXPECT_EQ(GetServerLastError(), c.error) << CStringA(c.parent).GetString();
    EXPECT_EQ(CountPath("/file/checkupload.api"), c.sent ? 1u : 0u) << CStringA(c.parent).GetString();
  }
  ClearLog();
  manager.CheckUpload(u"\\My Drive", u"a b.txt", 0, nullptr);
  EXPECT_NE(Requests().back().value("query", "").find("resourceSize=0&resourceName=a+b.txt&writeMode=overwrite"),
            std::string::npos);

  // A FILETIME counts steps of 100 ns from the year 1601, and this number is the start of 1970.
  // The structure holds it as a low and a high half of 32 bits.
  const FILETIME epoch{static_cast<DWORD>(116444736000000000ULL & 0xFFFFFFFF), static_cast<DWORD>(116444736000000000ULL >> 32)};
  // The storage root, a shared folder itself and a favourite have no time that the user could set.
  for (const char16_t* refused : {u"\\My Drive", u"\\Share\\Shared\\team1000", u"\\Favorite\\a.txt"}) {
    ClearLog();
    EXPECT_EQ(manager.SetModifyTime(refused, epoch, nullptr), 0) << CStringA(refused).GetString();
    EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
    EXPECT_EQ(Requests().size(), 0u);
  }
  ClearLog();
  ASSERT_EQ(manager.SetModifyTime(u"\\My Drive\\a.txt", epoch, nullptr), 1);
  // Times are sent in UTC+9 with their offset: midnight UTC is 09:00. The colons and the plus sign
  // have to be escaped, since a bare "+" would be read as a blank.
  EXPECT_NE(Requests().back().value("query", "").find("&updateDate=1970-01-01T09%3A00%3A00%2B09%3A00"),
            std::string::npos);
  ASSERT_EQ(manager.SetModifyTime(u"\\Share\\Shared\\team1000\\doc.txt", epoch, nullptr), 1);
  EXPECT_EQ(Requests().back().value("path", ""), "/service/file/update");
}

}  // namespace

namespace {

class UploadTest : public QuilletTest {
 protected:
  void SetUp() override {
    // One tebibyte in total and 16 gibibytes per file, so that no upload in these tests runs into
    // a limit by accident.
    Seed({{"quota", {{"totalQuota", 1LL << 40}, {"usedQuota", 0}, {"fileMaxSize", 1LL << 34}}},
          {"items", json::array({{{"path", "/Docs"}, {"type", "folder"}}})}});
    fixture = std::make_unique<DriveWithManager>(account);
    dir = std::make_unique<testsupport::TempDir>("kd-quillet-upload");
    ClearLog();
  }
  void TearDown() override { server->Control("PUT", "/control/storage/faults", json::array()); }
  // A local file with the bytes, in the drive's path form.
  CString LocalFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path file = std::filesystem::path(dir->Path()) / name;
    std::ofstream(file, std::ios::binary) << bytes;
    // The manager expects a path in the Windows form, so a drive letter is put before the host's
    // path and the slashes are turned: "/tmp/x" becomes "C:\tmp\x".
    CString local(("C:" + file.string()).c_str());
    local.Replace(u'/', u'\\');
    return local;
  }
  std::string Stored(const std::string& path) {
    std::string query;
    // Goes byte by byte, so a letter outside ASCII becomes several escapes, such as %C3%BC. The
    // bytes are unsigned, which keeps isalnum within its range and the hexadecimal form at two
    // digits.
    for (unsigned char c : path) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      query += (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') ? std::string(1, char(c)) : escaped;
    }
    return server->ControlRaw("GET", "/control/storage/file?path=" + query, "").body;
  }
  json LastUpload() {
    json last;
    // Later matches overwrite earlier ones, so the last upload remains. Without an upload the
    // result is null.
    for (const json& entry : Requests())
      if (entry.value("path", "") == "/file/upload.api") last = entry;
    return last;
  }
  std::unique_ptr<DriveWithManager> fixture;
  std::unique_ptr<testsupport::TempDir> dir;
};

TEST_F(UploadTest, FromMemoryAndFromFiles) {
  CQuilletServerManager& manager = *fixture->manager;
  ASSERT_EQ(manager.PUT(u"\\My Drive\\Docs\\a b \u00fc.txt", "hello", 5, nullptr), 1);
  EXPECT_EQ(Stored("/Docs/a b \xc3\xbc.txt"), "hello");
  const std::string query = LastUpload().value("query", "");
  EXPECT_NE(query.find("resourceName=a+b+%C3%BC.txt&writeMode=overwrite&lastModified="), std::string::npos);
  EXPECT_NE(query.find("&isRetResourceKey=true"), std::string::npos);
  // The current time, UTC+9, for a memory upload.
  char year[8];
  // Nine hours are added before the time is split up as UTC, which gives the year as the service's
  // time zone sees it, also in the hours around New Year.
  const std::time_t now = std::time(nullptr) + 9 * 3600;
  std::strftime(year, sizeof year, "%Y", std::gmtime(&now));
  EXPECT_NE(query.find(std::string("lastModified=") + year + "-"), std::string::npos);
  // Resolving the uploaded path asks nothing.
  ClearLog();
  EXPECT_FALSE(manager.PathToID(u"\\My Drive\\Docs\\a b \u00fc.txt").IsEmpty());
  EXPECT_EQ(Requests().size(), 0u);

  // A file: its bytes and its last-write time; an empty one has an empty body.
  std::string big(4 << 20, '\0');
  // A pattern of period 251 does not fit into blocks whose size is a power of two, so a block that
  // is lost, repeated or out of place would not match.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 131 % 251);
  const CString bigFile = LocalFile("big.bin", big);
  const std::filesystem::path bigPath = std::filesystem::path(dir->Path()) / "big.bin";
  // 981173106 seconds are 2001-02-03 04:05:06 UTC, so the upload has to name 13:05:06 with the
  // offset +09:00.
  std::filesystem::last_write_time(bigPath, std::filesystem::file_time_type::clock::from_sys(
                                                std::chrono::sys_seconds(std::chrono::seconds(981173106))));
  ASSERT_EQ(manager.PUT(u"\\My Drive\\Docs\\big.bin", bigFile, nullptr), 1);
  EXPECT_EQ(Stored("/Docs/big.bin"), big);
  EXPECT_NE(LastUpload().value("query", "").find("lastModified=2001-02-03T13%3A05%3A06%2B09%3A00"), std::string::npos);
  ASSERT_EQ(manager.PUT(u"\\My Drive\\empty.txt", LocalFile("empty.txt", ""), nullptr), 1);
  // An empty file still needs a length header of 0; the service has to see a complete body of no
  // bytes.
  EXPECT_EQ(LastUpload()["headers"].value("Content-Length", ""), "0");
  EXPECT_EQ(Stored("/empty.txt"), "");
  // A given time wins.
  auto* given = new CPUTParameter;
  given->autoDelete = 1;
  // The start of 1970 in FILETIME steps. It is far from the current time, so the check below can
  // only pass if the given value was taken.
  given->modifiedTime = 116444736000000000LL;
  ASSERT_EQ(manager.PUT(u"\\My Drive\\epoch.txt", "x", 1, given), 1);
  EXPECT_NE(LastUpload().value("query", "").find("lastModified=1970-01-01T09%3A00%3A00%2B09%3A00"), std::string::npos);
  // The same name again replaces the file, keeping its key.
  const CString key = manager.PathToID(u"\\My Drive\\epoch.txt");
  ASSERT_EQ(manager.PUT(u"\\My Drive\\epoch.txt", "yz", 2, nullptr), 1);
  EXPECT_EQ(Stored("/epoch.txt"), "yz");
  // Overwriting keeps the item's key, so the key cached for the path stays right.
  EXPECT_EQ(manager.PathToID(u"\\My Drive\\epoch.txt"), key);
}

TEST_F(UploadTest, RefusedUploads) {
  CQuilletServerManager& manager = *fixture->manager;
  struct Case {
    const char16_t* path;
    bool file;  // from a (missing) local file
    std::uint32_t error;
  } cases[] = {
      {u"\\My Drive\\Missing\\a.txt", false, kServerNotAllowed},
      {u"\\Favorite\\a.txt", false, kServerNoUploadableRoot},
      {u"\\My Drive\\.hidden", false, 100008},
      {u"\\My Drive\\a.txt", true, kServerLocalFileUnreadable},
  };
  for (const Case& c : cases) {
    ClearLog();
    // The name beside an existing file with "-missing" added does not exist, so opening it fails.
    const int result = c.file ? manager.PUT(c.path, LocalFile("x", "") + u"-missing", nullptr)
                              : manager.PUT(c.path, "abc", 3, nullptr);
    EXPECT_EQ(result, 0) << CStringA(c.path).GetString();
    EXPECT_EQ(GetServerLastError(), c.error) << CStringA(c.path).GetString();
    // All four are found out before the upload starts, so no data is sent: a parent that does not
    // exist, a folder that takes no files, a name the check refuses and a local file that cannot
    // be opened.
    EXPECT_EQ(CountPath("/file/upload.api"), 0u) << CStringA(c.path).GetString();
  }
  std::int32_t error = 0;
  EXPECT_EQ(manager.CreatePartialUploadSession(u"\\My Drive\\Missing\\a.txt", 3, &error, nullptr), nullptr);
  // The partial session reports through its own output value, which is signed, while the constants
  // are not, hence the cast.
  EXPECT_EQ(error, static_cast<std::int32_t>(kServerNotAllowed));
  // The service's refusal of the upload itself.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/file/upload.api"}, {"kind", "error"}, {"status", 200},
                                {"body", R"({"code":1301,"message":"full"})"}}}));
  // The preceding check passes and the upload itself is refused, in a reply with status 200. Its
  // code 1301 has to be noticed although the transfer went well.
  EXPECT_EQ(manager.PUT(u"\\My Drive\\a.txt", "abc", 3, nullptr), 0);
  EXPECT_EQ(GetServerLastError(), 1301u);
  ClearLog();
  // A refused upload must not leave a key for a file that does not exist.
  EXPECT_TRUE(manager.PathToID(u"\\My Drive\\a.txt").IsEmpty());
}

TEST_F(UploadTest, PartialSessionKeepsTheQuotaStaleUntilItEnds) {
  CQuilletServerManager& manager = *fixture->manager;
  const std::string bytes(100000, 'q');
  std::int32_t error = -1;
  std::unique_ptr<CPartialUploadSession> session(
      manager.CreatePartialUploadSession(u"\\My Drive\\Docs\\part.bin", static_cast<INT64>(bytes.size()), &error, nullptr));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(error, 0);
  // While it runs, a quota read does not count as fresh.
  INT64 freeBytes = 0, totalBytes = 0;
  ClearLog();
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, nullptr), 1);
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, nullptr), 1);
  // The session counts as an upload in flight from its creation, so both quota reads go to the
  // service.
  EXPECT_EQ(CountPath("/api/v1/user/quota/basic"), 2u);
  // Sends pieces of 30000, 30000, 30000 and 10000 bytes. The total has to equal the size announced
  // when the session was created.
  for (size_t at = 0; at < bytes.size(); at += 30000) {
    const DWORD n = static_cast<DWORD>(std::min<size_t>(30000, bytes.size() - at));
    ASSERT_EQ(session->SendData(reinterpret_cast<const BYTE*>(bytes.data() + at), n), 0);
  }
  ASSERT_EQ(session->Finish(), 0);
  EXPECT_EQ(Stored("/Docs/part.bin"), bytes);
  ClearLog();
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, nullptr), 1);
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, nullptr), 1);
  // Finish has ended the count. The first read asks once more and its answer is then kept for the
  // second.
  EXPECT_EQ(CountPath("/api/v1/user/quota/basic"), 1u);
  ClearLog();
  EXPECT_FALSE(manager.PathToID(u"\\My Drive\\Docs\\part.bin").IsEmpty());
  EXPECT_EQ(Requests().size(), 0u);
  // A session that goes away unfinished ends its count too.
  session.reset(manager.CreatePartialUploadSession(u"\\My Drive\\Docs\\gone.bin", 10, &error, nullptr));
  ASSERT_NE(session, nullptr);
  session->Cancel();
  // If the destructor did not end the count too, the quota would be asked for at every read from
  // here on.
  session.reset();
  ClearLog();
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, nullptr), 1);
  ASSERT_EQ(manager.GetVolumeSize(freeBytes, totalBytes, nullptr), 1);
  EXPECT_EQ(CountPath("/api/v1/user/quota/basic"), 1u);
}

}  // namespace

namespace {

class AsyncManager : public CQuilletServerManager {
 public:
  using CQuilletServerManager::CQuilletServerManager;
  // Only the API host is changed. The service host still leads to the test server, so requests
  // such as the user query go on working.
  void PointApiHostAt(const CString& host) { m_strApiHost = host; }
};

// Pooled sessions still marked as held.
size_t HeldSessions() {
  auto& pool = OrbNetwork::CHTTPNetworkManager::GetInstance().m_pool;
  // The pool is shared with the network threads, so its list may be walked only under its lock.
  // The list is null as long as there is none.
  OrbCommon::CLockGuard guard(&pool.m_lock);
  size_t n = 0;
  if (pool.m_pSessionList)
    for (OrbNetwork::CSession* session : *pool.m_pSessionList) n += session->m_bHeld ? 1 : 0;
  return n;
}

// Waits for the transfer's completion event and gives up after a minute, so a lost completion is a
// failed test.
bool Done(SAsyncTransfer* handle) { return WaitForSingleObject(handle->result.m_hCompletionEvent, 60000) == WAIT_OBJECT_0; }

TEST_F(UploadTest, TransfersThroughAHandle) {
  Seed({{"quota", {{"totalQuota", 1LL << 40}, {"usedQuota", 0}, {"fileMaxSize", 1LL << 34}}},
        {"items", json::array({{{"path", "/f.bin"}, {"size", 100000}}, {{"path", "/Docs"}, {"type", "folder"}}})}});
  CQuilletServerManager& manager = *fixture->manager;
  // INT64_MAX leaves the end open: from 4096 on it becomes "bytes=4096-", and from 0 on it is the
  // whole file, for which no range header is sent. The reply is then 200 and not 206.
  struct Range {
    INT64 first, last;
    const char* header;  // null: none
    size_t bytes;
  } ranges[] = {{0, 65535, "bytes=0-65535", 65536}, {4096, INT64_MAX, "bytes=4096-", 100000 - 4096},
                {0, INT64_MAX, nullptr, 100000}};
  for (const Range& r : ranges) {
    const CString local = LocalFile("down.bin", "");
    ClearLog();
    SAsyncTransfer* handle = manager.AsyncGET(u"\\My Drive\\f.bin", local, r.first, r.last);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(Done(handle));
    // Copied out first, because the handle and its result must not be touched after the release.
    const DWORD status = handle->result.m_dwStatus;
    ReleaseAsyncTransfer(handle);
    EXPECT_EQ(status, r.header ? 206u : 200u);
    json last;
    for (const json& entry : Requests())
      if (entry.value("path", "") == "/file/download.api") last = entry;
    EXPECT_EQ(last["headers"].value("Range", "none"), r.header ? r.header : "none");
    const std::filesystem::path file = std::filesystem::path(dir->Path()) / "down.bin";
    ASSERT_EQ(std::filesystem::file_size(file), r.bytes);
    std::ifstream in(file, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), {});
    // Takes a sample every 997 bytes. 997 is odd, so the samples fall on changing places of the
    // pattern's period of 256.
    for (size_t i = 0; i < got.size(); i += 997)
      ASSERT_EQ(static_cast<unsigned char>(got[i]), (31 * (i + r.first) + 7) % 256) << i;
  }
  EXPECT_EQ(manager.AsyncGET(u"\\My Drive\\Docs", LocalFile("x", ""), 0, 10), nullptr);
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
  EXPECT_EQ(manager.AsyncGET(u"\\My Drive\\none.bin", LocalFile("x", ""), 0, 10), nullptr);
  EXPECT_EQ(GetServerLastError(), kServerNoItem);
  // A range that failed a moment ago, asked again in other letter case.
  int length = 0;
  // The file has 100000 bytes, so this range fails at the server and is remembered. The failure is
  // shared by both ways to download, and the path is compared without regard to letter case.
  EXPECT_EQ(manager.GET(u"\\My Drive\\f.bin", &length, 200000, 200010), nullptr);
  ClearLog();
  EXPECT_EQ(manager.AsyncGET(u"\\MY DRIVE\\F.BIN", LocalFile("x", ""), 200000, 200010), nullptr);
  EXPECT_EQ(GetServerLastError(), kServerRangeFailedRecently);
  EXPECT_EQ(Requests().size(), 0u);

  // An upload: progress under the mounted drive's prefix only.
  const CString up = LocalFile("up.bin", std::string(70000, 'u'));
  manager.m_strTransferPrefix = u"QUILLETMount";
  SAsyncTransfer* handle = manager.AsyncPUT(u"\\My Drive\\Docs\\up.bin", up, nullptr);
  ASSERT_NE(handle, nullptr);
  // The state is registered under the prefix, a colon and the local path. It is looked up before
  // the wait, while the handle is sure to be there.
  EXPECT_EQ(handle->result.m_pTransferState, FindTransferState(u"QUILLETMount:" + up));
  EXPECT_NE(handle->result.m_pTransferState, nullptr);
  ASSERT_TRUE(Done(handle));
  EXPECT_EQ(handle->result.m_dwStatus, 200u);
  EXPECT_NE(std::string(handle->result.GetBody(), size_t(handle->result.GetBodyLength())).find("resourceKey"),
            std::string::npos);
  ReleaseAsyncTransfer(handle);
  EXPECT_EQ(Stored("/Docs/up.bin"), std::string(70000, 'u'));
  manager.m_strTransferPrefix.Empty();
  const CString quiet = LocalFile("quiet.bin", "q");
  handle = manager.AsyncPUT(u"\\My Drive\\Docs\\quiet.bin", quiet, nullptr);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->result.m_pTransferState, nullptr);
  // Without a prefix there is no progress to show, so neither the handle nor the registry has a
  // state for this upload.
  EXPECT_EQ(FindTransferState(u"QUILLETMount:" + quiet), nullptr);
  ASSERT_TRUE(Done(handle));
  ReleaseAsyncTransfer(handle);
  // A missing local file: refused before the upload check.
  ClearLog();
  // The local file is opened first. A file that cannot be read costs no request to the service.
  EXPECT_EQ(manager.AsyncPUT(u"\\My Drive\\Docs\\m.bin", up + u".missing", nullptr), nullptr);
  EXPECT_EQ(GetServerLastError(), kServerLocalFileUnreadable);
  EXPECT_EQ(Requests().size(), 0u);
}

TEST_F(QuilletTest, ARefusedStartFreesItsSession) {
  Seed({{"items", json::array({{{"path", "/f.bin"}, {"size", 10}}})}});
  account = std::make_unique<CountingAccount>(CAccountData());
  account->SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=quillet")));
  auto* manager = new AsyncManager(account.get(), "00000000ABCD", ServiceTypeMount);
  CDrive drive(manager);
  // The key is stored by hand, because resolving the path would need the API host, which is about
  // to become unreachable. The failure then falls on the start of the transfer.
  manager->SetIDToPath(u"\\My Drive\\f.bin", 0, CString(keys["/f.bin"].get<std::string>().c_str()));
  manager->PointApiHostAt(CString(("https://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort())).c_str()));
  const size_t held = HeldSessions();
  testsupport::TempDir dir("kd-quillet-refused");
  CString local(("C:" + dir.Path() + "/x.bin").c_str());
  local.Replace(u'/', u'\\');
  EXPECT_EQ(manager->AsyncGET(u"\\My Drive\\f.bin", local, 0, 9), nullptr);
  EXPECT_EQ(GetServerLastError(), OrbNetwork::ERROR_NETWORK_CONNECT);
  // A session taken from the pool has to be given back when the start fails. Otherwise it would
  // stay marked as held, and the pool would lose one with each failure.
  EXPECT_EQ(HeldSessions(), held);
  // The next request of the manager goes out as usual.
  EXPECT_TRUE(manager->GetUserInfo());
}

}  // namespace

namespace {

TEST_F(QuilletTest, FavouritesAndTheFolderList) {
  Seed({{"items", json::array({{{"path", "/a.txt"}, {"size", 1}},
                               {{"path", "/Docs"}, {"type", "folder"}, {"extra", {{"childFolderCount", 2}}}},
                               {{"path", "/Empty"}, {"type", "folder"}},
                               {{"path", "/Files"}, {"type", "folder"}},
                               {{"path", "/Files/x.txt"}, {"size", 1}}})}});
  DriveWithManager fixture(account);
  CQuilletServerManager& manager = *fixture.manager;
  ClearLog();
  // A file without a key cannot be marked, so the call ends before the update request.
  EXPECT_EQ(manager.SetFavorite(u"\\My Drive\\missing.txt"), 0);
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
  EXPECT_EQ(CountPath("/service/file/update"), 0u);
  ASSERT_EQ(manager.SetFavorite(u"\\My Drive\\a.txt"), 1);
  EXPECT_NE(Requests().back().value("query", "").find("&protected=true"), std::string::npos);

  // The root: "\Share" is kept, the shortcut and trash views are not.
  std::vector<FolderListEntry> folders;
  ASSERT_EQ(manager.GetFolderList(u"\\", folders), 1);
  std::vector<std::u16string> paths;
  for (const FolderListEntry& entry : folders) paths.push_back(entry.name.Str());
  // The root has four virtual folders. This list is for choosing a folder to work in, so only
  // those that lead to real folders are kept.
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"\\My Drive", u"\\Share"}));
  ASSERT_EQ(manager.GetFolderList(u"\\Share", folders), 1);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].name, u"\\Share\\Shared");
  ASSERT_EQ(manager.GetFolderList(u"\\My Drive", folders), 1);
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].name, u"\\My Drive\\Docs");
  // The mark comes from the number of child folders in the listing, so no further request is
  // needed to find out whether a folder can be opened up.
  EXPECT_EQ(folders[0].hasChildFolders, 1);
  EXPECT_EQ(folders[1].hasChildFolders, 0);
  // Only files: the list stays as it was.
  ASSERT_EQ(manager.GetFolderList(u"\\My Drive\\Files", folders), 1);
  // The result is 1, but the three entries are those of the call before. A caller that reuses a
  // list has to empty it first.
  EXPECT_EQ(folders.size(), 3u);
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/addon/file/list"}, {"kind", "error"}, {"status", 500}}}));
  EXPECT_EQ(manager.GetFolderList(u"\\My Drive\\Files", folders), 0);
  EXPECT_EQ(GetServerLastError(), 500u);
  server->Control("PUT", "/control/storage/faults", json::array());
}

}  // namespace

namespace {

TEST_F(MoveTest, AnOwnerOutOfQuotaRefusesNewFoldersAndMoves) {
  Seed({{"sharedList", json::array({SharedItem(0)})},
        {"shareQuota", {{"totalQuota", 10}, {"usedQuota", 11}, {"unusedQuota", -1}, {"fileMaxSize", 0}}},
        {"items", json::array({{{"path", "/~in/team1000"}, {"type", "folder"}, {"key", "S0"},
                                {"extra", {{"memberShare", {{"shareNo", 70}, {"ownerId", "owner0"}}}}}},
                               {{"path", "/~in/team1000/doc.txt"}, {"size", 3}},
                               {{"path", "/Docs"}, {"type", "folder"}}})}});
  CQuilletServerManager& manager = *fixture->manager;
  ASSERT_TRUE(manager.GetSharedFolderMap());
  // The drive's read check needs a node for the file; for a path without one it answers -1 and the
  // quota is not looked at.
  fixture->AddNode(u"\\Share\\Shared\\team1000\\doc.txt");
  ClearLog();
  EXPECT_EQ(manager.MKCOL(u"\\Share\\Shared\\team1000\\New", nullptr), 0);
  // Creating a folder reports the restriction's own number, 4, while moving and copying out of the
  // folder report 100017. In both cases the owner has used 11 of 10.
  EXPECT_EQ(GetServerLastError(), 4u);
  EXPECT_EQ(CountPath("/file/mkdir.api"), 0u);
  int copied = -1;
  EXPECT_EQ(manager.MOVE(u"\\Share\\Shared\\team1000\\doc.txt", u"\\My Drive\\Docs\\doc.txt", &copied, nullptr), 0);
  EXPECT_EQ(GetServerLastError(), 100017u);
  EXPECT_EQ(manager.COPY(u"\\Share\\Shared\\team1000\\doc.txt", u"\\My Drive\\Docs\\doc.txt", nullptr), 0);
  EXPECT_EQ(GetServerLastError(), 100017u);
  EXPECT_EQ(CountPath("/file/move.api") + CountPath("/file/copy.api"), 0u);
}

}  // namespace

namespace {

TEST_F(MoveTest, NewFoldersInsideASharedFolderAndTheirNames) {
  CQuilletServerManager& manager = *fixture->manager;
  ASSERT_TRUE(manager.GetSharedFolderMap());
  ClearLog();
  ASSERT_EQ(manager.MKCOL(u"\\Share\\Shared\\team1000\\New", nullptr), 1);
  ASSERT_EQ(manager.MKCOL(u"\\My Drive\\a b \u00fc", nullptr), 1);
  // The queries are picked by path, because resolving the parent folders may put other requests
  // between the two.
  std::vector<std::string> queries;
  for (const json& entry : Requests())
    if (entry.value("path", "") == "/file/mkdir.api") queries.push_back(entry.value("query", ""));
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_NE(queries[0].find("&resourceName=New"), std::string::npos);
  EXPECT_NE(queries[1].find("&resourceName=a+b+%C3%BC"), std::string::npos);
  const json tree = Tree();
  EXPECT_TRUE(tree.contains("/~in/team1000/New"));
  EXPECT_TRUE(tree.contains("/a b \xc3\xbc"));
}

TEST_F(QuilletTest, AnUploadThatCannotStartGivesItsFlags) {
  Seed({{"items", json::array({{{"path", "/Docs"}, {"type", "folder"}}})}});
  account = std::make_unique<CountingAccount>(CAccountData());
  account->SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=quillet")));
  auto* manager = new AsyncManager(account.get(), "00000000ABCD", ServiceTypeMount);
  CDrive drive(manager);
  // The parent folder's key is supplied, with 1 for "folder", so that the upload gets past the
  // path lookup and fails only at the connection.
  manager->SetIDToPath(u"\\My Drive\\Docs", 1, CString(keys["/Docs"].get<std::string>().c_str()));
  manager->PointApiHostAt(CString(("https://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort())).c_str()));
  const size_t held = HeldSessions();
  std::int32_t error = 0;
  EXPECT_EQ(manager->CreatePartialUploadSession(u"\\My Drive\\Docs\\a.bin", 10, &error, nullptr), nullptr);
  EXPECT_EQ(error, static_cast<std::int32_t>(OrbNetwork::ERROR_NETWORK_CONNECT));
  EXPECT_EQ(manager->PUT(u"\\My Drive\\Docs\\a.bin", "abc", 3, nullptr), 0);
  EXPECT_EQ(GetServerLastError(), OrbNetwork::ERROR_NETWORK_CONNECT);
  // Both kinds of upload have failed at their start, and neither keeps a pooled session.
  EXPECT_EQ(HeldSessions(), held);
}

}  // namespace
