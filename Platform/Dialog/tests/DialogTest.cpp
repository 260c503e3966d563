// Dialogs from templates: reading them, their sizes in dialog units, the
// keys a dialog takes, the predefined controls and message boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Dialog.h"
#include "Platform/Dialog/TemplateWriter.h"
#include "Platform/Gdi.h"
#include "Platform/Window.h"

namespace {

using Platform::DialogTemplateWriter;

// DS_SETFONT announces that a point size and a face name follow the caption in the template, so
// the size tests below can choose the font.
constexpr DWORD kPopup = WS_POPUP | WS_SYSMENU | DS_SETFONT;

// Builds the template shared by most of these tests. The 3 passed to Dialog has to match the
// number of Item calls. Item order is also tab order, so OK comes first and gets the initial
// focus. The classes 0x80 and 0x82 read back as Button and Static.
DialogTemplateWriter TwoButtons(std::u16string_view face, WORD points) {
  DialogTemplateWriter t;
  t.Dialog(kPopup, 3, 200, 100, u"", points, face);
  t.Item(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 90, 80, 50, 14, IDOK, 0x80, {}, u"OK");
  t.Item(WS_CHILD | WS_VISIBLE | WS_TABSTOP, 144, 80, 50, 14, IDCANCEL, 0x80, {}, u"Cancel");
  // Without WS_TABSTOP the label stays out of the Tab cycle, which the keyboard test relies on.
  t.Item(WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 10, 100, 10, 1001, 0x82, {}, u"&Label");
  return t;
}

// The dialog procedure of the tests: records commands, ends on IDOK and
// IDCANCEL, and runs an optional step at WM_INITDIALOG.
struct Seen {
  // The whole wParam is kept: the control id in the low word, the notification code in the high
  // word.
  std::vector<WPARAM> commands;
  std::vector<UINT> drawn;  // WM_DRAWITEM control ids
  std::function<void(HWND)> onInit;
};
// A dialog procedure is a plain function and cannot capture the fixture, so its record is reached
// through this pointer. It is null outside a Dialogs test, hence the checks in TestProc.
Seen* g_seen = nullptr;

INT_PTR TestProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      if (g_seen && g_seen->onInit) g_seen->onInit(dialog);
      // TRUE leaves the initial focus to the dialog manager, which gives it to the first tab stop.
      return TRUE;
    case WM_COMMAND:
      if (g_seen) g_seen->commands.push_back(wParam);
      // The command is recorded before the dialog ends, so a test can still count it afterwards.
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dialog, LOWORD(wParam));
      return TRUE;
    case WM_DRAWITEM:
      if (g_seen) g_seen->drawn.push_back(reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->CtlID);
      return TRUE;
    default: return FALSE;
  }
}

// Googletest makes a new fixture object for each test, so the records start out empty. TearDown
// clears the pointer before the member it points to is destroyed.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = &seen; }
  void TearDown() override { g_seen = nullptr; }
  Seen seen;
};

// The message is handed straight to IsDialogMessageW and never queued, so time, position and
// lParam can stay zero.
MSG Key(HWND window, UINT message, WPARAM key) { return MSG{window, message, key, 0, 0, {}}; }

}  // namespace

TEST(DialogTemplates, ReadWhatTheProgramBuilds) {
  // The generic dialog's block: 36 zero-filled bytes, no controls.
  std::vector<BYTE> generic(36, 0);
  // The same bits as kPopup, written out as the number stored in the block.
  const DWORD style = 0x80080040;
  std::memcpy(generic.data(), &style, 4);
  const short size[2] = {200, 100};
  // The size sits at byte 14, after style (4), extended style (4), item count (2), x (2) and y
  // (2). The count stays zero, so no items are read.
  std::memcpy(generic.data() + 14, size, 4);
  Platform::DialogDescription d;
  // After the 18-byte header the zero words read as no menu, the default class, an empty caption,
  // point size 0 and an empty face. That ends at byte 28, within the 36 given.
  ASSERT_TRUE(Platform::ReadDialogTemplate(generic.data(), generic.size(), &d));
  EXPECT_EQ(d.style, style);
  EXPECT_TRUE(d.hasFont);
  EXPECT_EQ(d.pointSize, 0);
  EXPECT_TRUE(d.face.empty());
  EXPECT_EQ(d.cx, 200);
  EXPECT_TRUE(d.items.empty());

  const DialogTemplateWriter two = TwoButtons(u"MS Sans Serif", 8);
  ASSERT_TRUE(Platform::ReadDialogTemplate(two.get(), two.size(), &d));
  ASSERT_EQ(d.items.size(), 3u);
  EXPECT_EQ(d.face, u"MS Sans Serif");
  EXPECT_EQ(d.items[0].className, u"Button");
  EXPECT_EQ(d.items[1].text, u"Cancel");
  EXPECT_EQ(d.items[2].className, u"Static");
  EXPECT_EQ(d.items[2].id, 1001u);

  // Cut anywhere inside, the template is refused rather than read past.
  for (std::size_t cut : {std::size_t{10}, std::size_t{30}, two.size() - 3})
    EXPECT_FALSE(Platform::ReadDialogTemplate(two.get(), cut, &d)) << cut;
}

TEST_F(Dialogs, SizesFollowTheTemplateFontsBaseUnits) {
  struct Case {
    std::u16string face;
    WORD points;
  };
  // The first two cases differ only in point size, so their widths can be compared below.
  const Case cases[] = {{u"MS Shell Dlg", 8}, {u"MS Shell Dlg", 12}, {u"Pretendard", 9}};
  LONG previousWidth = 0;
  for (const Case& c : cases) {
    const DialogTemplateWriter t = TwoButtons(c.face, c.points);
    HWND dialog = CreateDialogIndirectParamW(nullptr, t.get(), nullptr, &TestProc, 0);
    ASSERT_NE(dialog, nullptr);
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    const SIZE units = Platform::DialogBaseUnits(font);
    RECT client;
    GetClientRect(dialog, &client);
    // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
    // base height, rounded to nearest by adding half the divisor. With a base height of 13, 100
    // units give (1300 + 4) / 8 = 163 pixels; with a base width of 7, the 50-unit button gives
    // (350 + 2) / 4 = 88.
    EXPECT_EQ(client.right, (200 * units.cx + 2) / 4) << c.points;
    EXPECT_EQ(client.bottom, (100 * units.cy + 4) / 8) << c.points;
    RECT button;
    GetWindowRect(GetDlgItem(dialog, IDCANCEL), &button);
    EXPECT_EQ(button.right - button.left, (50 * units.cx + 2) / 4);
    // 4 by 8 dialog units are exactly one base unit each way, so the mapped corner must equal the
    // base units themselves.
    RECT mapped{0, 0, 4, 8};
    ASSERT_TRUE(MapDialogRect(dialog, &mapped));
    EXPECT_EQ(mapped.right, units.cx);
    EXPECT_EQ(mapped.bottom, units.cy);
    // previousWidth still holds the 8 point result here, as that case runs just before.
    if (c.points == 12) EXPECT_GT(client.right, previousWidth);
    previousWidth = client.right;
    DestroyWindow(dialog);
  }

  // The generic dialog's empty template still makes a dialog.
  std::vector<BYTE> generic(36, 0);
  const DWORD style = 0x80080040;
  std::memcpy(generic.data(), &style, 4);
  const short size[2] = {200, 100};
  std::memcpy(generic.data() + 14, size, 4);
  HWND dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<const DLGTEMPLATE*>(generic.data()), nullptr,
                                           &TestProc, 0);
  ASSERT_NE(dialog, nullptr);
  WCHAR cls[16];
  GetClassNameW(dialog, cls, 16);
  // The system's class name for dialogs, used when the template names no class.
  EXPECT_EQ(std::u16string(cls), u"#32770");
  RECT client;
  GetClientRect(dialog, &client);
  // 200 units come out wider than 200 pixels only if the base width is above 4, so a usable font
  // was found in spite of size 0 and an empty face.
  EXPECT_GT(client.right, 200);
  DestroyWindow(dialog);
}

TEST_F(Dialogs, EnterEscapeAndTab) {
  const DialogTemplateWriter t = TwoButtons(u"MS Shell Dlg", 8);
  HWND dialog = CreateDialogIndirectParamW(nullptr, t.get(), nullptr, &TestProc, 0);
  ASSERT_NE(dialog, nullptr);
  HWND ok = GetDlgItem(dialog, IDOK), cancel = GetDlgItem(dialog, IDCANCEL);
  EXPECT_EQ(GetFocus(), ok);  // WM_INITDIALOG answered TRUE

  MSG tab = Key(ok, WM_KEYDOWN, VK_TAB);
  EXPECT_TRUE(IsDialogMessageW(dialog, &tab));
  EXPECT_EQ(GetFocus(), cancel);
  // A key message is addressed to the window with the focus, so the second Tab has to name Cancel.
  tab.hwnd = cancel;
  IsDialogMessageW(dialog, &tab);
  EXPECT_EQ(GetFocus(), ok);  // wraps; the static is no tab stop

  struct Case {
    HWND focus;
    WPARAM key;
    WORD command;
  };
  // Enter on a focused push button clicks it; elsewhere the default button.
  const Case cases[] = {{ok, VK_RETURN, IDOK}, {cancel, VK_RETURN, IDCANCEL}, {ok, VK_ESCAPE, IDCANCEL}};
  for (const Case& c : cases) {
    SetFocus(c.focus);
    // Cleared for each case, so that a size of 1 proves that the key gave exactly one command.
    seen.commands.clear();
    MSG key = Key(c.focus, WM_KEYDOWN, c.key);
    EXPECT_TRUE(IsDialogMessageW(dialog, &key));
    ASSERT_EQ(seen.commands.size(), 1u);
    EXPECT_EQ(LOWORD(seen.commands[0]), c.command);
    // BN_CLICKED is 0, so this also holds for Escape, where no button is pressed.
    EXPECT_EQ(HIWORD(seen.commands[0]), BN_CLICKED);
  }
  // A separate top-level window, not a child of the dialog, so its keys must be left for others to
  // handle.
  HWND other = CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  MSG foreign = Key(other, WM_KEYDOWN, VK_RETURN);
  EXPECT_FALSE(IsDialogMessageW(dialog, &foreign));
  DestroyWindow(other);
  DestroyWindow(dialog);
}

TEST_F(Dialogs, ModalRunEndsWithTheKeysResult) {
  struct Case {
    WPARAM key;
    INT_PTR result;
  };
  for (const Case& c : {Case{VK_RETURN, IDOK}, Case{VK_ESCAPE, IDCANCEL}}) {
    // DialogBoxIndirectParamW returns only after EndDialog, so the key has to be posted from
    // inside, at WM_INITDIALOG. The modal loop then turns it into a command, and TestProc passes
    // that id to EndDialog as the result. Capturing c by reference works because the step runs
    // within the same loop pass.
    seen.onInit = [&](HWND dialog) { PostMessageW(dialog, WM_KEYDOWN, c.key, 0); };
    const DialogTemplateWriter t = TwoButtons(u"MS Shell Dlg", 8);
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, t.get(), nullptr, &TestProc, 0), c.result);
  }
  // Drops the last step, whose captured reference ended with the loop.
  seen.onInit = nullptr;
}

TEST_F(Dialogs, OwnerDrawnButtonsAndNotifyingStatics) {
  DialogTemplateWriter t;
  t.Dialog(kPopup | WS_VISIBLE, 2, 100, 60, u"", 8, u"MS Shell Dlg");
  t.Item(WS_CHILD | WS_VISIBLE | BS_OWNERDRAW, 10, 10, 40, 14, 2001, 0x80, {}, u"Drawn");
  t.Item(WS_CHILD | WS_VISIBLE | SS_NOTIFY, 10, 30, 40, 10, 2002, 0x82, {}, u"Link");
  HWND dialog = CreateDialogIndirectParamW(nullptr, t.get(), nullptr, &TestProc, 0);
  ASSERT_NE(dialog, nullptr);
  HWND drawn = GetDlgItem(dialog, 2001), link = GetDlgItem(dialog, 2002);
  // Paints at once, without a message loop, so the WM_DRAWITEM has already been recorded at the
  // next line.
  UpdateWindow(drawn);
  ASSERT_EQ(seen.drawn.size(), 1u);
  EXPECT_EQ(seen.drawn[0], 2001u);

  SendMessageW(drawn, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageW(drawn, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
  SendMessageW(drawn, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
  SendMessageW(drawn, WM_LBUTTONUP, 0, MAKELPARAM(500, 5));  // released outside: no click
  SendMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));  // a static is clicked as the button goes down
  // Of the five mouse messages only the first press and release count: the second release at x =
  // 500 lies outside the button, and the static ignores a release.
  ASSERT_EQ(seen.commands.size(), 1u);
  SendMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
  ASSERT_EQ(seen.commands.size(), 2u);
  EXPECT_EQ(seen.commands[0], MAKEWPARAM(2001, BN_CLICKED));
  EXPECT_EQ(seen.commands[1], MAKEWPARAM(2002, STN_CLICKED));
  DestroyWindow(dialog);
}
