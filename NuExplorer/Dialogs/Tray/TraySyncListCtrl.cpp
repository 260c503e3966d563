/*
 * Shows up to six consecutive records of m_queue in child rows, and the overall sync state with at
 * most one button in a footer strip. Scrolls, the refresh message and the refresh timer all lead
 * to RefreshList, which takes m_lock, turns away calls that come too soon, and otherwise copies
 * records into the rows and lets UpdateButtons choose the button from m_syncState. The rows paint
 * themselves; OnPaint here covers just the footer. PreSubclassWindow builds the children before it
 * starts the timers, whose handlers use them.
 */
#include "NuExplorer/Dialogs/Tray/TraySyncListCtrl.h"

#include <algorithm>
#include <cmath>

#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/Tray/TraySkin.h"
#include "NuExplorer/Dialogs/Tray/TrayTexts.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/StringUtil.h"
#include "Platform/Controls/ScrollInfo.h"
#include "Platform/GdiPlus.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Tick.h"

BEGIN_MESSAGE_MAP(CTraySyncListCtrl, CWnd)
  ON_WM_VSCROLL()
  ON_WM_ERASEBKGND()
  ON_WM_PAINT()
  ON_WM_SIZE()
  ON_MESSAGE(CTraySyncListCtrl::kRefreshMessage, OnRefreshList)
  ON_COMMAND(CTraySyncListCtrl::kFailCountId, OnFailCountButton)
  ON_COMMAND(CTraySyncListCtrl::kResumeId, OnResumeButton)
  ON_COMMAND(CTraySyncListCtrl::kPauseId, OnPauseButton)
  ON_WM_TIMER()
END_MESSAGE_MAP()

namespace {

constexpr UINT kShowFailListMessage = 3155;
constexpr UINT_PTR kProgressTimer = 0;  // 1000 ms
constexpr UINT_PTR kRefreshTimer = 1;   // 500 ms
constexpr UINT_PTR kEnablePauseTimer = 2;
constexpr UINT_PTR kEnableResumeTimer = 3;

int Scaled(int pixels) { return static_cast<int>(pixels * GetThemeInfo().m_fDpiScale); }

// Measures on a memory DC, so no window is needed. The old font is selected back before the DC is
// destroyed, so the caller's font isn't left selected in it.
int TextWidth(CFont& font, const CString& text) {
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CFont* old = dc.SelectObject(&font);
  SIZE size{};
  ::GetTextExtentPoint32W(dc.m_hDC, text.GetString(), text.GetLength(), &size);
  dc.SelectObject(old);
  return size.cx;
}

}  // namespace

CTraySyncListCtrl::CTraySyncListCtrl(CWnd* owner) : m_pOwner(owner), m_strProgramPath(OrbCommon::GetModuleFilePath()) {
  m_footerIcons.clear();
  const CString base = TraySkin::ImageBase();
  m_footerIcons[0] = base + u"ic24_status_icon_complete.png";
  m_footerIcons[1] = base + u"ic24_status_icon_progress.png";
  m_footerIcons[2] = base + u"ic24_status_icon_pause.png";
}

CTraySyncListCtrl::~CTraySyncListCtrl() = default;

// Widens the interval when many requests were turned away and falls back to 50 ms when none was.
// From 100 ms with 5 refused, steps is 2 and (5 - 1) / 2 * 50 + 50 = 150 ms. From 50 ms with 9
// refused the sum is 450, cut to 250. The minimum of one step avoids dividing by zero for
// intervals under 50.
std::int32_t CTraySyncListCtrl::NextRefreshInterval(std::int32_t interval, std::int32_t refused) {
  if (refused <= 0) return 50;
  const int steps = std::max(interval / 50, 1);
  const double next = static_cast<double>(refused - 1) / steps * 50.0 + 50.0;
  return std::min(250, static_cast<std::int32_t>(std::trunc(next)));
}

CString CTraySyncListCtrl::FailCountText(std::uint64_t count) {
  if (count >= 100000) return u"99,999+";
  return IntToString(static_cast<std::int64_t>(count), 3, 10);
}

void CTraySyncListCtrl::PreSubclassWindow() {
  CWnd::PreSubclassWindow();
  const float s = GetThemeInfo().m_fDpiScale;
  m_scrollbar.Create(u"", 0x50020100, CRect(), this, kScrollbarId);
  m_scrollbar.m_bDark = GetThemeInfo().m_bLightTheme == 0;
  m_scrollbar.LoadSkin();
  m_scrollbar.SetScrollbarWidth(6);
  for (int i = 0; i < kRows; ++i)
    m_rows[i].Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE, CRect(), this, kFirstRowId + i);

  m_buttonStyle.radius = Scaled(4);
  m_buttonStyle.text = 0x554AFF;
  m_buttonStyle.fill = 0xFFFFFFFF;
  m_buttonStyle.outer = 0xFFFFFFFF;
  m_buttonStyle.hoverFill = 0x0D202124;
  m_buttonStyle.outline = 0xFFFF4A55;
  m_buttonStyle.fontHeight = Scaled(16);
  constexpr DWORD kButtonStyle = 0x50000C0B;
  m_btnFailCount.Create(u"", kButtonStyle, CRect(0, 0, Scaled(60), Scaled(36)), this, kFailCountId);
  m_buttonStyle.ApplyTo(m_btnFailCount);
  m_btnFailCount.Invalidate();
  m_btnFailCount.ShowWindow(SW_HIDE);

  // The style object is shared: text and outline change here for the next two buttons, so the
  // failure button has to be styled before this point.
  m_buttonStyle.text = 0x47423F;
  m_buttonStyle.outline = 0xFFE6E8EB;
  for (auto [button, id] : {std::pair{&m_btnResume, kResumeId}, std::pair{&m_btnPause, kPauseId}}) {
    button->Create(u"", kButtonStyle, CRect(0, 0, Scaled(72), Scaled(36)), this, id);
    m_buttonStyle.ApplyTo(*button);
    button->Invalidate();
    button->ShowWindow(SW_HIDE);
  }

  m_footerSpinner.Create(u"", WS_CHILD, CRect(), this, kFooterSpinnerId);
  m_footerSpinner.LoadImage(TraySkin::ImageBase() + u"ic24_status_icon_progress.gif", CString());
  m_footerSpinner.m_bTransparent = false;
  m_footerSpinner.m_nPixelOffsetMode = 2;
  m_footerSpinner.m_nInterpolationMode = 7;
  m_footerSpinner.m_crBack = 0xFFFFFF;
  (void)s;
  PlaceScrollbar();
  SetTimer(kProgressTimer, 1000, nullptr);
  SetTimer(kRefreshTimer, 500, nullptr);
}

// Keeps the bar clear of the footer: at scale 1 a client 600 high gives 600 - 88 - 4 = 508.
void CTraySyncListCtrl::PlaceScrollbar() {
  CRect client;
  GetClientRect(&client);
  m_scrollbar.SetWindowPos(nullptr, client.Width() - Scaled(14), 0, 15, client.Height() - Scaled(88) - 4,
                           SWP_NOREDRAW | SWP_NOZORDER);
}

void CTraySyncListCtrl::OnSize(UINT type, int cx, int cy) {
  CWnd::OnSize(type, cx, cy);
  // Integer division: at scale 1 a height of 600 gives (600 - 88) / 6 = 85 per row, with 2 pixels
  // left above the footer. The scrollbar gets the same value so that its steps match the rows.
  const int rowHeight = (cy - Scaled(88)) / kRows;
  m_scrollbar.m_nRowHeight = rowHeight;
  // The footer is not part of the rows: counted in the page, it hid the last
  // record from the scroll range.
  m_scrollbar.m_nViewHeight = cy - Scaled(88);
  for (int i = 0; i < kRows; ++i)
    if (m_rows[i].m_hWnd) m_rows[i].SetWindowPos(nullptr, 0, i * rowHeight, cx, rowHeight, SWP_NOREDRAW | SWP_NOZORDER);
  CFont font;
  CreateUIFontEx(font, Scaled(16), FW_NORMAL, FALSE, g_strUIFontFace);
  struct Placed {
    COrbRoundCornerButton* button;
    const char* key;
  } placed[] = {{&m_btnPause, "SYSTRAY_STATUS_STOP"}, {&m_btnResume, "SYSTRAY_STATUS_PROGRESS"}};
  for (const Placed& p : placed) {
    if (!p.button->m_hWnd) continue;
    const int w = TextWidth(font, TrayText(p.key));
    // The button grows to the left with its text while its right edge stays 27 scaled pixels in
    // from the client's. At scale 1, cx 400 and w 40 give left 309 and width 64.
    p.button->SetWindowPos(nullptr, cx - Scaled(3) - w - Scaled(24) - Scaled(24), cy - Scaled(64), w + Scaled(24),
                           Scaled(36), SWP_NOREDRAW | SWP_NOZORDER);
  }
  if (m_scrollbar.m_hWnd) PlaceScrollbar();
}

void CTraySyncListCtrl::RefreshList() {
  OrbCommon::CLockGuard guard(&m_lock);
  const std::uint64_t now = GetTickCount64();
  // A request inside the interval isn't lost: the refused count feeds the next interval, and the
  // refresh timer posts another request.
  if (now - m_lastRefreshTick < static_cast<std::uint64_t>(m_refreshInterval)) {
    m_pendingTick = now + 1;
    ++m_refusedCount;
    return;
  }
  const int n = static_cast<int>(m_queue.size());
  m_scrollbar.SetRowCount(n);
  const int p = m_scrollbar.GetScrollPosition();
  // The scroll position is the index of the first record shown: with 10 records and position 4,
  // rows 0 to 5 take records 4 to 9. Rows past the end of the queue aren't touched here; ResetList
  // is what blanks them.
  for (int i = 0; i < std::min(n - p, kRows); ++i) m_rows[i].SetItem(m_queue[p + i]);

  // Read before ShowWindow changes it. IsWindowVisible is also false while a parent is hidden, so
  // with seven or more records a refresh under a hidden parent does the relayout each time.
  const bool wasVisible = m_scrollbar.IsWindowVisible() != FALSE;
  m_scrollbar.ShowWindow(n >= 7 ? SW_SHOW : SW_HIDE);
  bool erase = false;
  if (!wasVisible && n >= 7) {
    CRect window;
    GetWindowRect(&window);
    const int rowHeight = (window.Height() - Scaled(88)) / kRows;
    for (int i = 0; i < kRows; ++i)
      m_rows[i].SetWindowPos(nullptr, 0, i * rowHeight, window.Width(), rowHeight, SWP_NOREDRAW | SWP_NOZORDER);
    erase = true;
    ++m_nRelayouts;
  }
  UpdateButtons();
  Invalidate(erase ? TRUE : FALSE);
  m_lastRefreshTick = m_pendingTick = now;
  // The order counts: the refused count is used before it is cleared, and m_lastShownState changes
  // after UpdateButtons has compared it with m_syncState.
  m_refreshInterval = NextRefreshInterval(m_refreshInterval, m_refusedCount);
  m_refusedCount = 0;
  m_lastShownState = m_syncState;
}

// Paused and syncing come before the failure count, so that button appears when the state is
// neither. Without an active account the buttons stay as they are; without an engine the count is
// 0.
void CTraySyncListCtrl::UpdateButtons() {
  CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
  if (!active) return;
  FolderSyncManager* engine = g_pCDevAvizeMainDlg ? g_pCDevAvizeMainDlg->GetFolderSyncManager() : nullptr;
  const std::string id = Platform::Utf16ToUtf8(active->m_AccountData.m_strLoginId.View());
  const std::uint64_t count = engine ? engine->GetFailAndConflictCount(id) : 0;
  const bool changed = m_syncState != m_lastShownState;
  if (m_syncState == 2) {
    m_btnResume.SetButtonText(TrayText("SYSTRAY_STATUS_PROGRESS_BT"));
    // Entered on a state change or when the button isn't showing. Running this on each refresh
    // would restart the 2000 ms timer before it could fire; that timer is what enables the button
    // in OnTimer.
    if (changed || !m_btnResume.IsWindowVisible()) {
      SetTimer(kEnableResumeTimer, 2000, nullptr);
      m_btnPause.EnableWindow(FALSE);
      m_btnFailCount.EnableWindow(FALSE);
      m_btnResume.ShowWindow(SW_SHOW);
      m_btnPause.ShowWindow(SW_HIDE);
      m_btnFailCount.ShowWindow(SW_HIDE);
    }
  } else if (m_syncState == 1) {
    m_btnPause.SetButtonText(TrayText("SYSTRAY_STATUS_STOP_BT"));
    if (changed || !m_btnPause.IsWindowVisible()) {
      m_btnResume.EnableWindow(FALSE);
      SetTimer(kEnablePauseTimer, 2000, nullptr);
      m_btnFailCount.EnableWindow(FALSE);
      m_btnResume.ShowWindow(SW_HIDE);
      m_btnPause.ShowWindow(SW_SHOW);
      m_btnFailCount.ShowWindow(SW_HIDE);
    }
  } else if (count > 0) {
    const CString number = FailCountText(count);
    CString caption;
    caption.Format(TrayText("SYSTRAY_STATUS_FAIL_CRASH_COUNT").GetString(), number.GetString());
    CreateUIFontEx(m_measureFont, Scaled(16), FW_NORMAL, FALSE, g_strUIFontFace);
    const int w = TextWidth(m_measureFont, caption);
    m_btnFailCount.SetButtonText(caption);
    CRect client;
    GetClientRect(&client);
    // Sized to the caption, so it is placed again on each refresh: at scale 1 a client 400 wide
    // with w 100 gives left 241 and width 128.
    m_btnFailCount.SetWindowPos(nullptr, client.Width() - Scaled(24) - w - Scaled(35), client.Height() - Scaled(64),
                                w + Scaled(28), Scaled(36), SWP_NOREDRAW | SWP_NOZORDER);
    m_btnResume.EnableWindow(FALSE);
    m_btnPause.EnableWindow(FALSE);
    m_btnFailCount.EnableWindow(TRUE);
    m_btnResume.ShowWindow(SW_HIDE);
    m_btnPause.ShowWindow(SW_HIDE);
    m_btnFailCount.ShowWindow(SW_SHOW);
  } else {
    for (COrbRoundCornerButton* button : {&m_btnFailCount, &m_btnResume, &m_btnPause}) {
      button->EnableWindow(FALSE);
      button->ShowWindow(SW_HIDE);
    }
    if (changed && m_pOwner && m_pOwner->m_hWnd) m_pOwner->Invalidate(FALSE);
  }
}

void CTraySyncListCtrl::ResetList() {
  OrbCommon::CLockGuard guard(&m_lock);
  // A default record has no path and no account, so its row draws nothing and takes no hover
  // shade, and its spinner stops.
  for (CTraySyncItemCtrl& row : m_rows) row.SetItem(TraySyncItemInfo{});
  m_queue.clear();
  m_footerSwitch = 0;
}

LRESULT CTraySyncListCtrl::OnRefreshList(WPARAM, LPARAM) {
  RefreshList();
  return 0;
}

// The arguments aren't needed because RefreshList reads the position from the scrollbar. A scroll
// refused by the throttle is caught up by the refresh timer.
void CTraySyncListCtrl::OnVScroll(UINT, UINT, CScrollBar*) { RefreshList(); }

// Reports the erase as done without drawing, which spares a blank flash before each paint.
BOOL CTraySyncListCtrl::OnEraseBkgnd(CDC*) { return TRUE; }

void CTraySyncListCtrl::OnFailCountButton() {
  if (!CConditionalAccessPolicy::CanAccessService(false, true, false)) return;
  if (m_pOwner && m_pOwner->m_hWnd) m_pOwner->PostMessage(kShowFailListMessage, 0, 0);
}

void CTraySyncListCtrl::OnResumeButton() {
  if (!CConditionalAccessPolicy::CanAccessService(false, true, false)) return;
  // Swapping the enabled states first blocks a second click while m_syncState still holds the old
  // state.
  m_btnResume.EnableWindow(FALSE);
  m_btnPause.EnableWindow(TRUE);
  if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->SyncRestart();
}

void CTraySyncListCtrl::OnPauseButton() {
  m_btnResume.EnableWindow(TRUE);
  m_btnPause.EnableWindow(FALSE);
  if (g_pCDevAvizeMainDlg) g_pCDevAvizeMainDlg->SyncStop();
}

void CTraySyncListCtrl::OnTimer(UINT_PTR id) {
  switch (id) {
    case kProgressTimer:
      for (CTraySyncItemCtrl& row : m_rows)
        if (row.m_item.syncStatus == 9 || row.m_item.syncStatus == 10) {
          row.PostMessage(CTraySyncItemCtrl::kRefreshProgressMessage, 0, 0);
          Invalidate(TRUE);
        }
      return;
    case kRefreshTimer:
      // Equal ticks pass too, and a finished refresh leaves them equal, so the list is polled
      // about twice a second even when no request was refused.
      if (m_pendingTick >= m_lastRefreshTick) PostMessage(kRefreshMessage, 0, 0);
      return;
    case kEnablePauseTimer:
      m_btnPause.EnableWindow(TRUE);
      return;
    case kEnableResumeTimer:
      m_btnResume.EnableWindow(TRUE);
      return;
    default:
      CWnd::OnTimer(id);
  }
}

BOOL CTraySyncListCtrl::PreTranslateMessage(MSG* msg) {
  // A wheel message can be addressed to a row or a button, so it is caught here for the list and
  // its children, and consumed.
  if (msg->message == WM_MOUSEWHEEL && (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd))) {
    m_scrollbar.HandleMouseWheel(GET_WHEEL_DELTA_WPARAM(msg->wParam), CPoint(msg->pt));
    return TRUE;
  }
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_UP || msg->wParam == VK_DOWN) && m_scrollbar.m_hWnd) {
    // SendMessage returns after the scroll is handled, so the thumb is updated afterwards. The
    // key, unlike the wheel, still goes on to the base class.
    m_scrollbar.SendMessage(WM_VSCROLL, msg->wParam == VK_UP ? SB_LINEUP : SB_LINEDOWN, 0);
    m_scrollbar.UpdateThumbPosition();
  }
  return CWnd::PreTranslateMessage(msg);
}

void CTraySyncListCtrl::OnPaint() {
  CPaintDC paint(this);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width(), h = client.Height();
  const float s = GetThemeInfo().m_fDpiScale;
  const int bitmapWidth = w - Scaled(24), bitmapHeight = Scaled(88) - 1;
  if (bitmapWidth <= 0 || bitmapHeight <= 0) return;
  Gdiplus::Bitmap bitmap(bitmapWidth, bitmapHeight, Gdiplus::PixelFormat32bppARGB);
  {
    Gdiplus::Graphics graphics(&bitmap);
    graphics.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    // The bitmap starts out transparent and its right part stays so, which leaves the pixels
    // around the buttons as they are. At scale 1 a client 400 wide gives a bitmap of 376, filled
    // up to 276 when paused and 176 otherwise.
    const int filled = bitmapWidth - (m_syncState == 2 ? Scaled(100) : Scaled(200));
    Gdiplus::SolidBrush white(Gdiplus::Color(0xFFFFFFFF));
    if (filled > 0) graphics.FillRectangle(&white, 0, 0, filled, bitmapHeight);
    if (m_footerSwitch) {
      Gdiplus::SolidBrush ink(Gdiplus::Color(0xFF202124));
      TraySkin::UIFont font(14 * s, Gdiplus::FontStyleRegular);
      CString text;
      int icon = 0;
      if (m_syncState == 1) {
        text = TrayText("SYSTRAY_STATUS_SYNC");
        icon = 1;
        m_footerSpinner.ShowWindow(SW_SHOW);
        if (!m_bFooterSpinnerTimerOn) {
          m_bFooterSpinnerTimerOn = true;
          m_footerSpinner.SetTimer(COrbAnimateStatic::kFrameTimer, 1000, nullptr);
        }
        // Covers the still icon: that is drawn 30 down in a strip starting at h - 88, which is h -
        // 58 in the client.
        m_footerSpinner.SetWindowPos(nullptr, 0, h - Scaled(58), Scaled(24), Scaled(24), SWP_NOZORDER);
      } else {
        if (m_footerSpinner.m_hWnd && m_bFooterSpinnerTimerOn &&
            m_footerSpinner.KillTimer(COrbAnimateStatic::kFrameTimer))
          m_bFooterSpinnerTimerOn = false;
        m_footerSpinner.ShowWindow(SW_HIDE);
        text = TrayText(m_syncState == 0 ? "SYSTRAY_STATUS_UPTODATE" : "SYSTRAY_STATUS_STOP");
        icon = m_syncState == 0 ? 0 : 2;
      }
      // ReverseFind gives -1 when there is no backslash; max turns that into an empty folder
      // instead of a negative length.
      const CString folder = m_strProgramPath.Left(std::max(m_strProgramPath.ReverseFind(u'\\'), 0));
      Gdiplus::Image image((folder + u"\\" + m_footerIcons[icon]).GetString(), FALSE);
      if (image.GetLastStatus() == Gdiplus::Ok && image.GetWidth() > 0)
        graphics.DrawImage(&image, Gdiplus::Rect(0, Scaled(30), Scaled(24), Scaled(24)), 0, 0,
                           static_cast<INT>(image.GetWidth()), static_cast<INT>(image.GetHeight()), Gdiplus::UnitPixel);
      graphics.DrawString(text.GetString(), text.GetLength(), font.Get(), Gdiplus::PointF(30 * s, 33 * s), &ink);
    }
  }
  Gdiplus::Graphics window(paint.m_hDC);
  window.DrawImage(&bitmap, 0, h - Scaled(88));
}
