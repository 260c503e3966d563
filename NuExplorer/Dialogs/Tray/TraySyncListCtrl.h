// The tray's list of recent sync activity: six rows over a queue of
// records, a skinned scrollbar from the seventh record on, and a footer with
// the sync state and one of three buttons (pause, resume, the failure
// count). Refreshed from its timers, no more often than an interval that
// adapts to the rate of refresh requests.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "controls/OrbAnimateStatic.h"
#include "controls/OrbRoundCornerButton.h"
#include "controls/OrbVScrollbar.h"
#include "NuExplorer/Dialogs/Tray/TraySyncItemCtrl.h"
#include "OrbCommon/LockObject.h"
#include "Platform/MFC/GdiObject.h"
#include "Platform/MFC/Wnd.h"

class CTraySyncListCtrl : public CWnd {
 public:
  static constexpr UINT kRefreshMessage = 4024;
  static constexpr UINT kScrollbarId = 13100;
  static constexpr UINT kFailCountId = 13301;
  static constexpr UINT kResumeId = 13303;
  static constexpr UINT kPauseId = 13304;
  static constexpr UINT kFooterSpinnerId = 13305;
  static constexpr UINT kFirstRowId = 13300;
  static constexpr int kRows = 6;

  // The style fields of a round-corner button, in its order.
  using ButtonStyle = RoundCornerButtonStyle;

  // The owner receives 3155 (the failure list).
  explicit CTraySyncListCtrl(CWnd* owner);
  ~CTraySyncListCtrl() override;

  // The throttled refresh (also 4024 and every WM_VSCROLL).
  void RefreshList();
  // Blank rows, an empty queue, the footer off.
  void ResetList();
  BOOL PreTranslateMessage(MSG* msg) override;

  COrbVScrollbar m_scrollbar;
  COrbRoundCornerButton m_btnFailCount;
  COrbRoundCornerButton m_btnPause;
  COrbRoundCornerButton m_btnResume;
  ButtonStyle m_buttonStyle;
  COrbAnimateStatic m_footerSpinner;
  bool m_bFooterSpinnerTimerOn = false;
  CFont m_measureFont;
  CTraySyncItemCtrl m_rows[kRows];
  std::deque<TraySyncItemInfo> m_queue;
  CWnd* m_pOwner;
  std::uint64_t m_footerSwitch = 0;
  std::uint64_t m_lastRefreshTick = 0;
  std::uint64_t m_pendingTick = 0;
  std::int32_t m_refusedCount = 0;
  std::int32_t m_refreshInterval = 100;
  OrbCommon::CLockObject m_lock{CString()};
  CString m_strProgramPath;
  std::int32_t m_syncState = 0;  // 0 up to date, 1 syncing, 2 paused
  std::int32_t m_lastShownState = 0;
  std::map<std::int32_t, CString> m_footerIcons;
  // Row relayouts done by a refresh (the seventh record).
  int m_nRelayouts = 0;

  // The refresh interval after a refresh that ran, from the old interval
  // and the requests refused since the last one.
  static std::int32_t NextRefreshInterval(std::int32_t interval, std::int32_t refused);
  // "1,234"; "99,999+" from 100000 on.
  static CString FailCountText(std::uint64_t count);

 protected:
  void PreSubclassWindow() override;
  void OnVScroll(UINT code, UINT position, CScrollBar* bar);
  BOOL OnEraseBkgnd(CDC* dc);
  void OnPaint();
  void OnSize(UINT type, int cx, int cy);
  LRESULT OnRefreshList(WPARAM wParam, LPARAM lParam);
  void OnFailCountButton();
  void OnResumeButton();
  void OnPauseButton();
  void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  void PlaceScrollbar();
  void UpdateButtons();
};
