/*
 * Runs one case at a time on a pool thread and brings its text back to the dialog's thread. Run
 * disables the controls, starts a timer and submits the work; the work posts WM_TEST_RESULT, and
 * OnTestResult fills the row and enables the controls again. The row number is also the index into
 * TestList throughout. The pool thread touches no dialog member: it shares only a RunningCase,
 * which outlives the dialog if needed and carries the news of its closing.
 */
#include "NuExplorer/UnitTest/GeneralTestDlg.h"

#include <exception>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "controls/BufferDC.h"
#include "controls/OrbTheme.h"
#include "controls/WindowPlacement.h"
#include "NuCommon/ApplicationIni.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/UnitTest/TestList.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Window.h"
#include "Platform/Window/MessageQueue.h"

BEGIN_MESSAGE_MAP(GeneralTestDlg, COrbDialog)
  ON_WM_ERASEBKGND()
  ON_BN_CLICKED(GeneralTestDlg::kStartId, OnBnClickedStart)
  ON_NOTIFY(NM_DBLCLK, GeneralTestDlg::kListId, OnNMDblclkTestList)
  ON_MESSAGE(GeneralTestDlg::WM_TEST_RESULT, OnTestResult)
  ON_WM_TIMER()
END_MESSAGE_MAP()

namespace {

constexpr UINT_PTR kTimerId = 0;

COLORREF Theme(std::int32_t index) { return GetThemeInfo().GetColor(index); }
// COLORREF keeps red in the low byte while ARGB keeps blue there, so the channels swap. RGB(90,
// 89, 87) is 0x0057595A and becomes 0xFF5A5957.
DWORD OpaqueArgb(COLORREF c) { return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }
// Fractions are cut off: 25 at a scale of 1.25 gives 31.
int Scaled(int length) { return static_cast<int>(length * GetThemeInfo().m_fDpiScale); }

// Runs the case on its pool thread; a failure that leaves it becomes its
// result instead of ending the program.
std::u16string RunCase(int index) {
  try {
    return UnitTest::TestList[static_cast<std::size_t>(index)].Run();
  } catch (const std::exception& failure) {
    return ToString<std::u16string>(fmt::format("Exception: {}", failure.what()));
  } catch (...) {
    return u"Exception: unknown";
  }
}

}  // namespace

// Links the dialog's thread and the pool thread for one run. The lock covers all three values, so
// a close is handled in exactly one way: before the start it is remembered for Started, during the
// case it posts a quit, and after the end it does nothing.
struct GeneralTestDlg::RunningCase {
  std::mutex lock;
  DWORD thread = 0;  // the pool thread, once the case started
  bool finished = false;
  bool dialogClosed = false;

  // On the dialog's thread, as it goes.
  void DialogClosed() {
    std::lock_guard<std::mutex> hold(lock);
    dialogClosed = true;
    // Posted while the lock is held, so Finished cannot set its flag between the check and the
    // post.
    if (thread && !finished) ::PostThreadMessageW(thread, WM_QUIT, 0, 0);
  }
  // On the pool thread, before the case. The thread's message queue is made
  // before its id is published: a quit posted to a thread without one is lost.
  void Started() {
    MSG none;
    ::PeekMessageW(&none, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    std::lock_guard<std::mutex> hold(lock);
    thread = ::GetCurrentThreadId();
    // The dialog closed while the work was still queued. The quit goes into this thread's own
    // queue, so the case's first message loop ends at once.
    if (dialogClosed) ::PostQuitMessage(0);
  }
  // On the pool thread, after the case: a quit the case did not take is
  // not left for the thread's next work.
  void Finished() {
    {
      std::lock_guard<std::mutex> hold(lock);
      // Set before the queue is drained: from here on DialogClosed posts nothing, so no quit can
      // arrive after the loop below has emptied the queue.
      finished = true;
    }
    MSG left;
    while (::PeekMessageW(&left, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }
};

GeneralTestDlg::GeneralTestDlg(CWnd* parent) : COrbDialog(kTemplateId, parent) {
  GetThemeInfo().RegisterDialog(this);
  m_fScale = GetThemeInfo().m_fDpiScale;
}

GeneralTestDlg::~GeneralTestDlg() {
  // Null until the first run. For a run that has already finished the call has no effect.
  if (m_running) m_running->DialogClosed();
  GetThemeInfo().UnregisterDialog(this);
}

void GeneralTestDlg::DoDataExchange(CDataExchange* dx) {
  COrbDialog::DoDataExchange(dx);
  DDX_Control(dx, kStartId, m_btnStart);
  DDX_Control(dx, kListId, m_listTests);
}

BOOL GeneralTestDlg::OnInitDialog() {
  // These flags are set before the base class initialises the dialog. The controls are used only
  // after that call, since they are attached in DoDataExchange.
  m_bShowMinimize = 1;
  m_bShowClose = 1;
  m_bShowIcon = 0;
  m_bAppWindow = 1;
  if (!COrbDialog::OnInitDialog()) return FALSE;
  m_bTestsEnabled =
      NuUtility::ReadApplicationIni(u"DEV", u"TEST_MENU", u"N") == CString(u"Y");

  SetWindowPos(&wndNoTopMost, 0, 0, 1050, 690, SWP_SHOWWINDOW);
  m_listTests.SetWindowPos(nullptr, 25, 25, 1000, 600, SWP_NOZORDER);
  m_listTests.InsertColumn(0, u"Title", LVCFMT_LEFT, 500);
  m_listTests.InsertColumn(1, u"Result", LVCFMT_LEFT, 500);
  // Rows go in registry order, which lets the click handlers pass a row number straight to Run.
  // Sorting the list would break that.
  for (std::size_t i = 0; i < UnitTest::TestList.size(); ++i)
    m_listTests.InsertItem(static_cast<int>(i), UnitTest::TestList[i].Name);
  m_listTests.SetExtendedStyle(m_listTests.GetExtendedStyle() | LVS_EX_FULLROWSELECT);
  m_listTests.SetWindowPos(nullptr, 25, 25, 1000, 600, SWP_NOZORDER);

  m_btnStart.m_nRadius = 4;
  m_btnStart.m_crText = Theme(6);
  m_btnStart.m_argbFill = OpaqueArgb(Theme(2));
  m_btnStart.m_argbOuter = OpaqueArgb(Theme(2));
  m_btnStart.m_argbHoverFill = OpaqueArgb(Theme(5));
  m_btnStart.m_argbOutline = 0xFFDADADA;
  m_btnStart.m_nFontHeight = 15;
  m_btnStart.m_bBold = false;
  m_btnStart.m_fTextX = 490.0f;
  m_btnStart.m_fTextY = 5.0f;
  m_btnStart.m_fImageScale = 1.0f;
  m_btnStart.Invalidate();
  m_btnStart.SetButtonText(u"Start");
  m_btnStart.Invalidate();
  m_btnStart.SetWindowPos(nullptr, 25, 640, 1000, 25, SWP_NOZORDER);

  CenterWindowOnScreen(this);
  return TRUE;
}

BOOL GeneralTestDlg::OnEraseBkgnd(CDC* dc) {
  const bool light = GetThemeInfo().m_bLightTheme != 0;
  SetDarkMode(!light);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width();
  const int h = client.Height();
  // Painted from back to front: the background, the lower band, the frame, then the short line. At
  // scale 1 and a height of 690 the band covers 528 to 689 and the line runs from 653 down to 665.
  dc->FillSolidRect(CRect(1, 1, w - 1, h), Theme(2));
  dc->FillSolidRect(CRect(1, h - Scaled(162), w - 1, h - Scaled(162) + Scaled(161)), Theme(3));
  DrawDialogFrame(*dc, w, h, Theme(13));
  CSelectedPenGuard pen(*dc, ::CreatePen(PS_SOLID, 1, light ? RGB(217, 217, 217) : RGB(90, 89, 87)));
  dc->MoveTo(Scaled(202), h - Scaled(12) - Scaled(25));
  dc->LineTo(Scaled(202), h - Scaled(25));
  // TRUE tells Windows that the background is done, so it does not erase again.
  return TRUE;
}

void GeneralTestDlg::RunIfListed(int index) {
  // Both callers can pass -1: the selection mark when no row was chosen, and iItem for a
  // double-click on empty space.
  if (index < 0 || static_cast<std::size_t>(index) >= UnitTest::TestList.size()) return;
  Run(index);
}

void GeneralTestDlg::OnBnClickedStart() { RunIfListed(m_listTests.GetSelectionMark()); }

void GeneralTestDlg::OnNMDblclkTestList(NMHDR* note, LRESULT* result) {
  RunIfListed(reinterpret_cast<NMITEMACTIVATE*>(note)->iItem);
  *result = 0;
}

void GeneralTestDlg::Run(int index) {
  // The cases include crashes and deployments: without the switch the
  // rows are only listed.
  if (!m_bTestsEnabled) return;
  // Both ways to start a case stay off until OnTestResult, so m_nRunningIndex and the timer serve
  // a single run.
  m_listTests.EnableWindow(FALSE);
  m_btnStart.EnableWindow(FALSE);
  m_listTests.SetItemText(index, 1, u"Testing...");
  m_nRunningIndex = index;
  m_nElapsedSeconds = 0;
  SetTimer(kTimerId, 1000, nullptr);
  // The work item knows the dialog only by its window: once that is gone
  // the result goes to the log.
  const HWND window = GetSafeHwnd();
  auto running = std::make_shared<RunningCase>();
  // Replaces the previous run's state. The work item holds its own share, so the state stays valid
  // on the pool thread after the dialog is gone.
  m_running = running;
  GetSharedThreadPool().Submit([index, window, running] {
    running->Started();
    auto text = std::make_unique<std::u16string>(RunCase(index));
    running->Finished();
    if (::IsWindow(window) && ::PostMessageW(window, WM_TEST_RESULT, reinterpret_cast<WPARAM>(text.get()), 0)) {
      // A posted message hands the text to OnTestResult, so ownership is dropped only after the
      // post succeeded. Otherwise the pointer still owns the text and frees it after logging.
      text.release();
      return;
    }
    OrbLogger(u"Debug").Info("Test Result: {}", *text);
  });
}

void GeneralTestDlg::OnTimer(UINT_PTR id) {
  // Each tick counts one second, so the third shows "Testing... (3s)".
  ++m_nElapsedSeconds;
  m_listTests.SetItemText(m_nRunningIndex, 1,
                          CString(ToString<std::u16string>(fmt::format("Testing... ({}s)", m_nElapsedSeconds)).c_str()));
  COrbDialog::OnTimer(id);
}

LRESULT GeneralTestDlg::OnTestResult(WPARAM wParam, LPARAM) {
  // Takes ownership first, so the text is freed on every way out.
  std::unique_ptr<std::u16string> text(reinterpret_cast<std::u16string*>(wParam));
  // Ticks write to the same cell as the result, so the timer ends before the text goes in.
  KillTimer(kTimerId);
  m_listTests.SetItemText(m_nRunningIndex, 1, text->c_str());
  m_listTests.EnableWindow(TRUE);
  m_btnStart.EnableWindow(TRUE);
  return 0;
}
