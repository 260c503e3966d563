// The list view through the class library: the report view's columns and
// rows, selection by click with the double click reaching the parent's map,
// and an empty list window that a subclass takes over and paints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Controls/tests/ControlTestSupport.h"
#include "Platform/MFC.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window.h"

namespace {

constexpr UINT kListId = 1408;

class CListForm : public CWnd {
 public:
  CListCtrl list;
  std::vector<int> doubleClicked;

 protected:
  void OnDblclkList(NMHDR* header, LRESULT* result) {
    doubleClicked.push_back(reinterpret_cast<NMITEMACTIVATE*>(header)->iItem);
    *result = 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CListForm, CWnd)
ON_NOTIFY(NM_DBLCLK, kListId, OnDblclkList)
END_MESSAGE_MAP()

class ListCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two clicks count as a double click however slowly the test runs.
    Platform::FakeClock::Install();
    ASSERT_TRUE(form.CreateEx(0, nullptr, u"form", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
    form.SetForegroundWindow();
    ASSERT_TRUE(form.list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                                 CRect(0, 0, 300, 200), &form, kListId));
    form.list.SetExtendedStyle(form.list.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    EXPECT_EQ(form.list.InsertColumn(0, u"Test", LVCFMT_LEFT, 180), 0);
    EXPECT_EQ(form.list.InsertColumn(1, u"Result", LVCFMT_LEFT, 100), 1);
    for (const char16_t* name : {u"Network", u"Proxy", u"Dialogs", u"Shell"}) {
      const int row = form.list.InsertItem(form.list.GetItemCount(), name);
      ASSERT_GE(row, 0);
      form.list.SetItemText(row, 1, u"Waiting");
    }
    ControlTest::Drain();
  }
  void TearDown() override {
    form.DestroyWindow();
    ControlTest::Drain();
    Platform::FakeClock::Uninstall();
  }
  POINT RowPoint(int index) {
    CRect rect;
    EXPECT_TRUE(form.list.GetItemRect(index, &rect, LVIR_BOUNDS));
    POINT point{20, (rect.top + rect.bottom) / 2};
    form.list.ClientToScreen(&point);
    return point;
  }

  CListForm form;
};

TEST_F(ListCtrlTest, ColumnsRowsTextsAndData) {
  EXPECT_EQ(form.list.GetExtendedStyle(), LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  EXPECT_EQ(form.list.GetItemCount(), 4);
  EXPECT_EQ(form.list.GetItemText(1, 0), u"Proxy");
  EXPECT_EQ(form.list.GetItemText(1, 1), u"Waiting");
  EXPECT_EQ(form.list.GetItemText(1, 5), u"");  // no such column
  EXPECT_EQ(form.list.GetItemText(9, 0), u"");  // no such row

  // A text longer than the first buffer comes back whole.
  const std::u16string longText(300, u'x');
  EXPECT_TRUE(form.list.SetItemText(2, 1, longText.c_str()));
  EXPECT_EQ(form.list.GetItemText(2, 1), CString(longText.c_str()));
  EXPECT_FALSE(form.list.SetItemText(7, 1, u"nowhere"));

  int payload = 0;
  EXPECT_TRUE(form.list.SetItemData(3, reinterpret_cast<DWORD_PTR>(&payload)));
  EXPECT_EQ(form.list.GetItemData(3), reinterpret_cast<DWORD_PTR>(&payload));
  EXPECT_EQ(form.list.GetItemData(9), 0u);

  EXPECT_EQ(form.list.GetColumnWidth(1), 100);
  EXPECT_TRUE(form.list.SetColumnWidth(1, 140));
  EXPECT_EQ(form.list.GetColumnWidth(1), 140);
  EXPECT_TRUE(form.list.DeleteColumn(0));  // the results become column 0
  EXPECT_EQ(form.list.GetItemText(0, 0), u"Waiting");

  EXPECT_EQ(form.list.InsertItem(0, u"First"), 0);  // the rows below move down
  EXPECT_EQ(form.list.GetItemData(4), reinterpret_cast<DWORD_PTR>(&payload));
  EXPECT_TRUE(form.list.DeleteItem(0));
  EXPECT_EQ(form.list.GetItemData(3), reinterpret_cast<DWORD_PTR>(&payload));
  EXPECT_FALSE(form.list.DeleteItem(4));
  EXPECT_TRUE(form.list.DeleteAllItems());
  EXPECT_EQ(form.list.GetItemCount(), 0);
}

TEST_F(ListCtrlTest, AClickMarksTheRowAndADoubleClickReachesTheParentsMap) {
  EXPECT_EQ(form.list.GetSelectionMark(), -1);
  EXPECT_EQ(form.list.GetFirstSelectedItemPosition(), nullptr);
  ControlTest::ClickAt(RowPoint(2));
  EXPECT_EQ(form.list.GetSelectionMark(), 2);
  EXPECT_EQ(form.list.GetSelectedCount(), 1u);
  EXPECT_EQ(form.list.GetItemState(2, LVIS_SELECTED), LVIS_SELECTED);
  EXPECT_TRUE(form.doubleClicked.empty());
  ControlTest::ClickAt(RowPoint(2));
  EXPECT_EQ(form.doubleClicked, std::vector<int>{2});

  UINT flags = 0;
  POINT inside = RowPoint(1);
  form.list.ScreenToClient(&inside);
  EXPECT_EQ(form.list.HitTest(inside, &flags), 1);
  EXPECT_EQ(flags, LVHT_ONITEMLABEL);
  EXPECT_EQ(form.list.HitTest(CPoint(20, 190), &flags), -1);  // below the last row
  EXPECT_EQ(flags, LVHT_NOWHERE);
}

TEST_F(ListCtrlTest, SelectedRowsAreWalkedInOrder) {
  // States set by the program, as a list that allows several selected rows.
  for (int row : {0, 3}) EXPECT_TRUE(form.list.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED));
  EXPECT_EQ(form.list.GetSelectedCount(), 2u);
  std::vector<int> walked;
  for (POSITION at = form.list.GetFirstSelectedItemPosition(); at != nullptr;)
    walked.push_back(form.list.GetNextSelectedItem(at));
  EXPECT_EQ(walked, (std::vector<int>{0, 3}));
  EXPECT_EQ(form.list.GetNextItem(0, LVNI_SELECTED), 3);

  EXPECT_TRUE(form.list.SetItemState(-1, 0, LVIS_SELECTED));  // every row
  EXPECT_EQ(form.list.GetSelectedCount(), 0u);
  EXPECT_EQ(form.list.SetSelectionMark(1), -1);
  EXPECT_EQ(form.list.GetSelectionMark(), 1);
}

// A list window of a dialog, taken over by a class that paints it itself and
// never adds rows.
class CCardList : public CListCtrl {
 public:
  int erased = 0;

 protected:
  BOOL OnEraseBkgnd(CDC* dc) {
    ++erased;
    return TRUE;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCardList, CListCtrl)
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

TEST(ListCtrlHostTest, ASubclassPaintsAnEmptyList) {
  CWnd host;
  ASSERT_TRUE(host.CreateEx(0, nullptr, u"host", WS_POPUP | WS_VISIBLE, 0, 0, 200, 120, nullptr, nullptr));
  HWND window = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_NOCOLUMNHEADER, 0, 0,
                                200, 120, host.m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(1260)), nullptr,
                                nullptr);
  ASSERT_NE(window, nullptr);
  CCardList cards;
  ASSERT_TRUE(cards.SubclassDlgItem(1260, &host));
  EXPECT_EQ(cards.m_hWnd, window);
  cards.Invalidate(TRUE);
  cards.UpdateWindow();
  EXPECT_GE(cards.erased, 1);
  EXPECT_EQ(cards.GetItemCount(), 0);  // the control still answers what the map leaves
  host.DestroyWindow();
}

}  // namespace
