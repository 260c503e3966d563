// The context-menu extension's requests against a real main pipe server in
// this process that answers with bytes the hub's classes write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "NuExplorer/ExplorerManager/ShellMessages/tests/ArchiveBytes.h"
#include "NuExplorer/ExplorerManager/ShellMessages/tests/MainPipeStandIn.h"
#include "contextmenu/ContextMenuClient.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

using namespace shell_test;
using Roots = std::vector<CString>;

// What the main program answers a right-click with: its drive information
// packed by the hub, or with another magic.
Bytes Answer(const char16_t* command, const Roots& company, const Roots& personal = {}) {
  // Builds the packet with the hub's own class, so both ends of the format are tested together.
  // The packet is copied into the vector and then freed here with std::free.
  CExplorerInformation info;
  for (const CString& root : company) info.m_KelmoDriveRoots.AddTail(root);
  for (const CString& root : personal) info.m_QuilletRoots.AddTail(root);
  // Exactly one entry per answer; EveryAnswerReplacesTheLists counts on it.
  info.m_RestrictedExtensions.AddTail(u".exe");
  UINT length = 0;
  BYTE* packet = info.MakePacket(command, &length);
  Bytes bytes(packet, packet + length);
  std::free(packet);
  return bytes;
}

// Runs the client against a pipe server in a private runtime folder. The variable must point there
// before the server starts, and TearDown undoes the steps in reverse.
class ContextMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_runtime = std::make_unique<testsupport::TempDir>("kd-context-run");
    m_env = std::make_unique<testsupport::ScopedEnv>("XDG_RUNTIME_DIR", m_runtime->Path().c_str());
    m_main = std::make_unique<MainPipeStandIn>();
  }
  void TearDown() override {
    m_main.reset();
    m_env.reset();
    m_runtime.reset();
  }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void Answered(const Bytes& answer) {
    m_main->SetReplyBytes(answer);
    ASSERT_TRUE(m_client.RightClick());
  }
  int CompanyDrives() {
    // The lists are guarded by the information's own lock, which is separate from the selection
    // lock.
    OrbCommon::CLockGuard guard(&m_client.m_information.m_Lock);
    return static_cast<int>(m_client.m_information.m_KelmoDriveRoots.GetCount());
  }

  std::unique_ptr<testsupport::TempDir> m_runtime;
  std::unique_ptr<testsupport::ScopedEnv> m_env;
  std::unique_ptr<MainPipeStandIn> m_main;
  ContextMenuClient m_client;
};

// Each case starts from a known answer with W: and then sends another one. Where W: still counts
// as a company drive afterwards, the second answer left the company list alone; where X: does, it
// replaced the list.
TEST_F(ContextMenuTest, RightClickTakesTheAnswer) {
  Bytes otherMagic = Answer(u"CONTEXTMENU_SET", {u"X:"});
  // The first byte is the low byte of the magic, so 109 becomes 110 while the rest of the packet
  // stays valid.
  otherMagic[0] = 110;
  Bytes cut = Answer(u"CONTEXTMENU_SET", {u"X:"});
  // Two bytes short, so the packet ends inside its data; the client must reject it without losing
  // the earlier list.
  cut.resize(cut.size() - 2);
  // Magic 109 and a command the extension does not know.
  Bytes unknown = Int32(109);
  // A known magic with an unknown command counts as a successful answer but changes nothing.
  const Bytes command = Wide(u"CONTEXTMENU_OTHER");
  unknown.insert(unknown.end(), command.begin(), command.end());
  struct Case {
    const char* label;
    Bytes answer;
    bool ok;
    bool onW, onX;
  } cases[] = {
      {"set", Answer(u"CONTEXTMENU_SET", {u"X:"}), true, false, true},
      {"reset keeps the company drives", Answer(u"CONTEXTMENU_RESET", {}), true, true, false},
      {"another command", unknown, true, true, false},
      {"magic other than 109", otherMagic, false, true, false},
      {"cut short", cut, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Answered(Answer(u"CONTEXTMENU_SET", {u"W:"}));
    m_main->SetReplyBytes(c.answer);
    EXPECT_EQ(m_client.RightClick(), c.ok);
    EXPECT_EQ(m_client.IsOnCompanyDrive(u"W:\\a.txt"), c.onW);
    // Lower case on purpose: the drive letter must match X: whatever its case.
    EXPECT_EQ(m_client.IsOnCompanyDrive(u"x:\\a.txt"), c.onX);
  }
  const Frame first = m_main->Frames()[0];
  // A right-click waits for an answer and carries a nonzero command here, while the invoke frame
  // further down carries 0.
  EXPECT_NE(first.command, 0u);
  EXPECT_EQ(first.session, u"ContextMenu_");
  Bytes expected = Int32(109);
  const Bytes text = Wide(u"CONTEXTMENU_RIGHT_CLICK");
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(first.payload, expected);
}

TEST_F(ContextMenuTest, EveryAnswerReplacesTheLists) {
  // Appending in place of replacing would leave three drives and three extensions, not one of
  // each.
  for (int i = 0; i < 3; ++i) Answered(Answer(u"CONTEXTMENU_SET", {u"W:"}));
  EXPECT_EQ(CompanyDrives(), 1);
  {
    OrbCommon::CLockGuard guard(&m_client.m_information.m_Lock);
    EXPECT_EQ(m_client.m_information.m_RestrictedExtensions.GetCount(), 1);
  }
  // A set answer without drives is valid and empties the list, unlike the reset answer tested
  // above.
  Answered(Answer(u"CONTEXTMENU_SET", {}));
  EXPECT_TRUE(m_client.HasNoCompanyDrive());
  EXPECT_FALSE(m_client.IsOnCompanyDrive(u"W:\\a.txt"));
}

TEST_F(ContextMenuTest, WithoutTheMainProgramEveryRequestFails) {
  Answered(Answer(u"CONTEXTMENU_SET", {u"W:"}));
  // Destroys the server, so the requests below find nobody to answer.
  m_main.reset();
  EXPECT_FALSE(m_client.RightClick());
  EXPECT_TRUE(m_client.IsOnCompanyDrive(u"W:\\a.txt"));  // the last answer stays
  EXPECT_FALSE(m_client.QueryAttribute(u"W:\\a.txt").first);
  EXPECT_FALSE(m_client.InvokeCommand(3));
}

TEST_F(ContextMenuTest, AttributesAreAskedOnlyForCompanyDrives) {
  // Q: is listed as a personal drive only, so a path on it has to be refused without a request.
  Answered(Answer(u"CONTEXTMENU_SET", {u"W:"}, {u"Q:"}));
  ShellItemAttribute shared;
  shared.m_bShared = 1;
  shared.m_nResourceLocation = 2;
  shared.m_strPermissionType = u"READ";
  m_main->SetReply(shared);
  EXPECT_EQ(m_client.QueryAttribute(u"Q:\\a.txt"), std::make_pair(false, ShellItemAttribute()));
  // The frame count proves that the refusal came from the client itself.
  EXPECT_EQ(m_main->Frames().size(), 1u);  // the right-click only
  // The lower-case drive letter still matches W:, and the expected payload below shows that the
  // path is sent as it was given.
  EXPECT_EQ(m_client.QueryAttribute(u"w:\\Docs\\a.txt"), std::make_pair(true, shared));
  const std::vector<Frame> frames = m_main->Frames();
  ASSERT_EQ(frames.size(), 2u);
  Bytes expected = Int32(109);
  for (const Bytes& part : {Wide(u"CONTEXTMENU_QUERY_ATTRIBUTE"), Wide(u"w:\\Docs\\a.txt")})
    expected.insert(expected.end(), part.begin(), part.end());
  EXPECT_EQ(frames[1].payload, expected);
  // Two bytes are too few for an attribute record; the client must return a default record and not
  // a half-read one.
  m_main->SetReplyBytes({1, 0});
  EXPECT_EQ(m_client.QueryAttribute(u"W:\\b.txt"), std::make_pair(false, ShellItemAttribute()));
}

// Pins the archive format of the invoke packet: magic, command name, item id, directory, then the
// node list.
TEST_F(ContextMenuTest, InvokeSendsTheSelectionByteForByte) {
  m_client.SetDirectory(CStringA("W:\\Docs"));
  {
    OrbCommon::CLockGuard guard(&m_client.m_selectionLock);
    m_client.m_selection.m_ItemList.AddTail(new CContextMenuNode(3, u"W:\\Docs\\a.txt"));
    m_client.m_selection.m_ItemList.AddTail(new CContextMenuNode(2, u"W:\\Docs\\b"));
  }
  ASSERT_TRUE(m_client.InvokeCommand(36));
  // The call does not wait for an answer, so the frame may arrive after it has returned.
  ASSERT_TRUE(m_main->WaitFor(1));
  const Frame frame = m_main->Frames()[0];
  EXPECT_EQ(frame.command, 0u);
  EXPECT_EQ(frame.session, u"ContextMenu_");
  const std::string className = "CContextMenuNode";
  Bytes expected;
  // In the MFC archive format 0xFFFF announces a new class, followed by schema 0 and the name
  // length 16. The second node refers back to class index 1 with the high bit set, 0x8001, stored
  // as 01 80. The count 2 is a 16-bit value ahead of the nodes.
  for (const Bytes& part : {Int32(109), Wide(u"CONTEXTMENU_INVOKE_COMMAND"), Int32(36), Wide(u"W:\\Docs"),
                            Bytes{2, 0},                                     // count
                            Bytes{0xFF, 0xFF, 0, 0, 16, 0},                  // new class, schema 0, name length
                            Bytes(className.begin(), className.end()),       //
                            Int32(3), Wide(u"W:\\Docs\\a.txt"),              //
                            Bytes{0x01, 0x80},                               // the class again, by reference
                            Int32(2), Wide(u"W:\\Docs\\b")})
    expected.insert(expected.end(), part.begin(), part.end());
  EXPECT_EQ(frame.payload, expected);
}

}  // namespace
