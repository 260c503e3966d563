// Menus as data, and TrackPopupMenu driven by injected clicks and keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "Platform/Controls.h"
#include "Platform/Dialog/Controls.h"
#include "Platform/Gdi.h"
#include "Platform/Win32/Error.h"

using namespace ControlTest;

namespace {

TEST(MenuModelTest, ItemsReadBackAsTheyWereMade) {
  HMENU root = CreatePopupMenu();
  HMENU sub = CreateMenu();
  ASSERT_TRUE(AppendMenuW(root, MF_STRING, 10, u"Open"));
  ASSERT_TRUE(AppendMenuW(root, MF_SEPARATOR, 0, nullptr));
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
  EXPECT_EQ(back.cch, 4u);
  EXPECT_EQ(back.hbmpItem, image);
  back.fMask = MIIM_DATA | MIIM_STATE | MIIM_FTYPE;
  ASSERT_TRUE(GetMenuItemInfoW(root, 11, FALSE, &back));
  EXPECT_EQ(back.dwItemData, 0x1234u);
  EXPECT_EQ(back.fType & MFT_OWNERDRAW, MFT_OWNERDRAW);
  EXPECT_EQ(back.fState & MFS_GRAYED, MF_GRAYED);

  // By command the submenus are searched; an absent id says so.
  EXPECT_EQ(EnableMenuItem(root, 20, MF_GRAYED), 0u);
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
  ASSERT_TRUE(GetMenuInfo(sub, &subInfo));
  EXPECT_EQ(subInfo.hbrBack, brush);

  EXPECT_TRUE(DestroyMenu(root));
  EXPECT_FALSE(IsMenu(root));
  EXPECT_FALSE(IsMenu(sub));
  EXPECT_FALSE(AppendMenuW(root, MF_STRING, 1, u"x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MENU_HANDLE));
  DeleteObject(brush);
  DeleteObject(image);
}

constexpr UINT kStep = WM_APP + 5;
constexpr int kMenuX = 40, kMenuY = 30, kItemWidth = 120, kItemHeight = 20;

// The screen point in the middle of the index-th owner-drawn item.
POINT ItemPoint(int index) { return {kMenuX + 1 + kItemWidth / 2, kMenuY + 1 + index * kItemHeight + kItemHeight / 2}; }

class PopupMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner = MakeParent(parent);
    menu = CreatePopupMenu();
    for (UINT id : {101u, 102u, 103u}) AppendMenuW(menu, MF_OWNERDRAW, id, reinterpret_cast<LPCWSTR>(id * 10));
    EnableMenuItem(menu, 103, MF_GRAYED);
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
    parent.handler = [&, step](UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
      if (message == kStep) {
        popup = FindWindowW(POPUPMENU_CLASSW, nullptr);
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
      (void)wParam;
      return false;
    };
    PostMessageW(owner, kStep, 0, 0);
    const BOOL result = TrackPopupMenu(menu, flags, kMenuX, kMenuY, 0, owner, nullptr);
    EXPECT_FALSE(IsWindow(popup));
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
};

TEST_F(PopupMenuTest, ClickChoosesAndTheOwnerGetsTheCommand) {
  EXPECT_TRUE(Track([] { QueueClick(ItemPoint(1)); }));
  EXPECT_EQ(Commands(), std::vector<UINT>{102});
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
    EXPECT_EQ((draw.itemState & ODS_SELECTED) != 0, draw.itemID == 101) << draw.itemID;
    EXPECT_EQ((draw.itemState & ODS_GRAYED) != 0, draw.itemID == 103) << draw.itemID;
    EXPECT_EQ(draw.rcItem.right - draw.rcItem.left, kItemWidth);
  }
}

TEST_F(PopupMenuTest, GrayedItemCannotBeChosen) {
  Track([] {
    QueueClick(ItemPoint(2));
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
    EXPECT_TRUE(Track(closer));
    EXPECT_TRUE(Commands().empty());
  }
}

TEST_F(PopupMenuTest, KeysMoveTheHighlightAndReturnCmdAnswersTheId) {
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

}  // namespace
