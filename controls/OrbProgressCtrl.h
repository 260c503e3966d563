// A progress bar that keeps its own range, position and colours and paints
// itself: the standard progress-bar messages, the percentage or its window
// text centred on the bar in a second colour over the filled part, a
// vertical form, and a marquee block that sweeps out and back on timer 129.
#pragma once

#include "Platform/MFC/GdiObject.h"
#include "Platform/MFC/ProgressCtrl.h"

// The control's own messages: text colours, the percentage, alignment and
// the marquee block's size.
constexpr UINT PBM_ORB_SETTEXTCOLOR = 1126;
constexpr UINT PBM_ORB_GETTEXTCOLOR = 1127;
constexpr UINT PBM_ORB_SETTEXTONBARCOLOR = 1128;
constexpr UINT PBM_ORB_GETTEXTONBARCOLOR = 1129;
constexpr UINT PBM_ORB_SETSHOWPERCENT = 1130;
constexpr UINT PBM_ORB_SETTEXTALIGN = 1131;
constexpr UINT PBM_ORB_SETMARQUEESIZE = 1132;

class COrbProgressCtrl : public CProgressCtrl {
 public:
  static constexpr UINT_PTR kMarqueeTimer = 129;
  static constexpr COLORREF kSystemColour = 0xFF000000;
  static constexpr int kEndPause = 20;

  COrbProgressCtrl();
  ~COrbProgressCtrl() override;

  // The marquee as the program's dialogs run it: block size 20 and speed 1
  // on timer 129 every 20 ms.
  void StartMarquee(int size = 20, int speed = 1, UINT interval = 20);

  bool m_bShowPercent = false;
  CFont m_fontRotated;
  COLORREF m_crBar = 0xE1C02F;
  COLORREF m_crBarBack = 0xEFEFEF;
  COLORREF m_crText = kSystemColour;
  COLORREF m_crTextOnBar = kSystemColour;
  int m_nTextAlign = 1;
  int m_nPos = 0;
  int m_nStep = 10;
  int m_nMin = 0;
  int m_nMax = 100;
  int m_nMarqueeSize = 0;
  bool m_bTimerRunning = false;
  int m_nMarqueeSpeed = 1;
  int m_nMarqueeStep = 0;
  int m_nPause = 0;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  LRESULT SetPosition(long long position);
  void RepaintNow();
  void Paint();
  void OnMarqueeTimer(UINT_PTR id);
  // The upper limit of the position: the maximum, or with the marquee
  // style the maximum grown by the block's size.
  int UpperLimit() const;
  static COLORREF Resolve(COLORREF colour, int systemColour);

 private:
  HFONT m_hFont = nullptr;
};
