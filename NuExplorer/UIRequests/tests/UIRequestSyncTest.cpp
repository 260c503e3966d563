/*
 * Checks how sync-settings requests pass from the pipe to their handler and back, with a recording
 * handler, with none, and with the real one over a small database. The handler's text returns as a
 * JSON string in the reply's detail and is never unpacked into an object. The handler maker is a
 * process-wide setting that takes effect while the base SetUp builds the UI manager, so fixtures
 * set it before that call and clear it right after. Requests without a reply are followed by
 * getUploadStatus, whose answer shows that the earlier ones were served.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/UIInterfaces/SyncSettingHandler.h"
#include "NuExplorer/UIRequests/tests/UIRequestFixture.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace {

using namespace uirequest_test;

// What the sync-settings rows hand the handler, recorded; its answers echo.
struct Calls {
  // Guards the list, because the handler may be called off the thread on which the test reads it.
  std::mutex lock;
  std::vector<std::string> made;  // "operation:argument as UTF-8"
  void Add(const std::string& call) {
    std::lock_guard guard(lock);
    made.push_back(call);
  }
  // Reads and empties the list in one locked step, so a call is neither lost nor counted twice
  // between two checks.
  std::vector<std::string> Take() {
    std::lock_guard guard(lock);
    return std::exchange(made, {});
  }
};

class RecordingSyncSettings : public ISyncSettingHandler {
 public:
  explicit RecordingSyncSettings(Calls& calls) : m_calls(calls) {}
  CString GetSyncItems() override {
    m_calls.Add("GetSyncItems");
    // The literal holds two backslashes before the letter U+D300. That is the JSON spelling of
    // one, so the path has a single backslash once the text is parsed.
    return u"[{\"cloudSyncPath\":\"\\\\\uD300\",\"valid\":true}]";
  }
  void UpdateSyncItem(const CStringA& t) override { m_calls.Add("Update:" + A(t)); }
  void DeleteSyncItems(const CStringA& t) override { m_calls.Add("Delete:" + A(t)); }
  void AddSyncItem(const CStringA& t) override { m_calls.Add("Add:" + A(t)); }
  CString ValidateSyncItemPath(const CStringA& t) override { return Answer("ValidatePair", A(t)); }
  CString ValidateServerPath(const CString& t) override { return Answer("ValidateServer", W(t)); }
  CString ValidateLocalPath(const CString& t) override { return Answer("ValidateLocal", W(t)); }
  void ValidateAllItems() override { m_calls.Add("ValidateAll"); }
  CString GetRootFolders() override { return Answer("Roots", ""); }
  CString GetChildFolderNames(const CString& t) override { return Answer("Children", W(t)); }
  void LocateCloudFolder(const CString& t) override { m_calls.Add("Locate:" + W(t)); }
  CString CreateFolder(const CString& t) override { return Answer("Create", W(t)); }
  CString RenameFolder(const CStringA& t) override { return Answer("Rename", A(t)); }

 private:
  // Copied by length, so the text is not cut at an embedded null.
  static std::string A(const CStringA& t) { return std::string(t.GetString(), t.GetLength()); }
  static std::string W(const CString& t) {
    // The UTF-16 units as they arrived: a non-ASCII path must come as one unit.
    return Platform::Utf16ToUtf8(t.View()) + "/" + std::to_string(t.GetLength());
  }
  CString Answer(const std::string& operation, const std::string& argument) {
    m_calls.Add(operation + ":" + argument);
    // An empty argument gives an empty answer, which getRootNode uses to show that an empty text
    // still arrives as a string. Otherwise the answer repeats the argument, so one reply proves
    // both directions: C:\Sync comes back as "ok C:\Sync/7".
    return argument.empty() ? CString() : CString(Platform::Utf8ToUtf16("ok " + argument).c_str());
  }
  // Refers to the fixture's static list, which outlives each handler made during a test.
  Calls& m_calls;
};

// The requests with a sync-settings handler as kind 1.
class SyncRequests : public UIRequests {
 protected:
  // Static, because the maker captures nothing and the handler is created inside the UI manager,
  // out of the test's reach.
  static Calls& Recorded() {
    static Calls calls;
    return calls;
  }
  void SetUp() override {
    // Must be in place before the base SetUp, which builds the manager that gets the handler.
    // Clearing it afterwards keeps the handler out of later fixtures, among them the test that
    // expects none.
    SetSyncSettingHandlerMaker([] { return std::make_unique<RecordingSyncSettings>(Recorded()); });
    UIRequests::SetUp();
    SetSyncSettingHandlerMaker(nullptr);
    // The list is shared by all tests of this fixture, so leftovers of an earlier one are dropped.
    Recorded().Take();
  }
  std::string Ask(const std::string& request) {
    BYTE* reply = nullptr;
    UINT32 length = 0;
    EXPECT_EQ(m_client.Transact(reinterpret_cast<const BYTE*>(request.data()), static_cast<UINT32>(request.size()),
                                &reply, &length, 20000),
              0u)
        << request;
    std::string text(reinterpret_cast<const char*>(reply), length);
    ::operator delete(reply);
    return text;
  }
  // The handler's calls once the session served everything before a marker.
  std::vector<std::string> CallsThrough(const std::vector<std::string>& requests) {
    for (const std::string& request : requests) Send(request);
    // The session serves requests in order, so this reply means the ones before it are done. The
    // row itself adds no call to the list.
    Ask(R"({"action":"getUploadStatus"})");
    return Recorded().Take();
  }
};

TEST_F(SyncRequests, AnswersAreTheHandlersTextsAsJsonStrings) {
  const nlohmann::json items = nlohmann::json::parse(Ask(R"({"action":"getSyncItems"})"));
  EXPECT_EQ(items["action"], "getSyncItems");
  ASSERT_TRUE(items["detail"].is_string()) << "not a nested object";
  // Parsed twice: once for the reply and once for the text inside its detail. What remains is one
  // backslash and the letter U+D300 as the UTF-8 bytes ED 8C 80.
  EXPECT_EQ(nlohmann::json::parse(items["detail"].get<std::string>())[0]["cloudSyncPath"], "\\\xED\x8C\x80");
  EXPECT_EQ(Ask(R"({"action":"getRootNode"})"), R"({"action":"getRootNode","detail":""})") << "empty stays a string";
  // A server path outside ASCII reaches the handler as UTF-16 (one unit for
  // the one letter) and comes back as UTF-8.
  EXPECT_EQ(Ask("{\"action\":\"createFolder\",\"detail\":\"\\\\\xED\x8C\x80\"}"),
            "{\"action\":\"createFolder\",\"detail\":\"ok \\\\\xED\x8C\x80/2\"}");
  // The detail is itself JSON, kept as text with its quotes escaped. This operation takes narrow
  // text, so the recorder adds no unit count.
  EXPECT_EQ(Ask(R"({"action":"renameFolder","detail":"{\"existingPath\":\"a\",\"newPath\":\"b\"}"})"),
            R"({"action":"renameFolder","detail":"ok {\"existingPath\":\"a\",\"newPath\":\"b\"}"})");
  // C:\Sync is seven UTF-16 units, hence the "/7".
  EXPECT_EQ(Ask(R"({"action":"validateLocalPath","detail":"C:\\Sync"})"),
            R"({"action":"validateLocalPath","detail":"ok C:\\Sync/7"})");
  // The path is a backslash and one letter: two UTF-16 units, but four bytes in UTF-8. A "/4"
  // would mean that the bytes had been widened one by one instead of decoded.
  EXPECT_EQ(Ask("{\"action\":\"validateServerPath\",\"detail\":\"\\\\\xED\x8C\x80\"}"),
            "{\"action\":\"validateServerPath\",\"detail\":\"ok \\\\\xED\x8C\x80/2\"}");
  // One call for each of the six requests above, so no row called the handler twice.
  EXPECT_EQ(Recorded().Take().size(), 6u);
}

TEST_F(SyncRequests, TextRowsTakeOnlyAStringAndBothDeletionsAreOne) {
  // Written with one more level of escapes than the handler sees, because it is placed inside a
  // JSON string: four backslashes before the "a" in the request are two in the recorded call.
  const std::string pairs = R"([{\"cloudSyncPath\":\"\\\\a\",\"computerSyncPath\":\"C:\\\\a\"}])";
  EXPECT_EQ(CallsThrough({R"({"action":"deleteSyncItems","detail":")" + pairs + R"("})",
                          R"({"action":"deleteInvalidSyncItems","detail":")" + pairs + R"("})"}),
            (std::vector<std::string>{R"(Delete:[{"cloudSyncPath":"\\a","computerSyncPath":"C:\\a"}])",
                                      R"(Delete:[{"cloudSyncPath":"\\a","computerSyncPath":"C:\\a"}])"}));
  // Anything but a string calls nothing and answers nothing.
  EXPECT_TRUE(CallsThrough({R"({"action":"createFolder","detail":{"path":"\\x"}})",
                            R"({"action":"addSyncItem","detail":null})", R"({"action":"updateSyncItem"})",
                            R"({"action":"locateCloudFolder","detail":5})"})
                  .empty());
  // validateAllItems needs no detail, while the path \x arrives as two units.
  EXPECT_EQ(CallsThrough({R"({"action":"validateAllItems"})", R"({"action":"locateCloudFolder","detail":"\\x"})"}),
            (std::vector<std::string>{"ValidateAll", "Locate:\\x/2"}));
}

TEST_F(UIRequests, WithoutASyncSettingsHandlerItsRowsDoNothing) {
  // Uses the base fixture, which sets no maker, and relies on the other fixtures having cleared
  // theirs.
  EXPECT_EQ(m_ui->GetHandler<ISyncSettingHandler>(kSyncSettingHandler), nullptr);
  BYTE* reply = nullptr;
  UINT32 length = 0;
  const std::string request = R"({"action":"getUploadStatus"})";
  // Sent without waiting for an answer. The reply to the next request shows that the session goes
  // on serving after a row that has no handler.
  Send(R"({"action":"getSyncItems"})");
  ASSERT_EQ(m_client.Transact(reinterpret_cast<const BYTE*>(request.data()), static_cast<UINT32>(request.size()),
                              &reply, &length, 20000),
            0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply), length), R"({"action":"getUploadStatus","detail":false})");
  ::operator delete(reply);
}

}  // namespace

namespace {

// Serves as the active account with no service behind it: sign-in and token refresh do nothing and
// give result 0, and there is neither a client nor a server manager.
class SignedIn : public CAccount {
 public:
  using CAccount::CAccount;
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int, int, LogoutParameter*) override { return 1; }
  bool HasClient() override { return false; }
  CServerManager* CreateServerManager() override { return nullptr; }
};

// The real sync-settings handler behind the dispatcher, with a sync database
// holding two switched-off pairs of the signed-in account.
class RealSyncRequests : public UIRequests {
 protected:
  void SetUp() override {
    CAccountData data;
    data.m_strUniqueKey = u"key-9";
    data.m_strLoginId = u"pairs-owner";
    data.m_nType = 50;
    m_account = std::make_unique<SignedIn>(data);
    // The account manager gets a bare pointer and the account is not added to it, so the fixture
    // stays the owner and must clear the pointer before the account is destroyed.
    CAccountManager::GetInstance()->SetActiveAccount(m_account.get());
    m_engine = std::make_unique<FolderSyncManager>(
        OrbFileSystem::WinPath(Platform::FromNativePath(m_dir.File("sync.db"))), nullptr);
    // The same text as the account's login id above; the pairs are saved under it as well.
    m_engine->CreateSyncTables("pairs-owner");
    for (const char* name : {"p1", "p2"}) std::filesystem::create_directory(m_dir.File(name));
    m_p1 = Platform::FromNativePath(m_dir.File("p1"));
    m_p2 = Platform::FromNativePath(m_dir.File("p2"));
    // The final false is the pair's switch, which the listing shows as "select": false. The order
    // of saving matters too, since the listing gives the later pair first.
    ASSERT_TRUE(m_engine->SaveSyncInfo("pairs-owner", m_p1, u"\\My Drive\\One", false));
    ASSERT_TRUE(m_engine->SaveSyncInfo("pairs-owner", m_p2, u"\\My Drive\\Two", false));
    SetSyncSettingHandlerMaker([this] {
      SyncSettingServices services;
      // The handler only borrows the engine, which therefore has to outlive it; TearDown lets go
      // of the UI manager while the engine still exists.
      services.engine = [this] { return m_engine.get(); };
      return std::make_unique<CSyncSettingHandler>(services);
    });
    UIRequests::SetUp();
    SetSyncSettingHandlerMaker(nullptr);
  }
  void TearDown() override {
    // The hub and the UI manager go first, so no request can start new checks. Only then does
    // draining the pool make sure that none is running when the members are destroyed.
    UIRequests::TearDown();
    GetSharedThreadPool().Drain();  // the checks the listing started
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  }
  std::string Ask(const std::string& request) {
    BYTE* reply = nullptr;
    UINT32 length = 0;
    EXPECT_EQ(m_client.Transact(reinterpret_cast<const BYTE*>(request.data()), static_cast<UINT32>(request.size()),
                                &reply, &length, 20000),
              0u)
        << request;
    std::string text(reinterpret_cast<const char*>(reply), length);
    ::operator delete(reply);
    return text;
  }
  static std::string Item(const std::u16string& local, const char* server) {
    const std::string path = Platform::Utf16ToUtf8(local);
    // Keeps what follows the last backslash, so \My Drive\One gives One. Without a backslash, npos
    // + 1 wraps to 0 and the whole text stays.
    const std::string dir = path.substr(path.find_last_of('\\') + 1);
    nlohmann::json item = {{"cloudSyncDir", std::string(server).substr(std::string(server).find_last_of('\\') + 1)},
                           {"cloudSyncPath", server},  {"computerSyncDir", dir}, {"computerSyncPath", path},
                           {"errorMsg", ""},           {"hasAlert", false},     {"select", false},
                           {"valid", false}};
    // nlohmann::json sorts the keys of an object by default, so the order in which they are
    // written above does not affect the text.
    return item.dump();
  }

  testsupport::TempDir m_dir{"kd-ui-sync"};
  std::unique_ptr<SignedIn> m_account;
  std::unique_ptr<FolderSyncManager> m_engine;
  std::u16string m_p1, m_p2;
};

TEST_F(RealSyncRequests, TheListingAndAPairCheckComeBackAsTheHandlerWroteThem) {
  // The pairs last first, the handler's text with its line feed as the detail.
  const std::string listing = "[" + Item(m_p2, "\\My Drive\\Two") + "," + Item(m_p1, "\\My Drive\\One") + "]\n";
  // Dumping the listing as a string escapes its quotes and its line feed, so this holds only when
  // the handler's text passed through unchanged.
  EXPECT_EQ(Ask(R"({"action":"getSyncItems"})"),
            nlohmann::json({{"action", "getSyncItems"}, {"detail", listing}}).dump());
  // A used local folder, checked with the duplicates: no line feed.
  const std::string pair = nlohmann::json({{"localPath", Platform::Utf16ToUtf8(m_p1)}, {"serverPath", ""}}).dump();
  // Both halves are at fault: the folder p1 already belongs to a saved pair and gives
  // alert_access_denied, and the empty server path gives alert_add_mapping_empty.
  EXPECT_EQ(Ask(nlohmann::json({{"action", "validateSyncItemPath"}, {"detail", pair}}).dump()),
            nlohmann::json({{"action", "validateSyncItemPath"},
                            {"detail", R"({"localPathError":"alert_access_denied","serverPathError":"alert_add_mapping_empty"})"}})
                .dump());
}

}  // namespace
