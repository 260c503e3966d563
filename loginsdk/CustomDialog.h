// The login panel's modal message dialog: an in-memory template with OK,
// close and Cancel buttons, painted entirely by the dialog (white body,
// icon, message, custom-drawn buttons), as wide as the owner window less a
// margin, as tall as the message needs, centred over the owner and scaled to
// its DPI.
#pragma once

#include <string>
#include <vector>

#include "Platform/Gdi/GdiTypes.h"
#include "Platform/Dialog/Controls.h"
#include "Platform/Window/Messages.h"

namespace LoginSDK {

class CustomDialog {
 public:
  static constexpr int kOkId = 1001;
  static constexpr int kCloseId = 1002;
  static constexpr int kCancelId = 1003;
  // Posted to the dialog after a DPI change: recentre over the owner.
  static constexpr UINT kRecentre = WM_USER + 100;

  explicit CustomDialog(HWND owner);
  virtual ~CustomDialog() = default;
  CustomDialog(const CustomDialog&) = delete;
  CustomDialog& operator=(const CustomDialog&) = delete;

  void SetMessage(const std::u16string& text) { m_message = text; }
  const std::u16string& GetMessage() const { return m_message; }
  // Runs the dialog modally over the owner: IDOK when OK ended it, IDCANCEL
  // when the close button or Cancel did, -1 when it could not be shown.
  INT_PTR ShowModal(bool twoButtons);

  HWND GetHwnd() const { return m_hWnd; }
  HWND GetOwner() const { return m_owner; }
  bool HasTwoButtons() const { return m_twoButtons; }
  const std::u16string& GetOkText() const { return m_okText; }
  const std::u16string& GetCancelText() const { return m_cancelText; }
  // The format the message is drawn with at the dialog's present size:
  // TextFormat() with DT_WORDBREAK when the message needs more than one row,
  // else with DT_SINGLELINE.
  UINT GetMessageFormat();

 protected:
  CustomDialog(HWND owner, int widthMargin);

  virtual void PaintBody(const RECT& update, HDC dc);
  virtual void MeasureHeight(int& height, int width);
  virtual void DrawOkButton(HWND button, UINT itemState, HDC dc);
  virtual void DrawCancelButton(HWND button, UINT itemState, HDC dc);
  virtual void LayoutOneButton(RECT& ok);
  virtual void LayoutTwoButtons(RECT& ok, RECT& cancel);
  virtual void OnInitExtra(HWND) {}
  virtual UINT TextFormat() const;
  virtual void DrawIcon(const RECT& client, HDC dc);
  // The message font; the caller deletes it.
  virtual HFONT CreateBodyFont();
  virtual COLORREF BodyTextColour() const { return 0x000A0A0A; }

  // n pixels at 96 DPI at the owner's DPI.
  int S(int length) const;
  // The icon-title font at the owner's DPI plus extra, of that weight.
  LOGFONTW IconTitleFont(UINT extraDpi, LONG weight) const;
  // A button's text on one row, centred both ways, in the colour.
  static void DrawButtonText(HWND button, HDC dc, const RECT& rect, const std::u16string& text, HFONT font,
                             COLORREF colour);

 private:
  static INT_PTR DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void OnPaint();
  LRESULT OnCustomDraw(const NMCUSTOMDRAW& draw);
  void DrawCloseButton(UINT itemState, HDC dc, const RECT& rect);
  void OnDpiChanged(WPARAM wParam);
  void Recentre();
  // The message area of a dialog of that size and the height its text takes there.
  RECT MessageArea(int width, int height) const;
  int MeasureMessage(const RECT& area);

  HWND m_hWnd = nullptr;
  bool m_twoButtons = false;
  HWND m_owner = nullptr;
  std::u16string m_message = u"Change Password succeed";
  std::u16string m_okText;
  std::u16string m_cancelText;
  int m_widthMargin = 120;
  std::vector<WORD> m_template;
};

}  // namespace LoginSDK
