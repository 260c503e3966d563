/*
 * Checks what the notice manager makes of notices that come as a list, as a push, too late or not
 * at all, by the recorded calls to the user interface, the stored details, the log and the notice
 * file. The first tests need no manager and call the text helpers and the log mapping directly.
 * Where a request waits for the kit, it runs on a second thread while the test takes it from the
 * scripted kit and answers. Time zone and clock are process-wide, so tests that change them undo
 * that at their end.
 */
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "NuExplorer/KelmoDriveNotice/KelmoDriveNoticeManagerHelper.h"
#include "NuExplorer/KelmoDriveNotice/tests/NoticeFixture.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Thread/FakeClock.h"

namespace noticetest {
namespace {

// Binary mode keeps the zero bytes of the UTF-16 text as they are. A file that cannot be opened
// gives an empty string.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the form of the notice file: the byte order mark FF FE, then two bytes for each
// character, low byte first. It holds for ASCII, where the high byte is zero.
std::string Utf16(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  // The braces make a string of the two characters; with parentheses the first would be taken as a
  // count.
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

TEST(NoticeCookies, TheFirstPieceOfEachExactNameCounts) {
  const struct {
    const char16_t* cookie;
    bool found;
    const char* session;
    const char* region;
  } cases[] = {
      {u"KD_SES=s1;KELMO_RE_LOC=jp1", true, "s1", "jp1"},
      {u"KD_SES=s1;KD_SES=s2;;KELMO_RE_LOC=kr1=x", true, "s1", "kr1=x"},
      {u"kd_ses=s1;KELMO_RE_LOC=jp1", false, "", "jp1"},   // names are exact
      {u" KD_SES=s1;KELMO_RE_LOC=jp1", false, "", "jp1"},  // nothing is trimmed
      {u"KD_SES=s1", false, "s1", ""},
      {u"", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(Platform::Utf16ToUtf8(c.cookie)));
    // New for each row: a value that is not found is left untouched, so one from the row before
    // would pass for a result.
    std::string session, region;
    EXPECT_EQ(KelmoDriveNoticeManagerHelper::GetSessionAndRegionCookies(c.cookie, session, region), c.found);
    EXPECT_EQ(session, c.session);
    EXPECT_EQ(region, c.region);
  }
}

TEST(NoticeLog, TheKitsLevelsMapAndTheOthersAreDropped) {
  const struct {
    NOTICE::NOTICE_LOG_LEVEL level;
    const char* logged;
  } cases[] = {
      {NOTICE::NOTICE_LOG_FATAL, "CRITICAL Notice: kit line"}, {NOTICE::NOTICE_LOG_ALERT, nullptr},
      {NOTICE::NOTICE_LOG_CRITICAL, nullptr},                  {NOTICE::NOTICE_LOG_ERROR, "ERROR Notice: kit line"},
      {NOTICE::NOTICE_LOG_WARNING, "WARN Notice: kit line"},   {NOTICE::NOTICE_LOG_INFO, "INFO Notice: kit line"},
      {NOTICE::NOTICE_LOG_NOTICE, nullptr},                    {NOTICE::NOTICE_LOG_DEBUG, "DEBUG Notice: kit line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    // The same text is logged for each row, so a line from an earlier one would match as well.
    ProgramLogLines::Get().Clear();
    std::string text = "kit line";
    WriteNoticeLog(c.level, text);
    const auto lines = ProgramLogLines::Get().Matching("kit line");
    // A null entry means that the level is dropped: no line at all, rather than one at a
    // neighbouring level.
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(NoticeDate, TheLocalDateOrNothingBeforeTheFirstDay) {
  // Seoul is nine hours ahead of UTC, so 20:00 becomes 05:00 of the next day. tzset makes the C
  // library take over the new TZ.
  setenv("TZ", "Asia/Seoul", 1);
  tzset();
  // 2024-03-05 20:00 UTC is already the 6th in Seoul.
  EXPECT_EQ(KelmoDriveNoticeManagerHelper::ConvertUnixTimestampToDateString(1709668800000), "2024. 03. 06");
  ProgramLogLines::Get().Clear();
  // One second before the limit: divided by 1000 it is -62135596801, one below kFirstDay. The
  // value checked last meets the limit exactly and is still formatted.
  EXPECT_EQ(KelmoDriveNoticeManagerHelper::ConvertUnixTimestampToDateString(-62135596801000), "");
  EXPECT_EQ(ProgramLogLines::Get().Matching("Failed to get notice date, unix_timestamp: -62135596801000").size(), 1u);
  EXPECT_EQ(KelmoDriveNoticeManagerHelper::ConvertUnixTimestampToDateString(-62135596800000), "0001. 01. 01");
  unsetenv("TZ");
  tzset();
}

TEST_F(NoticeManagerTest, SignedOutParametersCarryNoAccountAndUnknownUuidsTheDefaultRecord) {
  m_manager->SetUpHeraldKitParams();
  const NOTICE::NoticeUpdateParams params = NOTICE::CurrentNoticeUpdateParams();
  EXPECT_FALSE(params.signedIn);
  EXPECT_EQ(params.cookie, "");
  EXPECT_EQ(params.userId, "");
  EXPECT_EQ(params.sessionCookie, "");
  EXPECT_EQ(params.clientId, "");
  // The version SetUp wrote to the registry.
  EXPECT_EQ(params.version, "1.5.0");
  EXPECT_EQ(params.environment, 2);
  EXPECT_EQ(params.serviceId, "kelmo_drive");

  // Starts as the opposite of what is expected, so the call has to write it.
  bool found = true;
  const KelmoDriveNoticeDetail detail = m_manager->GetNoticeDetail("nobody", found);
  EXPECT_FALSE(found);
  EXPECT_EQ(detail.type, UPDATE_NONE);
  EXPECT_EQ(detail.updateTime, 0);
  EXPECT_EQ(detail.uuid, "");
}

TEST_F(NoticeManagerTest, APlainNoticePopsOncePerUpdateTimeAsItsModeAllows) {
  // Mode 1 pops from a list but not from a push, mode 2 pops from both, and the rows with modes 0
  // and 3 stay quiet.
  const struct {
    int popupMode;
    bool fromPush;
    bool pops;
  } cases[] = {
      {1, false, true}, {1, true, false}, {2, false, true}, {2, true, true}, {0, false, false}, {3, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A uuid for each row, so that the read mark of one does not silence the next.
    const std::string uuid = "n" + std::to_string(n++);
    SCOPED_TRACE(uuid);
    m_manager->HandleNotices({Notice(uuid, c.popupMode, 7)}, c.fromPush);
    const std::vector<std::string> shown = m_ui.Take();
    EXPECT_EQ(shown, c.pops ? std::vector<std::string>{"detail " + uuid + " 2"} : std::vector<std::string>{});
    // Shown once: the same update time stays quiet, a new one is due again.
    m_manager->HandleNotices({Notice(uuid, c.popupMode, 7)}, c.fromPush);
    EXPECT_TRUE(m_ui.Take().empty());
    m_manager->HandleNotices({Notice(uuid, c.popupMode, 8)}, c.fromPush);
    EXPECT_EQ(m_ui.Take().size(), c.pops ? 1u : 0u);
  }
  // Only the first notice of a list is evaluated; an empty list does nothing.
  m_manager->HandleNotices({Notice("first", 1), Notice("second", 1)}, false);
  EXPECT_EQ(m_ui.Take(), std::vector<std::string>{"detail first 2"});
  m_manager->HandleNotices({}, false);
  EXPECT_TRUE(m_ui.Take().empty());
  // The read history went to the file as an array.
  const std::string file = Read(File());
  // The byte order mark and then the opening bracket with its zero byte. The length 4 is given
  // because a plain literal would end at that zero.
  EXPECT_EQ(file.substr(0, 4), std::string("\xFF\xFE[\0", 4));
}

TEST_F(NoticeManagerTest, PushedUpdatesAlertAndListedOnesLeaveItToTheVersionCheck) {
  // The flag is static and keeps what an earlier test left, so it is cleared before it is checked.
  KelmoDriveNoticeManager::ForceUpdatePending = 0;
  // From a list: no alert, whatever the kind.
  m_manager->HandleNotices({Update("f", 1)}, false);
  m_manager->HandleNotices({Update("o", 0)}, false);
  EXPECT_TRUE(m_ui.Take().empty());
  EXPECT_EQ(KelmoDriveNoticeManager::ForceUpdatePending.load(), 0);
  // Pushed: a forced one every time, an optional one once per update time.
  for (int i = 0; i < 2; ++i) m_manager->HandleNotices({Update("f", 1)}, true);
  for (int i = 0; i < 2; ++i) m_manager->HandleNotices({Update("o", 0)}, true);
  // f alerts twice because read marks do not hold back a forced offer. o was sent twice with the
  // same update time 1 and alerts once.
  EXPECT_EQ(m_ui.Take(), (std::vector<std::string>{"alert f 1", "alert f 1", "alert o 0"}));
  EXPECT_EQ(KelmoDriveNoticeManager::ForceUpdatePending.load(), 1);
  bool found = false;
  EXPECT_EQ(m_manager->GetNoticeDetail("f", found).downloadInfo.appUrl, "https://update.test/app");
  // Not newer than the installed version: nothing.
  NOTICE::NoticeInfo old = Update("old", 1);
  // Just below the installed 1.5.0, so the forced flag does not help it.
  old.version = "1.4.9";
  m_manager->HandleNotices({old}, true);
  // An update offer for nobody with updateFlag 2 is dropped.
  NOTICE::NoticeInfo nobody = Update("nobody", 0, 2);
  nobody.audience = 2;
  nobody.updateFlag = 2;
  m_manager->HandleNotices({nobody}, true);
  EXPECT_TRUE(m_ui.Take().empty());
  // The comma operator makes the call first and reads found after it.
  EXPECT_FALSE((m_manager->GetNoticeDetail("nobody", found), found));
}

TEST_F(NoticeManagerTest, TheListIsSentWholeAndOnlyItsFirstNoticePops) {
  setenv("TZ", "UTC", 1);
  tzset();
  // Gives the second notice a read history. The mark's update time 3 differs from the notice's 1,
  // and the list still shows it as read.
  m_manager->MarkNoticeRead("seen", 3);
  std::thread request([&] { EXPECT_TRUE(m_manager->GetNoticeListData()); });
  auto list = m_kit->TakeList();
  ASSERT_TRUE(list.has_value());
  NOTICE::NoticeInfo first = Notice("a", 1);
  first.datetime = 1709622453000;  // 2024-03-05 07:07:33 UTC
  NOTICE::NoticeInfo second = Update("seen", 0);
  second.datetime = 1709622453000;
  second.title = "new build";
  list->onList({first, second});
  request.join();
  const std::vector<std::string> calls = m_ui.Take();
  ASSERT_EQ(calls.size(), 3u);
  // An answer with notices first sends an empty list text, then pops the first notice and sends
  // the whole list last. That is why a, unread until then, already carries IsRead true in the
  // text.
  EXPECT_EQ(calls[0], "list ");
  EXPECT_EQ(calls[1], "detail a 2");
  // Cuts off the five characters of the recorder's prefix and leaves the JSON.
  const nlohmann::json sent = nlohmann::json::parse(calls[2].substr(5));
  EXPECT_EQ(sent["lang"], "en-us");
  EXPECT_EQ(sent["data"], nlohmann::json::parse(R"([
    {"Datetime":"2024. 03. 05","Data":"[Notice] t","Uuid":"a","IsRead":true},
    {"Datetime":"2024. 03. 05","Data":"[Update] new build","Uuid":"seen","IsRead":true}])"));
  // Every notice of the list has its detail; the offer is newer, so type 0.
  bool found = false;
  EXPECT_EQ(m_manager->GetNoticeDetail("seen", found).type, UPDATE_OPTIONAL);
  EXPECT_TRUE(found);
  // An empty list tells the program nothing.
  std::thread again([&] { EXPECT_TRUE(m_manager->GetNoticeListData()); });
  auto empty = m_kit->TakeList();
  ASSERT_TRUE(empty.has_value());
  // For an empty answer not even the clearing call is made, though the request itself still
  // returns true.
  empty->onList({});
  again.join();
  EXPECT_TRUE(m_ui.Take().empty());
  unsetenv("TZ");
  tzset();
}

TEST_F(NoticeManagerTest, AListThatComesLateIsDroppedAfterTenSeconds) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  ProgramLogLines::Get().Clear();
  bool answered = true;
  std::thread request([&] { answered = m_manager->GetNoticeListData(); });
  auto list = m_kit->TakeList();
  ASSERT_TRUE(list.has_value());
  // The request must be asleep before the clock moves, or the time would pass before its wait has
  // begun.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  // Two steps show the exact limit: at 9999 ms the request still sleeps, and one more millisecond
  // completes the 10 seconds.
  clock.Advance(9999);
  ASSERT_TRUE(clock.WaitForSleepers(1)) << "still waiting before 10 s";
  clock.Advance(1);
  request.join();
  Platform::FakeClock::Uninstall();
  EXPECT_FALSE(answered);
  EXPECT_EQ(ProgramLogLines::Get().Matching("GetNoticeList does not return after waiting 10s").size(), 1u);
  // The answer of the 11th second is dropped.
  list->onList({Notice("late", 1)});
  EXPECT_TRUE(m_ui.Take().empty());
  // The lookup gives back a record for an unknown uuid too, so found is what shows that the late
  // notice was not stored.
  bool found = true;
  m_manager->GetNoticeDetail("late", found);
  EXPECT_FALSE(found);
}

TEST_F(NoticeManagerTest, PushedAndSignInListsReachTheEvaluation) {
  m_manager->StartMqtt();
  // The handler is registered within StartMqtt, so it can be fetched without a wait; the pushes
  // below then run on the test's own thread.
  NOTICE::NoticeListHandler push = m_kit->Push();
  ASSERT_TRUE(push);
  push({Notice("p1", 1)});  // mode 1 never pops from a push
  push({Notice("p2", 2)});
  EXPECT_EQ(m_ui.Take(), std::vector<std::string>{"detail p2 2"});

  // Returns before the kit has answered, so no second thread is needed here; the evaluation
  // happens inside onList.
  EXPECT_TRUE(m_manager->CheckNewestGeneralNotice(false));
  auto list = m_kit->TakeList();
  ASSERT_TRUE(list.has_value());
  ProgramLogLines::Get().Clear();
  list->onError(503, "unavailable");
  EXPECT_EQ(ProgramLogLines::Get().Matching("GetNoticeList failed, error:503 unavailable").size(), 1u);
  EXPECT_TRUE(m_manager->CheckNewestGeneralNotice(false));
  m_kit->TakeList()->onList({Notice("s1", 1)});
  EXPECT_EQ(m_ui.Take(), std::vector<std::string>{"detail s1 2"});
}

TEST_F(NoticeManagerTest, ARootObjectInTheFileIsLoggedAndTheNextWriteIsAnArray) {
  // The file is read when a manager is made, so the old one goes first and a new one is made over
  // the prepared file.
  m_manager.reset();
  std::ofstream(File(), std::ios::binary) << Utf16(R"({"uuid":"u0"})");
  ProgramLogLines::Get().Clear();
  m_manager = std::make_unique<KelmoDriveNoticeManager>(KelmoDriveNoticeManager::Options{File(), &m_ui});
  EXPECT_EQ(ProgramLogLines::Get().Matching("ParseJson error").size(), 1u);
  EXPECT_FALSE(m_manager->IsNoticeRead("u0"));
  // Renewing an unknown uuid writes nothing.
  m_manager->RenewNoticePopupTime("u1");
  // Still the same bytes: neither the failed read nor the renewal has rewritten the file.
  EXPECT_EQ(Read(File()), Utf16(R"({"uuid":"u0"})"));
  m_manager->MarkNoticeRead("u1", 9);
  const std::string text = Read(File());
  EXPECT_EQ(text.substr(0, 4), std::string("\xFF\xFE[\0", 4));
  // Twenty bytes are the ten characters from the quote before uuid to the digit of u1. The digit
  // is written as \x31 because \0 followed by a plain 1 would be read as one octal escape.
  EXPECT_NE(text.find(std::string("\"\0u\0u\0i\0d\0\"\0:\0\"\0u\0\x31\0", 20)), std::string::npos);
}

}  // namespace
}  // namespace noticetest
