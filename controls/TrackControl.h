// Hover and leave notifications for any control: after the control's own
// handling, a mouse move asks for both (hover after 1 ms), and the answers
// set the hovered flag and call OnMouseHover or OnMouseLeave.
#pragma once

#include "Platform/MFC/Wnd.h"
#include "Platform/Window/Input.h"

template <class Base>
class CTrackControl : public Base {
 public:
  virtual void OnMouseHover() {}
  virtual void OnMouseLeave() {}

  BYTE m_bTracking = 0;
  BYTE m_bHovered = 0;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    const LRESULT result = Base::WindowProc(message, wParam, lParam);
    switch (message) {
      case WM_MOUSEMOVE:
        if (!m_bTracking) {
          TRACKMOUSEEVENT track{sizeof track, TME_LEAVE | TME_HOVER, this->m_hWnd, 1};
          if (TrackMouseEvent(&track)) m_bTracking = 1;
        }
        break;
      case WM_MOUSEHOVER:
        m_bHovered = 1;
        OnMouseHover();
        break;
      case WM_MOUSELEAVE:
        m_bTracking = 0;
        m_bHovered = 0;
        OnMouseLeave();
        break;
      default:
        break;
    }
    return result;
  }
};
