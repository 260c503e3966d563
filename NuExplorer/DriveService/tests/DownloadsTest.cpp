// The company drive's download operations and the full folder listing,
// through the manager against the test server's drive API.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "NuExplorer/DriveService/DownloadStrategies.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;

// The file most tests download; it has to match the seed in SetUp.
const CString kFile = u"\\My Drive\\Docs\\a.bin";
// Must agree with the size of a.bin in the seed, since the expected bytes are computed from it.
constexpr int kFileSize = 300;

// The tests call the manager by client path, so name lookups, the failure cache and the strategies
// all take part, and the request log tells what really went out. Server and service settings
// outlive a test: the server is seeded anew each time, but the settings have to be put back by the
// test that changes them.
class Downloads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  void SetUp() override {
    // Docs holds two files and a folder, and there is one shared folder and one share drive; the
    // listing counts below depend on these numbers. An item has either a size, which gets pattern
    // bytes, or its content.
    m_ids = s_server->Seed(json::parse(R"({"myDrive":[{"name":"Docs","children":[
        {"name":"a.bin","size":300},{"name":"b.txt","content":"bee"},{"name":"Sub","children":[]}]}],
      "sharedFolders":[{"name":"Plans","sharedFolderId":"sf-1","permissionType":"READ"}],
      "shareDrives":[{"name":"Team","shareDriveId":"sd-1","permissionType":"WRITE"}]})"));
    m_client.SetCookie(tstest::TestServer::kCookie);
    m_manager = std::make_unique<TestManager>(nullptr, &m_client, "00000000004D");
    s_server->Control("DELETE", "/control/requests");
  }
  // Tests may leave their fault rules in place, because they are taken off here before the next
  // test uses the shared server.
  void TearDown() override { s_server->Control("DELETE", "/control/faults"); }

  static json Requests(size_t atLeast = 0) {
    return s_server->Control("GET", "/control/requests?atLeast=" + std::to_string(atLeast));
  }
  // rfind with position 0 can match only at the start, so this counts the paths that begin with
  // the prefix and does not search the rest of the path.
  static size_t CountPrefix(const json& log, const std::string& prefix) {
    size_t n = 0;
    for (const json& entry : log) n += entry["path"].get<std::string>().rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Loads a made-up reply into the one UserServiceInfo of the process. The change therefore
  // outlasts the test unless the caller loads the old values again.
  static void SetServices(bool privateFolder, bool messages) {
    Json::Value reply(Json::objectValue);
    // A reference into reply: what is written through it becomes part of the reply, so it is
    // filled before Load.
    Json::Value& functions = reply["serviceFunction"];
    functions["usePrivateFolder"] = privateFolder;
    // Set even when nothing is added, so that the reply has an empty list and not a missing one.
    functions["onServices"] = Json::Value(Json::arrayValue);
    if (messages) functions["onServices"].append("message");
    UserServiceInfo::GetInstance().Load(reply);
  }

  static inline tstest::TestServer* s_server = nullptr;
  std::map<std::string, std::string> m_ids;
  CKelmoDriveClient m_client;
  std::unique_ptr<TestManager> m_manager;
};

TEST_F(Downloads, ToMemoryGivesTheRangeAndNamesWhyNothingCame) {
  // No download gives a length of -5, so any other value afterwards was written by the call.
  int length = -5;
  std::unique_ptr<char, decltype(&free)> body(m_manager->GET(kFile, &length, 100, 199), &free);
  ASSERT_TRUE(body) << GetServerLastError();
  EXPECT_EQ(std::string(body.get(), static_cast<size_t>(length)), tstest::PatternBytes(kFileSize).substr(100, 100));
  const json log = Requests(1);
  // Lookups of the name may come before the download, so the number of requests is left open and
  // the last one is examined.
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log.back()["headers"]["Range"], "bytes=100-199");
  EXPECT_NE(log.back()["query"].get<std::string>().find("clientMode=mount"), std::string::npos);

  // The two reasons differ: a folder exists but cannot be downloaded, a missing name has no item.
  struct Case {
    const char16_t* path;
    DWORD error;
  } cases[] = {{u"\\My Drive\\Docs\\Sub", kServerNotAllowed}, {u"\\My Drive\\Docs\\none.bin", kServerNoItem}};
  for (const Case& c : cases) {
    SCOPED_TRACE(CStringA(CString(c.path)).GetString());
    length = -5;
    EXPECT_EQ(m_manager->GET(c.path, &length, 0, kRangeToEnd), nullptr);
    EXPECT_EQ(GetServerLastError(), c.error);
    EXPECT_EQ(length, 0) << "the length is reset when the call starts";
  }
}

TEST_F(Downloads, ARangeThatFailedAMomentAgoIsRefusedWithoutARequest) {
  s_server->Control("PUT", "/control/faults",
                    json::parse(R"({"rules":[{"path":"/download/","match":"prefix","kind":"error","status":500,
                                              "code":"INTERNAL_ERROR"}]})"));
  int length = 0;
  EXPECT_EQ(m_manager->GET(kFile, &length, 0, 99), nullptr);
  // How many requests the first call needs, lookups included, does not matter here. The second
  // call must add none, so the count is kept and compared below; the refusal thus comes even
  // before the name is looked up.
  const size_t sent = Requests(1).size();
  EXPECT_EQ(m_manager->GET(kFile, &length, 0, 99), nullptr);
  EXPECT_EQ(GetServerLastError(), static_cast<DWORD>(kServerRangeFailedRecently));
  EXPECT_EQ(Requests().size(), sent);
}

TEST_F(Downloads, ToAFileWritesTheBytesAndAnErrorLeavesNoFile) {
  testsupport::TempDir dir("downloads");
  const std::filesystem::path target = std::filesystem::path(dir.Path()) / "a.bin";
  const CString local(target.u16string().c_str());
  // The overload for files answers 1 for success and 0 for failure, where the one for memory
  // returns the buffer or null.
  ASSERT_EQ(m_manager->GET(kFile, local, 0, kRangeToEnd), 1) << GetServerLastError();
  {
    // The block closes the stream before the file is removed.
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), tstest::PatternBytes(kFileSize));
  }
  // Without this the file of the first download would still be there and the check that an error
  // leaves none would fail.
  std::filesystem::remove(target);
  s_server->Control("PUT", "/control/faults",
                    json::parse(R"({"rules":[{"path":"/download/","match":"prefix","kind":"error","status":404,
                                              "code":"NOT_FOUND","description":"gone"}]})"));
  // Another file with the same local target, so that no earlier result for a.bin has a part in the
  // outcome.
  EXPECT_EQ(m_manager->GET(u"\\My Drive\\Docs\\b.txt", local, 0, kRangeToEnd), 0);
  EXPECT_EQ(GetServerLastError(), 4036u);
  EXPECT_FALSE(std::filesystem::exists(target));
}

// Depth 1 lists the children of a folder behind a placeholder, depth 0 gives the item alone, and
// depth 2 is refused. A successful call replaces what the list held, so one list can be used
// throughout.
TEST_F(Downloads, ListingAnswersTheTopFoldersAndOtherDepthsLeaveTheListAlone) {
  CResourceObjectList list;
  ASSERT_EQ(m_manager->PROPFIND(u"\\My Drive\\Docs", list, 1, nullptr), 1);
  // The placeholder and the three children of Docs.
  ASSERT_EQ(list.GetCount(), 4);
  EXPECT_TRUE(list[0]->id.IsEmpty()) << "the placeholder comes first";
  EXPECT_EQ(list[1]->path, CString(u"\\My Drive\\Docs\\a.bin"));

  // Refused before the list is touched: the 4 entries of the call above are still there.
  EXPECT_EQ(m_manager->PROPFIND(u"\\My Drive\\Docs", list, 2, nullptr), 0);
  EXPECT_EQ(list.GetCount(), 4);

  ASSERT_EQ(m_manager->PROPFIND(u"\\My Drive\\Docs\\b.txt", list, 0, nullptr), 1);
  ASSERT_EQ(list.GetCount(), 1);
  // The 3 bytes of "bee".
  EXPECT_EQ(list[0]->size, 3);

  // The call itself succeeds; only the empty list tells that the folder is unknown.
  EXPECT_EQ(m_manager->PROPFIND(u"\\My Drive\\Gone", list, 1, nullptr), 1);
  EXPECT_EQ(list.GetCount(), 0) << "an unknown folder lists nothing, not even the placeholder";

  // A copy of the settings, taken because SetServices overwrites the ones all tests share.
  const UserServiceInfoData saved = UserServiceInfo::GetInstance().Get();
  SetServices(false, false);
  s_server->Control("DELETE", "/control/requests");
  ASSERT_EQ(m_manager->PROPFIND(u"\\", list, 1, nullptr), 1);
  // With both services off only the placeholder and the collaborative drive remain. With both on,
  // the private folder comes before it and the message rooms after it, which makes 4.
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list[1]->id, CString(u"VIRTUAL_COLLABORATIVE_DRIVES_ID"));
  SetServices(true, true);
  ASSERT_EQ(m_manager->PROPFIND(u"\\", list, 1, nullptr), 1);
  ASSERT_EQ(list.GetCount(), 4);
  EXPECT_EQ(list[1]->id, CString(u"root"));
  EXPECT_EQ(list[3]->id, CString(u"VIRTUAL_MESSAGE_ROOM_FOLDERS_ID"));
  // Neither listing of the top asked the server: the entries come from the service settings alone.
  EXPECT_EQ(Requests().size(), 0u);
  SetServices(saved.m_bUsePrivateFolder, saved.m_bMessageService);

  ASSERT_EQ(m_manager->PROPFIND(u"\\Collaborative Drive", list, 1, nullptr), 1);
  EXPECT_EQ(list.GetCount(), 3) << "placeholder, shared folder, share drive";
  s_server->Control("PUT", "/control/faults",
                    json::parse(R"({"rules":[{"path":"/v1/shared-folders","kind":"error","status":500,
                                              "code":"INTERNAL_ERROR"}]})"));
  s_server->Control("DELETE", "/control/requests");
  // The shared folders are asked first, and their failure makes the whole listing fail instead of
  // giving half of it.
  EXPECT_EQ(m_manager->PROPFIND(u"\\Collaborative Drive", list, 1, nullptr), 0);
  const json log = Requests(1);
  EXPECT_EQ(CountPrefix(log, "/v1/shared-folders"), 1u);
  EXPECT_EQ(CountPrefix(log, "/v1/share-drives"), 0u) << "the share drives are not asked";
}

}  // namespace
