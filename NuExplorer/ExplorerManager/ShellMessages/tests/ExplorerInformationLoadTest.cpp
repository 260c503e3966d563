// The extensions' side of the drive information: a load replaces every
// list, a snapshot that cannot be read changes nothing, and the root lists
// are looked up by their numbers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/Text/CodePage.h"

namespace {

// Packs a snapshot without magic or command, which is just what Load expects. The inner block
// holds the lock only for SerializeSnapshot, whose caller must own it.
std::vector<BYTE> Snapshot(CExplorerInformation& info) {
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  {
    OrbCommon::CLockGuard guard(&info.m_Lock);
    info.SerializeSnapshot(ar);
  }
  ar.Close();
  const auto size = static_cast<UINT>(file.GetLength());
  BYTE* bytes = file.Detach();
  std::vector<BYTE> out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

// Takes the bytes by value because CMemFile wants a writable pointer; the copy outlives both the
// file and the archive.
void Load(CExplorerInformation& info, std::vector<BYTE> bytes) {
  CMemFile file(bytes.data(), static_cast<UINT>(bytes.size()));
  CArchive ar(&file, CArchive::load, 4096);
  info.Load(ar);
}

TEST(ExplorerInformationLoad, ReplacesEveryListAndKeepsAllOnAFailure) {
  CExplorerInformation sent;
  sent.m_KelmoDriveRoots.AddTail(u"W:");
  sent.m_RestrictedExtensions.AddTail(u".exe");
  sent.m_OpenFiles.AddTail(u"W:\\a.txt");
  sent.m_SharedFolders.m_Entries.push_back({u"W:\\Share", 1});
  sent.m_bMailService = 1;
  const std::vector<BYTE> bytes = Snapshot(sent);

  CExplorerInformation held;
  // Three loads of the same bytes: if a load appended instead of replacing, the counts below would
  // be 3.
  for (int i = 0; i < 3; ++i) Load(held, bytes);
  EXPECT_EQ(held.m_KelmoDriveRoots.GetCount(), 1);
  EXPECT_EQ(held.m_RestrictedExtensions.GetCount(), 1);
  EXPECT_EQ(held.m_OpenFiles.GetCount(), 1);
  EXPECT_EQ(held.m_SharedFolders.m_Entries.size(), 1u);
  EXPECT_EQ(held.m_bMailService, 1);

  CExplorerInformation other;
  other.m_KelmoDriveRoots.AddTail(u"X:");
  std::vector<BYTE> cut = Snapshot(other);
  // The snapshot ends with the shared folders' four-byte count, zero here. Cutting two bytes makes
  // the very last field fail, after "X:" has already been read, so the checks below show that
  // nothing from a partly read snapshot reaches the object.
  cut.resize(cut.size() - 2);
  EXPECT_THROW(Load(held, cut), CArchiveException);
  EXPECT_TRUE(held.IsListed(u"W:", 1));
  EXPECT_FALSE(held.IsListed(u"X:", 1));
  // The same snapshot uncut does replace the state, and its empty list of open files clears the
  // one held before.
  Load(held, Snapshot(other));
  EXPECT_FALSE(held.IsListed(u"W:", 1));
  EXPECT_EQ(held.m_OpenFiles.GetCount(), 0);
}

TEST(ExplorerInformationLoad, ListsAreFoundByNumber) {
  CExplorerInformation info;
  info.m_QuilletRoots.AddTail(u"Q:");
  info.m_KelmoDriveRoots.AddTail(u"W:");
  info.m_OneDriveRoots.AddTail(u"O:");
  info.m_GoogleDriveRoots.AddTail(u"G:");
  info.m_DropboxRoots.AddTail(u"D:");
  // Besides one hit per list, the cases cover a lower-case path, which is raised before comparing,
  // a root looked up under another list's number, the numbers just outside the table (-1 and 5),
  // and "W:\" with its trailing backslash, which is no match because the whole string must be
  // equal.
  struct Case {
    const char16_t* path;
    int list;
    bool listed;
  } cases[] = {{u"Q:", 0, true}, {u"W:", 1, true},  {u"w:", 1, true},  {u"O:", 2, true},  {u"G:", 3, true},
               {u"D:", 4, true}, {u"W:", 0, false}, {u"Q:", 1, false}, {u"W:", 5, false}, {u"W:", -1, false},
               {u"W:\\", 1, false}};
  for (const Case& c : cases)
    EXPECT_EQ(info.IsListed(c.path, c.list), c.listed) << Platform::Utf16ToUtf8(c.path) << " in " << c.list;
}

}  // namespace
