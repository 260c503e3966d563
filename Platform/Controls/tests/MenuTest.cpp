// Menus as data, and TrackPopupMenu driven by injected clicks and keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "Platform/Controls.h"
#include "Platform/Dialog/Controls.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Win32/Error.h"

using namespace ControlTest;

namespace {

// Checks menus first as plain data, by writing items and reading them back, and then as pop-up
// windows that injected keys and clicks drive. The pop-up tests share a fixture whose Track posts
// a step to the owner and calls TrackPopupMenu, so the step runs inside the menu's loop and must
// queue something that closes the menu. The owner's handler records what was measured and drawn,
// and the commands are read from the messages the parent saw. The submenu tests add two more
// levels to the same menu.
TEST(MenuModelTest, ItemsReadBackAsTheyWereMade) {
  HMENU root = CreatePopupMenu();
  HMENU sub = CreateMenu();
  ASSERT_TRUE(AppendMenuW(root, MF_STRING, 10, u"Open"));
  ASSERT_TRUE(AppendMenuW(root, MF_SEPARATOR, 0, nullptr));
  // For an owner-drawn item the last argument is plain data and not a text, so any number will do;
  // it is read back as dwItemData below.
  ASSERT_TRUE(AppendMenuW(root, MF_OWNERDRAW | MF_GRAYED, 11, reinterpret_cast<LPCWSTR>(0x1234)));
  ASSERT_TRUE(AppendMenuW(sub, MF_STRING, 20, u"Inner"));
  HDC screen = GetDC(nullptr);
  HBITMAP image = CreateCompatibleBitmap(screen, 16, 16);
  ReleaseDC(nullptr, screen);
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_BITMAP | MIIM_ID;
  info.dwTypeData = const_cast<LPWSTR>(u"More");
  info.hSubMenu = sub;
  info.hbmpItem = image;
  info.wID = 12;
  ASSERT_TRUE(InsertMenuItemW(root, 1, TRUE, &info));  // before the separator

  EXPECT_EQ(GetMenuItemCount(root), 4);
  EXPECT_EQ(GetMenuItemID(root, 0), 10u);
  EXPECT_EQ(GetMenuItemID(root, 1), 0xFFFFFFFFu);  // a submenu
  EXPECT_EQ(GetSubMenu(root, 1), sub);
  WCHAR text[3];
  MENUITEMINFOW back{};
  back.cbSize = sizeof back;
  back.fMask = MIIM_STRING | MIIM_BITMAP | MIIM_FTYPE;
  back.dwTypeData = text;
  back.cch = 3;
  ASSERT_TRUE(GetMenuItemInfoW(root, 1, TRUE, &back));
  EXPECT_EQ(std::u16string(text), u"Mo");  // cut to the buffer
  // The count comes back as the length of the whole text "More", not of the part that was copied.
  EXPECT_EQ(back.cch, 4u);
  EXPECT_EQ(back.hbmpItem, image);
  back.fMask = MIIM_DATA | MIIM_STATE | MIIM_FTYPE;
  // FALSE makes 11 a command id; as a position it would be past the four items.
  ASSERT_TRUE(GetMenuItemInfoW(root, 11, FALSE, &back));
  EXPECT_EQ(back.dwItemData, 0x1234u);
  EXPECT_EQ(back.fType & MFT_OWNERDRAW, MFT_OWNERDRAW);
  // In the Windows headers MFS_GRAYED also covers the disabled bit, so this expects the gray bit
  // alone to be set.
  EXPECT_EQ(back.fState & MFS_GRAYED, MF_GRAYED);

  // By command the submenus are searched; an absent id says so.
  EXPECT_EQ(EnableMenuItem(root, 20, MF_GRAYED), 0u);
  // The zero above is the item's earlier state, enabled. The call named root, yet the change shows
  // in sub.
  EXPECT_EQ(GetMenuState(sub, 0, MF_BYPOSITION) & MF_GRAYED, MF_GRAYED);
  EXPECT_EQ(EnableMenuItem(root, 99, MF_GRAYED), 0xFFFFFFFFu);

  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  MENUINFO menuInfo{};
  menuInfo.cbSize = sizeof menuInfo;
  menuInfo.fMask = MIM_BACKGROUND | MIM_APPLYTOSUBMENUS;
  menuInfo.hbrBack = brush;
  ASSERT_TRUE(SetMenuInfo(root, &menuInfo));
  MENUINFO subInfo{};
  subInfo.cbSize = sizeof subInfo;
  subInfo.fMask = MIM_BACKGROUND;
  // The brush was set on root only; sub has it through MIM_APPLYTOSUBMENUS.
  ASSERT_TRUE(GetMenuInfo(sub, &subInfo));
  EXPECT_EQ(subInfo.hbrBack, brush);

  // Destroying a menu destroys its submenus, so sub gets no call of its own. The brush and the
  // bitmap stay with the test, which deletes them.
  EXPECT_TRUE(DestroyMenu(root));
  EXPECT_FALSE(IsMenu(root));
  EXPECT_FALSE(IsMenu(sub));
  EXPECT_FALSE(AppendMenuW(root, MF_STRING, 1, u"x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
  DeleteObject(brush);
  DeleteObject(image);
}

constexpr UINT kStep = WM_APP + 5;
// The menu's corner on the screen and the item size that Track reports when asked. The points to
// click are computed from these: item 1 has its middle at y = 30 + 1 + 20 + 10 = 61.
constexpr int kMenuX = 40, kMenuY = 30, kItemWidth = 120, kItemHeight = 20;
// An owner-drawn row: the measured width and a check mark's room.
int RowWidth() { return kItemWidth + GetSystemMetrics(SM_CXMENUCHECK) - 1; }

// The screen point in the middle of the index-th owner-drawn item.
POINT ItemPoint(int index) { return {kMenuX + 1 + RowWidth() / 2, kMenuY + 1 + index * kItemHeight + kItemHeight / 2}; }

class PopupMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = MakeParent(parent);
    menu = CreatePopupMenu();
    // The data is ten times the id, which lets the paint handler check that both belong to the
    // same item.
    for (UINT id : {101u, 102u, 103u}) AppendMenuW(menu, MF_OWNERDRAW, id, reinterpret_cast<LPCWSTR>(id * 10));
    EnableMenuItem(menu, 103, MF_GRAYED);
    // Parks the pointer left of the menu and below it, so that no item is hovered when it opens.
    Platform::Input::MoveMouse({5, 190});
    Drain();
  }
  void TearDown() override {
    DestroyMenu(menu);
    DestroyWindow(owner);
    Drain();
    CurrentParent() = nullptr;
  }
  // Runs the menu; step, a message posted to the owner, runs inside the
  // menu's loop, which keeps serving the thread's other messages.
  BOOL Track(std::function<void()> step, UINT flags = TPM_LEFTBUTTON) {
    // The handler stays in parent.handler after Track returns, so it holds its own copy of step.
    parent.handler = [&, step](UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
      if (message == kStep) {
        // The menu's window is looked up while it is open, so that Track can check afterwards that
        // it is gone.
        popup = FindWindowExW(nullptr, nullptr, POPUPMENU_CLASSW, nullptr);
        step();
        return true;
      }
      if (message == WM_MEASUREITEM) {
        auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
        measure->itemWidth = kItemWidth;
        measure->itemHeight = kItemHeight;
        measures.push_back(measure->itemID);
        result = TRUE;
        return true;
      }
      if (message == WM_DRAWITEM) {
        const auto* draw = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        EXPECT_EQ(draw->CtlType, ODT_MENU);
        EXPECT_EQ(draw->itemData, draw->itemID * 10);
        draws.push_back(*draw);
        if (onDraw) onDraw(*draw);
        result = TRUE;
        return true;
      }
      // An empty other answers false, which leaves the message unhandled.
      return other && other(message, wParam, lParam);
    };
    PostMessageW(owner, kStep, 0, 0);
    const BOOL result = TrackPopupMenu(menu, flags, kMenuX, kMenuY, 0, owner, nullptr);
    EXPECT_FALSE(IsWindow(popup));
    // Lets messages still queued, a WM_COMMAND among them, reach the owner before the test reads
    // what was seen.
    Drain();
    return result;
  }
  std::vector<UINT> Commands() const {
    std::vector<UINT> out;
    for (const auto& [message, wParam] : parent.seen)
      if (message == WM_COMMAND) out.push_back(LOWORD(wParam));
    return out;
  }

  Parent parent;
  HWND owner = nullptr;
  HMENU menu = nullptr;
  HWND popup = nullptr;
  std::vector<UINT> measures;
  std::vector<DRAWITEMSTRUCT> draws;
  std::function<void(const DRAWITEMSTRUCT&)> onDraw;
  std::function<bool(UINT, WPARAM, LPARAM)> other;  // the owner's other messages
};

TEST_F(PopupMenuTest, ClickChoosesAndTheOwnerGetsTheCommand) {
  EXPECT_TRUE(Track([] { QueueClick(ItemPoint(1)); }));
  EXPECT_EQ(Commands(), std::vector<UINT>{102});
  // Each item is measured once per opening, from top to bottom.
  EXPECT_EQ(measures, (std::vector<UINT>{101, 102, 103}));
}

TEST_F(PopupMenuTest, HoveredItemDrawsSelectedAndGrayedItemDrawsGrayed) {
  // Once the hovered item shows selected, it is clicked.
  onDraw = [&](const DRAWITEMSTRUCT& draw) {
    if (draw.itemID == 101 && (draw.itemState & ODS_SELECTED)) QueueClick(ItemPoint(0));
  };
  Track([] { Platform::Input::MoveMouse(ItemPoint(0)); });
  EXPECT_EQ(Commands(), std::vector<UINT>{101});
  ASSERT_FALSE(draws.empty());
  for (const DRAWITEMSTRUCT& draw : draws) {
    // Holds both ways for every recorded paint: 101 must be selected even in its first one, and no
    // other item ever is.
    EXPECT_EQ((draw.itemState & ODS_SELECTED) != 0, draw.itemID == 101) << draw.itemID;
    EXPECT_EQ((draw.itemState & ODS_GRAYED) != 0, draw.itemID == 103) << draw.itemID;
    EXPECT_EQ(draw.rcItem.right - draw.rcItem.left, RowWidth());
  }
}

TEST_F(PopupMenuTest, GrayedItemCannotBeChosen) {
  Track([] {
    QueueClick(ItemPoint(2));
    // Should the click leave the menu open, as it does for a gray item, this is what lets Track
    // return.
    QueueKey(VK_ESCAPE);
  });
  EXPECT_TRUE(Commands().empty());
}

TEST_F(PopupMenuTest, EscapeOrAClickOutsideClosesWithNoCommand) {
  const std::vector<std::pair<const char*, std::function<void()>>> closers{
      {"escape", [] { QueueKey(VK_ESCAPE); }},
      {"click outside", [] { QueueClick({5, 190}); }},
  };
  for (const auto& [name, closer] : closers) {
    SCOPED_TRACE(name);
    parent.seen.clear();
    // Without TPM_RETURNCMD the result is true even though nothing was chosen.
    EXPECT_TRUE(Track(closer));
    EXPECT_TRUE(Commands().empty());
  }
}

TEST_F(PopupMenuTest, KeysMoveTheHighlightAndReturnCmdAnswersTheId) {
  // With no item highlighted at first, the first Down reaches 101 and the second 102.
  // TPM_RETURNCMD puts the id in the BOOL result.
  const UINT chosen = static_cast<UINT>(Track(
      [] {
        QueueKey(VK_DOWN);
        QueueKey(VK_DOWN);
        QueueKey(VK_RETURN);
      },
      TPM_RETURNCMD));
  EXPECT_EQ(chosen, 102u);
  EXPECT_TRUE(Commands().empty());  // the id came back instead
}

// The menu with a fourth item "More" that opens owner-drawn 201 and 202 and
// "Deeper", which opens 301. Each submenu lies against the right edge of its
// parent, its top at its item's.
class SubmenuTest : public PopupMenuTest {
 protected:
  // The base must run first, as it makes the menu that "More" is added to. Each new menu hangs
  // from another, so destroying the outermost in TearDown takes them all.
  void SetUp() override {
    PopupMenuTest::SetUp();
    sub = CreatePopupMenu();
    deeper = CreatePopupMenu();
    for (UINT id : {201u, 202u}) AppendMenuW(sub, MF_OWNERDRAW, id, reinterpret_cast<LPCWSTR>(id * 10));
    AppendMenuW(sub, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(deeper), u"Deeper");
    AppendMenuW(deeper, MF_OWNERDRAW, 301, reinterpret_cast<LPCWSTR>(3010));
    AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(sub), u"More");
  }
  // The middle of the index-th item of the submenu of "More".
  static POINT SubPoint(int index) {
    // "More" is at index 3, so top is 30 + 60 = 90 and the submenu's first item has its middle at
    // y = 101, level with that of "More".
    const int left = kMenuX + RowWidth() + 1, top = kMenuY + 3 * kItemHeight;
    return {left + 1 + RowWidth() / 2, top + 1 + index * kItemHeight + kItemHeight / 2};
  }
  std::vector<HMENU> Opened() const {
    std::vector<HMENU> out;
    for (const auto& [message, wParam] : parent.seen)
      if (message == WM_INITMENUPOPUP) out.push_back(reinterpret_cast<HMENU>(wParam));
    return out;
  }

  HMENU sub = nullptr, deeper = nullptr;
};

TEST_F(SubmenuTest, KeysAndPointerOpenCloseAndChooseThroughLevels) {
  constexpr UINT kMove = 0x10000, kClick = 0x20000;  // pointer steps: | the point's index
  struct Case {
    const char* name;
    std::vector<UINT> steps;  // keys, or kMove/kClick with a point
    std::vector<UINT> commands;
  };
  // Decodes a pointer step: the low byte is the index and 0x100 selects the submenu. kClick | kSub
  // | 1 is 0x20101, a click on 202; the index 0xFF stands for the point outside.
  auto at = [](UINT step) {
    const int index = static_cast<int>(step & 0xFF);
    return (step & 0x100) ? SubPoint(index) : index == 0xFF ? POINT{5, 190} : ItemPoint(index);
  };
  constexpr UINT kSub = 0x100, kOutside = 0xFF;
  // Four Downs go through 101, 102 and the gray 103 to "More". The gray item does take the
  // highlight, which is why two Ups from "More" lead to 102.
  const UINT down4[] = {VK_DOWN, VK_DOWN, VK_DOWN, VK_DOWN};
  auto keys = [&](std::initializer_list<UINT> more) {
    std::vector<UINT> steps(std::begin(down4), std::end(down4));
    steps.insert(steps.end(), more);
    return steps;
  };
  // A submenu opened by key starts with its first item hot. So in the third level case Right lands
  // on 201, two Downs reach "Deeper", and Right and Return choose 301. In the hovering case the
  // last click falls where the submenu was, now outside the menu, and gives no command.
  const Case cases[] = {
      {"hover opens, a click chooses", {kMove | 3, kClick | kSub | 1}, {202}},
      {"Right opens with its first item hot", keys({VK_RIGHT, VK_DOWN, VK_RETURN}), {202}},
      {"Enter opens", keys({VK_RETURN, VK_RETURN}), {201}},
      {"Left closes one level", keys({VK_RIGHT, VK_LEFT, VK_UP, VK_UP, VK_RETURN}), {102}},
      {"Escape closes one level", keys({VK_RIGHT, VK_ESCAPE, VK_UP, VK_UP, VK_RETURN}), {102}},
      {"Escape twice closes all", keys({VK_RIGHT, VK_ESCAPE, VK_ESCAPE}), {}},
      {"the third level", keys({VK_RIGHT, VK_DOWN, VK_DOWN, VK_RIGHT, VK_RETURN}), {301}},
      {"Left from the third level", keys({VK_RIGHT, VK_DOWN, VK_DOWN, VK_RIGHT, VK_LEFT, VK_UP, VK_RETURN}), {202}},
      {"a click outside closes all", {kMove | 3, kMove | kSub | 0, kClick | kOutside}, {}},
      {"hovering another item closes the submenu", {kMove | 3, kMove | 0, kClick | kSub | 0}, {}},
      {"a click on the opening item keeps it open", {kClick | 3, kClick | kSub | 0}, {201}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    parent.seen.clear();
    EXPECT_TRUE(Track([&] {
      for (UINT step : c.steps) {
        if (step & kMove) Platform::Input::MoveMouse(at(step));
        else if (step & kClick) QueueClick(at(step));
        else QueueKey(step);
      }
      // Whatever is still open closes.
      for (int i = 0; i < 4; ++i) QueueKey(VK_ESCAPE);
    }));
    EXPECT_EQ(Commands(), c.commands);
    EXPECT_EQ(FindWindowExW(nullptr, nullptr, POPUPMENU_CLASSW, nullptr), nullptr);
    // Takes the pointer off the menu's place, so that the next case does not open under it.
    Platform::Input::MoveMouse({5, 190});
    Drain();
  }
}

TEST_F(SubmenuTest, SubmenuIsAnnouncedMeasuredAndDrawnByTheOwner) {
  onDraw = [&](const DRAWITEMSTRUCT& draw) {
    if (draw.itemID == 201 && (draw.itemState & ODS_SELECTED)) QueueKey(VK_RETURN);
  };
  // Up with nothing highlighted goes to the last item, "More", and Right opens it. Return is
  // queued only once 201 has been drawn selected.
  EXPECT_EQ(static_cast<UINT>(Track([] { QueueKey(VK_UP); QueueKey(VK_RIGHT); }, TPM_RETURNCMD)), 201u);
  // "Deeper" is never opened, so its menu is not announced and 301 is not measured.
  EXPECT_EQ(Opened(), (std::vector<HMENU>{menu, sub}));
  EXPECT_EQ(measures, (std::vector<UINT>{101, 102, 103, 201, 202}));
  for (const DRAWITEMSTRUCT& draw : draws)
    if (draw.itemID == 201 || draw.itemID == 202) EXPECT_EQ(reinterpret_cast<HMENU>(draw.hwndItem), sub);
}

TEST_F(SubmenuTest, BackgroundBrushReachesSubmenusOnlyWhenAsked) {
  constexpr UINT kLook = WM_APP + 9;
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  for (const bool applied : {true, false}) {
    SCOPED_TRACE(applied);
    MENUINFO info{};
    info.cbSize = sizeof info;
    info.fMask = MIM_BACKGROUND | MIM_APPLYTOSUBMENUS;
    info.hbrBack = nullptr;
    // Clears the brush at both levels first; otherwise the red from the first round would still be
    // in the submenu in the second.
    ASSERT_TRUE(SetMenuInfo(menu, &info));
    info.fMask = MIM_BACKGROUND | (applied ? MIM_APPLYTOSUBMENUS : 0);
    info.hbrBack = red;
    ASSERT_TRUE(SetMenuInfo(menu, &info));
    COLORREF seen = 0;
    // Once the submenu has drawn its first item, it is looked at and closed.
    onDraw = [&](const DRAWITEMSTRUCT& draw) {
      if (draw.itemID == 201) PostMessageW(owner, kLook, 0, 0);
    };
    other = [&](UINT message, WPARAM, LPARAM) {
      if (message != kLook) return false;
      HWND shown = WindowFromPoint(SubPoint(0));
      Platform::Pixels pixels;
      // The owner's handler paints nothing in this test, so a point inside the first item shows
      // the menu's background.
      if (shown && Platform::CaptureWindow(shown, false, &pixels)) seen = pixels.At(pixels.width / 2, 5);
      // One Escape for each open level.
      QueueKey(VK_ESCAPE);
      QueueKey(VK_ESCAPE);
      return true;
    };
    Track([] { QueueKey(VK_UP); QueueKey(VK_RIGHT); });
    EXPECT_EQ(seen, applied ? RGB(255, 0, 0) : GetSysColor(COLOR_WINDOW));
    // Both hold references to variables of this round, so they are dropped before those go out of
    // scope.
    onDraw = nullptr;
    other = nullptr;
  }
  DeleteObject(red);
}

}  // namespace
