// Decorated folders: the in-memory desktop.ini bytes, the fixed file ids,
// the folder settings and the shell route's work items.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "DriveFixture.h"
#include "NuCommon/LocalizedRootNames.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "TestDriveHost.h"
#include "testsupport/TempDir.h"

namespace {

// SetUp swaps the global resource path before the base class builds its drive, because every icon
// line written later embeds that path and the expected texts spell it out. The global outlives the
// test, so TearDown restores the saved value; otherwise later tests would see this one.
class FolderDecoration : public DriveTest {
 protected:
  void SetUp() override {
    m_savedResource = OrbCommon::g_strResourcePath;
    OrbCommon::g_strResourcePath = u"C:\\opt\\kd\\lang.dll";
    DriveTest::SetUp();
  }
  void TearDown() override { OrbCommon::g_strResourcePath = m_savedResource; }
  // Goes from the folder to its desktop.ini node and from the node to its buffer, reading the
  // drive's maps directly. A missing node or buffer comes back as a readable marker, so a failed
  // comparison tells which link is absent. The buffer has a fixed 4096 bytes, and m_ItemSize says
  // how many of them are text.
  std::string IniOf(const CString& folder) {
    CNode* node = m_drive->m_NodeMap.Lookup(folder + u"\\desktop.ini");
    if (!node) return "<no node>";
    std::shared_ptr<VirtualFileBuffer> buffer;
    if (!m_drive->m_VirtualFileDataMap.Lookup(node, buffer) || !buffer) return "<no content>";
    EXPECT_EQ(buffer->Length(), 4096u);
    const std::string bytes(reinterpret_cast<const char*>(buffer->Data()), buffer->Length());
    const std::string text = bytes.substr(0, node->m_ItemSize);
    EXPECT_EQ(bytes.find_first_not_of('\0', text.size()), std::string::npos) << "zero bytes after the text";
    return text;
  }
  TestDriveHost m_host;
  CString m_savedResource;
};

TEST(RootFolderFileIds, FixedRootsHaveTheirIdsInAnyCaseWithOrWithoutATrailingSeparator) {
  // An id of -1 means the path is not a fixed root. That holds for a child of a fixed root and
  // also for \Collaborative Drive, although it is a top-level folder.
  const struct {
    const char16_t* path;
    INT64 id;
  } cases[] = {
      {u"\\", 0x7FFFFFFFFFFFFFFFLL},           {u"\\My Drive", 0x7FFFFFFFFFFFF100LL},
      {u"\\share", 0x7FFFFFFFFFFFF200LL},       {u"\\Share\\Shared", 0x7FFFFFFFFFFFF210LL},
      {u"\\SHARE\\SHARED\\", 0x7FFFFFFFFFFFF210LL}, {u"\\Share\\Sharing", 0x7FFFFFFFFFFFF220LL},
      {u"\\Favorite", 0x7FFFFFFFFFFFF300LL},    {u"\\Recycle Bin", 0x7FFFFFFFFFFFF400LL},
      {u"\\Information", 0x7FFFFFFFFFFFF500LL}, {u"\\Collaborative Drive", -1},
      {u"\\My Drive\\Docs", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(GetRootFolderFileId(c.path), c.id) << Platform::Utf16ToUtf8(c.path);
}

TEST_F(FolderDecoration, AFirstIconWritesTheSectionAndOneLineWithItsFileId) {
  MakeDrive(kDriveKindQuillet);
  m_drive->SetPersonalDesktopINI();
  EXPECT_EQ(IniOf(u"\\My Drive"), "[.ShellClassInfo]\r\nIconResource=C:\\opt\\kd\\lang.dll,-119\r\n");
  CNode* folder = m_drive->m_NodeMap.Lookup(u"\\My Drive");
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->m_Attributes & 0x14, 0x14u) << "directory and system attributes";
  EXPECT_EQ(folder->m_Type, NT_FOLDER);
  CNode* ini = m_drive->m_NodeMap.Lookup(u"\\My Drive\\desktop.ini");
  // The file's id is its folder's id plus one: \My Drive has ...F100, so its desktop.ini has
  // ...F101.
  EXPECT_EQ(ini->m_FileId, 0x7FFFFFFFFFFFF101ull);
  EXPECT_EQ(ini->m_Type, NT_FILE);

  // \Projects has no fixed id, and the expected 0 fits the same sum: -1 + 1 = 0.
  m_drive->SetFolderIcon(u"\\Projects", 110, 1);
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\Projects\\desktop.ini")->m_FileId, 0u) << "outside the fixed roots";
  // The root has the largest signed 64-bit id, so adding one gives 0x8000000000000000, which is
  // why the comparison has to be unsigned.
  m_drive->SetFolderIcon(u"\\", 7, 1);
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\desktop.ini")->m_FileId, 0x8000000000000000ull) << "the root's wraps";
}

// Setting a key removes its old line and appends the new one. Icon 5 is replaced by icon 6 behind
// the CLSID2 line; the second class then removes the first CLSID2 line and lands behind the icon.
// The order of the lines therefore shows which key was set last.
TEST_F(FolderDecoration, ANewLineReplacesItsKeysOldLineAndGoesLast) {
  m_drive->SetFolderClass(u"\\Recycle Bin", u"{CLASS}");
  m_drive->SetFolderIcon(u"\\Recycle Bin", 5, 1);
  m_drive->SetFolderIcon(u"\\Recycle Bin", 6, 1);
  EXPECT_EQ(IniOf(u"\\Recycle Bin"),
            "[.ShellClassInfo]\r\nCLSID2={CLASS}\r\nIconResource=C:\\opt\\kd\\lang.dll,-6\r\n");
  m_drive->SetFolderClass(u"\\Recycle Bin", u"{OTHER}");
  EXPECT_EQ(IniOf(u"\\Recycle Bin"),
            "[.ShellClassInfo]\r\nIconResource=C:\\opt\\kd\\lang.dll,-6\r\nCLSID2={OTHER}\r\n");
}

// The limit is the 4096-byte buffer. The icon text takes 55 bytes, so 5000 more cannot fit and the
// call must leave the old text whole, not cut it. With 4000 characters the sum is 55 + 4000 + 9 =
// 4064, which fits.
TEST_F(FolderDecoration, ATextPastTheFilesRoomIsRefusedAndTheOldTextStays) {
  m_drive->SetFolderIcon(u"\\Big", 5, 1);
  const std::string before = IniOf(u"\\Big");
  m_drive->SetFolderClass(u"\\Big", CString(std::u16string(5000, u'c').c_str()));
  EXPECT_EQ(IniOf(u"\\Big"), before);
  m_drive->SetFolderClass(u"\\Big", CString(std::u16string(4000, u'c').c_str()));
  // The 9 extra bytes are the 7 of "CLSID2=" and the 2 of the line end.
  EXPECT_EQ(IniOf(u"\\Big").size(), before.size() + 4000 + 9);
}

TEST_F(FolderDecoration, RepeatedRequestsDoNothingAndTheDesktopIniIsKnownByItsFolder) {
  m_drive->SetMyDriveDesktopINI();
  CNode* ini = m_drive->m_NodeMap.Lookup(u"\\My Drive\\desktop.ini");
  const auto size = ini->m_ItemSize;
  m_drive->SetMyDriveDesktopINI();
  EXPECT_EQ(ini->m_ItemSize, size);
  m_drive->RemoveFolderIcon(u"\\Never");  // no record: nothing is submitted
  EXPECT_FALSE(m_drive->HasFolderSetting(u"\\Never"));
  // A desktop.ini path is answered by the setting of the folder that holds it, whatever the case
  // or the kind of slash. The root's own desktop.ini is unknown because the root was never
  // decorated here, and another file in a decorated folder does not count.
  const struct {
    const char16_t* path;
    bool known;
  } cases[] = {
      {u"\\My Drive\\desktop.ini", true}, {u"/MY DRIVE/DESKTOP.INI", true}, {u"\\My Drive", true},
      {u"\\My Drive\\other.txt", false},  {u"\\desktop.ini", false},
  };
  for (const auto& c : cases) EXPECT_EQ(m_drive->HasFolderSetting(c.path), c.known) << Platform::Utf16ToUtf8(c.path);
  EXPECT_FALSE(m_drive->IsReadOnlyPath(u"\\My Drive\\desktop.ini"));
}

// With 0 as the last argument of SetFolderIcon, the text ends up in a real file under the drive's
// letter. The work is queued, so the test has to wait for it before it looks at the disk or at the
// record.
TEST_F(FolderDecoration, TheShellRouteWritesTheFoldersFileAndAClearedIconDropsTheRecord) {
  testsupport::TempDir temp("kd-decoration");
  ASSERT_FALSE(temp.Path().empty());
  std::filesystem::create_directories(temp.Path() + "/Shared");
  // Drive Q: is mapped to the temporary folder before any work is queued, so that Q:\Shared leads
  // to the directory made above. The mapping does not belong to the drive object, which is why the
  // test clears it at the end.
  Platform::SetDriveMountFolder(u'Q', Platform::Utf8ToUtf16(temp.Path()));
  m_drive->m_strDriveLetter = u"Q:";
  m_drive->SetFolderIcon(u"\\Shared", 110, 0);
  m_drive->SetFolderIcon(u"\\Shared", 110, 0);  // the same icon: no second work item
  m_drive->WaitForFolderIconWork();
  std::ifstream in(temp.Path() + "/Shared/desktop.ini", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "[.ShellClassInfo]\r\nIconResource=C:\\opt\\kd\\lang.dll,-110\r\n");
  EXPECT_EQ(m_drive->GetFolderIconSetting(u"\\Shared"), 110);
  // Removal is queued as well; without the wait below, the record might still be there when it is
  // checked.
  m_drive->RemoveFolderIcon(u"\\Shared");
  m_drive->WaitForFolderIconWork();
  EXPECT_FALSE(m_drive->HasFolderSetting(u"\\Shared"));
  Platform::SetDriveMountFolder(u'Q', u"");
}

TEST_F(FolderDecoration, TheCompanyDrivesRootsFollowTheUsersServices) {
  const struct {
    bool privateFolder;
    bool messages;
    std::vector<const char16_t*> decorated;
  } cases[] = {
      {false, false, {u"\\Collaborative Drive"}},
      {true, true, {u"\\My Drive", u"\\Collaborative Drive", u"\\Message"}},
  };
  // The host's answers are set before the drive is built, and the drive kind before
  // InitializeRootNode, which decorates according to both. The server lists nothing but the root,
  // so the decorated folders cannot come from a listing. Comparing the count as well catches a
  // folder decorated by mistake.
  for (const auto& c : cases) {
    m_host.privateFolder = c.privateFolder;
    m_host.messageService = c.messages;
    auto* server = new TestServerManager;
    CResourceObject root;
    root.SetResourceID(u"ROOT");
    root.isFolder = 1;
    server->records[u"\\"] = {root};
    m_drive = std::make_unique<CDrive>(server);
    m_drive->m_dwDriveKind = kDriveKindKelmo;
    m_drive->InitializeRootNode();
    EXPECT_EQ(m_drive->m_FolderSettingMap.GetCount(), c.decorated.size());
    for (const char16_t* folder : c.decorated) EXPECT_TRUE(m_drive->HasFolderSetting(folder));
  }
}

}  // namespace
