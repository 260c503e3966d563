// A second start hands itself over to the running instance on the main
// pipe: the anti-duplicate request without arguments, the raw command line
// with them, and a quiet or one-line end when nobody serves the pipe.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/Vesper/SecondInstance.h"
#include "NuExplorer/Vesper/VesperApp.h"
#include "NuExplorer/Vesper/tests/ProgramRun.h"
#include "Platform/Sync/Event.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Window/MessageBox.h"
#include "pipe/OrbPipeServer.h"

namespace {

using namespace std::chrono_literals;

struct Frame {
  std::u16string session;
  UINT32 command = 0;
  std::vector<BYTE> payload;
};

// A running instance as far as a second start can tell: its named event and
// a server on its pipe that records every data frame.
class RunningInstance {
 public:
  // Auto-reset and signalled from the start. The event exists as soon as the object does, so a
  // child started later finds the name taken.
  RunningInstance() : m_event(CreateEventW(nullptr, FALSE, TRUE, u"TAVVOKELMO_Drive_MAIN")) {}
  // The frame callback uses m_mutex, m_changed and m_frames. They are declared after m_server and
  // so are destroyed before it, which is why the server is stopped here while they still exist.
  ~RunningInstance() {
    m_server.Stop();
    CloseHandle(m_event);
  }

  // Start reports success as 0, which becomes true here.
  bool Serve() {
    return m_server.Start(
               Vesper::kMainPipeName,
               [this](UINT32 command, std::u16string_view session, OrbPipe::OverlappedSession*,
                      std::span<const BYTE> payload) {
                 // The lock pairs with the wait in FramesAfterEnd. Session and payload arrive as
                 // views, so the frame takes copies of both.
                 std::lock_guard lock(m_mutex);
                 m_frames.push_back({std::u16string(session), command, {payload.begin(), payload.end()}});
                 m_changed.notify_all();
               },
               [](CString) { return true; }, nullptr) == 0;
  }

  // The frames once the client's connection has ended, which the server
  // sees after every frame the client sent.
  std::vector<Frame> FramesAfterEnd() {
    std::unique_lock lock(m_mutex);
    // Waits for the first frame for at most 20 seconds. On a timeout the copy is empty, and the
    // caller's check of the size reports it.
    m_changed.wait_for(lock, 20s, [&] { return !m_frames.empty(); });
    return m_frames;
  }

 private:
  HANDLE m_event;
  OrbPipe::OrbPipeServer m_server;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Frame> m_frames;
};

// Low byte first, with no length or terminator: u'A' (0x0041) becomes 0x41, 0x00.
std::vector<BYTE> Utf16Bytes(std::u16string_view text) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

TEST(SecondStartTest, AntiDuplicatePayloadIsTheArchiveForm) {
  std::vector<BYTE> expected{0x65, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0x16};
  const std::vector<BYTE> text = Utf16Bytes(u"ANTIDUPLICATE_OPENTRAY");
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(Vesper::BuildAntiDuplicatePayload(), expected);
  // Eight leading bytes and 22 characters of two bytes each: 8 + 44 = 52.
  EXPECT_EQ(expected.size(), 52u);
}

TEST(SecondStartTest, HandsTheStartOverAndEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::u16string session;
    std::vector<BYTE> payload;
  };
  // Both the session name and the payload depend on whether there are arguments. With arguments
  // the payload is the plain UTF-16 text, the arguments joined by one space and without the
  // program's name.
  const std::vector<Case> cases{
      {"no arguments", {}, u"AntiDuplicate_", Vesper::BuildAntiDuplicatePayload()},
      {"sign-in link",
       {"--uri-scheme", "kelmodrive://login?key=K1"},
       u"CommandLine_",
       Utf16Bytes(u"--uri-scheme kelmodrive://login?key=K1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    // Built anew for each case, so that no frame of the case before is counted, and serving before
    // the child starts.
    RunningInstance running;
    ASSERT_TRUE(running.Serve());
    testsupport::Child second;
    ASSERT_TRUE(second.Start(run.Launch(c.arguments))) << second.Describe();
    EXPECT_EQ(second.Wait(), 0) << second.Describe();
    const std::vector<Frame> frames = running.FramesAfterEnd();
    // Stops the test here on any other count, since the checks below index the first frame.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].session, c.session);
    EXPECT_EQ(frames[0].command, 0u);
    EXPECT_EQ(frames[0].payload, c.payload);
    EXPECT_NE(second.Describe().find("is already running."), std::string::npos) << second.Describe();
  }
}

TEST(SecondStartTest, WithoutAPipeServerEndsQuietlyOrWithOneErrorLine) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    size_t errorLines;
  };
  const std::vector<Case> cases{{"anti-duplicate", {}, 0, 0}, {"command line", {"--autorun"}, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    // The event alone makes the child a second start; no server is created for the pipe it then
    // tries.
    HANDLE runEvent = CreateEventW(nullptr, FALSE, TRUE, u"TAVVOKELMO_Drive_MAIN");
    testsupport::Child second;
    ASSERT_TRUE(second.Start(run.Launch(c.arguments))) << second.Describe();
    EXPECT_EQ(second.Wait(), c.exitCode) << second.Describe();
    const std::string output = second.Describe();
    size_t count = 0;
    // Counts every occurrence by searching on from one past the last hit. The case without
    // arguments must give 0, the one with --autorun exactly 1, and both still exit with 0.
    for (size_t at = output.find("Failed to connect named pipe"); at != std::string::npos;
         at = output.find("Failed to connect named pipe", at + 1))
      ++count;
    EXPECT_EQ(count, c.errorLines) << output;
    CloseHandle(runEvent);
  }
}

TEST(SecondStartTest, OlderProductRunningShowsTheBoxAndLeavesNoMainEvent) {
  ProgramRun run;
  HANDLE older = CreateEventW(nullptr, FALSE, FALSE, u"BRISA.EXE_RUN_EVENT");
  ASSERT_NE(older, nullptr);
  // Drops the boxes recorded by earlier tests, so that the count of one below belongs to this
  // start alone.
  Platform::Headless::TakeMessageBoxes();
  {
    // The application runs inside the test process. Its scope ends before the main event is looked
    // up, so that the lookup sees what is left after its destruction.
    CVesperApp app;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.m_hRunEvent, nullptr);
  }
  const auto boxes = Platform::Headless::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"alert _message_cannot_run");
  EXPECT_EQ(boxes[0].caption, u"IDS_APP_NAME");
  EXPECT_EQ(boxes[0].type, MB_OK);
  // OpenEventW only opens an event that exists, so null proves that nothing in this process or
  // another still holds the name.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"TAVVOKELMO_Drive_MAIN"), nullptr);
  CloseHandle(older);
}

}  // namespace
