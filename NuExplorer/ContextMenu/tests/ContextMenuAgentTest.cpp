// The context-menu commands on the company drive over the test server,
// with the program's services recorded.
#include <gtest/gtest.h>

#include "NuExplorer/ContextMenu/ContextMenuAgent.h"
#include <fstream>

#include "NuExplorer/ExplorerManager/tests/HubFixture.h"
#include "NuExplorer/Logging/OrbLOGManager.h"
#include "NuExplorer/Logging/tests/CollectedUsageEvents.h"
#include "OrbCommon/UrlText.h"
#include "testsupport/Flag.h"
#include "Platform/Shell/ShellExecute.h"
#include "security/Base64.h"

namespace {

using namespace hub_test;

// Writes each service call as one line of text, in order, so a test can compare a whole command
// with a list. Commands call it from their own threads while the test reads, so the lines and the
// stored OK action are kept under m_lock. CanAccessService, CurrentDrive, IsProgressFile,
// LocalString and QueueWork leave no line.
class RecordingHost final : public ContextMenuHost {
 public:
  bool CanAccessService() override { return access; }
  void SubmitEvent(const CStringA& a, const CStringA& b, const CStringA& c) override {
    Add(std::string("event ") + a.GetString() + " " + b.GetString() + " " + c.GetString());
    // The line is recorded in either case; the flag only adds the real submission.
    if (sendEvents) ProgramContextMenuHost().SubmitEvent(a, b, c);
  }
  CDriveHold CurrentDrive(const CString& letter) override { return drive(letter); }
  bool IsProgressFile(const CString&, const CString&) override { return uploading; }
  // The added mark shows which texts went through the agent's count: "alert_lock_done $A$" becomes
  // "alert_lock_done 2", while a text used without a count keeps "$A$".
  CString LocalString(const CStringA& key) override { return CString(key.GetString()) + u" $A$"; }
  void PostMessageDialog(const CString& title, const CString& content, int style, std::function<void()> onOk) override {
    // Recorded before the guard below is taken, because Add locks the same mutex and a std::mutex
    // must not be locked twice by one thread.
    Add("dialog " + Utf8(title) + "|" + Utf8(content) + "|" + std::to_string(style));
    std::lock_guard<std::mutex> guard(m_lock);
    // A dialog without an action leaves the earlier one in place.
    if (onOk) m_ok = std::move(onOk);
  }
  void ShowError(const CString& text) override { Add("error " + Utf8(text)); }
  void ShowCommonDlg(const CString& text, int type) override { Add("common " + std::to_string(type) + " " + Utf8(text)); }
  void CloseAllDialogs() override { Add("close all"); }
  void LogoutActiveAccount() override { Add("logout"); }
  // Runs the work at once on the calling thread. When PressOk returns, the locking and its closing
  // message are therefore done and no wait is needed.
  void QueueWork(std::function<void()> work) override { work(); }
  bool OpenPage(KelmoDriveServerManager& server, const char* page, const CString& path) override {
    Add(std::string("page ") + page + " " + Utf8(path));
    return passThrough ? ProgramContextMenuHost().OpenPage(server, page, path) : true;
  }
  // Mail stays recorded only, even with passThrough set.
  bool OpenMailPage(KelmoDriveServerManager&, const std::vector<CString>& paths) override {
    Add("mail " + std::to_string(paths.size()));
    return true;
  }
  bool OpenFileLockInformation(KelmoDriveServerManager&, const std::vector<CString>& paths) override {
    std::string line = "fileLock";
    for (const CString& p : paths) line += " " + Utf8(p);
    Add(line);
    return true;
  }
  bool ChangeLockFile(KelmoDriveServerManager& server, const CString& path, bool lock) override {
    Add(std::string(lock ? "lock " : "unlock ") + Utf8(path));
    return passThrough ? ProgramContextMenuHost().ChangeLockFile(server, path, lock) : true;
  }

  std::vector<std::string> Lines() {
    // The lines are copied under the lock, so the caller can compare them while a command is still
    // writing.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
  }
  // The OK answer of the last dialog that had one.
  void PressOk() {
    std::function<void()> ok;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // Taken out under the lock but called after it is released: the action records lines itself
      // and would otherwise block on m_lock.
      ok = std::move(m_ok);
    }
    if (ok) ok();
  }

  bool access = true;
  bool uploading = false;
  // The pages and locks go to the company drive for real.
  bool passThrough = false;
  // The usage events go to the program's sender.
  bool sendEvents = false;
  // Must be set before a command asks for the drive, since calling an empty std::function throws;
  // the fixture's SetUp does it.
  std::function<CDriveHold(const CString&)> drive;

 private:
  static std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }
  // Takes m_lock itself, so it must not be called with the lock held.
  void Add(std::string line) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(std::move(line));
  }
  std::mutex m_lock;
  std::vector<std::string> m_lines;
  std::function<void()> m_ok;
};

// Joins the hub of the base fixture, the recording host and an agent. Run plays the part of the
// hub's caller: it fills the hub's result, dispatches, waits until the command has ended and
// returns the recorded lines.
class ContextMenuTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    m_host.drive = [this](const CString& letter) {
      // Only the letter W leads to the test account's drive; another letter looks like no drive.
      return letter.Left(1).CompareNoCase(u"W") == 0 ? CDriveHold(m_account.get()) : CDriveHold();
    };
    // Built after the base SetUp because the agent takes a reference to the hub made there.
    m_agent = std::make_unique<CContextMenuAgent>(*m_manager, &m_host);
  }
  void TearDown() override {
    // The agent goes first: its destructor waits for running commands, which still use the hub
    // that the base TearDown takes away.
    m_agent.reset();
    HubTest::TearDown();
  }
  // Runs the command on the selection as the router hands it over.
  std::vector<std::string> Run(INT32 command, const std::vector<CString>& paths) {
    {
      // The same lock under which Dispatch reads the result. The block ends before Dispatch is
      // called, as Dispatch takes the lock itself.
      OrbCommon::CLockGuard guard(&m_manager->m_ContextMenuLock);
      CContextMenuResult& result = m_manager->m_ContextMenuResult;
      result.Clear();
      result.m_nCommandId = command;
      result.m_strFolder = u"W:\\Docs";
      for (const CString& path : paths) result.m_ItemList.AddTail(new CContextMenuNode(3, path));
    }
    // Drops earlier lines, so the returned list holds just this command's calls.
    m_host.Clear();
    m_agent->Dispatch();
    // The wait comes before the lines are read; without it the list could be cut short while the
    // command's thread still runs.
    EXPECT_TRUE(m_agent->WaitIdle(20000));
    return m_host.Lines();
  }
  using Lines = std::vector<std::string>;

  RecordingHost m_host;
  std::unique_ptr<CContextMenuAgent> m_agent;
};

// Each row gives a command, the one selected path and the exact lines expected in order: events
// first, then the page or message. The row for 25 has a trailing backslash on purpose and expects
// the page for "\Docs".
TEST_F(ContextMenuTest, PageCommandsSubmitTheirEventsAndOpenTheirPage) {
  AddNode(u"\\Docs", NT_FOLDER);
  AddNode(u"\\Docs\\a.txt", NT_FILE);
  const struct {
    INT32 command;
    const char16_t* path;
    Lines expected;
  } cases[] = {
      {22, u"W:\\Docs", {"event result rclick mngmsgfolder", "page permission \\Docs"}},
      {24, u"W:\\Docs", {"event result rclick setpermission", "page permission \\Docs"}},
      {25, u"W:\\Docs\\", {"event result rclick invite", "page memberShare \\Docs"}},
      {26, u"W:\\Docs", {"page memberShare \\Docs"}},
      {27, u"W:\\Docs", {"event result rclick sharelink", "event result rclick linksetting", "page linkShare \\Docs"}},
      {29, u"W:\\Docs\\a.txt", {"event result rclick sharelink", "page linkShare \\Docs\\a.txt"}},
      {31, u"W:\\Docs\\a.txt", {"event result rclick linkhistory", "page linkHistory \\Docs\\a.txt"}},
      {33, u"W:\\Docs", {"event result rclick filerequest", "page fileRequest \\Docs"}},
      {34, u"W:\\Docs\\a.txt", {"event result rclick editdoc", "page viewer \\Docs\\a.txt"}},
      // The item check: no node, no page.
      {27, u"W:\\Gone", {"event result rclick sharelink", "event result rclick linksetting",
                         "error 존재하지 않는 파일입니다."}},
      {21, u"W:\\Docs", {"close all", "logout"}},
      {35, u"W:\\Docs", {"common 306 Menu item: 35 is not handled\r\nW:\\Docs\r\n"}},
  };
  for (const auto& c : cases) {
    // Adds the command number to a failure, since the rows share one check.
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Run(c.command, {c.path}), c.expected);
  }
  // With two items the message lists both full paths below the number.
  EXPECT_EQ(Run(37, {u"W:\\Docs", u"W:\\Docs\\a.txt"}),
            (Lines{"common 306 Menu item: 37 is not handled\r\nW:\\Docs\r\nW:\\Docs\\a.txt\r\n"}));
  // Nothing at all without access.
  m_host.access = false;
  EXPECT_TRUE(Run(27, {u"W:\\Docs"}).empty());
  // The unmount is refused too, as access is tested before the command is looked at.
  EXPECT_TRUE(Run(21, {u"W:\\Docs"}).empty());
}

// The program's sender delivers the commands' events to the collector: 27
// sends two, 26 none.
TEST_F(ContextMenuTest, TheCommandsUsageEventsReachTheCollector) {
  AddNode(u"\\Docs", NT_FOLDER);
  // Points the collector's host entry at the test server's port; this is set before the first
  // event is sent.
  ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", kAnalyticsCollectorHostKey,
                                        CString(("analytics.kelmo.localhost:" + std::to_string(s_server->ApiPort())).c_str())));
  m_host.sendEvents = true;
  const auto actions = [&](INT32 command) {
    // Empties the collector first, so the answer holds the events of this one command.
    s_server->Control("DELETE", "/control/analytics/events");
    Run(command, {u"W:\\Docs"});
    return CollectedUsageEvents(*s_server);
  };
  EXPECT_EQ(actions(27), (Lines{"result rclick sharelink", "result rclick linksetting"}));
  // Command 26 opens the same page as 25 but has no event of its own.
  EXPECT_EQ(actions(26), Lines{});
  m_host.sendEvents = false;
}

TEST_F(ContextMenuTest, TheViewerWaitsForTheUploadAndMailTakesTenItems) {
  AddNode(u"\\Docs\\a.txt", NT_FILE);
  m_host.uploading = true;
  // The file has a node, so the refusal comes from the upload check and not from a missing item.
  EXPECT_EQ(Run(34, {u"W:\\Docs\\a.txt"}),
            (Lines{"event result rclick editdoc", "error 파일 올리기 중에는 실행이 불가합니다."}));
  m_host.uploading = false;

  std::vector<CString> ten;
  // These ten paths, f0 to f9, get no nodes: sending mail does not look the items up.
  for (int i = 0; i < 10; ++i) ten.push_back(CString(u"W:\\Docs\\f") + CString(std::to_string(i).c_str()));
  EXPECT_EQ(Run(36, ten), (Lines{"event result rclick sendemail", "mail 10"}));
  ten.push_back(u"W:\\Docs\\f10");
  // Eleven items exceed the limit, so there is no mail line. The "$A$" marks remain because these
  // two texts are shown without a count.
  EXPECT_EQ(Run(36, ten),
            (Lines{"event result rclick sendemail", "dialog IDS_APP_NAME $A$|alert_email_failed_max $A$|2"}));
}

TEST_F(ContextMenuTest, LockingAsksThenLocksOnlyWhatIsNotLocked) {
  AddNode(u"\\Docs\\a.txt", NT_FILE);
  // One of the three starts locked, to tell the count of the selection from the count of changes.
  AddNode(u"\\Docs\\b.txt", NT_FILE)->m_bLocked = 1;
  AddNode(u"\\Docs\\c.txt", NT_FILE);
  const std::vector<CString> three = {u"W:\\Docs\\a.txt", u"W:\\Docs\\b.txt", u"W:\\Docs\\c.txt"};
  // Only the question has been asked at this point; no lock line may appear before the answer. The
  // content has no mark because the agent passes the key itself, not its text.
  EXPECT_EQ(Run(38, three), (Lines{"event result rclick lock", "dialog alert_lock_confirm_title 3|alert_lock_confirm|3"}));
  m_host.Clear();
  m_host.PressOk();
  // The locked b.txt is not sent to the server, so two of three are counted. The empty part
  // between the bars is the dialog's empty content.
  EXPECT_EQ(m_host.Lines(), (Lines{"lock \\Docs\\a.txt", "lock \\Docs\\c.txt", "dialog alert_lock_done 2||2"}));

  // All locked now: unlocking asks the server for each; with none locked, for nothing.
  EXPECT_EQ(Run(39, three), (Lines{"event result rclick unlock", "unlock \\Docs\\a.txt", "unlock \\Docs\\b.txt",
                                   "unlock \\Docs\\c.txt"}));
  // The first run cleared the flags on the nodes, so the same selection now leads to the event
  // alone.
  EXPECT_EQ(Run(39, three), (Lines{"event result rclick unlock"}));

  // The lock information names the locked items only.
  CNode* bare = Drive()->m_NodeMap.Lookup(u"\\Docs\\b.txt");
  // The data is removed to try a node without any; the pointer is set to null so that the agent
  // finds nothing rather than freed memory.
  delete bare->m_pNodeData;
  bare->m_pNodeData = nullptr;
  dynamic_cast<CKelmoDriveNodeData*>(Drive()->m_NodeMap.Lookup(u"\\Docs\\a.txt")->m_pNodeData)->m_bLocked = 1;
  // a.txt is locked, b.txt has no data and c.txt is unlocked, so one path remains. Command 40 has
  // no event.
  EXPECT_EQ(Run(40, three), (Lines{"fileLock \\Docs\\a.txt"}));
}

TEST_F(ContextMenuTest, ACommandUsesTheInvocationItArrivedWith) {
  AddNode(u"\\Docs\\a.txt", NT_FILE);
  {
    OrbCommon::CLockGuard guard(&m_manager->m_ContextMenuLock);
    CContextMenuResult& result = m_manager->m_ContextMenuResult;
    result.Clear();
    result.m_nCommandId = 29;
    result.m_strFolder = u"W:\\Docs";
    result.m_ItemList.AddTail(new CContextMenuNode(3, u"W:\\Docs\\a.txt"));
  }
  m_host.access = true;
  // Dispatch has made its copy by the time it returns, so the change below cannot reach the
  // command even if its thread has not started yet.
  m_agent->Dispatch();
  {
    // A newer invocation replaces the hub's record at once.
    OrbCommon::CLockGuard guard(&m_manager->m_ContextMenuLock);
    m_manager->m_ContextMenuResult.Clear();
    // Were the command to read the hub again, it would see 99 and record the "not handled" message
    // instead of the page.
    m_manager->m_ContextMenuResult.m_nCommandId = 99;
  }
  ASSERT_TRUE(m_agent->WaitIdle(20000));
  EXPECT_EQ(m_host.Lines(), (Lines{"event result rclick sharelink", "page linkShare \\Docs\\a.txt"}));
}

}  // namespace

namespace {

using namespace hub_test;

// The program's own lock and page calls over the test server; the browser's
// start is captured.
class ContextMenuServerTest : public ContextMenuTest {
 protected:
  // The three files exist on the server as well as in the node map, since here the lock calls
  // really go out.
  tstest::json Seed() override {
    return tstest::json::parse(
        R"({"myDrive":[{"name":"a.txt","content":"a"},{"name":"b.txt","content":"b"},{"name":"c.txt","content":"c"}]})");
  }
  void SetUp() override {
    ContextMenuTest::SetUp();
    m_host.passThrough = true;
    // Keeps the command line and reports success, so no browser starts. It is called from a
    // command's thread, hence the lock.
    Platform::SetShellSpawner([this](const std::vector<std::string>& argv) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_started.push_back(argv);
      return true;
    });
    // The user's default http handler: a program file of the test's own.
    const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
    const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
    const std::filesystem::path browser = data / "kd-browser";
    // The handler has to be a program that exists and may be executed, so a small script is
    // written and given the owner's rights.
    std::ofstream(browser) << "#!/bin/sh\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(data / "applications");
    std::ofstream(data / "applications" / "kd-browser.desktop")
        << "[Desktop Entry]\nName=Browser\nExec=" << browser.string() << " %u\n";
    // Makes the desktop entry above the default for http addresses. Its "%u" stands for the
    // address, which is why the captured command line has two parts.
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/http=kd-browser.desktop;\n";
  }
  void TearDown() override {
    // The spawner captures this fixture and must be gone before the fixture is.
    Platform::SetShellSpawner(nullptr);
    ContextMenuTest::TearDown();
  }
  // The methods of the recorded requests whose path contains "/lock", in recorded order; other
  // traffic is left out.
  static std::vector<std::string> LockMethods() {
    std::vector<std::string> methods;
    for (const tstest::json& entry : Requests())
      if (std::string(entry["path"]).find("/lock") != std::string::npos) methods.push_back(entry["method"]);
    return methods;
  }
  std::vector<std::vector<std::string>> Started() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_started;
  }

  // Guards the captured command lines only; the recording host has a lock of its own.
  std::mutex m_lock;
  std::vector<std::vector<std::string>> m_started;
};

TEST_F(ContextMenuServerTest, LockRequestsReachTheServerAndThePageTheBrowser) {
  AddNode(u"\\My Drive\\a.txt", NT_FILE);
  AddNode(u"\\My Drive\\b.txt", NT_FILE)->m_bLocked = 1;
  AddNode(u"\\My Drive\\c.txt", NT_FILE);
  const std::vector<CString> three = {u"W:\\My Drive\\a.txt", u"W:\\My Drive\\b.txt", u"W:\\My Drive\\c.txt"};
  // Clears the record, so that requests made while setting up are not counted.
  s_server->Control("DELETE", "/control/requests");
  Run(38, three);
  m_host.Clear();
  m_host.PressOk();
  // One POST each for a.txt and c.txt; b.txt was locked already and causes no request.
  EXPECT_EQ(LockMethods(), (std::vector<std::string>{"POST", "POST"}));
  EXPECT_EQ(m_host.Lines().back(), "dialog alert_lock_done 2||2");

  // Unlocking the two just locked asks the server twice; with nothing
  // locked any more it asks nothing.
  s_server->Control("DELETE", "/control/requests");
  Run(39, {u"W:\\My Drive\\a.txt", u"W:\\My Drive\\c.txt"});
  // Two DELETE requests show that the flags set by the locking were seen by this later command.
  EXPECT_EQ(LockMethods(), (std::vector<std::string>{"DELETE", "DELETE"}));
  s_server->Control("DELETE", "/control/requests");
  Run(39, {u"W:\\My Drive\\a.txt", u"W:\\My Drive\\c.txt"});
  EXPECT_TRUE(LockMethods().empty());

  Run(29, {u"W:\\My Drive\\a.txt"});
  const auto started = Started();
  // The captured list covers the whole test, so a single entry also shows that locking and
  // unlocking opened no browser.
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(started[0].size(), 2u);
  // The transfer address redirects to the item's link-share page.
  const std::string address = started[0][1];
  const std::size_t at = address.find("redirectUrl=");
  ASSERT_NE(at, std::string::npos) << address;
  // 12 is the length of "redirectUrl=", so the value starts right behind the equals sign. The next
  // line cuts it at the following parameter, or keeps it whole if there is none.
  std::string value = address.substr(at + 12);
  value = value.substr(0, value.find('&'));
  // The value is Base64 text that was then URL-encoded, so the decoding goes the other way round:
  // URL first, Base64 second.
  const CString decoded = OrbCommon::UrlDecode(CString(Platform::Utf8ToUtf16(value).c_str()));
  const std::string page = OrbCommon::Base64DecodeText(CStringA(Platform::Utf16ToUtf8(decoded.View()).c_str())).GetString();
  EXPECT_NE(page.find("linkShare"), std::string::npos) << page;
  // The key is URL-encoded inside the page address too, so the expected id needs the same encoding
  // before the comparison.
  const CString key = OrbCommon::UrlEncode(CString(Platform::Utf8ToUtf16(Id("/my/a.txt")).c_str()));
  // The closing "&" makes sure the whole key matches and not just its beginning.
  EXPECT_NE(page.find("cmd=linkShare&resourceKey=" + Platform::Utf16ToUtf8(key.View()) + "&"), std::string::npos)
      << page;
}

}  // namespace
