// Which renames are an editor's backup step, by program and names; the
// node made or re-used for a path; the neighbours of an item per window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriveFixture.h"
#include "NuExplorer/FileManager/EditSaveRules.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Shell/PropertyKey.h"
#include "Platform/Text/CodePage.h"

namespace {

// The rule gets the owner as a full path. Word, Excel, PowerPoint and Outlook share one folder
// here, so only the program's file name can tell them apart.
const CString kWord = u"C:\\opt\\Microsoft Office\\root\\Office16\\WINWORD.EXE";
const CString kExcel = u"C:\\opt\\Microsoft Office\\root\\Office16\\EXCEL.EXE";
const CString kPowerPoint = u"C:\\opt\\Microsoft Office\\root\\Office16\\POWERPNT.EXE";
const CString kOutlook = u"C:\\opt\\Microsoft Office\\root\\Office16\\OUTLOOK.EXE";
const CString kIllustrator = u"C:\\opt\\Adobe\\Illustrator\\Illustrator.exe";
const CString kPremiere = u"C:\\opt\\Adobe\\Premiere\\Adobe Premiere Pro.exe";
const CString kAcad = u"C:\\opt\\Autodesk\\AutoCAD\\acad.exe";
const CString kPaint = u"C:\\opt\\paint\\paintdotnet.exe";

// Rows that match stand beside near misses that differ in one detail. For Word, "~WRL0003.tmp" has
// four digits and passes, while two digits or lower-case letters fail. Excel passes with eight or
// seven upper-case hex digits, but not with lower-case digits or an upper-case extension. Outlook
// is refused the very name that Excel may use.
TEST(EditSaveRules, BackupRenamesAreRecognisedByProgramAndNames) {
  // Taken from the system folders because the whole path counts for Explorer: an explorer.exe in
  // another folder is refused. Its new name must repeat the old one exactly, including case,
  // before "~RF", and the .gif row shows that not every picture type qualifies.
  const CString explorer = OrbCommon::GetExplorerExePath();
  const struct {
    CString owner;
    const char16_t* from;
    const char16_t* to;
    bool recognised;
  } cases[] = {
      {kWord, u"Report.docx", u"~WRL0003.tmp", true},
      {kWord, u"Report.docx", u"~WRL03.tmp", false},
      {kWord, u"Report.docx", u"~wrl0003.tmp", false},
      {kExcel, u"Book.xlsx", u"0A1B2C3D.tmp", true},
      {kExcel, u"Book.xlsx", u"0A1B2C3.tmp", true},
      {kExcel, u"Book.xlsx", u"0a1b2c3d.tmp", false},
      {kExcel, u"Book.xlsx", u"0A1B2C3D.TMP", false},
      {kPowerPoint, u"Deck.pptx", u"ABCDEFGH.tmp", true},
      {kOutlook, u"Book.xlsx", u"0A1B2C3D.tmp", false},
      {explorer, u"IMG_1.jpg", u"IMG_1.jpg~RF1a2b3c.TMP", true},
      {explorer, u"IMG_1.JPG", u"IMG_1.JPG~RF1a2b3c.TMP", true},
      {explorer, u"IMG_1.gif", u"IMG_1.gif~RF1a2b3c.TMP", false},
      {explorer, u"IMG_1.jpg", u"img_1.jpg~RF1a2b3c.TMP", false},
      {u"C:\\elsewhere\\explorer.exe", u"IMG_1.jpg", u"IMG_1.jpg~RF1a2b3c.TMP", false},
      {kPaint, u"a.png", u"a.png~RF1a2b3c4.TMP", true},
      {kIllustrator, u"logo.ai", u"logo.ai.bak0a1b2c3d", true},
      {kIllustrator, u"logo.ai", u"logo.ai.bak0a1b2c3", false},
      {kPremiere, u"film.prproj", u"film~0a1b2c3d-0a1b-0a1b-0a1b-0a1b2c3d4e5f", true},
      {kPremiere, u"film.prproj", u"film.prproj~0a1b2c3d-0a1b-0a1b-0a1b-0a1b2c3d4e5f", false},
      {kAcad, u"plan.dwg", u"plan.bak", true},
      {kAcad, u"plan.dwg", u"plan.dwg.bak", false},
      {u"C:\\opt\\Autodesk\\Other\\other.exe", u"plan.dwg", u"plan.bak", false},
      {u"C:\\usr\\bin\\mv", u"Report.docx", u"~WRL0003.tmp", false},
  };
  for (const auto& c : cases) {
    // Both names get the same folder, so a row tests the last part of the path alone. Illustrator
    // appends ".bak" and eight hex digits to the full name, where seven fail. Premiere and AutoCAD
    // drop the old extension first: "plan.dwg" becomes "plan.bak", and "plan.dwg.bak" is refused.
    const CString folder = u"\\My Drive\\Docs\\";
    EXPECT_EQ(IsEditorBackupRename(c.owner, folder + c.from, folder + c.to), c.recognised)
        << Platform::Utf16ToUtf8(c.owner.View()) << ": " << Platform::Utf16ToUtf8(c.from) << " -> "
        << Platform::Utf16ToUtf8(c.to);
  }
  EXPECT_TRUE(IsExplorerOrRobocopy(explorer));
  EXPECT_TRUE(IsExplorerOrRobocopy(OrbCommon::GetRobocopyExePath()));
  EXPECT_FALSE(IsExplorerOrRobocopy(kWord));
  // Program and extension must both fit. The extension is compared without regard to case, since
  // ".PSD" passes.
  EXPECT_TRUE(IsPhotoshopDocumentDelete(u"C:\\opt\\Adobe\\PS\\Photoshop.exe", u"\\My Drive\\a.PSD"));
  EXPECT_FALSE(IsPhotoshopDocumentDelete(u"C:\\opt\\Adobe\\PS\\Photoshop.exe", u"\\My Drive\\a.png"));
  EXPECT_FALSE(IsPhotoshopDocumentDelete(kWord, u"\\My Drive\\a.psd"));
}

class NodeLookup : public DriveTest {};

// The stored path is "B.txt" and the request says "b.txt". Lookup ignores case, so the same node
// comes back with the id and size of the source (7 becomes 42), while its path keeps the stored
// spelling.
TEST_F(NodeLookup, GetOrCreateNodeReinitialisesAnExistingNodeAndKeepsItsPath) {
  CNode* source = Add(u"\\My Drive\\a.txt", NT_FILE, 42);
  source->SetID(u"id-a");
  CNode* existing = Add(u"\\My Drive\\B.txt", NT_FILE, 7);
  // Starts at a value the call never reports, so the 1 below proves that the flag was written.
  int existed = -1;
  CNode* got = m_drive->GetOrCreateNode(u"\\My Drive\\b.txt", source, &existed);
  EXPECT_EQ(got, existing);
  EXPECT_EQ(existed, 1);
  EXPECT_EQ(got->m_ClientPath, CString(u"\\My Drive\\B.txt"));
  EXPECT_EQ(got->m_ID, CString(u"id-a"));
  EXPECT_EQ(got->GetFileSize(), 42u);

  CNode* made = m_drive->GetOrCreateNode(u"\\My Drive\\c.txt", source, &existed);
  EXPECT_EQ(existed, 0);
  EXPECT_NE(made, source);
  EXPECT_EQ(made->m_ClientPath, CString(u"\\My Drive\\c.txt"));
  EXPECT_EQ(made->m_ID, CString(u"id-a"));
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\my drive\\C.TXT"), made);
  // Both the source and the flag are optional. Without a source the new node has no id but is
  // still entered into the index.
  CNode* empty = m_drive->GetOrCreateNode(u"\\My Drive\\d.txt", nullptr, nullptr);
  EXPECT_TRUE(empty->m_ID.IsEmpty());
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\My Drive\\d.txt"), empty);
}

// Sets up a folder of 30 files, p00.jpg to p29.jpg, whose sizes fall from 100 to 71. Order by size
// is therefore the exact reverse of order by name, which shows which sort column a window really
// used.
class AroundItems : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    m_drive->m_strDriveLetter = u"W:";
    CNode* folder = Add(u"\\My Drive\\Pics", NT_FOLDER);
    folder->m_pList = new CObList(10);
    for (int i = 0; i < 30; ++i) {
      CString name;
      name.Format(u"\\My Drive\\Pics\\p%02d.jpg", i);
      CNode* child = Add(name, NT_FILE, static_cast<ULONGLONG>(100 - i));
      folder->m_pList->AddTail(child);
    }
  }
  // The lambda stays in the drive after this call returns, so it holds its own copy of the
  // windows. It also records the folder it was asked for, which the tests compare with the drive
  // letter plus the folder's path.
  void Windows(std::vector<std::vector<SORTCOLUMN>> windows) {
    m_drive->m_ExplorerWindows = [windows, this](const CString& folder) {
      m_asked = folder;
      return windows;
    };
  }
  std::vector<std::string> Around(const char16_t* item, int count) {
    std::vector<CString> out;
    m_drive->GetAroundItemList(out, item, count);
    std::vector<std::string> names;
    // Keeps what follows the last backslash: "\My Drive\Pics\p11.jpg" becomes "p11.jpg".
    for (const CString& path : out) names.push_back(Platform::Utf16ToUtf8(path.Mid(path.ReverseFind(u'\\') + 1).View()));
    return names;
  }
  CString m_asked;
};

using Names = std::vector<std::string>;

TEST_F(AroundItems, EachWindowGivesFollowersThenPredecessorsInItsOrder) {
  const SORTCOLUMN byName{PKEY_ItemNameDisplay, 1};
  const SORTCOLUMN byNameDown{PKEY_ItemNameDisplay, -1};
  const SORTCOLUMN bySize{PKEY_Size, 1};
  EXPECT_TRUE(Around(u"\\My Drive\\Pics\\p10.jpg", 10).empty()) << "no window";

  Windows({{byName}});
  // The count applies to each side, so 3 gives three followers and three predecessors. The
  // predecessors come in the window's order, p07 to p09, and not nearest first.
  EXPECT_EQ(Around(u"\\My Drive\\Pics\\p10.jpg", 3), (Names{"p11.jpg", "p12.jpg", "p13.jpg", "p07.jpg", "p08.jpg",
                                                             "p09.jpg"}));
  EXPECT_EQ(m_asked, CString(u"W:\\My Drive\\Pics"));
  EXPECT_EQ(Around(u"\\My Drive\\Pics\\p00.jpg", 2), (Names{"p01.jpg", "p02.jpg"})) << "first: only followers";
  // Unlike the node index, the search for the item among its siblings minds case, so an item
  // spelled differently has no neighbours.
  EXPECT_EQ(Around(u"\\My Drive\\Pics\\P10.jpg", 2), Names{}) << "exact case";
  EXPECT_EQ(Around(u"\\My Drive\\Pics\\p10.jpg", 10).size(), 20u);

  Windows({{byNameDown}});
  // In a descending window the followers are the lower names, so p09 comes before p12.
  EXPECT_EQ(Around(u"\\My Drive\\Pics\\p10.jpg", 2), (Names{"p09.jpg", "p08.jpg", "p12.jpg", "p11.jpg"}));

  // Sizes fall with the index: ascending size is descending name.
  Windows({{bySize}, {byName}});
  // The windows share the count: 10 / 2 = 5 on each side, so 10 names per window. The groups
  // follow the order of the windows, and a name found by both is listed twice.
  const Names two = Around(u"\\My Drive\\Pics\\p10.jpg", 10);
  ASSERT_EQ(two.size(), 20u) << "5 after and 5 before in each of two windows";
  EXPECT_EQ(Names(two.begin(), two.begin() + 10), (Names{"p09.jpg", "p08.jpg", "p07.jpg", "p06.jpg", "p05.jpg",
                                                          "p15.jpg", "p14.jpg", "p13.jpg", "p12.jpg", "p11.jpg"}));
  EXPECT_EQ(Names(two.begin() + 10, two.end()), (Names{"p11.jpg", "p12.jpg", "p13.jpg", "p14.jpg", "p15.jpg",
                                                        "p05.jpg", "p06.jpg", "p07.jpg", "p08.jpg", "p09.jpg"}));
  Windows({{byName}, {byName}, {byName}, {byName}});
  // 2 / 4 would round down to 0, so each window gets at least 1 on each side: 4 * (1 + 1) = 8
  // entries. As the four windows sort alike, these are p11 and p09 four times over.
  EXPECT_EQ(Around(u"\\My Drive\\Pics\\p10.jpg", 2).size(), 8u) << "at least one per window";
}

}  // namespace
