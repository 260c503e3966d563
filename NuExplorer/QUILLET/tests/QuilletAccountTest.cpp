// The consumer-storage account: its client and cookie age, the browser
// identifier, refresh and logout, against the test server's storage service.
#include "NuExplorer/QUILLET/tests/QuilletFixture.h"

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/QUILLET/QuilletAccountStatus.h"
#include "NuExplorer/QUILLET/QuilletSetCookie.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "OrbCommon/CStringUtil.h"

using namespace quillet_test;

namespace {

// Each test starts with an empty settings file of its own, no error records and no recorded
// events. The server and the account manager are shared, so what a test changes there is undone in
// TearDown.
class QuilletAccountTest : public QuilletTest {
 protected:
  void SetUp() override {
    settingsDir = std::make_unique<testsupport::TempDir>("kd-quillet-settings");
    auto& global = OrbSettingsMgr::GetGlobalSettings();
    global.Create();
    CString file(("C:" + settingsDir->Path() + "/global.ini").c_str());
    // Settings are loaded through a drive path, so the temporary folder is rewritten from /tmp/x
    // to C:\tmp\x.
    file.Replace(u'/', u'\\');
    global.manager->Load(file);
    ErrorRecords::Get().Clear();
    events.clear();
  }
  void TearDown() override {
    // An empty rule list removes the faults a test has set; otherwise the next test would run into
    // them.
    server->Control("PUT", "/control/storage/faults", json::array());
    // LogoutCases makes a local account the active one, and the shared manager must not keep a
    // pointer to it.
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    OrbSettingsMgr::GetGlobalSettings().manager.reset();
  }
  static CString Stored() {
    // This is the entry BakeQvbCookie reads before it asks the server and writes after a
    // successful fetch. With nothing stored the result is an empty string.
    auto* settings = OrbSettingsMgr::GetGlobalSettings().manager.get();
    return settings->GetString(u"General", u"QvbCookie", CString());
  }
  static void Store(const CString& value) {
    OrbSettingsMgr::GetGlobalSettings().manager->SetString(u"General", u"QvbCookie", value);
  }
  void Fault(const char* path, int status, int times = 0) {
    json rule = {{"path", path}, {"kind", "error"}, {"status", status}};
    // With 0 the field is left out of the rule, so no limit is sent and the tests can meet the
    // same fault on several requests in a row.
    if (times) rule["times"] = times;
    server->Control("PUT", "/control/storage/faults", json::array({rule}));
  }
  // A stored record of this service with the seeded session cookie.
  CAccountData Record(const char16_t* key) {
    // The row goes into the account database and the same data is returned, so a test can build an
    // account whose changes can later be looked up under the key.
    CAccountData data;
    data.m_strUniqueKey = key;
    data.m_nType = 10;
    data.m_strLoginId = u"tester";
    data.m_strCookie = u"QSES=quillet";
    EXPECT_EQ(CAccountManager::GetInstance()->UpdateAccountData(data), 1);
    return data;
  }
  // A plain function pointer is needed for the callback, so this is static, and so is the list it
  // fills.
  static void OnEvent(ACCOUNT_CALLBACK_TYPE event, UINT64, INT64, void*) { events.push_back(event); }

  std::unique_ptr<testsupport::TempDir> settingsDir;
  static inline std::vector<int> events;
};

TEST_F(QuilletAccountTest, StatusFormats) {
  EXPECT_EQ(fmt::format("{}", CQuilletAccount::StatusCodeError), "StatusCodeError");
  EXPECT_EQ(fmt::format("{:s}", CQuilletAccount::StatusCodeError), "StatusCodeError");
  // The format letters choose the form: none or s gives the name, c the name with its number, n
  // the number alone. A value without a name, such as 20 below, prints as a dash.
  EXPECT_EQ(fmt::format("{:c}", CQuilletAccount::StatusCodeError), "StatusCodeError(2)");
  EXPECT_EQ(fmt::format("{:n}", CQuilletAccount::StatusCodeError), "2");
  EXPECT_EQ(fmt::format("{}", static_cast<CQuilletAccount::AccountStatus>(20)), "-");
  EXPECT_EQ(fmt::format("{:c}", CQuilletAccount::Unknown), "Unknown(16)");
}

TEST_F(QuilletAccountTest, WithoutClientNothingIsReady) {
  TagLines legacy({u"UI"});
  CQuilletAccount account{CAccountData()};
  EXPECT_EQ(account.m_AccountData.m_nType, 10);
  EXPECT_EQ(static_cast<int>(account.Login(u"anything")), 7);
  // Answer 7 stands for an account without a client. Login gives it too, but the single log line
  // counted next shows that just one of the two calls writes this text.
  EXPECT_EQ(static_cast<int>(account.RefreshToken()), 7);
  EXPECT_EQ(TagLines::Count(u"Can't RefreshToken before Initialized!"), 1u);
  // Initialised without a cookie: still no client.
  account.Initialize(&OnEvent, nullptr);
  EXPECT_FALSE(account.HasClient());
  EXPECT_EQ(static_cast<int>(account.RefreshToken()), 7);
  try {
    // The delete is there for the case where no exception comes: the manager is then released
    // before FAIL reports it.
    delete account.CreateServerManager();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("client is nullptr"), std::string::npos);
  }
  // The failed creation must not leave a listener behind in the account.
  EXPECT_EQ(account.ListenerCount(), 0u);
}

TEST_F(QuilletAccountTest, ManagerKeys) {
  // The key is upper-case hex padded with zeros to 12 digits, which is 48 bits. The padding is a
  // minimum and not a cut: 2 to the power of 48 needs 13 digits and keeps them.
  EXPECT_EQ(CQuilletAccount::ManagerKey(0xABC), "000000000ABC");
  EXPECT_EQ(CQuilletAccount::ManagerKey((std::uint64_t(1) << 48) - 1), "FFFFFFFFFFFF");
  EXPECT_EQ(CQuilletAccount::ManagerKey(std::uint64_t(1) << 48), "1000000000000");
  Seed(json::object());
  CQuilletAccount account{Record(u"q-keys")};
  account.Initialize(&OnEvent, nullptr);
  ASSERT_TRUE(account.HasClient());
  std::unique_ptr<CServerManager> a(account.CreateServerManager()), b(account.CreateServerManager());
  const CString ta = static_cast<CQuilletServerManager*>(a.get())->GetServiceTypeHeader();
  const CString tb = static_cast<CQuilletServerManager*>(b.get())->GetServiceTypeHeader();
  EXPECT_NE(ta, tb);
  // The key is the part of the header after the last bar. Two managers of one account must differ
  // here, as compared above.
  const CString keyA = ta.Mid(ta.ReverseFind(u'|') + 1);
  EXPECT_GE(keyA.GetLength(), 12);
  for (int i = 0; i < keyA.GetLength(); ++i)
    EXPECT_TRUE((keyA[i] >= u'0' && keyA[i] <= u'9') || (keyA[i] >= u'A' && keyA[i] <= u'F'));
  EXPECT_EQ(account.ListenerCount(), 2u);
  a.reset();
  // A manager takes itself off the account's list when it is destroyed, so the account does not
  // notify a dead object.
  EXPECT_EQ(account.ListenerCount(), 1u);
}

TEST_F(QuilletAccountTest, CookieIsRefreshedOnceItIsFourHoursOld) {
  Seed(json::object());
  // The fake clock goes in before the client is made, so that the cookie's first time stamp is
  // already taken from it.
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  CQuilletClient client(u"QSES=quillet");
  ClearLog();
  // One millisecond short of the limit the cookie is still used as it is. The next advance reaches
  // the limit exactly, and that already triggers a refresh.
  clock.Advance(CQuilletClient::kCookieMaxAgeMs - 1);
  EXPECT_EQ(client.GetCookie(), "QSES=quillet");
  EXPECT_EQ(CountPath("/service/user/get"), 0u);
  clock.Advance(1);
  EXPECT_EQ(client.GetCookie(), "QSES=quillet");
  EXPECT_EQ(CountPath("/service/user/get"), 1u);
  // Stamped anew: no second refresh.
  EXPECT_EQ(client.GetCookie(), "QSES=quillet");
  EXPECT_EQ(CountPath("/service/user/get"), 1u);
  // A failed refresh is not tried on every request.
  clock.Advance(CQuilletClient::kCookieMaxAgeMs);
  Fault("/service/user/get", 500);
  (void)client.GetCookie();
  (void)client.GetCookie();
  EXPECT_EQ(CountPath("/service/user/get"), 2u);
  clock.Advance(CQuilletClient::kRefreshRetryMs);
  (void)client.GetCookie();
  EXPECT_EQ(CountPath("/service/user/get"), 3u);
  // The clock is replaced for the whole process, so the real one has to come back for the tests
  // that follow.
  Platform::FakeClock::Uninstall();
}

TEST_F(QuilletAccountTest, SessionRefreshAnswers) {
  Seed({{"renewedCookie", "QSES=renewed"}});
  struct Case {
    int status;  // 0: no fault
    int answer;
  } cases[] = {{0, 0}, {401, 2}, {403, 2}, {500, 1}, {404, 1}};
  // Answer 0 is success, 2 means the session was refused (401 or 403), and 1 covers the other
  // failures tried here.
  for (const Case& c : cases) {
    if (c.status) Fault("/service/user/get", c.status);
    else server->Control("PUT", "/control/storage/faults", json::array());
    // A new client for each case, because the successful one has already swapped its session pair.
    CQuilletClient client(u"A=1; QSES=quillet");
    EXPECT_EQ(client.RefreshSession(), c.answer) << c.status;
    // Only a refresh replaces the session pair, in place.
    EXPECT_EQ(client.GetCookieText(), c.answer == 0 ? u"A=1; QSES=renewed" : u"A=1; QSES=quillet") << c.status;
  }
}

TEST_F(QuilletAccountTest, BrowserIdentifierFromTheLogCollectionEndpoint) {
  const CString service(("service.quillet.localhost:" + std::to_string(server->StoragePort())).c_str());
  // The identifier is fetched from a host entry of its own, so that entry must also lead to the
  // test server.
  ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_LOG_COLLECTION", service));
  struct Case {
    json fields;
    const char16_t* cookie;
    CQuilletAccount::AccountStatus status;
  } cases[] = {
      {json::array({{{"name", "Set-Cookie"}, {"value", "QVB=abc; Path=/"}}}), u"QVB=abc", CQuilletAccount::Ok},
      {json::array({{{"name", "set-cookie"}, {"value", "QVB=low; Path=/"}}}), u"QVB=low", CQuilletAccount::Ok},
      {json::array({{{"name", "Set-Cookie"}, {"value", "A=1"}}, {{"name", "Set-Cookie"}, {"value", "QVB=two"}}}),
       u"QVB=two", CQuilletAccount::Ok},
      // Only the first segment counts.
      {json::array({{{"name", "Set-Cookie"}, {"value", "SECRET=s3cr3t; QVB=later"}}}), u"",
       CQuilletAccount::NetworkError},
  };
  CQuilletAccount account{CAccountData()};
  for (const Case& c : cases) {
    Seed({{"qvbFields", c.fields}});
    // The stored value is emptied for each case; with the previous one still there, no request
    // would be made.
    Store(CString());
    ErrorRecords::Get().Clear();
    const auto [cookie, status] = account.BakeQvbCookie();
    EXPECT_EQ(cookie, c.cookie) << c.fields.dump();
    EXPECT_EQ(status, c.status) << c.fields.dump();
    EXPECT_EQ(Stored(), c.cookie) << c.fields.dump();
    EXPECT_EQ(CountPath("/m"), 1u);
  }
  // The reply's header is logged with its cookie values masked.
  EXPECT_EQ(ErrorRecords::Get().Count(u"Login: Could not find QVB Cookie\n-= Response header =-\n"), 1u);
  EXPECT_EQ(ErrorRecords::Get().Count(u"Set-Cookie: ***"), 1u);
  EXPECT_EQ(ErrorRecords::Get().Count(u"s3cr3t"), 0u);

  Seed(json::object());
  Fault("/m", 500);
  ErrorRecords::Get().Clear();
  EXPECT_EQ(account.BakeQvbCookie().second, CQuilletAccount::StatusCodeError);
  EXPECT_EQ(ErrorRecords::Get().Count(u"Login: Could not get QVB Cookie(Status code: 500)"), 1u);
  // The failed fetch leaves the store as the last case left it, empty.
  EXPECT_TRUE(Stored().IsEmpty());
  // A stored identifier is used without a request.
  Store(u"QVB=kept");
  ClearLog();
  EXPECT_EQ(account.BakeQvbCookie().first, u"QVB=kept");
  EXPECT_EQ(CountPath("/m"), 0u);
}

TEST_F(QuilletAccountTest, BrowserIdentifierJoinsTheHeaderCookie) {
  const CString service(("service.quillet.localhost:" + std::to_string(server->StoragePort())).c_str());
  ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_LOG_COLLECTION", service));
  Seed(json::object());
  // The table follows the order of choice: a QVB pair in the header wins and is written to the
  // store, then comes the stored one, and only when both are missing is the server asked.
  struct Case {
    const char16_t* stored;
    const char* header;
    bool fault;
    bool result;
    const char* cookie;         // the client's header cookie afterwards
    const char16_t* storedAfter;
    size_t fetches;
  } cases[] = {
      {u"QVB=s", "QSES=x", false, true, "QVB=s;QSES=x", u"QVB=s", 0},
      // The prefix alone is not usable, but is what the store answers.
      {u"QVB=", "QSES=x", false, true, "QVB=;QSES=x", u"QVB=", 0},
      {u"", "QSES=x", false, true, "QVB=qvb-test;QSES=x", u"QVB=qvb-test", 1},
      {u"", "QSES=x", true, false, "QSES=x", u"", 1},
      // The header carries one: kept as the stored one, wherever it stands.
      {u"", "QSES=x;QVB=h", false, true, "QSES=x;QVB=h", u"QVB=h", 0},
      {u"QVB=old", "QVB=new;QSES=x", false, true, "QVB=new;QSES=x", u"QVB=new", 0},
      {u"QVB=h", "QSES=x;QVB=h", false, true, "QSES=x;QVB=h", u"QVB=h", 0},
  };
  for (const Case& c : cases) {
    CQuilletAccount account{CAccountData()};
    // The client is set directly, without Initialize, so the header cookie starts exactly as the
    // table gives it.
    account.SetClient(std::make_shared<CQuilletClient>(OrbCommon::Utf8ToWide(c.header)));
    Store(c.stored);
    if (c.fault) Fault("/m", 503);
    else server->Control("PUT", "/control/storage/faults", json::array());
    ClearLog();
    ErrorRecords::Get().Clear();
    // For the first row the stored QVB=s is put in front of QSES=x, giving QVB=s;QSES=x without a
    // request. When the fetch fails, the call returns false and both the header and the store stay
    // as they were.
    EXPECT_EQ(account.UpdateQvbCookie(c.header), c.result) << c.header;
    EXPECT_EQ(account.GetClient()->GetCookie(), c.cookie) << c.header;
    EXPECT_EQ(Stored(), c.storedAfter) << c.header;
    EXPECT_EQ(CountPath("/m"), c.fetches) << c.header;
    EXPECT_EQ(ErrorRecords::Get().Count(u"Login: QVB Cookie update failed: StatusCodeError"), c.fault ? 1u : 0u);
  }
}

TEST_F(QuilletAccountTest, RefreshRewritesTheRecordAndReachesEveryManager) {
  Seed({{"renewedCookie", "QSES=renewed"}});
  // With an identifier already stored, it can join the cookie without a fetch from the log
  // collection host.
  Store(u"QVB=v");
  CQuilletAccount account{Record(u"q-refresh")};
  account.Initialize(&OnEvent, nullptr);
  std::unique_ptr<CServerManager> a(account.CreateServerManager()), b(account.CreateServerManager());
  ASSERT_EQ(static_cast<int>(account.RefreshToken()), 0);
  // The record keeps the renewed session pair alone; the identifier lives in the settings and is
  // added to the client's header, as the comparison with QVB=v;QSES=renewed shows.
  EXPECT_EQ(account.m_AccountData.m_strCookie, u"QSES=renewed");
  // The row is read again from the database, because the account's own copy does not prove that
  // the change was saved.
  const std::optional<CAccountData> stored = CAccountManager::GetInstance()->AccountDB()->GetAccount(u"q-refresh");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->m_strCookie, u"QSES=renewed");
  const std::string header = account.GetClient()->GetCookie();
  EXPECT_EQ(header, "QVB=v;QSES=renewed");
  // Both managers were made before the refresh, so equal headers show that the new cookie reached
  // clients already in use.
  for (CServerManager* manager : {a.get(), b.get()})
    EXPECT_EQ(static_cast<CQuilletServerManager*>(manager)->Client().GetCookie(), header);
  // The managers' requests carry it.
  ClearLog();
  ASSERT_TRUE(static_cast<CQuilletServerManager*>(a.get())->GetUserInfo());
  EXPECT_EQ(Requests().back()["headers"].value("Cookie", ""), header);

  Fault("/service/user/get", 401);
  // The client's refresh answers are translated here: its 2 for a refused session becomes 3, and
  // its 1 for a server error becomes 5.
  EXPECT_EQ(static_cast<int>(account.RefreshToken()), 3);
  Fault("/service/user/get", 500);
  EXPECT_EQ(static_cast<int>(account.RefreshToken()), 5);
}

TEST_F(QuilletAccountTest, LogoutCases) {
  TagLines legacy({u"UI"});
  Seed(json::object());
  CAccountManager* manager = CAccountManager::GetInstance();
  {
    // No active account: 1 deletes the row and reports 2; 2 only logs.
    CQuilletAccount account{Record(u"q-out-1")};
    account.Initialize(&OnEvent, nullptr);
    // Mode 2 has to run first: it sends no event and leaves the row in place, so that mode 1 still
    // has something to delete.
    EXPECT_EQ(account.Logout(2, 0, nullptr), 1);
    EXPECT_EQ(TagLines::Count(u"Already Logout!"), 1u);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(account.Logout(1, 0, nullptr), 1);
    EXPECT_EQ(events, std::vector<int>{ACCOUNT_LOGOUT_AND_DELETE});
    CAccountData data;
    // LoadAccountData answers 0 for a row that is gone and 1 for one that exists, as the last case
    // below expects.
    EXPECT_EQ(manager->LoadAccountData(u"q-out-1", data), 0);
  }
  CQuilletAccount active{CAccountData()};
  // From here on another account is the active one, so the account being logged out is never the
  // active one itself.
  manager->SetActiveAccount(&active);
  {
    CQuilletAccount account{Record(u"q-out-2")};
    // Without Initialize the account has no client yet, so Logout changes nothing and answers 0.
    EXPECT_EQ(account.Logout(0, 0, nullptr), 0);
    EXPECT_EQ(TagLines::Count(u"Can't Logout before Initialized!"), 1u);
  }
  struct Case {
    int disconnected;
    int event;
  } cases[] = {{1, ACCOUNT_DISCONNECTED_LOGOUT}, {0, ACCOUNT_LOGOUT}};
  for (const Case& c : cases) {
    // The list is shared by the whole test, so it is emptied to let each case be compared with
    // exactly one event.
    events.clear();
    CQuilletAccount account{Record(u"q-out-3")};
    account.Initialize(&OnEvent, nullptr);
    std::unique_ptr<CServerManager> made(account.CreateServerManager());
    auto* quillet = static_cast<CQuilletServerManager*>(made.get());
    EXPECT_EQ(account.Logout(0, c.disconnected, nullptr), 1);
    EXPECT_EQ(events, std::vector<int>{c.event});
    EXPECT_FALSE(account.HasClient());
    EXPECT_EQ(account.ListenerCount(), 0u);
    // Logout detaches the managers as well: the pointer back to the account is cleared, so a
    // manager that lives on does not reach into an account that may be gone.
    EXPECT_EQ(quillet->Account(), nullptr);
    // The manager keeps its own client.
    EXPECT_TRUE(quillet->GetUserInfo());
    EXPECT_EQ(static_cast<int>(account.RefreshToken()), 7);
    CAccountData data;
    // An ordinary logout keeps the row, unlike mode 1 above. That is why the second case can store
    // its record under the same key again.
    EXPECT_EQ(manager->LoadAccountData(u"q-out-3", data), 1);
  }
  EXPECT_EQ(TagLines::Count(u"CQuilletAccount::Logout: logouted"), 2u);
}

TEST(QuilletCookiesTest, SetCookieLinesAndPairs) {
  const CStringA headers("HTTP/1.1 200 OK\r\nset-cookie: QVB=a; Path=/\r\nX: y\r\nSet-Cookie: B=2\r\n");
  // Header names match in any case, the pairs keep the order of the lines, and attributes such as
  // Path are dropped.
  EXPECT_EQ(QuilletCookies::SetCookiePairs(headers), (std::vector<std::string>{"QVB=a", "B=2"}));
  // The mask covers the whole value, attributes included, while other headers and the spelling of
  // the names stay unchanged.
  EXPECT_EQ(std::string(QuilletCookies::MaskSetCookies(headers).GetString()),
            "HTTP/1.1 200 OK\r\nset-cookie: ***\r\nX: y\r\nSet-Cookie: ***\r\n");
  // A pair with the same name is replaced where it stands, and the separators around it are kept,
  // with or without a space. A new name is added at the end after a semicolon and a space, and an
  // empty cookie becomes just the new pair.
  EXPECT_EQ(QuilletCookies::ReplacePair("A=1; S=old;B=2", "S=new"), "A=1; S=new;B=2");
  EXPECT_EQ(QuilletCookies::ReplacePair("A=1", "S=new"), "A=1; S=new");
  EXPECT_EQ(QuilletCookies::ReplacePair("", "S=new"), "S=new");
}

}  // namespace
