// The trash tests' surroundings: the consumer-storage service of the test
// server, a mounted consumer-storage drive "W:" held by an account, a
// runtime folder of the test's own for the pipes, a program folder whose
// shell-extension host is this test program, and dialogs that answer as
// the test says and record what they were asked.
#pragma once

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/Accounts/tests/DriveOnlyAccount.h"
#include "NuExplorer/ExplorerManager/MainPipePeers.h"
#include "NuExplorer/Recycle/RecycleAgent.h"
#include "NuExplorer/Recycle/RecycleHost.h"
#include "NuExplorer/Recycle/tests/ScriptedTrashView.h"
#include "NuExplorer/QUILLET/tests/QuilletFixture.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace recycle_test {

using quillet_test::json;

using DriveAccount = DriveOnlyAccount;

// Dialogs that record what they show and answer from a script.
class RecordingHost final : public RecycleHost {
 public:
  // One recorded dialog call. `values` holds the call's integer arguments in their order, so that
  // a test can compare them as one vector.
  struct Shown {
    std::string kind;  // "message", "notice", "error", "ask", "folder", "progress", "close", "failure", "balloon"
    CString text;
    std::vector<int> values;
  };
  bool MainWindowExists() override { return mainWindow.load(); }
  void ShowMessage(const CString& text, int a, int b) override { Add({"message", text, {a, b}}); }
  void ShowNotice(const CString& text, int width) override { Add({"notice", text, {width}}); }
  void ShowError(const CString& text, int width) override { Add({"error", text, {width}}); }
  // Records only the question's text; the title and the button labels are dropped.
  int AskTwoButtons(const CString& title, const CString& text, const CString&, const CString&) override {
    Add({"ask", text, {}});
    (void)title;
    // Add takes the same lock and has released it by now. Locking before that call would deadlock,
    // as std::mutex is not recursive.
    std::lock_guard<std::mutex> guard(m_lock);
    return answer;
  }
  CString SelectFolder(const CString& caption, const CString& start, int mode) override {
    // Caption and start folder are stored as one text, joined by "|".
    Add({"folder", caption + u"|" + start, {mode}});
    std::lock_guard<std::mutex> guard(m_lock);
    return folder;
  }
  int OpenProgress(const CString&, const CString&, const CString&) override {
    Add({"progress", CString(), {}});
    // A fixed id, so that a test can recognise it in the later "close" and "failure" records.
    return 41;
  }
  void CloseProgress(int id) override { Add({"close", CString(), {id}}); }
  void RecycleErrorHandle(int operation, int progressId, int requested, int failed, int lastCode) override {
    Add({"failure", CString(), {operation, progressId, requested, failed, lastCode}});
  }
  void ShowChangeBalloon(const CString& text) override { Add({"balloon", text, {}}); }

  // Returns a copy taken under the lock, since the agent's threads may add records while the test
  // reads.
  std::vector<Shown> All() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_shown;
  }
  std::vector<Shown> Of(const std::string& kind) {
    std::vector<Shown> out;
    for (const Shown& s : All())
      if (s.kind == kind) out.push_back(s);
    return out;
  }
  // Forgets the records but leaves the scripted answer and folder as they are.
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_shown.clear();
  }
  // Waits until at least `count` records of the kind exist, counting those already there, and
  // returns false after `ms` milliseconds. Records from before the call count too, so Clear first
  // when only new ones matter.
  bool WaitFor(const std::string& kind, std::size_t count, int ms = 20000) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] {
      std::size_t n = 0;
      for (const Shown& s : m_shown) n += s.kind == kind;
      return n >= count;
    });
  }

  // What the dialogs answer from now on.
  void SetAnswer(int value) {
    std::lock_guard<std::mutex> guard(m_lock);
    answer = value;
  }
  void SetFolder(const CString& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    folder = value;
  }
  // Atomic because a test may change it while the agent reads it from another thread, without
  // m_lock.
  std::atomic<bool> mainWindow{true};

 private:
  void Add(Shown shown) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_shown.push_back(std::move(shown));
    m_changed.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Shown> m_shown;
  int answer = 6;
  CString folder;
};

// Gives each test its own pipes, program folder and agent. SetUp prepares the surroundings only; a
// test seeds the service and then calls MakeDrive, and m_agent, m_holder and m_drive are null
// until it does.
class RecycleTest : public quillet_test::QuilletTest {
 protected:
  static constexpr char16_t kRoot[] = u"W:\\";

  void SetUp() override {
    // The log capture's sink is added before any thread of the test logs.
    ProgramLogLines::Get();
    // The runtime folder has to be in the environment before a test starts a view or the agent, or
    // their pipes would not meet in the test's own folder.
    m_runtime = std::make_unique<testsupport::TempDir>("kd-recycle-run");
    ::chmod(m_runtime->Path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", m_runtime->Path().c_str(), 1);
    m_programs = std::make_unique<testsupport::TempDir>("kd-recycle-programs");
    // The link resolves to the running test program, so views served from inside the test pass as
    // views of the shell-extension host.
    std::filesystem::create_symlink(testsupport::SelfExe(), m_programs->Path() + "/KelmoDriveShellHost");
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"IPC", u"ShellHostPrograms", u""));
    m_peers = std::make_unique<MainPipePeers>(CString(Platform::FromNativePath(m_programs->Path()).c_str()));
  }
  void TearDown() override {
    // The agent goes first: its driveOf callback makes holds on m_holder, and work still running
    // must not find the account gone.
    m_agent.reset();
    m_holder.reset();
  }

  // The drive of the seeded service, mounted, and the agent over it.
  void MakeDrive(std::uint32_t kind = kDriveKindQuillet) {
    quillet_test::DriveWithManager fixture(account);
    fixture.drive->m_dwDriveKind = kind;
    fixture.drive->m_strDriveLetter = u"W:";
    fixture.drive->m_bMounted = 1;
    // Taken before the release below, after which the fixture's pointer is null. The account in
    // m_holder owns the drive from then on, and m_drive only points to it.
    m_drive = fixture.drive.get();
    m_manager = fixture.manager;
    m_holder = std::make_unique<DriveAccount>(fixture.drive.release());
    RecycleAgentOptions options;
    // Only the first letter of the root is compared, in either case: "W:\" and "w:\" find the
    // drive, while "Q:\" gets an empty hold and so counts as no consumer-storage drive.
    options.driveOf = [this](const CString& root) {
      return root.Left(1).CompareNoCase(u"W") == 0 ? CDriveHold(m_holder.get()) : CDriveHold();
    };
    options.peers = m_peers.get();
    options.host = &m_host;
    m_agent = std::make_unique<CRecycleAgent>(std::move(options));
  }

  // Makes n files in the root folder, numbered from 0. Trash(2) holds T0 and T1 with resource
  // numbers 5000 and 5001, sizes 0 and 1, and delete dates 1000 and 2000, so a higher number means
  // a later deletion.
  static json Trash(int n) {
    json trash = json::array();
    for (int i = 0; i < n; ++i)
      trash.push_back({{"path", "/t" + std::to_string(i)},
                       {"resourceKey", "T" + std::to_string(i)},
                       {"resourceNo", 5000 + i},
                       {"resourceType", "file"},
                       {"resourceSize", i},
                       {"resourceName", "t" + std::to_string(i)},
                       {"originalPath", "/"},
                       {"updateDate", 0},
                       {"deleteDate", 1000 * (i + 1)}});
    return trash;
  }

  std::unique_ptr<testsupport::TempDir> m_runtime;
  std::unique_ptr<testsupport::TempDir> m_programs;
  // The agent keeps plain pointers to m_peers and m_host. Both are declared before m_agent and are
  // therefore destroyed after it.
  std::unique_ptr<MainPipePeers> m_peers;
  RecordingHost m_host;
  CDrive* m_drive = nullptr;
  CQuilletServerManager* m_manager = nullptr;
  std::unique_ptr<DriveAccount> m_holder;
  std::unique_ptr<CRecycleAgent> m_agent;
};

}  // namespace recycle_test
