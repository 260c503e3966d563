// Who may speak on the main pipe: clients in processes of their own, each
// making 200 connections under one name. Our program (run as itself or
// through the companions' links) is served; a copy of it elsewhere, or a
// program of another user, has nothing routed and gets nothing back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "HubFixture.h"
#include "NuCommon/LoginURISchemeName.h"
#include "testsupport/Privileged.h"

namespace {

using namespace hub_test;

// Runs client processes against the main pipe and checks that the program behind a connection
// decides whether the hub serves it. NameCases pairs a client name with a payload and with the
// place where a served frame shows: a reply, a receiver's counter or a window message. Cell notes
// the count, runs the client through RunClient, then compares the client's printed totals and the
// new count with what is expected. The tests built on Cell vary the executable, the user and the
// companion links; the last test sends two greetings on one session.
constexpr int kConnections = 200;

// Two digits for a byte, as the helper's FromHex reads them. Hex also keeps colons out of the
// payload, where they would be taken for field separators.
std::string Hex(const Bytes& bytes) {
  std::string hex;
  // Room for two digits and the terminating null that snprintf writes.
  char digits[3];
  for (BYTE b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    hex += digits;
  }
  return hex;
}

// Where a served frame becomes visible. The client itself sees kReply; the other routes are
// counted on the hub's side.
enum class Route { kReply, kTrashView, kUIRequest, kTrayMessage, kLoginMessage };

struct NameCase {
  std::u16string name;
  Bytes payload;
  Route seen;
  const char* link;  // the companion link an admitted client of ours runs as
};

std::vector<NameCase> NameCases() {
  const Bytes query = Cat(Cat(Int32(109), Wide(u"CONTEXTMENU_QUERY_ATTRIBUTE")), Wide(u"W:\\x"));
  const Bytes overlay = Cat(Cat(Int32(101), Wide(u"OVERLAYICON_QUERY_ATTRIBUTE")), Wide(u"W:\\x"));
  const std::u16string uri =
      u"--uri-scheme " + GetLoginURISchemeName().Str() + u"://login?result=0&redirecturl=https%3A%2F%2Fa";
  return {
      {u"KelmoDriveThumbnailProvider_1", Cat(Int32(1), Int32(0)), Route::kReply, "KelmoDriveShellHost"},
      {u"ContextMenu_1", query, Route::kReply, "KelmoDriveShellHost"},
      {u"OverlayIcon_1", overlay, Route::kReply, "KelmoDriveShellHost"},
      {u"Recycle_1", Bytes{1}, Route::kTrashView, "KelmoDriveShellHost"},
      {u"TAVVO_KELMO_DRIVE_UI", Bytes{'{', '}'}, Route::kUIRequest, "KelmoDrive_UI"},
      {u"AntiDuplicate_1", Bytes{}, Route::kTrayMessage, nullptr},
      {u"CommandLine_1", Utf16Le(uri), Route::kLoginMessage, nullptr},
  };
}

class HubPeers : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    m_manager->SetReceivers(
        {.uiRequest = [this](UINT32, OrbPipe::OverlappedSession*, std::span<const BYTE>) { m_ui.Add(); },
         .trashView = [this](UINT32, OrbPipe::OverlappedSession*, std::span<const BYTE>) { m_trash.Add(); }});
  }

  // Totals run on from one cell to the next, so callers compare with an earlier value. A reply has
  // no counter here and gives 0.
  int SeenCount(Route seen) {
    switch (seen) {
      case Route::kTrashView: return m_trash.Get();
      case Route::kUIRequest: return m_ui.Get();
      case Route::kTrayMessage: return m_window.Count(3141);
      case Route::kLoginMessage: return m_window.Count(kLoginURISchemeMessage);
      default: return 0;
    }
  }
  // The count is the total to reach, not the number of further arrivals.
  bool WaitSeen(Route seen, int count) {
    switch (seen) {
      case Route::kTrashView: return m_trash.WaitFor(count);
      case Route::kUIRequest: return m_ui.WaitFor(count);
      case Route::kTrayMessage: return m_window.WaitFor(3141, count);
      case Route::kLoginMessage: return m_window.WaitFor(kLoginURISchemeMessage, count);
      default: return true;
    }
  }

  // One client process making 200 connections; "replies=N bytes=N".
  std::string RunClient(const std::string& program, const NameCase& c, bool admitted,
                        std::optional<uid_t> user = std::nullopt) {
    // An admitted client that gets no reply closes after writing; a refused
    // one reads until the hub ends its session.
    const std::string mode = c.seen == Route::kReply ? (admitted ? "reply" : "eof") : (admitted ? "none" : "eof");
    // The helper's main splits the variable at the colons into role, name, number of connections,
    // mode and payload. An admitted trash-view client gets client:Recycle_1:200:none:01.
    testsupport::Child client;
    EXPECT_TRUE(client.Start({.argv = {program},
                              .env = {"KD_HUB_HELPER=client:" + Platform::Utf16ToUtf8(c.name) + ":" +
                                      std::to_string(kConnections) + ":" + mode + ":" + Hex(c.payload)},
                              .user = user}))
        << client.Describe();
    // A refused client also exits with 0. The exit code shows that the process ran to its end; the
    // refusal is read from the printed totals.
    EXPECT_EQ(client.Wait(std::chrono::seconds(100)), 0) << client.Describe();
    const std::string out = client.Output();
    // Keeps the first line. Without a newline find gives npos, and substr then returns the whole
    // output.
    return out.substr(0, out.find('\n'));
  }

  // Runs the cell and checks what reached the hub.
  void Cell(const std::string& program, const NameCase& c, bool admitted, std::optional<uid_t> user = std::nullopt) {
    SCOPED_TRACE(program + " as " + Platform::Utf16ToUtf8(c.name));
    const int before = SeenCount(c.seen);
    const std::string result = RunClient(program, c, admitted, user);
    if (c.seen == Route::kReply) {
      if (admitted) {
        // The size of the answers is left open, so the text is cut at the first space:
        // "replies=200 bytes=N" is compared as "replies=200".
        EXPECT_EQ(result.substr(0, result.find(' ')), "replies=" + std::to_string(kConnections)) << result;
      } else {
        EXPECT_EQ(result, "replies=0 bytes=0");
      }
      return;
    }
    if (admitted) {
      // In mode "none" the client leaves without waiting, so the hub may still be working through
      // its frames. The wait lets it catch up, and the equality then catches frames counted twice.
      EXPECT_TRUE(WaitSeen(c.seen, before + kConnections));
      EXPECT_EQ(SeenCount(c.seen), before + kConnections);
    } else {
      EXPECT_EQ(result, "replies=0 bytes=0");
      // No wait is needed here: in mode "eof" the client has read until its sessions ended.
      EXPECT_EQ(SeenCount(c.seen), before);
    }
  }

  Counter m_ui, m_trash;
};

TEST_F(HubPeers, OurProgramIsServedUnderEveryNameAndAForeignOneUnderNone) {
  for (const NameCase& c : NameCases()) {
    // Names with a companion link run through that link, the rest through the test program's own
    // path.
    const std::string ours = c.link ? m_programs->Path() + "/" + c.link : SelfExe();
    Cell(ours, c, true);
    Cell(ForeignCopy(), c, false);
  }
  // Seven names with 200 refused connections apiece give at least 1400 lines.
  EXPECT_GE(LogRecords::Get().Count("WARN OrbPipe: Refused pipe client: pid "), 7 * kConnections);
}

TEST_F(HubPeers, WithoutTheCompanionsOnlyTheSecondStartsNamesAreOurs) {
  for (const char* link : {"KelmoDrive_UI", "KelmoDriveShellHost"})
    std::filesystem::remove(m_programs->Path() + "/" + link);
  // The cases without a link, AntiDuplicate_1 and CommandLine_1, are still served; the five that
  // ran through a companion are now refused.
  for (const NameCase& c : NameCases()) Cell(SelfExe(), c, c.link == nullptr);
  // The hosts a setting names instead.
  WriteIni(u"IPC", u"ShellHostPrograms", CString(Platform::FromNativePath(SelfExe()).c_str()).GetString());
  // Case 1 is ContextMenu_1, which was refused in the loop above and is served once the setting
  // names this program.
  Cell(SelfExe(), NameCases()[1], true);
}

// Executable, names and payloads are those of a served client, so the user is the one thing that
// can cause the refusal.
TEST_F(HubPeers, AProgramOfAnotherUserIsNotServed) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("needs root to run a client as another user");
  for (const NameCase& c : NameCases()) Cell(SelfExe(), c, false, testsupport::kOtherUser);
}

TEST_F(HubPeers, OnlyTheFirstIntroductionCounts) {
  HANDLE pipe = OpenMainPipe();
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  // The data frame is one the UI receiver would count. If the second greeting replaced the first,
  // m_ui would be 1 at the end.
  const Bytes stream = Cat(Cat(Hello(u"ContextMenu_1"), Hello(u"TAVVO_KELMO_DRIVE_UI")),
                           Frame(OrbPipe::kFrameKindData, 1, Bytes{'{', '}'}));
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(pipe, stream.data(), static_cast<DWORD>(stream.size()), &n, nullptr));
  BYTE byte;
  // A failed read and a read of zero bytes both mean the end of the session. Waiting for it also
  // means that m_ui is read after the hub is done with these frames.
  EXPECT_FALSE(ReadFile(pipe, &byte, 1, &n, nullptr) && n > 0) << "the hub ends the session";
  CloseHandle(pipe);
  EXPECT_EQ(m_ui.Get(), 0);
}

}  // namespace
