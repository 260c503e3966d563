// The tree view: expansion asked of the parent, selection, label editing,
// and its images.
#include <gtest/gtest.h>
#include <cairo.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "Platform/Gdi/tests/SolidPng.h"
#include "Platform/Controls.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

using namespace ControlTest;

namespace {

// Drives a tree view by messages, clicks and keys and checks both its state and what it tells its
// parent. The parent's handler copies each WM_NOTIFY into notices and then returns the result of
// answer to the tree. Through answer a test can refuse a step, or change the tree while the tree
// is still waiting for the reply. Tests clear notices before the step they count.
constexpr DWORD kStyle = TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_EDITLABELS;

// A copy of what a notification said, since the structures behind lParam can be relied on only
// while the message is handled. Fields that a notification does not fill stay zero or empty.
struct Notice {
  UINT code;
  UINT action;
  HTREEITEM item;
  UINT state;                          // the item's state at the time
  // nullopt when the notification had a null text pointer, as for a cancelled edit; an empty label
  // would be an empty string instead.
  std::optional<std::u16string> text;  // label editing's text
  HTREEITEM oldItem;
};

class TreeViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parentWindow = MakeParent(parent, 300, 300);
    tree = CreateWindowExW(0, WC_TREEVIEWW, u"", WS_CHILD | WS_VISIBLE | kStyle, 0, 0, 300, 300, parentWindow,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(1186)), nullptr, nullptr);
    ASSERT_NE(tree, nullptr);
    parent.handler = [this](UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
      if (message != WM_NOTIFY) return false;
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      Notice notice{header->code, 0, nullptr, 0, std::nullopt, nullptr};
      // The code decides which structure lParam points to. Label editing sends NMTVDISPINFOW,
      // whose layout differs from the NMTREEVIEWW read below.
      if (header->code == TVN_BEGINLABELEDITW || header->code == TVN_ENDLABELEDITW) {
        const auto* info = reinterpret_cast<const NMTVDISPINFOW*>(lParam);
        notice.item = info->item.hItem;
        if (info->item.pszText) notice.text = info->item.pszText;
      } else if (header->code != NM_DBLCLK) {
        // NM_DBLCLK is kept out of this branch as it carries no NMTREEVIEWW; only its code is
        // recorded.
        const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(lParam);
        notice.action = nm->action;
        notice.item = nm->itemNew.hItem;
        notice.oldItem = nm->itemOld.hItem;
        notice.state = nm->itemNew.state;
      }
      // Recorded before answer runs, so notifications caused by answer itself, such as those for
      // items it deletes, come after this one.
      notices.push_back(notice);
      // What the reply means depends on the code: TRUE refuses an expansion, a selection change or
      // the start of an edit, but accepts the text at the end of one. Without an answer the 0
      // therefore allows the first three and discards an edited label.
      result = answer ? answer(notice) : 0;
      return true;
    };
  }
  void TearDown() override {
    DestroyWindow(parentWindow);
    Drain();
    CurrentParent() = nullptr;
  }
  // Appends a child, so siblings keep the order of the calls; TVI_ROOT as the parent makes a
  // top-level item. No image is named, which leaves the item with image 0.
  HTREEITEM Add(HTREEITEM under, const std::u16string& text, LPARAM data = 0) {
    TVINSERTSTRUCTW insert{};
    insert.hParent = under;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    insert.item.pszText = const_cast<LPWSTR>(text.c_str());
    insert.item.lParam = data;
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
  }
  HTREEITEM NextItem(UINT code, HTREEITEM item) {
    return reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
  }
  std::u16string Text(HTREEITEM item) {
    WCHAR buffer[64] = {};
    TVITEMW query{};
    query.mask = TVIF_TEXT;
    query.hItem = item;
    query.pszText = buffer;
    query.cchTextMax = 64;
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&query));
    return buffer;
  }
  // The texts of the rows shown, top to bottom.
  std::vector<std::u16string> Shown() {
    std::vector<std::u16string> out;
    // TVGN_NEXTVISIBLE enters only expanded items, so the children of a closed one are missing
    // from the result. Rows scrolled out of view still count.
    for (HTREEITEM at = NextItem(TVGN_ROOT, nullptr); at; at = NextItem(TVGN_NEXTVISIBLE, at)) out.push_back(Text(at));
    return out;
  }
  std::vector<Notice> Of(UINT code) const {
    std::vector<Notice> out;
    for (const Notice& n : notices)
      if (n.code == code) out.push_back(n);
    return out;
  }
  POINT RowPoint(HTREEITEM item, bool button) {
    RECT rc{};
    // TVM_GETITEMRECT expects the item's handle in the first bytes of the rectangle it will fill.
    // TRUE asks for the rectangle of the text alone, so rc.left is where the label starts.
    std::memcpy(&rc, &item, sizeof item);
    EXPECT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rc)));
    // The button sits in the cell left of the item.
    POINT p{button ? rc.left - 12 : rc.left + 4, (rc.top + rc.bottom) / 2};
    ClientToScreen(tree, &p);
    return p;
  }

  Parent parent;
  HWND parentWindow = nullptr;
  HWND tree = nullptr;
  std::vector<Notice> notices;
  // Left empty, every notification is answered with 0.
  std::function<LRESULT(const Notice&)> answer;
};

// A folder whose children are listed only when it opens: a placeholder
// child that the parent replaces while it is asked.
TEST_F(TreeViewTest, ExpandingAsksTheParentBeforeTheChildrenShow) {
  const std::vector<std::pair<const char*, std::function<void(HTREEITEM)>>> ways{
      {"message", [&](HTREEITEM item) { SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item)); }},
      {"button click", [&](HTREEITEM item) { ClickAt(RowPoint(item, true)); }},
      {"right arrow", [&](HTREEITEM item) {
         // The arrow key acts on the selected item of the focused window, so both must be set
         // first. The selection notices this causes do not disturb the counts, which look at the
         // expansion codes alone.
         SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
         SetFocus(tree);
         Key(VK_RIGHT);
       }},
  };
  for (const auto& [name, open] : ways) {
    SCOPED_TRACE(name);
    SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    HTREEITEM root = Add(TVI_ROOT, u"Drive");
    // Without any child the item could not expand, and the parent would never be asked.
    Add(root, u"");  // placeholder
    std::vector<std::u16string> shownWhenAsked;
    answer = [&](const Notice& n) -> LRESULT {
      if (n.code == TVN_ITEMEXPANDINGW) {
        // Taken in the middle of the notification: the list must still be "Drive" alone, not even
        // showing the placeholder.
        shownWhenAsked = Shown();
        EXPECT_EQ(n.state & TVIS_EXPANDED, 0u);
        // For a moment the item has no child at all while its expansion is under way. The tree
        // must look at the children again after the reply, or it would show the old ones or stay
        // closed.
        SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(NextItem(TVGN_CHILD, n.item)));
        Add(n.item, u"Docs");
        Add(n.item, u"Photos");
      }
      return 0;
    };
    notices.clear();
    open(root);
    EXPECT_EQ(shownWhenAsked, (std::vector<std::u16string>{u"Drive"}));
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"Drive", u"Docs", u"Photos"}));
    const std::vector<Notice> expanding = Of(TVN_ITEMEXPANDINGW), expanded = Of(TVN_ITEMEXPANDEDW);
    ASSERT_EQ(expanding.size(), 1u);
    EXPECT_EQ(expanding[0].action, TVE_EXPAND);
    EXPECT_EQ(expanded.size(), 1u);
  }
}

TEST_F(TreeViewTest, ARefusedExpansionKeepsTheItemClosed) {
  HTREEITEM root = Add(TVI_ROOT, u"Drive");
  Add(root, u"Child");
  answer = [](const Notice& n) -> LRESULT { return n.code == TVN_ITEMEXPANDINGW ? TRUE : 0; };
  EXPECT_FALSE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(root)));
  EXPECT_EQ(Shown(), std::vector<std::u16string>{u"Drive"});
  // The closing notification belongs to expansions that took place, so a refused one sends none.
  EXPECT_TRUE(Of(TVN_ITEMEXPANDEDW).empty());
  // An item without children does not expand and asks nothing.
  notices.clear();
  EXPECT_FALSE(SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(NextItem(TVGN_CHILD, root))));
  EXPECT_TRUE(notices.empty());
}

TEST_F(TreeViewTest, SelectionTellsOldAndNewAndFollowsADeletion) {
  HTREEITEM a = Add(TVI_ROOT, u"A", 11), b = Add(TVI_ROOT, u"B", 22), c = Add(TVI_ROOT, u"C", 33);
  ClickAt(RowPoint(b, false));
  auto changed = Of(TVN_SELCHANGEDW);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].item, b);
  EXPECT_EQ(changed[0].oldItem, nullptr);
  EXPECT_EQ(changed[0].action, TVC_BYMOUSE);
  EXPECT_EQ(NextItem(TVGN_CARET, nullptr), b);

  notices.clear();
  SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(b));
  // Deleting the selected item counts as a selection change and is notified like one, here from B
  // to C.
  EXPECT_EQ(NextItem(TVGN_CARET, nullptr), c);  // the next sibling takes it
  changed = Of(TVN_SELCHANGEDW);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].item, c);
  EXPECT_EQ(Of(TVN_DELETEITEMW).size(), 1u);

  // A refused change keeps the selection.
  answer = [](const Notice& n) -> LRESULT { return n.code == TVN_SELCHANGINGW ? TRUE : 0; };
  // The refusal shows twice: in the message's result and in the caret, which stays on C.
  EXPECT_FALSE(SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(a)));
  EXPECT_EQ(NextItem(TVGN_CARET, nullptr), c);

  TVITEMW data{};
  data.mask = TVIF_PARAM;
  data.hItem = a;
  ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data)));
  EXPECT_EQ(data.lParam, 11);
  // The handle of a deleted item must be recognised as such and fail, not give back old data.
  data.hItem = b;  // deleted
  EXPECT_FALSE(SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data)));
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 2);
}

TEST_F(TreeViewTest, LabelEditingEndsWithTheTextOnEnterAndNoneOnEscape) {
  struct Case {
    UINT key;
    LRESULT accept;
    std::optional<std::u16string> told;
    std::u16string after;
  };
  // Enter reports the typed text, and the reply decides whether the label takes it. Escape reports
  // no text, so the label stays "Folder" even though the reply is TRUE.
  for (const Case& c : {Case{VK_RETURN, TRUE, u"renamed", u"renamed"}, Case{VK_RETURN, FALSE, u"renamed", u"Folder"},
                        Case{VK_ESCAPE, TRUE, std::nullopt, u"Folder"}}) {
    SCOPED_TRACE(c.key);
    SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    HTREEITEM item = Add(TVI_ROOT, u"Folder");
    notices.clear();
    answer = [&](const Notice& n) -> LRESULT { return n.code == TVN_ENDLABELEDITW ? c.accept : 0; };
    HWND edit = reinterpret_cast<HWND>(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item)));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0)), edit);
    EXPECT_EQ(TextOf(edit), u"Folder");
    Type(u"renamed");  // replaces the selected text
    Key(c.key);
    ASSERT_EQ(Of(TVN_BEGINLABELEDITW).size(), 1u);
    const std::vector<Notice> ended = Of(TVN_ENDLABELEDITW);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].item, item);
    EXPECT_EQ(ended[0].text, c.told);
    // The editor is gone in all three cases, whatever the parent replied.
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_EQ(Text(item), c.after);
  }
}

// The edited item is deleted inside the very notification that ends its edit, so the tree may not
// touch it once the reply is back. The test follows the same rule: after Enter it no longer uses
// item, and looks up the new one instead.
TEST_F(TreeViewTest, TheParentMayRebuildTheTreeWhileTheEditEnds) {
  HTREEITEM top = Add(TVI_ROOT, u"Top");
  HTREEITEM item = Add(top, u"Folder");
  Add(top, u"Other");
  answer = [&](const Notice& n) -> LRESULT {
    if (n.code != TVN_ENDLABELEDITW) return 0;
    // As a parent refreshing from its source does: all gone, then new items
    // added and deleted again.
    SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    HTREEITEM rebuilt = Add(TVI_ROOT, u"Top");
    SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(Add(rebuilt, u"")));
    Add(rebuilt, u"renamed");
    // The text is refused, so the "renamed" found later is the item added here and not a changed
    // label.
    return FALSE;
  };
  HWND edit = reinterpret_cast<HWND>(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item)));
  ASSERT_NE(edit, nullptr);
  Type(u"renamed");
  Key(VK_RETURN);
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(SendMessageW(tree, TVM_GETEDITCONTROL, 0, 0), 0);
  // "Top" and "renamed": the old three items and the short-lived empty one are no longer counted.
  EXPECT_EQ(SendMessageW(tree, TVM_GETCOUNT, 0, 0), 2);
  // A new edit starts and ends as usual.
  answer = nullptr;
  HTREEITEM again = NextItem(TVGN_CHILD, NextItem(TVGN_ROOT, nullptr));
  ASSERT_NE(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(again)), 0);
  Key(VK_ESCAPE);
  EXPECT_EQ(Text(again), u"renamed");
}

TEST_F(TreeViewTest, ABeginRefusedMakesNoEditor) {
  HTREEITEM item = Add(TVI_ROOT, u"Fixed");
  answer = [](const Notice& n) -> LRESULT { return n.code == TVN_BEGINLABELEDITW ? TRUE : 0; };
  // The result is 0 in place of an editor's handle, and an edit that never began sends no end
  // notification either.
  EXPECT_EQ(SendMessageW(tree, TVM_EDITLABELW, 0, reinterpret_cast<LPARAM>(item)), 0);
  EXPECT_TRUE(Of(TVN_ENDLABELEDITW).empty());
}

TEST_F(TreeViewTest, ImagesAreCopiedAndDrawnAtTheirItems) {
  testsupport::TempDir dir{"kd-tree"};
  const std::string path = dir.File("red.png");
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before LoadImageW reads it.
  std::ofstream(path, std::ios::binary) << Platform::Testing::SolidPng(16, 16, 1, 0, 0);
  HICON icon = static_cast<HICON>(
      LoadImageW(nullptr, Platform::FromNativePath(path).c_str(), IMAGE_ICON, 16, 16, LR_LOADFROMFILE));
  ASSERT_NE(icon, nullptr);
  HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, 1, 1);
  // The answer is the index of the new image; 0 is the one that items without an image of their
  // own choosing use.
  EXPECT_EQ(ImageList_AddIcon(images, icon), 0);
  DestroyIcon(icon);  // the list holds its own copy
  EXPECT_EQ(ImageList_GetImageCount(images), 1);
  SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
  HTREEITEM item = Add(TVI_ROOT, u"Red");
  UpdateWindow(tree);
  Platform::Pixels pixels;
  ASSERT_TRUE(Platform::CaptureWindow(tree, false, &pixels));
  RECT rc{};
  std::memcpy(&rc, &item, sizeof item);
  ASSERT_TRUE(SendMessageW(tree, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rc)));
  // The 16 pixel image sits directly left of the text, so 8 pixels left of the label is near its
  // middle. Right of the label nothing is drawn.
  EXPECT_EQ(pixels.At(rc.left - 8, (rc.top + rc.bottom) / 2), RGB(255, 0, 0));
  EXPECT_EQ(pixels.At(rc.right + 20, (rc.top + rc.bottom) / 2), GetSysColor(COLOR_WINDOW));
  // The list is taken from the tree before it is destroyed, since the tree uses it without owning
  // it.
  SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
  EXPECT_TRUE(ImageList_Destroy(images));
}

}  // namespace
