// The judgement of finished requests: results filled as the engine leaves
// them, the thread's last error, the log lines and the notices to the main
// window.
#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "NuCommon/DriveKind.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/Accounts/UserServiceInfo.h"
#include "OrbLibrary/Source/OrbLog/tests/Capture.h"
#include "OrbNetwork/NetworkFlags.h"
#include "OrbNetwork/SessionResult.h"
#include "Platform/Window.h"

namespace {

using Checks = KelmoDriveServerManager;
// Levels as the captured records carry them; the success line further down is looked up with a
// bare 1.
constexpr int kWarn = 3, kError = 4;

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// The availability source is a plain function pointer with no context argument, so its answer has
// to sit in a global. SetUp does not reset it; the first test leaves it at 1 because its last case
// has the network up.
int g_available = 1;
int Availability() { return g_available; }

// A finished request with the status and the body in memory.
void Finish(OrbNetwork::CHTTPSessionResult& result, DWORD status, const std::string& body) {
  result.m_dwStatus = status;
  // Status 0 stands for a request that never got an answer, so it is the one value that leaves the
  // result uncompleted.
  result.m_bCompleted = status != 0;
  if (!body.empty()) {
    // Nothing here frees the buffer, so it belongs to the result from now on. No terminating zero
    // is written: a reader has to go by m_llBodyLength. An empty body leaves the pointer as the
    // result's constructor set it.
    result.m_pBody = static_cast<char*>(std::malloc(body.size()));
    std::memcpy(result.m_pBody, body.data(), body.size());
  }
  result.m_llBodyLength = static_cast<INT64>(body.size());
  // Signalled last, so that whoever waits on the event finds status, body and length already
  // filled in.
  result.SetCompletionEvent();
}

// Gives each test a main window that can receive notices, a scripted network state, and cleared
// error and access state, since all of these outlive a single test.
class ReplyChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Quiet;
    wc.lpszClassName = u"KdReplyChecksMain";
    // The class is never unregistered, so from the second test on this call fails and the first
    // registration goes on serving. The window check below is the one that counts.
    RegisterClassExW(&wc);
    // A message-only window is never shown but still has posted messages queued for the thread
    // that created it, which is where Logouts picks them up.
    m_main = CreateWindowExW(0, u"KdReplyChecksMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(m_main, nullptr);
    NuUtility::SetMainWindow(m_main);
    NuUtility::Details::SetNetworkAvailabilitySource(&Availability);
    CConditionalAccessPolicy::ClearFailure();
    SetServerLastError(0);
    SetServerLastErrorMessage(CString());
  }
  void TearDown() override {
    NuUtility::Details::SetNetworkAvailabilitySource(nullptr);
    // Withdrawn before the window is destroyed, so that no notice is sent to a dead handle.
    NuUtility::SetMainWindow(nullptr);
    DestroyWindow(m_main);
    CConditionalAccessPolicy::ClearFailure();
  }
  // Takes the waiting logout notices off the queue and counts them, so each call reports only
  // those posted since the previous one. Other messages stay queued, because the filter's lower
  // and upper bounds are the same message.
  int Logouts() {
    int n = 0;
    MSG msg{};
    while (PeekMessageW(&msg, m_main, NuUtility::kLogoutMessage, NuUtility::kLogoutMessage, PM_REMOVE)) {
      EXPECT_EQ(msg.wParam, 2u);
      ++n;
    }
    return n;
  }
  static int Lines(const ProgramLogCapture& log, int level, const std::string& part) {
    int n = 0;
    for (const CapturedRecord& r : log.records)
      if (r.level == level && U8(r.message).find(part) != std::string::npos) ++n;
    return n;
  }
  HWND m_main = nullptr;
};

// Flag 8 is a warning while the network is down and an error while it is up; 0x20 is an error
// either way. The flags themselves become the last error.
TEST_F(ReplyChecks, NetworkFlagsAreLoggedByWhetherTheNetworkIsUpAndBecomeTheLastError) {
  struct Case {
    DWORD flags;
    int available;
    int level;
  } cases[] = {{8, 0, kWarn}, {8, 1, kError}, {0x20, 0, kError}, {0x20, 1, kError}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " available " << c.available);
    g_available = c.available;
    NuUtility::Details::SetNetworkAvailabilitySource(&Availability);  // forgets the cached answer
    ProgramLogCapture log;
    // Must stay directly above the call: the log names the line of the call itself, and a line
    // inserted between them makes the expected text wrong.
    const int line = __LINE__ + 1;
    EXPECT_FALSE(Checks::CheckNetworkErrorPassed(c.flags));
    EXPECT_EQ(GetServerLastError(), c.flags);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].level, c.level);
    EXPECT_EQ(log.records[0].tag, u"Network");
    EXPECT_EQ(U8(log.records[0].message),
              "NetworkManager request at ReplyChecksTest.cpp:" + std::to_string(line) +
                  " failed, error: " + std::to_string(c.flags));
  }
  ProgramLogCapture log;
  // A nonzero start value shows that a passing check leaves the last error alone instead of
  // resetting it to 0.
  SetServerLastError(77);
  EXPECT_TRUE(Checks::CheckNetworkErrorPassed(0));
  EXPECT_EQ(GetServerLastError(), 77u);
  EXPECT_TRUE(log.records.empty());
}

TEST_F(ReplyChecks, RepliesAreJudgedByStatusBodyAndTheServicesCode) {
  const char* lookup = "KelmoDriveServerManager::LookupSingleItem";
  const char* other = "KelmoDriveServerManager::GetUpdateList";
  // The rows go from success through to mapped codes. 200 and 204 pass, while 199 and 300 fall
  // just outside the range. An uncompleted request gives 100001 even with a readable body, an
  // empty body 100015, and one that is not JSON 100003. If code or description is missing or not
  // text, the status itself is the error, here 500. With both present the code is mapped:
  // NOT_FOUND to 4036, an unknown one to 3999.
  struct Case {
    const char* call;
    DWORD status;
    std::string body;
    bool passed;
    std::uint32_t error;
    std::string text;
    int badStatusLines;   // ERROR "returns bad status code"
    int failedLines;      // WARN "failed with code"
    // The two UNAUTHORIZED rows differ only in the final period of the description, and only the
    // one with the period logs out.
    int logouts;
  } cases[] = {
      {other, 200, R"({"a":1})", true, 0, "", 0, 0, 0},
      {other, 204, "", true, 0, "", 0, 0, 0},
      {other, 199, R"({"a":1})", false, 199, "", 1, 0, 0},
      {other, 300, R"({"a":1})", false, 300, "", 1, 0, 0},
      {other, 0, R"({"code":"NOT_FOUND","description":"x"})", false, 100001, "", 1, 0, 0},
      {other, 500, "", false, 100015, "", 1, 0, 0},
      {other, 500, "<html>", false, 100003, "", 1, 0, 0},
      {other, 500, R"({"code":"NOT_FOUND"})", false, 500, "", 1, 0, 0},
      {other, 500, R"({"code":5,"description":"d"})", false, 500, "", 1, 0, 0},
      {lookup, 404, R"({"code":"NOT_FOUND","description":"No such file."})", false, 4036, "No such file.", 0, 0, 0},
      {other, 404, R"({"code":"NOT_FOUND","description":"No such file."})", false, 4036, "No such file.", 1, 1, 0},
      {other, 400, R"({"code":"NO_SUCH_NAME_EVER","description":"odd"})", false, 3999, "odd", 1, 1, 0},
      {other, 401, R"({"code":"UNAUTHORIZED","description":"Authentication failed."})", false, 4022,
       "Authentication failed.", 1, 1, 1},
      {other, 401, R"({"code":"UNAUTHORIZED","description":"Authentication failed"})", false, 4022,
       "Authentication failed", 1, 1, 0},
      {other, 403, R"({"code":"IP_ADDRESS_RESTRICTED","description":"Your address \u00e9"})", false, 4051,
       "Your address \xc3\xa9", 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.call << " " << c.status << " " << c.body);
    // Success rows expect 0 and an empty text, so what the previous row left must go first.
    SetServerLastError(0);
    SetServerLastErrorMessage(CString());
    OrbNetwork::CHTTPSessionResult result;
    Finish(result, c.status, c.body);
    ProgramLogCapture log;
    EXPECT_EQ(Checks::CheckNewApiResultPassed(result, c.call, "/src/NuExplorer/Calls.cpp", 42), c.passed);
    EXPECT_EQ(GetServerLastError(), c.error);
    EXPECT_EQ(U8(GetServerLastErrorMessage().View()), c.text);
    EXPECT_EQ(Lines(log, kError, "returns bad status code: " + std::to_string(c.status)), c.badStatusLines);
    EXPECT_EQ(Lines(log, kWarn, "failed with code"), c.failedLines);
    EXPECT_EQ(Logouts(), c.logouts);
    // Compares pointers, not text, which works because the rows hold this same variable. A lookup
    // that finds nothing is an ordinary answer: it still sets 4036 but logs nothing.
    if (c.call == lookup) {
      EXPECT_TRUE(log.records.empty());
    }
    if (c.error == 3999) {
      EXPECT_EQ(Lines(log, kWarn, "receive API error that is not defined: NO_SUCH_NAME_EVER"), 1);
    }
    if (c.error == 100015) {
      EXPECT_EQ(Lines(log, kError, "Calls.cpp:42 returns response: empty"), 1);
    }
    if (c.passed) {
      EXPECT_EQ(Lines(log, 1, "returns success status code: " + std::to_string(c.status)), 1);
    }
    // An address refusal is also kept as the access policy's failure, with the reply's
    // description; it is cleared here to keep the rows independent.
    if (c.error == 4051) {
      EXPECT_FALSE(CConditionalAccessPolicy::IsAccessible());
      EXPECT_EQ(U8(CConditionalAccessPolicy::GetFailureDescription().View()), c.text);
      CConditionalAccessPolicy::ClearFailure();
    }
  }
}

TEST_F(ReplyChecks, ASuccessEndsAnAddressRefusalUnlessItAnswersTheUserInformationOrTheAclCheck) {
  for (const char* call : {"KelmoDriveServerManager::GetUserInfo", "KelmoDriveServerManager::CheckDomainAclDenied",
                           "KelmoDriveServerManager::GetUpdateList"}) {
    SCOPED_TRACE(call);
    // Set anew for each call, since a success may have lifted it.
    CConditionalAccessPolicy::SetFailure(u"restricted");
    OrbNetwork::CHTTPSessionResult result;
    Finish(result, 200, "{}");
    EXPECT_TRUE(Checks::CheckNewApiResultPassed(result, call, __FILE__, __LINE__));
    // Only GetUpdateList is expected to lift the refusal; the other two calls succeed and leave it
    // standing.
    EXPECT_EQ(CConditionalAccessPolicy::IsAccessible(), std::strcmp(call, "KelmoDriveServerManager::GetUpdateList") == 0);
  }
}

TEST_F(ReplyChecks, TheLostPrivateDriveClearsTheFlagOnlyForItsExactDescription) {
  for (const char* description : {"Access is denied.", "Access is denied: My Drive is not available."}) {
    SCOPED_TRACE(description);
    Json::Value reply;
    reply["serviceFunction"]["usePrivateFolder"] = true;
    // The service info is one shared instance, so the flag is switched on again before each reply.
    UserServiceInfo::GetInstance().Load(reply);
    OrbNetwork::CHTTPSessionResult result;
    Finish(result, 403, std::string(R"({"code":"ACCESS_DENIED","description":")") + description + "\"}");
    EXPECT_FALSE(Checks::CheckNewApiResultPassed(result, "KelmoDriveServerManager::GetUpdateList", __FILE__, __LINE__));
    EXPECT_EQ(GetServerLastError(), 4023u);
    // The length tells the two descriptions apart: the short one has 17 characters and keeps the
    // flag, the one naming My Drive has 44 and clears it. Both give 4023.
    EXPECT_EQ(UserServiceInfo::GetInstance().UsePrivateFolder(), std::strlen(description) < 20);
  }
}

TEST_F(ReplyChecks, AReplyWrittenToAFileIsNeverParsed) {
  OrbNetwork::CHTTPSessionResult result;
  Finish(result, 500, R"({"code":"NOT_FOUND","description":"x"})");
  // With a file path set, the body in memory is ignored and the reply counts as empty, hence
  // 100015; read as JSON, this NOT_FOUND would have given 4036.
  result.m_strFilePath = u"C:\\tmp\\download.part";
  EXPECT_FALSE(Checks::CheckNewApiResultPassed(result, "KelmoDriveServerManager::GetUpdateList", __FILE__, __LINE__));
  EXPECT_EQ(GetServerLastError(), 100015u);
}

TEST_F(ReplyChecks, TheLastErrorBelongsToEachThread) {
  SetServerLastError(4036);
  SetServerLastErrorMessage(u"here");
  // Starts at 1 so that the expected 0 can only come from the other thread's own, still untouched
  // error.
  std::uint32_t seen = 1;
  std::thread other([&] {
    seen = GetServerLastError();
    SetServerLastError(5);
  });
  // Has to come before seen is read; without the join both threads would touch it at once. The 5
  // set over there must not replace 4036 here.
  other.join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetServerLastError(), 4036u);
  EXPECT_EQ(GetServerLastErrorMessage(), CString(u"here"));
}

}  // namespace
