// The list view's report view: rows by click and double click.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "Platform/Controls.h"
#include "Platform/Thread/FakeClock.h"

using namespace ControlTest;

namespace {

// Builds a report list of two columns and four rows in a parent window, then checks it through
// messages, injected clicks and the notifications its parent gets. Each test starts from the same
// rows, file0 to file3 with data 100 to 103, and from an empty list of notes. Clicks go to screen
// points worked out from the row's own rectangle, and the fake clock must be installed before
// them, since double clicks depend on time.
class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two clicks count as a double click however slowly the test runs.
    Platform::FakeClock::Install();
    parentWindow = MakeParent(parent, 300, 200);
    list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL, 0, 0, 300, 200,
                           parentWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(1200)), nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    for (const auto& [name, width] : {std::pair{u"Name", 120}, std::pair{u"Size", 80}}) {
      LVCOLUMNW column{};
      column.mask = LVCF_TEXT | LVCF_WIDTH;
      column.pszText = const_cast<LPWSTR>(name);
      column.cx = width;
      // Position 99 lies past the end, so each column is appended: Name becomes column 0 and Size
      // column 1.
      SendMessageW(list, LVM_INSERTCOLUMNW, 99, reinterpret_cast<LPARAM>(&column));
    }
    for (int i = 0; i < 4; ++i) {
      const std::u16string name = u"file" + std::u16string(1, static_cast<char16_t>(u'0' + i));
      LVITEMW item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = i;
      item.pszText = const_cast<LPWSTR>(name.c_str());
      // The data stays with its row, so a test can tell which row it has after the indexes shift.
      item.lParam = 100 + i;
      ASSERT_EQ(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)), i);
      item.iSubItem = 1;
      item.pszText = const_cast<LPWSTR>(u"1 KB");
      SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    Drain();
    // Drained first, so that notes caused by the setup are not counted by a test.
    parent.notes.clear();
  }
  void TearDown() override {
    DestroyWindow(parentWindow);
    Drain();
    CurrentParent() = nullptr;
    Platform::FakeClock::Uninstall();
  }
  POINT RowPoint(int index) {
    // LVM_GETITEMRECT reads the wanted part from rc.left, and the zero here asks for the whole
    // row.
    RECT rc{};
    EXPECT_TRUE(SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&rc)));
    POINT p{20, (rc.top + rc.bottom) / 2};
    ClientToScreen(list, &p);
    return p;
  }
  std::vector<UINT> Codes(UINT only) const {
    std::vector<UINT> out;
    for (const NMHDR& n : parent.notes)
      if (n.code == only) out.push_back(n.code);
    return out;
  }

  Parent parent;
  HWND parentWindow = nullptr;
  HWND list = nullptr;
};

TEST_F(ListViewTest, AClickMarksTheRowAndADoubleClickTellsTheParent) {
  // Starts at -2 because -1 would be a notification for no row; the two failures stay distinct.
  int doubled = -2;
  parent.handler = [&](UINT message, WPARAM, LPARAM lParam, LRESULT&) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    // The code is read only after the message is known to be WM_NOTIFY, as lParam need not point
    // to a header otherwise.
    if (message == WM_NOTIFY && header->code == NM_DBLCLK) doubled = reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem;
    return false;
  };
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), -1);
  ClickAt(RowPoint(2));
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 2);
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
  EXPECT_EQ(Codes(NM_DBLCLK).size(), 0u);
  // Same point and no time passed on the fake clock, so this click completes a double click with
  // the one before.
  ClickAt(RowPoint(2));
  EXPECT_EQ(doubled, 2);

  ClickAt(RowPoint(0));  // a single selection moves
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 0);
}

TEST_F(ListViewTest, TextsAndDataReadBackAndRowsShiftOnDelete) {
  WCHAR buffer[16] = {};
  LVITEMW item{};
  item.iSubItem = 1;
  item.pszText = buffer;
  item.cchTextMax = 16;
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMTEXTW, 3, reinterpret_cast<LPARAM>(&item)), 4);
  EXPECT_EQ(std::u16string(buffer), u"1 KB");
  SendMessageW(list, LVM_SETSELECTIONMARK, 0, 3);
  EXPECT_TRUE(SendMessageW(list, LVM_DELETEITEM, 1, 0));
  EXPECT_EQ(SendMessageW(list, LVM_GETSELECTIONMARK, 0, 0), 2);  // the marked row moved up
  item = {};
  item.mask = LVIF_PARAM | LVIF_TEXT;
  item.iItem = 1;
  item.pszText = buffer;
  item.cchTextMax = 16;
  ASSERT_TRUE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
  // Row 1 was deleted, so index 1 now holds the former row 2 with data 102 and text file2.
  EXPECT_EQ(item.lParam, 102);
  EXPECT_EQ(std::u16string(buffer), u"file2");
  // Three rows remain, 0 to 2, so index 3 is the first one that must fail.
  item.iItem = 3;
  EXPECT_FALSE(SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

}  // namespace
