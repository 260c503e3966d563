// The frameless login window: its own caption band with minimise and close
// buttons, dragged by that band, sized only at its left and right edges,
// with a minimum size that follows the display scale and the close keys
// routed to the host (a child window hands them to its parent).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Platform/Gdi/GdiTypes.h"
#include "Platform/Window/Messages.h"
#include "loginsdk/CaptionBar.h"
#include "loginsdk/FooterLink.h"

namespace LoginSDK {

class CustomWindow {
 public:
  explicit CustomWindow(HWND parent);
  virtual ~CustomWindow();
  CustomWindow(const CustomWindow&) = delete;
  CustomWindow& operator=(const CustomWindow&) = delete;

  virtual void Create(HWND parent);
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual void OnCreate() {}
  virtual void GetClientArea(RECT& rect);
  virtual void OnSize(UINT, WPARAM, LPARAM) {}
  virtual void Reserved() {}
  virtual void OnCloseButton(UINT) {}
  virtual void OnPaintContent(PAINTSTRUCT&) {}

  void SetCaptionText(const std::u16string& text);
  void SetFooterText(const std::u16string& text);
  std::u16string GetFooterText() const { return m_footerText; }
  // Frees the caption bar and footer, detaches and destroys the window.
  void DestroyPanelWindow();

  HWND GetHwnd() const { return m_hWnd; }
  bool IsCreated() const { return m_created; }
  bool IsTopLevel() const { return m_topLevel; }
  CaptionBar* GetCaptionBar() const { return m_captionBar.get(); }
  FooterLink* GetFooter() const { return m_footer.get(); }

  // Shared by every login window; the login panel sets the background.
  static inline std::atomic<COLORREF> s_captionBackground{0x00FFFFFF};
  static inline std::atomic<COLORREF> s_captionTextColour{0x00E0640C};

 protected:
  HWND m_hWnd = nullptr;
  HWND m_parent = nullptr;
  std::unique_ptr<CaptionBar> m_captionBar;
  std::unique_ptr<FooterLink> m_footer;
  bool m_created = false;
  std::u16string m_captionText;
  std::u16string m_footerText;
  bool m_topLevel = false;

 private:
  static LRESULT StaticProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HitTest(WPARAM wParam, LPARAM lParam);
  void UpdateButtonHover();
  void OnCloseKey(UINT message, WPARAM key, LPARAM lParam);
  void OnDpiChanged(WPARAM wParam, LPARAM lParam);
  void CalcNonClient(NCCALCSIZE_PARAMS& params);
  void Paint();
};

}  // namespace LoginSDK
