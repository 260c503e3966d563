// The generic dialog: its layout at two scales, the button layouts, the
// buttons' results, the checkbox, the link, and hosting on a thread.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "controls/OrbCommonDlg.h"
#include "controls/OrbCommonDlgRequest.h"
#include "ControlHost.h"
#include "ImageFixtures.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Window/Headless.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "Scripted.h"
#include "TestDialogs.h"

namespace {

using Dlg = ctest::Scripted<COrbCommonDlg>;

// Gives a control's outer rectangle in the dialog's client coordinates, which is what the layout
// figures are stated in.
CRect RectIn(CWnd& control, CWnd& dialog) {
  CRect rect;
  control.GetWindowRect(&rect);
  dialog.ScreenToClient(&rect);
  return rect;
}

// Closes the dialog with -77 if the script did not, so DoModal returns in either case and the
// value cannot be taken for a button's result.
int RunScript(Dlg& dialog, std::function<void(Dlg&)> script) {
  dialog.script = [script](Dlg& d) {
    script(d);
    if (d.GetSafeHwnd() && (d.m_nFlags & WF_CONTINUEMODAL)) d.EndDialog(-77);
  };
  return static_cast<int>(dialog.DoModal());
}

// Pumps after the click so that its effects have taken place on return. The dialog may be closing
// by then.
void Click(CWnd& control) {
  CRect client;
  control.GetClientRect(&client);
  ctest::ClickAt(control, client.CenterPoint());
  ctest::Pump();
}

// Rebuilds the expected layout from top to bottom with a running y, adding each part only if the
// case has it. The control positions and at last the window's height are checked against it, so a
// wrong gap shows in everything below it.
TEST(CommonDlg, LayoutAtScalesOneAndOneAndAHalf) {
  ctest::ImageFixtures files;
  struct Case {
    const char* name;
    const char* headline;
    const char16_t* message;
    bool icon;
    const char16_t* item;
    const char16_t* note;
    bool inputs;
  } cases[] = {
      {"headline and message", "제목", u"한 줄의 안내", false, nullptr, nullptr, false},
      {"markup lines", nullptr, u"<b>굵은 줄</b>\r\n<br>다음 줄", false, nullptr, nullptr, false},
      {"single line beside an icon", nullptr, u"아이콘 옆의 한 줄", true, nullptr, nullptr, false},
      {"two lines beside an icon", nullptr, u"첫 줄\r\n둘째 줄", true, nullptr, nullptr, false},
      {"item line", nullptr, u"삭제할까요?", false, u"보고서.txt", nullptr, false},
      {"note", nullptr, u"안내", false, nullptr, u"참고하세요", false},
      {"inputs", "새 비밀번호", nullptr, false, nullptr, nullptr, true},
  };
  for (float scale : {1.0f, 1.5f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
      // Each measure is scaled and cut to an integer on its own, and the parts are then added. At
      // 1.5, S(13) + S(23) is 19 + 34 = 53, whereas S(36) would be 54, so the terms must not be
      // merged.
      auto S = [scale](double v) { return static_cast<int>(v * scale); };
      Dlg dialog;
      dialog.m_fScale = scale;
      dialog.m_nWidth = 420;
      const double W = 420;
      if (c.headline) dialog.m_strHeadline = CString(c.headline);
      if (c.message) dialog.m_strMessage = c.message;
      if (c.icon) dialog.m_strIconPath = files.Path("blue20.png");
      if (c.item) dialog.m_strItemName = c.item;
      if (c.note) dialog.m_strNote = c.note;
      if (c.inputs) {
        dialog.m_bInputMode = dialog.m_bShowInput1 = dialog.m_bShowInput2 = TRUE;
        dialog.m_nInput1MaxLen = dialog.m_nInput2MaxLen = 6;
      }
      RunScript(dialog, [&](Dlg& d) {
        // The next free line. The headline is placed one unit higher, at 52, but what follows it
        // is still counted from 53.
        int y = S(53);
        if (c.headline) {
          const CRect h = RectIn(d.m_stcHeadline, d);
          EXPECT_EQ(h.TopLeft(), CPoint(S(25), S(52)));
          EXPECT_EQ(h.Width(), S(W - 50));
          y = S(53) + h.Height();
        }
        if (c.message) {
          // The gap of 13 separates the message from a headline; without one the message starts
          // right at 53.
          if (c.headline) y += S(13);
          const CRect m = RectIn(d.m_stcMessage, d);
          if (c.icon) {
            EXPECT_EQ(RectIn(d.m_stcIcon, d), CRect(S(25), y, S(25) + 20, y + 20));
            EXPECT_TRUE(d.m_stcIcon.IsWindowVisible());
            // A single line is moved down by a further S(7) to sit level with the icon. At scale 1
            // its top is 53 + 2 + 7 = 62, and two lines start at 55.
            const bool oneLine = std::u16string(c.message).find(u"\r\n") == std::u16string::npos;
            EXPECT_EQ(m.TopLeft(), CPoint(S(80), y + S(2) + (oneLine ? S(7) : 0)));
            EXPECT_EQ(m.Width(), S(W - 130));
          } else {
            EXPECT_EQ(m.TopLeft(), CPoint(S(25), y));
            EXPECT_EQ(m.Width(), S(W - 50));
          }
          // Tall enough for its lines as they are drawn, and what follows
          // below it and below the icon.
          EXPECT_GT(d.m_stcMessage.m_nLineCount, 0);
          EXPECT_GE(m.Height(), d.m_stcMessage.m_nLineCount * d.m_stcMessage.m_nLineHeight);
          // The taller of text and icon decides where the next part begins. The icon keeps its 20
          // pixels at both scales.
          y += std::max(m.Height(), c.icon ? 20 : 0);
        }
        if (c.item) {
          y += S(13);
          EXPECT_EQ(RectIn(d.m_stcItem, d), CRect(S(25), y, S(25) + S(W - 50), y + S(23)));
          CString text;
          d.m_stcItem.GetWindowText(text);
          EXPECT_EQ(text, CString(c.item));
          y += S(23);
        }
        if (c.note) {
          // The note follows without a gap, its icon at 25 and its text at 45 on the same line.
          EXPECT_EQ(RectIn(d.m_stcNoteIcon, d).TopLeft(), CPoint(S(25), y));
          const CRect n = RectIn(d.m_stcNote, d);
          EXPECT_EQ(n.TopLeft(), CPoint(S(45), y));
          EXPECT_TRUE(d.m_stcNote.IsWindowVisible());
          y += n.Height();
        }
        if (c.inputs) {
          y += S(20);
          EXPECT_EQ(RectIn(d.m_edtInput1, d), CRect(S(25), y, S(25) + S(W - 50), y + S(34)));
          y += S(34);
          // The 10 pixels between the two inputs are not scaled, unlike the other gaps.
          const int top = y + 10;
          EXPECT_EQ(RectIn(d.m_edtInput2, d), CRect(S(25), top, S(25) + S(W - 50), top + S(34)));
          y = top + S(34) + S(13);
          EXPECT_EQ(RectIn(d.m_stcWarningIcon, d).TopLeft(), CPoint(S(25), y));
          // The error text sits one pixel above the top of its icon.
          EXPECT_EQ(RectIn(d.m_stcError, d).TopLeft(), CPoint(S(45), y - 1));
          // The warning row takes its 23 units although no error is shown yet, so the window need
          // not grow when one appears.
          y += S(23);
        }
        CRect window;
        d.GetWindowRect(&window);
        EXPECT_EQ(window.Width(), S(W));
        // The 85 units beyond the last part are scaled apart from y, by the same rule of cutting
        // each term.
        EXPECT_EQ(window.Height(), S(85) + y);
      });
    }
  }
}

// Layouts 0 and 3 show two buttons, 1 only the first, 2 only the second and 4 all three. Layout 5
// shows as many as were added, and the unknown value 9 behaves like 0.
TEST(CommonDlg, ButtonLayoutsPlaceTheFirstButtonOnTheRight) {
  struct Case {
    int layout;
    int added;  // AddButton calls (layout 5)
    bool first, second, third;
  } cases[] = {{0, 0, true, true, false}, {1, 0, true, false, false}, {2, 0, false, true, false},
               {3, 0, true, true, false}, {4, 0, true, true, true},   {9, 0, true, true, false},
               {5, 1, true, false, false}, {5, 2, true, true, false}, {5, 3, true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("layout " + std::to_string(c.layout) + ", added " + std::to_string(c.added));
    Dlg dialog;
    dialog.m_strMessage = _T("안내");
    dialog.m_nButtonLayout = c.layout;
    const CString texts[] = {_T("저장"), _T("닫기"), _T("나중에")};
    for (int i = 0; i < c.added; ++i) EXPECT_TRUE(dialog.AddButton(texts[i], 10 + i));
    // Keeps the dialog from being shown before the script runs, so the widths are those from
    // before the first paint.
    dialog.showFirst = false;
    RunScript(dialog, [&](Dlg& d) {
      // Measured before any paint: 25 pixels without a text to measure.
      const CRect first = RectIn(d.m_btnFirst, d), second = RectIn(d.m_btnSecond, d), third = RectIn(d.m_btnThird, d);
      // Reads the style bit because IsWindowVisible also depends on the parent and would be false
      // for each button in a hidden dialog.
      EXPECT_EQ((d.m_btnFirst.GetStyle() & WS_VISIBLE) != 0, c.first);
      EXPECT_EQ((d.m_btnSecond.GetStyle() & WS_VISIBLE) != 0, c.second);
      EXPECT_EQ((d.m_btnThird.GetStyle() & WS_VISIBLE) != 0, c.third);
      CRect client;
      d.GetClientRect(&client);
      const int gap = 30, margin = 25;
      // Layouts 3 and 5 are left out since their buttons have captions from the start and so are
      // not 25 wide.
      if (c.added == 0 && c.layout != 3) {
        if (c.first) EXPECT_EQ(first.Width(), 25);
        if (c.second) EXPECT_EQ(second.Width(), 25);
      }
      if (c.first) EXPECT_EQ(first.top, client.bottom - 34);
      if (c.second) EXPECT_EQ(second.top, client.bottom - 34);
      if (c.first && c.second) {
        // From left to right the order is second, first, third. With two 25 pixel buttons in a
        // client 400 wide, the first spans 350 to 375 and the second 295 to 320. If a third is
        // shown, it takes the right margin and pushes the other two to the left.
        EXPECT_EQ(first.left, second.right + gap) << "the first button right of the second";
        const CRect& last = c.third ? third : first;
        EXPECT_EQ(last.right, client.right - margin);
        if (c.third) EXPECT_EQ(third.left, first.right + gap);
      } else {
        // A button on its own moves to the right margin, even when it is the second one.
        const CRect& only = c.first ? first : second;
        EXPECT_EQ(only.right, client.right - margin);
      }
      if (c.layout == 3) {
        EXPECT_EQ(d.m_btnFirst.m_strText, CString(_T("예")));
        EXPECT_EQ(d.m_btnSecond.m_strText, CString(_T("아니요")));
      }
    });
  }
}

// The ordinary layout returns 1 and 2, the values of IDOK and IDCANCEL, and layout 3 returns 6 and
// 7, those of IDYES and IDNO. Added buttons return the number given with them, so the third of
// three returns 10 + 2 = 12.
TEST(CommonDlg, ButtonsCloseWithTheirResults) {
  struct Case {
    const char* name;
    int layout;
    int added;
    int button;  // 0 first, 1 second, 2 third
    int result;
  } cases[] = {{"first", 0, 0, 0, 1},     {"second", 0, 0, 1, 2},      {"yes", 3, 0, 0, 6},
               {"no", 3, 0, 1, 7},        {"third added", 5, 3, 2, 12}, {"first added", 5, 1, 0, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dlg dialog;
    dialog.m_strMessage = _T("계속할까요?");
    dialog.m_nButtonLayout = c.layout;
    for (int i = 0; i < c.added; ++i) dialog.AddButton(_T("단추"), 10 + i);
    const int result = RunScript(dialog, [&](Dlg& d) {
      COrbTextButton* buttons[] = {&d.m_btnFirst, &d.m_btnSecond, &d.m_btnThird};
      Click(*buttons[c.button]);
    });
    EXPECT_EQ(result, c.result);
  }

  Dlg dialog;
  // Three is the limit. A fourth call is refused and leaves the count and the stored results as
  // they were. No window is needed for this.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(dialog.AddButton(_T("단추"), i));
  EXPECT_FALSE(dialog.AddButton(_T("넷째"), 4));
  EXPECT_EQ(dialog.m_nButtonCount, 3);
  EXPECT_EQ(dialog.m_nButtonResult[2], 2);
}

TEST(CommonDlg, EnterAndEscapeGiveTheFirstAndSecondResults) {
  for (auto [key, result] : {std::pair{VK_RETURN, 1}, std::pair{VK_ESCAPE, 2}}) {
    Dlg dialog;
    dialog.m_strMessage = _T("안내");
    // The key is captured by an explicit copy because a structured binding cannot be captured by
    // name before C++20.
    EXPECT_EQ(RunScript(dialog, [key = key](Dlg&) { ctest::Key(key); }), result);
  }
}

// The caller's int receives the checkbox state when the first button closes the dialog. A click on
// the check image flips the initial state, so 0 becomes 1.
TEST(CommonDlg, CheckboxStateReachesTheResultOnTheFirstButton) {
  struct Case {
    int initial;
    bool toggle;
    int expected;
  } cases[] = {{1, false, 1}, {0, false, 0}, {0, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.initial * 10 + c.toggle);
    Dlg dialog;
    dialog.m_strMessage = _T("다시 묻지 않기");
    dialog.m_bShowCheckbox = TRUE;
    dialog.m_strCheckboxText = _T("다시 보지 않기");
    dialog.m_nCheckboxInitial = c.initial;
    // Starts at a value that is neither state, so the test fails if nothing is written back.
    int state = -5;
    dialog.m_pCheckboxResult = &state;
    EXPECT_EQ(RunScript(dialog,
                  [&](Dlg& d) {
                    EXPECT_TRUE(d.m_chkOption.IsWindowVisible());
                    if (c.toggle) {
                      // Clicks the image, not the caption, since the image is what takes the
                      // toggle here.
                      ctest::ClickAt(d.m_btnCheckImage, CPoint(5, 5));
                      ctest::Pump();
                    }
                    Click(d.m_btnFirst);
                  }),
              1);
    EXPECT_EQ(state, c.expected);
  }
}

// A parent window that notes down each link message it gets and passes the rest on.
class LinkRecorder : public CWnd {
 public:
  LinkRecorder() { CreateEx(0, nullptr, u"parent", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr); }
  // Destroyed here and not in the base class, because only until this body ends do the window's
  // last messages still reach the override below.
  ~LinkRecorder() override { DestroyWindow(); }
  std::vector<std::pair<WPARAM, LPARAM>> links;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_ORB_COMMON_DLG_LINK) {
      links.emplace_back(wParam, lParam);
      return 5;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// A click on the link sends the parent one message whose lParam is the dialog, and the link is
// centred in the default width of 400.
TEST(CommonDlg, LinkClickTellsTheParent) {
  LinkRecorder parent;
  Dlg dialog(&parent);
  dialog.m_strMessage = _T("자세한 내용은");
  dialog.m_strLinkText = _T("도움말 보기");
  dialog.m_bPlaceLink = TRUE;
  RunScript(dialog, [&](Dlg& d) {
    EXPECT_TRUE(d.m_stcLink.IsWindowVisible());
    const CRect link = RectIn(d.m_stcLink, d);
    CRect client;
    d.GetClientRect(&client);
    EXPECT_EQ(link.left, (400 - link.Width()) / 2);
    Click(d.m_stcLink);
  });
  ASSERT_EQ(parent.links.size(), 1u);
  // The cast to the base comes first because the message holds a COrbCommonDlg pointer, whose
  // address need not equal that of the derived object.
  EXPECT_EQ(parent.links[0].second, reinterpret_cast<LPARAM>(static_cast<COrbCommonDlg*>(&dialog)));
  // The window is gone after DoModal, so a direct call must return without sending anything.
  EXPECT_EQ(dialog.OnLinkClicked(), 0) << "no window, no parent to tell";
}

// Tells another thread when the dialog is ready and which thread it runs on.
class SignalledDlg : public COrbCommonDlg {
 public:
  HANDLE initialised = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> thread{0};
  ~SignalledDlg() override { CloseHandle(initialised); }
  BOOL OnInitDialog() override {
    const BOOL ok = COrbCommonDlg::OnInitDialog();
    // Stored before the event is set, so a thread woken by the event reads the right id.
    thread = GetCurrentThreadId();
    SetEvent(initialised);
    return ok;
  }
};

// The host runs the dialog on another thread while this one keeps pumping, which it must do
// because the end of the dialog is reported to it by message.
TEST(CommonDlg, ModelessDialogRunsHostedOnItsOwnThread) {
  ctest::TestHost host;
  auto* dialog = new SignalledDlg;
  dialog->m_strMessage = _T("백그라운드 안내");
  const int id = host.AppendModelessDlg(nullptr, dialog, 0);
  // The first dialog of a new host gets id 0, and that id is used to close it and is expected back
  // in the list of ended dialogs.
  ASSERT_EQ(id, 0);
  // The dialog lives until it is closed below.
  ASSERT_TRUE(ctest::PumpUntilSignaled(dialog->initialised));
  EXPECT_NE(dialog->thread.load(), GetCurrentThreadId());
  // The dialog pointer is not used after this, since the object may be gone at any moment once
  // closing has begun.
  host.CloseModelessDlg(id);
  // The dialog's end is sent to this thread.
  ASSERT_TRUE(WindowTest::PumpUntil([&] { return host.Destroyed() == std::vector<int>{0}; }));
  // The count is awaited separately, as it may fall only after the notice of the end has arrived.
  EXPECT_TRUE(WindowTest::PumpUntil([&] { return host.GetModelessDlgCount() == 0; }));
}

// A new record has -1 in its number fields and its switches off, so an unset type differs from
// layout 0. Clear must empty the texts.
TEST(CommonDlgRequest, NewRecordAndClear) {
  OrbCommonDlgRequest request;
  EXPECT_EQ(request.Type, -1);
  EXPECT_EQ(request.Width, -1);
  EXPECT_EQ(request.SingleDialogId, -1);
  // One sum checks the three switches together: it is 0 only when none of them is on.
  EXPECT_EQ(request.UseSingleDialog + request.Modeless + request.UseTimer, 0);
  request.Message = _T("m");
  request.Caption = _T("c");
  request.ItemSuffix = _T("s");
  request.Clear();
  EXPECT_TRUE(request.Message.IsEmpty() && request.Caption.IsEmpty() && request.ItemSuffix.IsEmpty());
}

}  // namespace
