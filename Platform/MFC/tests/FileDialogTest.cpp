// The pickers over a temporary folder tree, with scripted choices.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Platform/Controls/OpenFileName.h"
#include "Platform/MFC.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace {

// Puts a script in the place of the user. SetUp lays out two folders, one with a file in it, and
// Script installs a picker source that answers from a list and records each request in asked. The
// source captures this fixture, so TearDown must remove it before the fixture goes.
class PickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.File("drive/a"));
    std::filesystem::create_directories(dir.File("drive/b"));
    std::ofstream(dir.File("drive/b/note.txt")) << "x";
  }
  void TearDown() override { Platform::SetPickerSource(nullptr); }
  std::u16string Path(const std::string& relative) { return Platform::FromNativePath(dir.File(relative)); }
  // The user picks these in turn; past the end they cancel.
  void Script(std::vector<std::u16string> choices) {
    // Counts in asked are then those of the latest script only.
    asked.clear();
    Platform::SetPickerSource([this, choices](const Platform::PickerRequest& request) -> std::optional<std::u16string> {
      // Recorded before the check for the end, so the request answered by a cancel counts too: an
      // empty script still leaves one entry.
      asked.push_back(request);
      // attempt starts at 0 for each picker. With one choice, attempt 0 gets it and attempt 1 is a
      // cancel.
      if (static_cast<std::size_t>(request.attempt) >= choices.size()) return std::nullopt;
      return choices[static_cast<std::size_t>(request.attempt)];
    });
  }

  testsupport::TempDir dir{"kd-picker"};
  std::vector<Platform::PickerRequest> asked;
};

// Refuses the folder "a", as a sync folder check would.
class CPickyPicker : public CFolderPickerDialog {
 public:
  std::vector<CString> offered;

 protected:
  BOOL OnFileNameOK() override {
    // Stored before the verdict, so offered lists refused and accepted folders alike.
    offered.push_back(GetFolderPath());
    // A nonzero return refuses the choice and keeps the picker open. Both separators are tried, as
    // the path may come with either.
    return GetFolderPath().Right(2) == u"\\a" || GetFolderPath().Right(2) == u"/a";
  }
};

TEST_F(PickerTest, ARefusalKeepsTheFolderPickerOpenAndTheNextChoiceIsTaken) {
  // The first is refused by OnFileNameOK, the second does not exist, the third is a file and the
  // fourth is taken. That makes four requests but only two calls of the check.
  Script({Path("drive/a"), Path("drive/missing"), Path("drive/b/note.txt"), Path("drive/b")});
  CPickyPicker picker;
  picker.m_ofn.lpstrInitialDir = u"C:\\start";
  picker.m_ofn.lpstrTitle = u"Choose";
  EXPECT_EQ(picker.DoModal(), IDOK);
  EXPECT_EQ(picker.GetFolderPath(), CString(Path("drive/b").c_str()));
  // Only folders that are there reach the check.
  ASSERT_EQ(picker.offered.size(), 2u);
  EXPECT_EQ(picker.offered[0], CString(Path("drive/a").c_str()));
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_TRUE(asked[0].folders);
  EXPECT_EQ(asked[0].initialFolder, u"C:\\start");
  EXPECT_EQ(asked[0].title, u"Choose");
}

TEST_F(PickerTest, CancelAndNoSourceEndAsCancelled) {
  Script({Path("drive/a")});  // refused, then the user cancels
  CPickyPicker picker;
  EXPECT_EQ(picker.DoModal(), IDCANCEL);
  Platform::SetPickerSource(nullptr);
  CFolderPickerDialog plain;
  EXPECT_EQ(plain.DoModal(), IDCANCEL);
}

TEST_F(PickerTest, OpenFileNameTakesFilesOnlyAndNeedsRoomForThePath) {
  const std::u16string note = Path("drive/b/note.txt");
  // The folder is passed over without ending the call, and the second choice is taken.
  Script({Path("drive/b"), note});
  WCHAR buffer[512] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFile = buffer;
  ofn.nMaxFile = 512;
  ASSERT_TRUE(GetOpenFileNameW(&ofn));
  EXPECT_EQ(std::u16string(buffer), note);
  // Both offsets are indexes into the buffer: one to the start of the name, the other to the
  // character after the dot.
  EXPECT_EQ(std::u16string(buffer + ofn.nFileOffset), u"note.txt");
  EXPECT_EQ(std::u16string(buffer + ofn.nFileExtension), u"txt");

  Script({note});
  // nMaxFile has to cover the terminator too, so a size equal to the path's length is one
  // character short and the call fails.
  ofn.nMaxFile = static_cast<DWORD>(note.size());  // no room for the end
  EXPECT_FALSE(GetOpenFileNameW(&ofn));
}

TEST_F(PickerTest, FiltersGiveThePickersMasks) {
  struct Case {
    const char16_t* filter;  // bars for NULs
    DWORD index;
    std::vector<std::u16string> masks;
  };
  // The index counts from 1, so 2 picks the second pair. 0 falls back to the first pair here,
  // while 5 lies past the end and gives no masks. A pattern is split at semicolons and loses the
  // blanks around its parts.
  const Case cases[] = {
      {u"Text Files (*.txt)|*.txt|All Files (*.*)|*.*||", 0, {u"*.txt"}},
      {u"Text Files (*.txt)|*.txt|All Files (*.*)|*.*||", 2, {u"*.*"}},
      {u"Pages|*.htm; *.html||", 1, {u"*.htm", u"*.html"}},
      {u"Text Files (*.txt)|*.txt||", 5, {}},
      {u"Name only|", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index);
    std::u16string filter = c.filter;
    for (char16_t& ch : filter)
      if (ch == u'|') ch = u'\0';
    // The list has to end with an empty string, that is, two NULs in a row. "Name only|" supplies
    // just one, so another is added.
    filter.push_back(u'\0');
    Script({});
    WCHAR buffer[MAX_PATH] = {};
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = c.index;
    EXPECT_FALSE(GetOpenFileNameW(&ofn));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].masks, c.masks);

    // The class library's dialog takes the filter with its bars.
    Script({});
    CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, c.filter);
    dialog.m_ofn.nFilterIndex = c.index;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].masks, c.masks);
  }
  // Fixes the structure's layout: a field added, dropped or resized would change the size.
  EXPECT_EQ(sizeof(OPENFILENAMEW), 152u);
}

}  // namespace
