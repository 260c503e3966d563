// The class library's button and static controls: thin objects over the
// "Button" and "Static" classes whose owner drawing (WM_DRAWITEM from the
// parent) reaches their virtual DrawItem.
#pragma once

#include "Platform/Dialog/Controls.h"
#include "Platform/MFC/Wnd.h"

class CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)
 public:
  BOOL Create(LPCTSTR caption, DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(u"Button", caption, style, rect, parent, id);
  }
  UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
  void SetState(BOOL highlight) { SendMessage(BM_SETSTATE, static_cast<WPARAM>(highlight)); }
  UINT GetButtonStyle() const { return GetStyle() & 0xFFFFu; }
  void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
  // Owner-drawn buttons paint here; the default draws nothing.
  virtual void DrawItem(LPDRAWITEMSTRUCT item) {}
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    if (message == WM_DRAWITEM) {
      DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
      if (result) *result = TRUE;
      return TRUE;
    }
    return CWnd::OnChildNotify(message, wParam, lParam, result);
  }
};

class CStatic : public CWnd {
  DECLARE_DYNAMIC(CStatic)
 public:
  BOOL Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF) {
    return CWnd::Create(u"Static", text, style, rect, parent, id);
  }
  virtual void DrawItem(LPDRAWITEMSTRUCT item) {}
  BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
    if (message == WM_DRAWITEM) {
      DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
      if (result) *result = TRUE;
      return TRUE;
    }
    return CWnd::OnChildNotify(message, wParam, lParam, result);
  }
};
