/*
 * Sends JSON action requests through a session and checks what they cause: messages at the main
 * window, service stops and restarts, or callables run. Most tests pass payloads to the fixture's
 * Through and compare the Received records it returns. The dialog tests also go the other way:
 * m_ui sends showMessageDlg out, and the command ids it carries come back in an answer request.
 * UIPipe takes that message inside the test process, while ScriptedUIProgram lets a real program
 * do so. Some tests set process-wide state such as g_pCDevAvizeMainDlg, so the order of steps
 * within them matters.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/FileManager/InvokeTimer.h"
#include "NuExplorer/UIRequests/tests/UIRequestFixture.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ProgramNames.h"
#include "OrbCommon/ResourceString.h"

namespace {

using namespace std::chrono_literals;
using namespace uirequest_test;

TEST_F(UIRequests, BadRequestsDoNothingAndTheSessionServesTheNext) {
  // The zero byte is added as a single char, because building the string from one C literal would
  // stop at it and lose "garbage".
  const std::string withNul = std::string(R"({"action":"openSettingsDialog"})") + '\0' + "garbage";
  struct Case {
    const char* what;
    std::string payload;
  } cases[] = {
      {"an array", R"([{"action":"openSettingsDialog"}])"},
      {"null", "null"},
      {"an empty object", "{}"},
      {"not JSON", "action=logout"},
      {"trailing bytes", R"({"action":"openSettingsDialog"} x)"},
      {"a wrong-case action", R"({"action":"OpenSettingsDialog"})"},
      {"a numeric action", R"({"action":216})"},
      {"no UnusedCallbackId", R"({"action":"executeMessageDlgCallback","detail":{"CallbackId":"1"}})"},
      {"DoModal as a number", R"({"action":"blockAllWindows","detail":{"DoModal":1}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One payload per call, so a message that does arrive is tied to the case named in the trace.
    EXPECT_TRUE(Through({c.payload}).empty());
  }
  // Text after a NUL is not read; white space after the object is allowed.
  for (const std::string& payload : {withNul, std::string(R"({"action":"openSettingsDialog"} )" "\n")}) {
    const std::vector<Received> got = Through({payload});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, WM_COMMAND);
    EXPECT_EQ(got[0].wParam, kTrayHomeSettings);
  }
  // The sum is zero only if neither counter went up, so one check covers both.
  EXPECT_EQ(m_services.stops + m_services.restarts, 0);
}

TEST_F(UIRequests, ApplicationRowsPostExactlyTheirMessages) {
  struct Case {
    const char* action;
    UINT message;
    WPARAM wParam;
  } cases[] = {
      {"openLoginDialog", WM_COMMAND, kTrayHomeSignIn},
      {"openSettingsDialog", WM_COMMAND, kTrayHomeSettings},
      {"openSyncSettingsDialog", WM_COMMAND, kTrayHomeSyncSettings},
      {"openVersionInformationDialog", WM_COMMAND, kTrayHomeVersionInformation},
      {"logout", WM_COMMAND, kTrayHomeSignOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // A string paired with a value makes nlohmann build an object, not an array: "logout" becomes
    // {"action":"logout"}.
    const std::vector<Received> got = Through({nlohmann::json{{"action", c.action}}.dump()});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, c.message);
    EXPECT_EQ(got[0].wParam, c.wParam);
  }
  // The web button as a click: its id and its window.
  std::vector<Received> got = Through({R"({"action":"gotoWeb"})"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].wParam, static_cast<WPARAM>(kTrayHomeWebButton));
  EXPECT_EQ(got[0].lParam, reinterpret_cast<LPARAM>(m_windows.WebButton()));
  // Rules out a null button, with which the lParam comparison above would pass as 0 == 0.
  ASSERT_NE(m_windows.WebButton(), nullptr);

  // A pending forced update: the message dialog instead of the sign-in.
  MainWindow::SetForcedUpdateInProgress(true);
  // The same request gave kTrayHomeSignIn in the table above; the flag alone makes the difference.
  got = Through({R"({"action":"openLoginDialog"})"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_NCM_MESSAGE_DLG);
  EXPECT_EQ(got[0].dialogTitle, "Hybrid_logout_forcedlogout");

  // Quit: the WARN line is written before the exit call reaches the window.
  WarnLines::Get().Clear();
  got = Through({R"({"action":"quitProgram"})"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_NCM_RUN_ON_UI_THREAD);
  // The log was cleared just before the request, so a match cannot come from an earlier one.
  const std::vector<std::string>& warns = got[0].warnsBefore;
  EXPECT_NE(std::find(warns.begin(), warns.end(), "UI: User clicked Quit from TrayHome"), warns.end());

  EXPECT_TRUE(Through({R"({"action":"pauseSync"})", R"({"action":"resumeSync"})",
                       R"({"action":"pauseSync"})"})
                  .empty());
  // Pause, resume, pause gives two stops and one restart. The totals are absolute, so another
  // pause or resume earlier in this test would change them.
  EXPECT_EQ(m_services.stops, 2);
  EXPECT_EQ(m_services.restarts, 1);
}

// Both actions post a message while the window is set, as the test above shows, so the empty
// result here comes from the null window.
TEST_F(UIRequests, WithoutTheTrayHomeItsRowsDoNothing) {
  m_hub->SetClientHomeWindow(nullptr);
  EXPECT_TRUE(Through({R"({"action":"openSettingsDialog"})", R"({"action":"gotoWeb"})"}).empty());
}

// The user-interface program's pipe served in this process, which is the
// program folder's KelmoDrive_UI: its messages, kept.
class UIPipe {
 public:
  UIPipe() {
    // The callback captures this, so the object must stay where it is while the server runs.
    m_server.Start(
        kUIProgramPipeName,
        [this](UINT32, std::u16string_view, OrbPipe::OverlappedSession*, std::span<const BYTE> payload) {
          // The test's thread reads the same list in WaitFor, hence the lock.
          std::lock_guard<std::mutex> guard(m_lock);
          // The text is built from the span's bounds, so the payload needs no terminating zero.
          m_messages.push_back(nlohmann::json::parse(std::string(payload.begin(), payload.end())));
          m_changed.notify_all();
        },
        nullptr, nullptr);
  }
  // Members are destroyed in reverse order, so m_server would go last, after the lock and list its
  // callback uses. Stopping it here comes before any of them is gone.
  ~UIPipe() { m_server.Stop(); }
  // The count is one-based: WaitFor(2) waits for two messages and returns m_messages[1]. After 20
  // seconds without them it records a failure and returns a null value rather than index past the
  // end.
  nlohmann::json WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    EXPECT_TRUE(m_changed.wait_for(guard, 20s, [&] { return m_messages.size() >= count; }));
    return m_messages.size() >= count ? m_messages[count - 1] : nlohmann::json();
  }

 private:
  OrbPipe::OrbPipeServer m_server;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<nlohmann::json> m_messages;
};

TEST_F(UIRequests, MessageDialogAnswersRunTheChosenCallableOnceOnTheMainWindowsThread) {
  UIPipe pipe;
  std::mutex lock;
  std::vector<std::pair<std::string, std::thread::id>> ran;
  // The text is captured by value because the parameter ends when record returns. The lock and the
  // list are captured by reference, so they must outlive the callables.
  auto record = [&](std::string what) {
    return [&, what] {
      std::lock_guard<std::mutex> guard(lock);
      ran.emplace_back(what, std::this_thread::get_id());
    };
  };
  // The two dialogs differ in content, modality and owner, so a mixed-up field shows. The empty
  // content here also identifies this dialog's message later.
  m_ui->ShowMessageDlg(u"alert_upload_limit_capa", u"", false, 2, 0, record("ok 1"), record("cancel 1"),
                       m_windows.Main());
  m_ui->ShowMessageDlg(u"\ud55c", u"alert_select_fld_root", true, 2, 0, record("ok 2"), record("cancel 2"), nullptr);
  // Each message comes on a connection of its own, so they may be read in
  // either order.
  nlohmann::json first = pipe.WaitFor(1);
  nlohmann::json second = pipe.WaitFor(2);
  ASSERT_EQ(first.value("action", ""), "showMessageDlg");
  ASSERT_EQ(second.value("action", ""), "showMessageDlg");
  // The message with empty Content belongs to the first dialog. The swap must come before a and b
  // are bound, since they refer into these two values.
  if (first["detail"]["Content"] != "") std::swap(first, second);
  const nlohmann::json& a = first["detail"];
  const nlohmann::json& b = second["detail"];
  EXPECT_EQ(a["Title"], "alert_upload_limit_capa");
  EXPECT_EQ(a["Style"], 2);
  EXPECT_EQ(a["Type"], 0);
  EXPECT_EQ(a["IsModal"], false);
  // The handle travels as decimal text, and a null owner as "0".
  EXPECT_EQ(a["OwnerHwnd"], std::to_string(reinterpret_cast<std::uintptr_t>(m_windows.Main())));
  EXPECT_EQ(b["OwnerHwnd"], "0");
  EXPECT_EQ(b["Content"], "alert_select_fld_root");
  // U+D55C in UTF-8 is the three bytes ED 95 9C.
  EXPECT_EQ(b["Title"], "\xED\x95\x9C");
  EXPECT_EQ(b["IsModal"], true);
  // A set drops duplicates, so a size of four means no id is shared and an answer can name just
  // one callable of one dialog.
  const std::set<std::string> ids{a["OkCommandId"], a["CancelCommandId"], b["OkCommandId"], b["CancelCommandId"]};
  EXPECT_EQ(ids.size(), 4u);

  auto answer = [&](const nlohmann::json& chosen, const nlohmann::json& unused) {
    return nlohmann::json{{"action", "executeMessageDlgCallback"},
                          {"detail", {{"CallbackId", chosen}, {"UnusedCallbackId", unused}}}}
        .dump();
  };
  // OK of the first, repeated, then its Cancel: the OK callable runs once.
  const std::vector<Received> got = Through({answer(a["OkCommandId"], a["CancelCommandId"]),
                                             answer(a["OkCommandId"], a["CancelCommandId"]),
                                             answer(a["CancelCommandId"], a["OkCommandId"])});
  // Posting and running are counted apart: three answers are posted, but the repeated OK and the
  // late Cancel must find nothing left to run.
  EXPECT_EQ(got.size(), 3u) << "each answer posts one call";
  {
    // The lock is held for this block only. The callable of the next answer takes it too and would
    // block if it were still held there.
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].first, "ok 1");
    EXPECT_EQ(ran[0].second, m_windows.Thread());
  }
  // The second dialog's pair is still there.
  Through({answer(b["CancelCommandId"], b["OkCommandId"])});
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[1].first, "cancel 2");
}

// The real KelmoDrive_UI, started by the UI manager in its job, runs a
// script against the real hub and dispatcher.
class ScriptedUIProgram : public UIRequests {
 protected:
  std::string UIProgram() override { return KD_UI_PROGRAM; }
  // The record's lines once one of them contains `text`.
  std::vector<std::string> RecordUntil(const std::string& record, const std::string& text) {
    // Waits for the files record.1, record.2 and so on, and rereads the whole record after each
    // one. The list is empty if the next file does not appear.
    for (int line = 1;; ++line) {
      if (!testsupport::WaitForFile(record + "." + std::to_string(line))) return {};
      std::istringstream in(testsupport::ReadFile(record));
      std::vector<std::string> lines;
      bool found = false;
      for (std::string one; std::getline(in, one);) {
        // The match is remembered and reading goes on, so lines after it are returned as well.
        found = found || one.find(text) != std::string::npos;
        lines.push_back(one);
      }
      if (found) return lines;
    }
  }
};

TEST_F(ScriptedUIProgram, RequestsAreAnsweredOnTheSessionAndADialogAnswerRunsItsCallable) {
  m_client.Close();  // the program's own session is the one under test
  const std::string script = m_runtime.dir.File("script.jsonl");
  const std::string record = m_runtime.dir.File("record.jsonl");
  // One JSON step per line: a request, a raw array that is no valid request, a second request,
  // then the dialog's OK and a third request.
  ASSERT_TRUE(testsupport::WriteFile(script, R"({"request":{"action":"getUploadStatus"}}
{"send":"[1,2]"}
{"request":{"action":"getUploadStatus"}}
{"await":"showMessageDlg"}
{"answer":"ok"}
{"request":{"action":"getUploadStatus"}}
)"));
  // Both variables must be set before the program starts, because a child process gets its
  // environment at its start.
  testsupport::ScopedEnv scriptVariable("KD_UI_SCRIPT", script.c_str());
  testsupport::ScopedEnv recordVariable("KD_UI_RECORD", record.c_str());
  ASSERT_EQ(m_ui->StartUIProcessWithRecovery(1), 1);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    return [&, what] {
      std::lock_guard<std::mutex> guard(lock);
      ran.push_back(what);
      changed.notify_all();
    };
  };
  m_ui->ShowMessageDlg(u"alert_virtual_networks_disconnect", u"", false, 2, 0, note("ok"), note("cancel"),
                       m_windows.Main());
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 20s, [&] { return !ran.empty(); }));
    // Comparing the whole list also shows that "cancel" has not run by now.
    EXPECT_EQ(ran, std::vector<std::string>{"ok"});
  }
  // The quotes are part of the search text, so a "scriptError" key does not end the wait.
  const std::vector<std::string> lines = RecordUntil(record, "\"script\"");
  int replies = 0;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("scriptError"), std::string::npos) << line;
    if (line.find("\"reply\"") == std::string::npos) continue;
    ++replies;
    // The reply is a JSON string that itself holds JSON text, so key order and spacing count.
    EXPECT_EQ(nlohmann::json::parse(line)["reply"], R"({"action":"getUploadStatus","detail":false})");
  }
  // One reply before the array, one after it and one after the dialog's answer. An empty record
  // from a failed wait also ends here, with zero.
  EXPECT_EQ(replies, 3) << "the array did not end the session";
  m_ui->TerminateUIProcess();
}

}  // namespace

namespace {

// The developer rows reach the main window's items on the pipe worker: the
// statistics log (counted under the empty name) and the error report.
TEST_F(UIRequests, TheDeveloperRowsRunTheMainWindowsItems) {
  // The first requests need the pointer to be null; otherwise their empty result would prove
  // nothing.
  ASSERT_EQ(g_pCDevAvizeMainDlg, nullptr);
  EXPECT_TRUE(Through({R"({"action":"logPerformance"})", R"({"action":"reportError"})",
                       R"({"action":"openGeneralTestDialog"})", R"({"action":"openVesperDialog"})"})
                  .empty())
      << "without the main window nothing runs";
  testsupport::TempDir folder("kd-uireq-reporter");
  // The script is stored under the name InstalledProgramName gives, while the path set below keeps
  // OrbReporter_x64.exe, so the test also depends on that mapping.
  const std::string name = Platform::Utf16ToUtf8(OrbCommon::InstalledProgramName(u"OrbReporter_x64.exe").View());
  std::ofstream(folder.File(name)) << "#!/bin/sh\necho \"$@\" > '" << folder.File("args") << "'\n";
  ::chmod(folder.File(name).c_str(), 0755);
  OrbCommon::SetReporterPath(CString(Platform::FromNativePath(folder.File("OrbReporter_x64.exe")).c_str()));
  OrbCommon::g_logOutputFlags = OrbCommon::kLogToDebugger;
  // Drops earlier counts, so the single call checked below is the one made with the window
  // present.
  CInvokeTimer::Reset();
  {
    CDevAvizeMainDlg window;  // never run: its items need no window
    EXPECT_TRUE(Through({R"({"action":"logPerformance"})", R"({"action":"reportError"})"}).empty());
    // Cleared before the block ends, or the pointer would refer to a destroyed local window.
    g_pCDevAvizeMainDlg = nullptr;  // the program's window lives as long as the process
  }
  OrbCommon::g_logOutputFlags = 0;
  EXPECT_EQ(CInvokeTimer::Snapshot().counts[CString()], 1);
  std::ifstream args(folder.File("args"));
  std::string line;
  std::getline(args, line);
  // echo joins the arguments with spaces, so the line matches only if -q was the sole one.
  EXPECT_EQ(line, "-q");
  CInvokeTimer::Reset();
}

}  // namespace
