// The edit and progress classes over their controls: focus notifications
// reflected to the edit's own map, the rest reaching the parent's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/MFC.h"
#include "Platform/Window.h"

namespace {

// Both the edit's and the form's handlers write here, so one list shows the order of events across
// the windows. The test clears it first.
std::vector<std::string> g_events;
constexpr UINT kOwn = 501, kPlain = 502;

// An edit's focus notifications go to its parent window. The reflect entries in this class's map
// apply when the parent hands them back, so the edit can react by itself and CForm needs no entry
// for kOwn.
class CHintEdit : public CEdit {
 protected:
  void OnFocus() { g_events.push_back("edit set"); }
  void OnBlur() { g_events.push_back("edit kill"); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CHintEdit, CEdit)
ON_EN_SETFOCUS_REFLECT(OnFocus)
ON_EN_KILLFOCUS_REFLECT(OnBlur)
END_MESSAGE_MAP()

class CForm : public CWnd {
 public:
  CHintEdit own;
  CEdit plain;

 protected:
  void OnPlainFocus() { g_events.push_back("parent set"); }
  void OnPlainBlur() { g_events.push_back("parent kill"); }
  void OnPlainChange() { g_events.push_back("parent change"); }
  DECLARE_MESSAGE_MAP()
};
// The entries match by control id, so they fire for kPlain alone.
BEGIN_MESSAGE_MAP(CForm, CWnd)
ON_EN_SETFOCUS(kPlain, OnPlainFocus)
ON_EN_KILLFOCUS(kPlain, OnPlainBlur)
ON_EN_CHANGE(kPlain, OnPlainChange)
END_MESSAGE_MAP()

TEST(EditCtrlTest, FocusNotificationsAreReflectedOrReachTheParent) {
  g_events.clear();
  CForm form;
  ASSERT_TRUE(form.CreateEx(0, nullptr, u"form", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, nullptr, nullptr));
  ASSERT_TRUE(form.own.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 20), &form, kOwn));
  ASSERT_TRUE(form.plain.Create(WS_CHILD | WS_VISIBLE, CRect(0, 30, 100, 50), &form, kPlain));
  form.own.SetFocus();
  form.plain.SetFocus();
  // Setting the text from code also raises EN_CHANGE, which gives the one "parent change".
  form.plain.SetWindowText(u"typed");
  form.own.SetFocus();
  // Each move of the focus logs the loss before the gain: own to plain gives "edit kill", then
  // "parent set".
  EXPECT_EQ(g_events, (std::vector<std::string>{"edit set", "edit kill", "parent set", "parent change",
                                                "parent kill", "edit set"}));
  CString text;
  form.plain.GetWindowText(text);
  EXPECT_EQ(text, u"typed");
  form.own.SetPasswordChar(kEditBullet);
  EXPECT_EQ(form.own.GetPasswordChar(), kEditBullet);
  form.DestroyWindow();
}

TEST(EditCtrlTest, ProgressWrapperClamps) {
  CWnd host;
  ASSERT_TRUE(host.CreateEx(0, nullptr, u"host", WS_POPUP, 0, 0, 100, 40, nullptr, nullptr));
  CProgressCtrl bar;
  ASSERT_TRUE(bar.Create(WS_CHILD | WS_VISIBLE, CRect(0, 0, 100, 10), &host, 1000));
  bar.SetRange(0, 100);
  bar.SetPos(150);
  EXPECT_EQ(bar.GetPos(), 100);
  // SetPos returns the position before the call. That is 100, as the 150 was clamped to the range;
  // the -5 is then clamped to 0.
  EXPECT_EQ(bar.SetPos(-5), 100);
  EXPECT_EQ(bar.GetPos(), 0);
  host.DestroyWindow();
}

}  // namespace

namespace {

// The tree's label editor seen through the class library, as a folder
// dialog reads it while the edit ends.
class CFolderForm : public CWnd {
 public:
  CTreeCtrl tree;
  CString endedWith;

 protected:
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    const auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (header->code == TVN_ENDLABELEDITW) {
      // The edit window still exists during this notification, so its text can be read here. A
      // result of 0 refuses the new label and the tree keeps the old one; the TRUE tells the
      // caller that the result is set.
      if (CEdit* edit = tree.GetEditControl()) edit->GetWindowText(endedWith);
      *result = 0;
      return TRUE;
    }
    return CWnd::OnNotify(wParam, lParam, result);
  }
};

TEST(TreeCtrlTest, ItemsDataAndTheEditorThroughTheClassLibrary) {
  CFolderForm form;
  ASSERT_TRUE(form.CreateEx(0, nullptr, u"form", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
  ASSERT_TRUE(form.tree.Create(WS_CHILD | WS_VISIBLE | TVS_EDITLABELS, CRect(0, 0, 300, 200), &form, 1186));
  HTREEITEM root = form.tree.InsertItem(u"<Drive>", 0, 0);
  HTREEITEM child = form.tree.InsertItem(u"Docs", 1, 1, root);
  int flag = 0;
  // The address of a local checks that item data holds a full pointer.
  form.tree.SetItemData(child, reinterpret_cast<DWORD_PTR>(&flag));
  EXPECT_EQ(form.tree.GetItemData(child), reinterpret_cast<DWORD_PTR>(&flag));
  EXPECT_EQ(form.tree.GetParentItem(child), root);
  EXPECT_TRUE(form.tree.ItemHasChildren(root));
  form.tree.SetRedraw(FALSE);
  EXPECT_TRUE(form.tree.SetItemText(child, u"Papers"));
  form.tree.SetRedraw(TRUE);
  EXPECT_EQ(form.tree.GetItemText(child), u"Papers");

  CEdit* edit = form.tree.EditLabel(child);
  ASSERT_NE(edit, nullptr);
  edit->SetWindowText(u"Letters");
  // FALSE means that the edit is not cancelled, so the typed text is offered to the form. The
  // notification runs inside this call, and endedWith is filled by the time it returns.
  EXPECT_TRUE(form.tree.EndEditLabelNow(FALSE));
  EXPECT_EQ(form.endedWith, u"Letters");
  EXPECT_EQ(form.tree.GetItemText(child), u"Papers");  // the form did not take it
  EXPECT_EQ(form.tree.GetEditControl(), nullptr);
  form.DestroyWindow();
}

}  // namespace
