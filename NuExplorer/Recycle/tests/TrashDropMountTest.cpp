// Files dropped or pasted onto the trash view are deleted through the real
// mount of the consumer-storage drive, into the server's trash; a path
// beyond the drive refuses the whole request.
#include <gtest/gtest.h>

#include <fstream>

#include "NuExplorer/Recycle/TrashViewCommands.h"
#include "NuExplorer/Recycle/tests/RecycleFixture.h"
#include "NuExplorer/QUILLET/tests/PersonalDriveMount.h"

namespace {

using namespace recycle_test;

// Holds the mounted drive without owning it.
class BorrowingAccount : public DriveOnlyAccount {
 public:
  using DriveOnlyAccount::DriveOnlyAccount;
  // Runs before the base destructor, which then finds no drive pointer; the fixture's m_drive
  // keeps ownership.
  ~BorrowingAccount() override { m_pDrive = nullptr; }
};

// Hands requests straight to TrashViewCommands with a null session, so no pipe takes part, while
// the deletions still act on the mounted drive and the test server.
class TrashDropTest : public PersonalDriveMount {
 protected:
  void SetUp() override {
    PersonalDriveMount::SetUp();
    // A skip in the base SetUp only returns from that function, so the rest of this one has to be
    // stopped here.
    if (IsSkipped()) return;
    Seed({{"items", json::array({{{"path", "/Docs"}, {"type", "folder"}},
                                 {{"path", "/Docs/a.txt"}, {"size", 3}},
                                 {{"path", "/Docs/b.txt"}, {"size", 3}}})}});
    Mount();
    m_holder = std::make_unique<BorrowingAccount>(m_drive.get());
    RecycleAgentOptions options;
    // The agent gets a hold on the raw holder pointer, so m_holder must outlive m_agent.
    options.driveOf = [this](const CString&) { return CDriveHold(m_holder.get()); };
    options.host = &m_host;
    m_agent = std::make_unique<CRecycleAgent>(std::move(options));
    TrashViewOptions commands;
    commands.reply = [](OrbPipe::OverlappedSession*, const std::vector<BYTE>&, UINT32) {};
    commands.clipboardFiles = [this] { return m_clipboard; };
    m_commands = std::make_unique<TrashViewCommands>(*m_agent, std::move(commands));
    // Proves both files are visible first, so that an empty listing later means they were deleted.
    ASSERT_EQ(List("My Drive/Docs"), (std::vector<std::string>{"a.txt", "b.txt"}));
    m_outside = m_elsewhere.Path() + "/keep.txt";
    std::ofstream(m_outside) << "mine";
  }
  // Tears down in reverse order of use: the commands refer to the agent, the agent reaches the
  // holder, and the holder points at the drive that the base releases.
  void TearDown() override {
    m_commands.reset();
    m_agent.reset();
    m_holder.reset();
    PersonalDriveMount::TearDown();
  }

  void Drop(const std::vector<CString>& paths) {
    const Bytes request = ViewRequest(u"W:\\", u"DELETE_BY_DROP", 0, [&](CArchive& ar) {
      CObList list;
      for (const CString& path : paths) {
        auto* item = new CDroppedItem;
        item->m_strPath = path;
        list.AddTail(item);
      }
      // The list stores bare pointers and does not free them, so the items are deleted by hand
      // once they are written to the archive.
      list.Serialize(ar);
      while (!list.IsEmpty()) delete list.RemoveHead();
    });
    m_commands->HandleRecycleRequest(1, nullptr, request);
  }
  // The request itself carries no paths; they are read through the clipboardFiles callback, so
  // m_clipboard must be set first.
  void Paste(std::vector<CString> paths) {
    m_clipboard = std::move(paths);
    m_commands->HandleRecycleRequest(1, nullptr, ViewRequest(u"W:\\", u"DELETE_BY_PASTE", 0));
  }
  // Sorted, so the comparisons do not depend on the order in which the server lists its trash.
  std::vector<std::string> TrashPaths() {
    std::vector<std::string> paths;
    const json tree = s_server->Control("GET", "/control/storage/tree");
    for (const json& t : tree["trash"]) paths.push_back(t.value("path", ""));
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  CString Outside() { return CString(Platform::FromNativePath(m_outside).c_str()); }
  std::size_t SameDriveMessages() {
    std::size_t n = 0;
    for (const auto& shown : m_host.Of("message")) n += shown.text == u"같은 드라이브에서만 휴지통으로 이동할 수 있습니다.";
    return n;
  }

  RecordingHost m_host;
  std::unique_ptr<BorrowingAccount> m_holder;
  std::unique_ptr<CRecycleAgent> m_agent;
  std::unique_ptr<TrashViewCommands> m_commands;
  std::vector<CString> m_clipboard;
  testsupport::TempDir m_elsewhere{"kd-trash-home"};
  std::string m_outside;
};

TEST_F(TrashDropTest, DroppedAndPastedFilesOfTheDriveGoToTheServersTrash) {
  // The server path drops the drive letter and the My Drive root: W:\My Drive\Docs\a.txt becomes
  // /Docs/a.txt.
  Drop({u"W:\\My Drive\\Docs\\a.txt"});
  EXPECT_EQ(TrashPaths(), (std::vector<std::string>{"/Docs/a.txt"}));
  Paste({u"W:\\My Drive\\Docs\\b.txt"});
  EXPECT_EQ(TrashPaths(), (std::vector<std::string>{"/Docs/a.txt", "/Docs/b.txt"}));
  EXPECT_TRUE(List("My Drive/Docs").empty());
  EXPECT_EQ(SameDriveMessages(), 0u);
}

TEST_F(TrashDropTest, APathBeyondTheDriveRefusesTheWholeRequest) {
  // Valid files stand before or after a bad path, so a check made item by item would already have
  // deleted one. In W:\a\..\..\x the first .. cancels a and the second climbs above the root. The
  // last case is the drive root itself.
  const std::vector<std::vector<CString>> refused = {
      {u"W:\\My Drive\\Docs\\a.txt", Outside()},
      {u"W:\\My Drive\\..\\..\\x"},
      {u"W:\\a\\..\\..\\x", u"W:\\My Drive\\Docs\\b.txt"},
      {u"W:\\"},
  };
  for (const auto& paths : refused) {
    Drop(paths);
    Paste(paths);
  }
  // Four path lists, each dropped and then pasted, give eight messages: one per request, not one
  // per path.
  EXPECT_EQ(SameDriveMessages(), 2 * refused.size());
  EXPECT_TRUE(TrashPaths().empty());
  EXPECT_EQ(List("My Drive/Docs"), (std::vector<std::string>{"a.txt", "b.txt"}));
  std::ifstream kept(m_outside);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "mine") << "the file outside the drive is intact";
}

}  // namespace
