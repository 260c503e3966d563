// The overlay extension's drive state and attribute cache against a real
// main pipe server in this process.
#include <gtest/gtest.h>

#include <set>

#include "OverlayFixture.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Thread/FakeClock.h"
#include "testsupport/Child.h"

namespace {

using namespace overlay_test;

// Unpacks a captured frame in the order it was written: integer, command, then the path if the
// caller wants one. A null path stops after the command, which suits a start frame. Results come
// back through the pointers; the returned bytes are always empty.
Bytes Read(const Frame& frame, INT32* magic, CString* command, CString* path) {
  // CMemFile wants a writable buffer, but the archive only loads from it, so the captured frame
  // stays unchanged.
  CMemFile file(const_cast<BYTE*>(frame.payload.data()), static_cast<UINT>(frame.payload.size()));
  CArchive ar(&file, CArchive::load, 4096);
  ar >> *magic >> *command;
  if (path) ar >> *path;
  return {};
}

// X: is pushed as well, but in the list of the other drive type, so it must be treated like the
// unknown Y:, the local C: and the network share.
TEST_F(OverlayTest, PathsOffTheCompanyDrivesSendNothing) {
  COverlayIconData& data = Data();
  // Before any push nothing is known.
  EXPECT_FALSE(data.QueryAttribute(u"W:\\a.txt").first);
  Push(SetPacket({u"W:"}, {}, {u"X:"}));
  struct Case {
    const char16_t* path;
  } cases[] = {{u"C:\\home\\ann\\a.txt"}, {u"X:\\a.txt"}, {u"Y:\\a.txt"}, {u"\\\\server\\share\\a"}};
  for (const Case& c : cases) {
    const auto [found, record] = data.QueryAttribute(c.path);
    EXPECT_FALSE(found) << Platform::Utf16ToUtf8(c.path);
    // A path that isn't found must also hand back an untouched record, not leftovers of an earlier
    // query.
    EXPECT_EQ(record, ShellItemAttribute());
  }
  // Zero queries shows that the paths were turned down by the extension itself, not by an answer
  // from the main pipe.
  EXPECT_EQ(Queries(), 0u);
}

// The drive comparison ignores case, so "w:" matches the pushed "W:". The cache compares the path
// as given, so the two spellings of one file are two entries.
TEST_F(OverlayTest, DriveLetterMatchesInAnyCaseButCacheKeysKeepIt) {
  COverlayIconData& data = Data();
  Push(SetPacket({u"W:"}));
  ShellItemAttribute locked;
  locked.m_bLocked = 1;
  locked.m_strPermissionType = u"WRITE";
  m_main->SetReply(locked);
  const auto [found, record] = data.QueryAttribute(u"w:\\Docs\\a.txt");
  EXPECT_TRUE(found);
  EXPECT_EQ(record, locked);
  EXPECT_TRUE(data.QueryAttribute(u"W:\\Docs\\a.txt").first);
  // A cache that folded case would have answered the second spelling itself and left the count at
  // 1.
  ASSERT_EQ(Queries(), 2u);
  const std::vector<Frame> frames = m_main->Frames();
  INT32 magic = 0;
  CString command, path;
  Read(frames[0], &magic, &command, &path);
  EXPECT_EQ(magic, 108);
  EXPECT_EQ(command, u"OVERLAYICON_QUERY_ATTRIBUTE");
  // The path goes out with its lower-case letter, not rewritten to the pushed "W:".
  EXPECT_EQ(path, u"w:\\Docs\\a.txt");
  EXPECT_EQ(frames[0].session, u"OverlayIcon_0");
}

// The company list is left empty, so the query can only be due to the personal storage list.
TEST_F(OverlayTest, PersonalStorageDrivesAreAskedToo) {
  COverlayIconData& data = Data();
  Push(SetPacket({}, {u"Q:"}));
  EXPECT_TRUE(data.QueryAttribute(u"Q:\\a").first);
  EXPECT_EQ(Queries(), 1u);
}

// An answer serves while its age is below 1000 ms, counted from when it was fetched. The steps
// trace this: fetched at 0, cached at 999, fetched again at 1000, cached at 1500, fetched again at
// 2000. A hit doesn't renew the entry; otherwise the last step would still show 2 queries.
TEST_F(OverlayTest, AnswersLiveJustUnderOneSecond) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  {
    // The extension is made after the fake clock is installed and destroyed before it is removed,
    // so it never runs across a change of clock. The inner block keeps the reference from being
    // used after the reset below.
    COverlayIconData& data = Data();
    Push(SetPacket({u"W:"}));
    struct Step {
      ULONGLONG advance;
      std::size_t queries;
    } steps[] = {{0, 1}, {999, 1}, {1, 2}, {500, 2}, {500, 3}};
    for (const Step& step : steps) {
      clock.Advance(step.advance);
      EXPECT_TRUE(data.QueryAttribute(u"W:\\a.txt").first);
      EXPECT_EQ(Queries(), step.queries) << "after " << step.advance;
    }
    m_data.reset();
  }
  Platform::FakeClock::Uninstall();
}

TEST_F(OverlayTest, WithoutTheMainProgramAFailedQueryIsKeptForASecond) {
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  {
    COverlayIconData& data = Data();
    Push(SetPacket({u"W:"}));
    // The main pipe goes away only after the drive push, so W: is known and the query is really
    // attempted, but nobody answers it.
    m_main.reset();
    EXPECT_FALSE(data.QueryAttribute(u"W:\\a.txt").first);
    clock.Advance(999);
    // From the cache: answered, with the record that shows nothing.
    const auto [found, record] = data.QueryAttribute(u"W:\\a.txt");
    // A cache hit counts as found even when the kept entry comes from a failure, so the same path
    // gives false at first and true 999 ms later, both times with an empty record.
    EXPECT_TRUE(found);
    EXPECT_EQ(record, ShellItemAttribute());
    // At 1000 ms the entry has run out, the query is tried again, and its failure shows as false
    // once more.
    clock.Advance(1);
    EXPECT_FALSE(data.QueryAttribute(u"W:\\a.txt").first);
    m_data.reset();
  }
  Platform::FakeClock::Uninstall();
}

// The first two replies are too short for even the leading four-byte integer, the third has ten
// bytes. Each must end as not found with a default record.
TEST_F(OverlayTest, AnUnreadableReplyIsAFailedQuery) {
  COverlayIconData& data = Data();
  Push(SetPacket({u"W:"}));
  const Bytes cases[] = {{}, {1, 0, 0}, {1, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF}};
  int n = 0;
  for (const Bytes& reply : cases) {
    m_main->SetReplyBytes(reply);
    // Each reply gets a path of its own, "W:\0" to "W:\2". A failed query is cached for a second,
    // so a repeated path would be answered from the cache as found.
    const CString path = CString(u"W:\\") + CString(Platform::Utf8ToUtf16(std::to_string(n++)).c_str());
    const auto [found, record] = data.QueryAttribute(path);
    EXPECT_FALSE(found);
    EXPECT_EQ(record, ShellItemAttribute());
  }
  EXPECT_EQ(Queries(), 3u);
}

// A push counts only if the session name matches exactly, case included, and the peer is the
// expected program. The leading integer doesn't matter: 108, -7 and 0 are all taken.
TEST_F(OverlayTest, PushesAreTakenOnlyFromTheMainProgram) {
  struct Case {
    const char* label;
    std::u16string session;
    bool otherProgram;
    INT32 magic;
    bool taken;
  } cases[] = {
      {"main program", u"TavvoKelmoDriveMain", false, 108, true},
      {"any leading integer", u"TavvoKelmoDriveMain", false, -7, true},
      {"zero leading integer", u"TavvoKelmoDriveMain", false, 0, true},
      {"one more character", u"TavvoKelmoDriveMainX", false, 108, false},
      {"other case", u"tavvokelmodrivemain", false, 108, false},
      {"another program", u"TavvoKelmoDriveMain", true, 108, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The number of messages to wait for belongs to one extension object. Each case makes a new
    // one, so counting on would have Push wait for messages that never come.
    m_pushes = 0;
    COverlayIconData& data = Data(c.otherProgram ? CString(u"C:\\bin\\sh") : OrbCommon::GetModuleFilePath());
    const std::size_t before = Queries();
    Push(SetPacket({u"W:"}, {}, {}, c.magic), c.session);
    // The answer itself is ignored. Whether a query goes out shows whether the push made W: a
    // known drive.
    data.QueryAttribute(u"W:\\a.txt");
    EXPECT_EQ(Queries() - before, c.taken ? 1u : 0u);
    // Data() builds the new object before it drops the old one, so without this reset two
    // extensions would exist at once.
    m_data.reset();
  }
}

// The second push names only X:, so W: and Q: must both be gone: lists are replaced, not merged.
// The truncated push and the one with a changed command must then leave X: in place. Both still
// count as messages seen, so Push returns for them too.
TEST_F(OverlayTest, APushReplacesEveryListAndABadOneChangesNothing) {
  COverlayIconData& data = Data();
  Push(SetPacket({u"W:"}, {u"Q:"}));
  Push(SetPacket({u"X:"}));
  Bytes cut = SetPacket({u"Y:"});
  cut.resize(cut.size() - 3);
  Push(cut);
  Bytes other = SetPacket({u"Z:"});
  other[5] = u'P';  // "PVERLAYICON_SET"
  Push(other);
  struct Case {
    const char16_t* path;
    bool asked;
  } cases[] = {{u"W:\\a", false}, {u"Q:\\a", false}, {u"Y:\\a", false}, {u"Z:\\a", false}, {u"X:\\a", true}};
  for (const Case& c : cases) {
    const std::size_t before = Queries();
    data.QueryAttribute(c.path);
    EXPECT_EQ(Queries() - before, c.asked ? 1u : 0u) << Platform::Utf16ToUtf8(c.path);
  }
}

// The announcement carries frame command 0, whereas queries have a non-zero one; that is how
// Queries() in the fixture tells them apart.
TEST_F(OverlayTest, StartAnnouncesTheSlotWithoutWaiting) {
  COverlayIconData& data = Data();
  data.Start();
  // Start returns before the frame has arrived, so the frame list may be read only after this
  // wait.
  ASSERT_TRUE(m_main->WaitFor(1));
  const Frame frame = m_main->Frames()[0];
  EXPECT_EQ(frame.command, 0u);
  EXPECT_EQ(frame.session, u"OverlayIcon_0");
  INT32 magic = 0;
  CString command;
  Read(frame, &magic, &command, nullptr);
  EXPECT_EQ(magic, 108);
  EXPECT_EQ(command, u"OVERLAYICON_START");
}

// Slots are handed out from 0 upwards, one to each living object, even within one process. After
// OverlayIcon_0 to OverlayIcon_7 none is left, which shows as an empty session name.
TEST_F(OverlayTest, ANinthProcessFindsNoSlotAndShowsNoOverlays) {
  std::vector<std::unique_ptr<COverlayIconData>> holders;
  for (int slot = 0; slot < 8; ++slot) {
    holders.push_back(std::make_unique<COverlayIconData>(OrbCommon::GetModuleFilePath()));
    EXPECT_EQ(holders.back()->SessionName(),
              CString(u"OverlayIcon_") + CString(Platform::Utf8ToUtf16(std::to_string(slot)).c_str()));
  }
  COverlayIconData& ninth = Data();
  EXPECT_TRUE(ninth.SessionName().IsEmpty());
  EXPECT_FALSE(ninth.QueryAttribute(u"W:\\a.txt").first);
  EXPECT_EQ(Queries(), 0u);
}

// The same limit across process borders: each child holds one slot for as long as it runs.
TEST_F(OverlayTest, WithEightProcessesHoldingTheSlotsANinthShowsNoOverlays) {
  std::vector<std::unique_ptr<testsupport::Child>> holders;
  std::set<std::string> slots;
  for (int i = 0; i < 8; ++i) {
    holders.push_back(std::make_unique<testsupport::Child>());
    // The helper prints its line once it has its slot, so waiting for the closing quote and line
    // end means the slot is taken.
    ASSERT_TRUE(holders.back()->Start({.argv = {KD_OVERLAY_SLOT_HOLDER}, .readyText = "'\n"})) << holders.back()->Describe();
    const std::string out = holders.back()->Output();
    // Takes the text between the quotes: in "slot 'OverlayIcon_0'" they stand at 5 and 19, so 13
    // characters are cut from position 6.
    slots.insert(out.substr(out.find('\'') + 1, out.rfind('\'') - out.find('\'') - 1));
  }
  // A set, because only the names matter and not which child got which. Two children with the same
  // slot would leave fewer than eight entries.
  EXPECT_EQ(slots, (std::set<std::string>{"OverlayIcon_0", "OverlayIcon_1", "OverlayIcon_2", "OverlayIcon_3",
                                          "OverlayIcon_4", "OverlayIcon_5", "OverlayIcon_6", "OverlayIcon_7"}));
  COverlayIconData& ninth = Data();
  EXPECT_TRUE(ninth.SessionName().IsEmpty());
  EXPECT_FALSE(ninth.QueryAttribute(u"W:\\a.txt").first);
  EXPECT_EQ(Queries(), 0u);
  for (auto& holder : holders) {
    // End of input ends the helper's read loop, and it exits with 0. The children are let go only
    // after the ninth has been checked, since their slots must stay taken until then.
    holder->CloseInput();
    EXPECT_EQ(holder->Wait(), 0) << holder->Describe();
  }
}

}  // namespace
