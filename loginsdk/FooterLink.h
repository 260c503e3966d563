// The footer strip of a frameless login window: a link-like text with an
// icon beside it, and whether the pointer is over the text.
#pragma once

#include "Platform/Gdi/GdiTypes.h"

namespace LoginSDK {

class CustomWindow;

constexpr COLORREF kFooterBackground = 0x00FFFFFF;
constexpr COLORREF kFooterTextColour = 0x00E0640C;

class FooterLink {
 public:
  explicit FooterLink(CustomWindow* window) : m_window(window) {}

  // The bottom 57 pixels (scaled) of the client rectangle.
  RECT GetFooterRect() const;
  // Measures the text into the text rectangle, then draws it and the icon.
  void Paint(HDC dc);
  // Whether the hover state changed; the pointer hovers a rectangle of the
  // measured text's size centred in the footer.
  bool UpdateHover(POINT client);

  bool IsHovered() const { return m_hovered; }
  void ClearHover() { m_hovered = false; }
  RECT GetTextRect() const { return m_textRect; }

 private:
  CustomWindow* m_window;
  RECT m_textRect{};
  bool m_hovered = false;
};

}  // namespace LoginSDK
