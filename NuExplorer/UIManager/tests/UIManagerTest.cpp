/*
 * These tests drive a CUIManager over the named pipe to the UI program and check what reaches the
 * other end, what comes back and what is logged. The peer is the real program, this test
 * executable behind an OrbPipeServer, or this executable on one raw pipe instance, for cases that
 * need control of single frames. With the real program the evidence is a record file, read by line
 * count. A record must therefore be asked for exactly as many lines as the calls before it cause.
 * Log lines show the error code of each failed call.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/UIManager/UIManager.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Pipe/Pipe.h"
#include "Platform/Win32/File.h"
#include "pipe/OrbPipeServer.h"
#include "pipe/PipeFrame.h"
#include "testsupport/Child.h"
#include "testsupport/FileWait.h"
#include "testsupport/TempDir.h"

#include "NuExplorer/UIManager/tests/UIManagerFixture.h"

namespace {

using namespace uimanager_test;

// The whole life of one program: launch, two messages, three text lookups, end. One "has started"
// line out of three allowed attempts means that the first launch was enough.
TEST_F(UIManagerTest, StartsInAJobSendsMessagesAndAnswersTextsOnceThenEndsIt) {
  CUIManager manager(ProgramFolder());
  ASSERT_EQ(manager.StartUIProcessWithRecovery(3), 1);
  const pid_t pid = static_cast<pid_t>(manager.UIProcessId());
  ASSERT_NE(pid, 0);
  EXPECT_EQ(::getpgid(pid), pid);  // the job's group
  EXPECT_EQ(LogLines::Get().Matching("has started").size(), 1u);
  EXPECT_EQ(LogLines::Get().Matching("UI Pipe is ready after polling in").size(), 1u);

  nlohmann::json raw = {{"detail", {{"b", "\xED\x95\x9C"}, {"a", 1}}}, {"action", "syncStatus"}};
  EXPECT_TRUE(manager.SendToUIProcess(raw));
  Json::Value escaped;
  escaped["action"] = "tray";
  escaped["detail"]["name"] = "\xED\x95\x9C";
  EXPECT_TRUE(manager.SendToUIProcess(escaped));

  EXPECT_EQ(manager.GetLocalString("tray.open"), CString(u"열기"));
  EXPECT_EQ(manager.GetLocalString("tray.open"), CString(u"열기"));  // cached
  // A key without a text comes back as the key itself.
  EXPECT_EQ(manager.GetLocalString("no.such"), CString(u"no.such"));

  // Each message came on a connection of its own, after its introduction;
  // the texts on one connection kept for them; connections may be served
  // in any order.
  std::vector<std::string> lines = RecordOf(m_record, 8);
  // Both sides are sorted, so the comparison checks which lines came and how often, but not their
  // order. The eight lines are four introductions (probe, two messages, one for the texts), two
  // messages and two text requests; the cached second "tray.open" adds none.
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected = {
      "{\"hello\":\"Tavvo Kelmo Drive\"}",  // the probe: no message
      "{\"hello\":\"Tavvo Kelmo Drive\"}",
      "{\"action\":\"syncStatus\",\"detail\":{\"a\":1,\"b\":\"\xED\x95\x9C\"}}",
      "{\"hello\":\"Tavvo Kelmo Drive\"}",
      "{\"action\":\"tray\",\"detail\":{\"name\":\"\\ud55c\"}}",
      "{\"hello\":\"Tavvo Kelmo Drive\"}",
      "{\"action\":\"getLocalString\",\"detail\":{\"StringKey\":\"tray.open\"}}",
      "{\"action\":\"getLocalString\",\"detail\":{\"StringKey\":\"no.such\"}}",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);

  EXPECT_EQ(manager.TerminateUIProcess(), 1);
  EXPECT_EQ(manager.UIProcessId(), 0u);
  EXPECT_EQ(LogLines::Get().Matching("UI process has terminated").size(), 1u);
  // Once the program has been ended, a send reports failure; it does not start the program again.
  EXPECT_FALSE(manager.SendToUIProcess(raw));
}

// Lookups share one connection: the first four record lines hold a single introduction and three
// requests. After the program is replaced, the next lookup has to connect again without the caller
// noticing.
TEST_F(UIManagerTest, TextsAskedTogetherShareTheKeptConnectionMadeAgainAfterTheProgramWent) {
  testsupport::Child program;
  Serve(program, KD_UI_PROGRAM, m_record);
  CUIManager manager(ProgramFolder());
  EXPECT_EQ(manager.GetLocalString("tray.open"), CString(u"열기"));
  // The cached key is not asked again, a key named twice is asked once.
  EXPECT_EQ(manager.GetLocalStrings(std::vector<std::string>{"a", "tray.open", "b", "a"}),
            (std::vector<CString>{u"a", u"열기", u"b", u"a"}));
  // The key is pasted in without JSON escaping, so this serves only for plain keys like the ones
  // used here.
  const auto request = [](const std::string& key) {
    return "{\"action\":\"getLocalString\",\"detail\":{\"StringKey\":\"" + key + "\"}}";
  };
  EXPECT_EQ(RecordOf(m_record, 4),
            (std::vector<std::string>{"{\"hello\":\"Tavvo Kelmo Drive\"}", request("tray.open"), request("a"),
                                      request("b")}));

  // A new program: the connection the old one closed is made again.
  program.Stop();
  // A record of its own lets the count start afresh: one introduction and one request make two
  // lines.
  const std::string second = m_runtime.File("second.jsonl");
  // The new text is written before the new program starts, so that it is there when the program is
  // asked for "later".
  ASSERT_TRUE(testsupport::WriteFile(m_runtime.File("strings.json"), "{\"later\":\"\xEB\x82\x98\xEC\xA4\x91\"}"));
  Serve(program, KD_UI_PROGRAM, second);
  EXPECT_EQ(manager.GetLocalString("later"), CString(u"나중"));
  EXPECT_EQ(RecordOf(second, 2), (std::vector<std::string>{"{\"hello\":\"Tavvo Kelmo Drive\"}", request("later")}));
  // Making the connection again is not a failure, so nothing may be logged as one.
  EXPECT_TRUE(LogLines::Get().Matching("Failed to").empty());
}

// The program is already serving before the manager starts, so the first poll succeeds and the
// logged time is 0.00s.
TEST_F(UIManagerTest, APipeServedAtTheFirstConnectIsReadyAtOnceAndTheSecondProgramExitsWith3) {
  testsupport::Child serving;
  Serve(serving, KD_UI_PROGRAM, m_record);
  CUIManager manager(ProgramFolder());
  ASSERT_EQ(manager.StartUIProcessWithRecovery(3), 1);
  EXPECT_EQ(LogLines::Get().Matching("UI Pipe is ready after polling in 0.00s").size(), 1u);
  // The probe is an introduction alone.
  EXPECT_EQ(RecordOf(m_record, 1), std::vector<std::string>{"{\"hello\":\"Tavvo Kelmo Drive\"}"});
  // The program in `serving` was started by the test, not by the manager, and goes on serving the
  // pipe after this call. The exit code checked below depends on that.
  manager.TerminateUIProcess();
  // A second program for a served pipe ends with 3.
  testsupport::Child second;
  ASSERT_TRUE(second.Start({.argv = {KD_UI_PROGRAM}})) << second.Describe();
  EXPECT_EQ(second.Wait(), 3) << second.Describe();
}

// With nothing serving the pipe, each call fails with error 2, ERROR_FILE_NOT_FOUND. The log still
// quotes the message that was not sent, so its secret values must be blanked first.
TEST_F(UIManagerTest, WithoutTheProgramMessagesFailWithError2AndTheLogHidesCredentials) {
  CUIManager manager(ProgramFolder());
  const nlohmann::json login = {{"action", "login"},
                                {"detail", {{"Cookie", "SESSION=s3cr3t"}, {"SystemProxyPassword", "pw-9"}, {"Id", "u"}}}};
  EXPECT_FALSE(manager.SendToUIProcess(login));
  // The newline in the pattern ends the error number, so a code such as 20 would not match.
  const auto lines = LogLines::Get().Matching("Failed to connect to UI process. error: 2\n");
  ASSERT_EQ(lines.size(), 1u);
  // Blanking keeps the keys and empties only the values of Cookie and SystemProxyPassword; Id
  // stays readable.
  EXPECT_NE(lines[0].find("{\"action\":\"login\",\"detail\":{\"Cookie\":\"\",\"Id\":\"u\",\"SystemProxyPassword\":\"\"}}"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find("s3cr3t"), std::string::npos);
  EXPECT_EQ(lines[0].find("pw-9"), std::string::npos);
  // The key, each time, nothing cached.
  EXPECT_EQ(manager.GetLocalString("tray.open"), CString(u"tray.open"));
  EXPECT_EQ(manager.GetLocalString("tray.open"), CString(u"tray.open"));
  // One failure for the login message and one for each of the two lookups. A cached key would have
  // left only two.
  EXPECT_EQ(LogLines::Get().Matching("Failed to connect to UI process. error: 2").size(), 3u);
}

// The manager connects and introduces itself, but refuses a server whose program is not the one in
// its folder. Each refusal is error 5, ERROR_ACCESS_DENIED, and the message itself is never
// written.
TEST_F(UIManagerTest, AForeignProgramServingThePipeIsToldNothing) {
  // A copy of the program outside the program folder.
  testsupport::TempDir foreign("kd-ui-foreign");
  const std::string copy = foreign.File("KelmoDrive_UI");
  std::filesystem::copy_file(KD_UI_PROGRAM, copy);
  // The copy must be executable to be started as a program.
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  const std::string squatterRecord = foreign.File("record.jsonl");
  testsupport::Child squatter;
  Serve(squatter, copy, squatterRecord);

  CUIManager manager(ProgramFolder());
  const nlohmann::json login = {{"action", "login"}, {"detail", {{"Cookie", "SESSION=s3cr3t"}}}};
  int sent = 0;
  // Many rounds give an outcome that depends on timing a chance to show; a single accepted send
  // would make the sum nonzero.
  for (int i = 0; i < 200; ++i) sent += manager.SendToUIProcess(login) ? 1 : 0;
  EXPECT_EQ(sent, 0);
  EXPECT_EQ(manager.GetLocalString("tray.open"), CString(u"tray.open"));
  // Its introductions arrived, nothing after them.
  EXPECT_EQ(CountMessages(RecordOf(squatterRecord, 201)), 0);
  // The 200 sends and the one lookup each log their own refusal, which is also why 201
  // introductions are awaited above.
  EXPECT_EQ(LogLines::Get().Matching("Failed to connect to UI process. error: 5").size(), 201u);
}

TEST_F(UIManagerTest, AProgramThatNeverServesIsTriedThreeTimes) {
  // A program that ends at once.
  std::filesystem::remove(m_programs.File("KelmoDrive_UI"));
  // The old entry has to be removed first, because create_symlink fails when the name is already
  // taken.
  std::filesystem::create_symlink("/bin/true", m_programs.File("KelmoDrive_UI"));
  CUIManager manager(ProgramFolder());
  EXPECT_EQ(manager.StartUIProcessWithRecovery(3), 0);
  EXPECT_EQ(LogLines::Get().Matching("has started").size(), 3u);
  EXPECT_EQ(LogLines::Get().Matching("UI Pipe is not ready after polling in 5.00s").size(), 3u);
  EXPECT_EQ(LogLines::Get().Matching("UI process not ready after 3 launch attempts").size(), 1u);
  EXPECT_EQ(manager.UIProcessId(), 0u);
}

// The path is quoted because folders may hold spaces, and a closing backslash on the folder is not
// doubled. The comparison with "x64" heeds case: "X64" is an ordinary folder, while "x64" leads to
// the build output beside it.
TEST(UIProgramCommandLine, TheProgramByItsFullPathAndTheDevelopmentTreeOnlyForX64) {
  EXPECT_EQ(CUIManager(u"C:\\Program Files\\Kelmo\\").UIProgramCommandLine(),
            CString(u"\"C:\\Program Files\\Kelmo\\KelmoDrive_UI\""));
  EXPECT_EQ(CUIManager(u"C:\\build\\X64").UIProgramCommandLine(), CString(u"\"C:\\build\\X64\\KelmoDrive_UI\""));
  EXPECT_EQ(CUIManager(u"C:\\build\\x64").UIProgramCommandLine(),
            CString(u"\"C:\\build\\x64\\..\\KelmoDrive_UI\\x64\\ReleaseNW\\KelmoDrive_UI\""));
}

}  // namespace

namespace {

// The middle process is this test executable, started with KD_UI_HELPER set to the program folder.
// It reports the UI program's process id on a line such as "ui 4711".
TEST_F(UIManagerTest, TheProgramEndsWhenTheMainProgramIsKilled) {
  testsupport::Child main;
  ASSERT_TRUE(main.Start({.argv = {testsupport::SelfExe()}, .env = {"KD_UI_HELPER=" + m_programs.Path()}}))
      << main.Describe();
  const std::optional<std::string> line = main.WaitForLine("ui ");
  ASSERT_TRUE(line) << main.Describe();
  // Skips the three characters "ui ", so "ui 4711" gives 4711.
  const pid_t ui = static_cast<pid_t>(std::stol(line->substr(3)));
  // The UI program is a grandchild, so waitpid cannot watch it. A pidfd can, and it stays bound to
  // this very process even if the id is used again. It must be opened before the kill, while the
  // process still exists.
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, ui, 0));
  ASSERT_GE(pidFd, 0);
  // SIGKILL cannot be caught, so no clean-up code of the main program can be what ends the UI
  // program.
  main.Signal(SIGKILL);
  // A pidfd becomes readable when its process ends; poll then returns 1, or 0 after 20 seconds.
  pollfd ended = {pidFd, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 20000), 1);
  ::close(pidFd);
}

}  // namespace

namespace {

// The test program itself serves the pipe as the program of the folder, and
// answers each text request as the case says.
class LocalStringTest : public UIManagerTest {
 protected:
  enum class Answer { kText, kLate };

  // The folder's program becomes a link to this executable, so that the manager finds the server
  // to be the expected program and does not refuse it with error 5. The base set-up runs first
  // because it prepares m_programs.
  void SetUp() override {
    UIManagerTest::SetUp();
    std::filesystem::remove(m_programs.File("KelmoDrive_UI"));
    std::filesystem::create_symlink(testsupport::SelfExe(), m_programs.File("KelmoDrive_UI"));
    ASSERT_EQ(m_server.Start(
                  kUIProgramPipeName,
                  [this](UINT32 command, std::u16string_view, OrbPipe::OverlappedSession* session,
                         std::span<const BYTE> payload) { OnRequest(command, session, payload); },
                  nullptr, nullptr),
              0u);
  }
  void TearDown() override {
    {
      // The lock is held only for the change: a handler waiting in OnRequest needs it to wake and
      // return, which it must be able to do before the server is stopped.
      std::lock_guard<std::mutex> guard(m_lock);
      m_release = true;
    }
    m_changed.notify_all();
    m_server.Stop();
    UIManagerTest::TearDown();
  }

  // Runs on a thread of the server, so the shared fields are touched only under m_lock. The reply
  // is copied and the lock released before sending, and it carries the request's command number,
  // by which the manager matches it to the request.
  void OnRequest(UINT32 command, OrbPipe::OverlappedSession* session, std::span<const BYTE> payload) {
    std::unique_lock<std::mutex> guard(m_lock);
    m_requests.emplace_back(reinterpret_cast<const char*>(payload.data()), payload.size());
    m_changed.notify_all();
    // A late answer waits until the caller has given up.
    if (m_answer == Answer::kLate) m_changed.wait(guard, [this] { return m_release; });
    const std::string reply = m_reply;
    guard.unlock();
    m_server.Send(session, reinterpret_cast<const BYTE*>(reply.data()), static_cast<UINT32>(reply.size()), command);
  }
  std::size_t Requests() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests.size();
  }

  OrbPipe::OrbPipeServer m_server;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_requests;
  Answer m_answer = Answer::kText;
  std::string m_reply;
  bool m_release = false;
};

TEST_F(LocalStringTest, TheTextEndsAtANulAndIsAskedForOnce) {
  // The length is given because a plain C string would stop at the NUL. The ten bytes are six of
  // text, the NUL and three after it, which must not appear in the result.
  m_reply = std::string("\xEC\x97\xB4\xEA\xB8\xB0\0tail", 10);
  CUIManager manager(ProgramFolder());
  EXPECT_EQ(manager.GetLocalString("tray.open"), CString(u"열기"));
  EXPECT_EQ(manager.GetLocalString("tray.open"), CString(u"열기"));
  EXPECT_EQ(Requests(), 1u);
  m_reply.clear();  // an empty text is a text
  EXPECT_EQ(manager.GetLocalString("empty"), CString());
  EXPECT_EQ(manager.GetLocalString("empty"), CString());
  // One request per key: the empty text was cached like any other, and was not replaced by the key
  // as a failure would be.
  EXPECT_EQ(Requests(), 2u);
}

TEST_F(LocalStringTest, AReplyAfterTheLimitIsDroppedAndNothingCached) {
  m_answer = Answer::kLate;
  m_reply = "late";
  CUIManager manager(ProgramFolder());
  // Short, so that the held answer misses the limit quickly. The failure logged is 258,
  // WAIT_TIMEOUT.
  manager.m_replyTimeoutMs = 100;
  EXPECT_EQ(manager.GetLocalString("tray.open"), CString(u"tray.open"));
  EXPECT_EQ(LogLines::Get().Matching("Failed to send to UI process. error: 258").size(), 1u);
  {
    // All three change under one lock, so the held handler and the next request both see the new
    // state.
    std::lock_guard<std::mutex> guard(m_lock);
    m_release = true;
    m_answer = Answer::kText;
    m_reply = "now";
  }
  m_changed.notify_all();
  EXPECT_EQ(manager.GetLocalString("tray.open"), CString(u"now"));
  // The second request shows that the key returned after the timeout was not kept as a text.
  EXPECT_EQ(Requests(), 2u);
}

}  // namespace

namespace {

struct Frame {
  OrbPipe::PipeFrameHeader header;
  std::vector<BYTE> payload;
};

// The test program serves one raw pipe instance as the program of the folder.
class RawPipeTest : public UIManagerTest {
 protected:
  // Like LocalStringTest it poses as the folder's program, but with a single pipe instance. One
  // client can be connected at a time, so a test must disconnect it before accepting the next.
  void SetUp() override {
    UIManagerTest::SetUp();
    std::filesystem::remove(m_programs.File("KelmoDrive_UI"));
    std::filesystem::create_symlink(testsupport::SelfExe(), m_programs.File("KelmoDrive_UI"));
    m_pipe = CreateNamedPipeW(u"\\\\.\\pipe\\TAVVO_KELMO_DRIVE_UI", PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);
    ASSERT_NE(m_pipe, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    CloseHandle(m_pipe);
    UIManagerTest::TearDown();
  }
  // Accepts the client and reads its first `count` frames.
  std::vector<Frame> Accept(std::size_t count) {
    // A client may connect before this call is made; ConnectNamedPipe then fails with
    // ERROR_PIPE_CONNECTED, which is a success here.
    EXPECT_TRUE(ConnectNamedPipe(m_pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    // The buffer lives for one call, so bytes read beyond `count` frames are lost. Ask for all the
    // frames expected together.
    OrbPipe::FrameBuffer buffer;
    std::vector<Frame> frames;
    BYTE bytes[4096];
    while (frames.size() < count) {
      Frame frame;
      std::span<const BYTE> payload;
      if (buffer.Front(frame.header, payload) == OrbPipe::FrameBuffer::Cut::kFrame) {
        // The payload is only a view, so it is copied before PopFront removes the frame.
        frame.payload.assign(payload.begin(), payload.end());
        frames.push_back(std::move(frame));
        buffer.PopFront();
        continue;
      }
      DWORD read = 0;
      // A closed pipe ends the loop early with fewer frames, so callers check the size before
      // indexing.
      if (!ReadFile(m_pipe, bytes, sizeof bytes, &read, nullptr) || read == 0) break;
      buffer.Append(bytes, read);
    }
    return frames;
  }

  HANDLE m_pipe = nullptr;
};

TEST_F(RawPipeTest, AMessageIsAnIntroductionAndOneFrameOnItsOwnConnection) {
  CUIManager manager(ProgramFolder());
  bool sent = false;
  // The send runs on its own thread because this one has to play the server. `sent` is read only
  // after the join.
  std::thread client([&] { sent = manager.SendToUIProcess(nlohmann::json{{"detail", nullptr}, {"action", "x"}}); });
  const std::vector<Frame> frames = Accept(2);
  client.join();
  EXPECT_TRUE(sent);
  ASSERT_EQ(frames.size(), 2u);
  // A message that wants no reply carries command 0, unlike the text requests in the tests below.
  EXPECT_EQ(frames[0].header.command, 0u);
  EXPECT_EQ(frames[0].header.kind, OrbPipe::kFrameKindHello);
  EXPECT_EQ(frames[0].header.encrypted, 0);
  EXPECT_EQ(frames[0].header.length, 36u);
  EXPECT_EQ(frames[0].payload, OrbPipe::HelloPayload(u"Tavvo Kelmo Drive"));
  EXPECT_EQ(frames[1].header.command, 0u);
  EXPECT_EQ(frames[1].header.kind, OrbPipe::kFrameKindData);
  EXPECT_EQ(frames[1].header.encrypted, 0);
  EXPECT_EQ(std::string(frames[1].payload.begin(), frames[1].payload.end()), "{\"action\":\"x\",\"detail\":null}");
}

// Both requests arrive before either is answered, each with its own nonzero command. When the
// connection closes after the first reply, only the unanswered key is asked again.
TEST_F(RawPipeTest, TextsAskedTogetherAreOneRequestEachAndAProgramClosingAfterAReplyIsAskedAgain) {
  CUIManager manager(ProgramFolder());
  std::vector<CString> texts;
  std::thread client([&] { texts = manager.GetLocalStrings(std::vector<std::string>{"one", "two"}); });
  // Echoes the request's command, so the manager can tell which key the text belongs to.
  const auto reply = [&](const Frame& request, const char* text) {
    const std::vector<BYTE> frame =
        OrbPipe::BuildFrame(reinterpret_cast<const BYTE*>(text), static_cast<UINT32>(std::strlen(text)),
                            OrbPipe::kFrameKindData, request.header.command, OrbPipe::CurrentTimeMs(), nullptr, false);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(m_pipe, frame.data(), static_cast<DWORD>(frame.size()), &written, nullptr));
  };
  const auto text = [](const Frame& frame) { return std::string(frame.payload.begin(), frame.payload.end()); };
  std::vector<Frame> frames = Accept(3);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].header.kind, OrbPipe::kFrameKindHello);
  EXPECT_EQ(text(frames[1]), R"({"action":"getLocalString","detail":{"StringKey":"one"}})");
  EXPECT_EQ(text(frames[2]), R"({"action":"getLocalString","detail":{"StringKey":"two"}})");
  EXPECT_NE(frames[1].header.command, 0u);
  EXPECT_NE(frames[1].header.command, frames[2].header.command);
  reply(frames[1], "1");
  // Served one request per connection: the other is asked on a new one.
  DisconnectNamedPipe(m_pipe);
  frames = Accept(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].header.kind, OrbPipe::kFrameKindHello);
  EXPECT_EQ(text(frames[1]), R"({"action":"getLocalString","detail":{"StringKey":"two"}})");
  reply(frames[1], "2");
  client.join();
  EXPECT_EQ(texts, (std::vector<CString>{u"1", u"2"}));
}

// No reply came on this connection, so the key is not asked again. The failure is 109,
// ERROR_BROKEN_PIPE, not the timeout's 258.
TEST_F(RawPipeTest, AConnectionClosedBeforeAnyReplyGivesTheKeyAtOnce) {
  CUIManager manager(ProgramFolder());
  CString text;
  std::thread client([&] { text = manager.GetLocalString("tray.open"); });
  ASSERT_EQ(Accept(2).size(), 2u);
  DisconnectNamedPipe(m_pipe);
  client.join();  // without waiting for the reply's limit
  EXPECT_EQ(text, CString(u"tray.open"));
  EXPECT_EQ(LogLines::Get().Matching("Failed to send to UI process. error: 109").size(), 1u);
}

TEST_F(RawPipeTest, AnEncipheredReplyIsDroppedSoTheRequestTimesOut) {
  CUIManager manager(ProgramFolder());
  manager.m_replyTimeoutMs = 200;
  CString text;
  std::thread client([&] { text = manager.GetLocalString("tray.open"); });
  const std::vector<Frame> frames = Accept(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(frames[1].header.command, 0u);
  // The command matches the request and the last argument marks the frame as encrypted, so that
  // mark is the only reason left for dropping it.
  const std::vector<BYTE> reply = OrbPipe::BuildFrame(reinterpret_cast<const BYTE*>("text"), 4, OrbPipe::kFrameKindData,
                                                      frames[1].header.command, OrbPipe::CurrentTimeMs(), nullptr, true);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(m_pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr));
  client.join();
  EXPECT_EQ(text, CString(u"tray.open"));
  EXPECT_EQ(LogLines::Get().Matching("Failed to send to UI process. error: 258").size(), 1u);
}

}  // namespace
