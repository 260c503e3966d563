/*
 * Shows a modal message over its owner window, from a template built in memory and painted by its
 * own code. ShowModal hands the object to DialogProc, which keeps it in the window's user data and
 * passes messages to Handle. On WM_INITDIALOG the text is measured, the window grows to fit it and
 * the buttons are placed. Painting measures the text again with the same font and area, so the two
 * must stay in step. Buttons are drawn on NM_CUSTOMDRAW, and a click ends the dialog with IDOK or
 * IDCANCEL. S scales lengths by the owner, not by the dialog.
 */
#include "loginsdk/CustomDialog.h"

#include <algorithm>

#include "Platform/Dialog.h"
#include "Platform/Dialog/TemplateWriter.h"
#include "Platform/Gdi.h"
#include "Platform/Window.h"
#include "Platform/Window/Desktop.h"
#include "Platform/Window/Dpi.h"
#include "loginsdk/DrawUtil.h"
#include "loginsdk/LanguageResource.h"
#include "loginsdk/LoginImageSet.h"
#include "loginsdk/SdkConfiguration.h"

namespace LoginSDK {
namespace {

// DT_VCENTER takes effect only together with DT_SINGLELINE.
constexpr UINT kButtonTextFormat = DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_WORD_ELLIPSIS;

// The positions are provisional, as OnInitDialog moves the buttons to scaled places; close and
// cancel even share one here. The labels of OK and cancel are also replaced there.
std::vector<WORD> BuildTemplate() {
  Platform::DialogTemplateWriter t;
  t.Dialog(WS_POPUP | WS_VISIBLE | WS_SYSMENU | DS_FIXEDSYS, 3, 300, 180, u"", 8, u"MS Sans Serif");
  const DWORD button = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_NOTIFY | BS_LEFTTEXT;
  t.Item(button | BS_DEFPUSHBUTTON, 190, 160, 50, 14, CustomDialog::kOkId, 0x0080, {}, u"&");
  t.Item(button, 244, 160, 50, 14, CustomDialog::kCloseId, 0x0080, {}, u"&");
  t.Item(button, 244, 160, 50, 14, CustomDialog::kCancelId, 0x0080, {}, u"&");
  return t.Words();
}

// The null brush leaves the inside untouched. The old pen goes back before DeleteObject, since a
// pen still selected into a device context must not be deleted.
void FrameRectangle(HDC dc, const RECT& rect, COLORREF colour) {
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

void FillColour(HDC dc, const RECT& rect, COLORREF colour) {
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &rect, brush);
  DeleteObject(brush);
}

RECT ClientOf(HWND window) {
  RECT rect{};
  GetClientRect(window, &rect);
  return rect;
}

}  // namespace

CustomDialog::CustomDialog(HWND owner) : CustomDialog(owner, 120) {}

CustomDialog::CustomDialog(HWND owner, int widthMargin)
    : m_owner(owner), m_widthMargin(widthMargin), m_template(BuildTemplate()) {}

// m_twoButtons has to be set first, because WM_INITDIALOG is handled inside the call. The call
// returns when a button ends the dialog, so this object must live until then; -1 means the dialog
// could not be created.
INT_PTR CustomDialog::ShowModal(bool twoButtons) {
  m_twoButtons = twoButtons;
  return DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(m_template.data()), m_owner,
                                 &CustomDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

int CustomDialog::S(int length) const { return SdkConfiguration::GetInstance().Scale(m_owner, length); }

// Asking for a higher DPI enlarges the font: at 96 DPI an extraDpi of 4 gives the font for 100
// DPI, about 4 percent larger.
LOGFONTW CustomDialog::IconTitleFont(UINT extraDpi, LONG weight) const {
  LOGFONTW log{};
  SystemParametersInfoForDpi(SPI_GETICONTITLELOGFONT, sizeof log, &log, 0,
                             SdkConfiguration::GetInstance().GetDpi(m_owner) + extraDpi);
  log.lfWeight = weight;
  return log;
}

// The caller owns the font and deletes it.
HFONT CustomDialog::CreateBodyFont() {
  LOGFONTW log = IconTitleFont(0, 800);
  return CreateFontIndirectW(&log);
}

UINT CustomDialog::TextFormat() const { return DT_CENTER | DT_VCENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS; }

INT_PTR CustomDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
  // Messages that arrive before WM_INITDIALOG find no object here and are left to the default
  // handling.
  auto* self = reinterpret_cast<CustomDialog*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
  if (message == WM_DESTROY) {
    // Clearing the pointer keeps messages after WM_DESTROY away from an object that may soon be
    // gone.
    SetWindowLongPtrW(dialog, GWLP_USERDATA, 0);
    if (self) self->m_hWnd = nullptr;
    return FALSE;
  }
  if (!self) return FALSE;
  self->m_hWnd = dialog;
  return self->Handle(message, wParam, lParam);
}

INT_PTR CustomDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      OnInitExtra(m_hWnd);
      return FALSE;
    case WM_PAINT: OnPaint(); return TRUE;
    // A dialog procedure returns a message's result through DWLP_MSGRESULT. The 1 says the
    // background is erased, which avoids flicker, as PaintBody fills it itself.
    case WM_ERASEBKGND: SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, 1); return TRUE;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (!header || header->code != NM_CUSTOMDRAW) return FALSE;
      // The TRUE below only says the message was handled; the drawing code has to travel through
      // DWLP_MSGRESULT.
      SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, OnCustomDraw(*reinterpret_cast<const NMCUSTOMDRAW*>(lParam)));
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kOkId: EndDialog(m_hWnd, IDOK); return TRUE;
        case kCloseId:
        case kCancelId: EndDialog(m_hWnd, IDCANCEL); return TRUE;
        default: return FALSE;
      }
    case WM_DPICHANGED: OnDpiChanged(wParam); return TRUE;
    case kRecentre: Recentre(); return TRUE;
    default: return FALSE;
  }
}

void CustomDialog::OnInitDialog() {
  RECT owner{};
  GetWindowRect(m_owner, &owner);
  // At 100 percent scale, an owner 500 wide with a margin of 120 gives a dialog 380 wide; if the
  // owner's left edge is at 100, the dialog starts at 100 + 60 = 160.
  const int width = owner.right - owner.left - S(m_widthMargin);
  int height = 0;
  MoveWindow(m_hWnd, 0, 0, width, S(190), FALSE);
  MeasureHeight(height, width);
  const int left = owner.left + (owner.right - owner.left - width) / 2;
  const int top = owner.top + (owner.bottom - owner.top - height) / 2;
  // The final size must be set before the buttons are laid out, because their rectangles are taken
  // from the client area.
  SetWindowPos(m_hWnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_SHOWWINDOW);

  RECT ok{}, cancel{};
  HWND cancelButton = GetDlgItem(m_hWnd, kCancelId);
  if (m_twoButtons) {
    LayoutTwoButtons(ok, cancel);
    MoveWindow(cancelButton, cancel.left, cancel.top, cancel.right - cancel.left, cancel.bottom - cancel.top, TRUE);
    ShowWindow(cancelButton, SW_SHOW);
  } else {
    LayoutOneButton(ok);
    ShowWindow(cancelButton, SW_HIDE);
  }
  MoveWindow(GetDlgItem(m_hWnd, kOkId), ok.left, ok.top, ok.right - ok.left, ok.bottom - ok.top, TRUE);
  const RECT client = ClientOf(m_hWnd);
  // From right - 2 - 27 to right - 2, and from top + 2 to top + 27.
  const int closeWidth = S(27), margin = S(2);
  MoveWindow(GetDlgItem(m_hWnd, kCloseId), client.right - margin - closeWidth, client.top + margin, closeWidth,
             S(27) - margin, TRUE);

  LanguageResource& language = LanguageResource::GetInstance();
  // Kept as members because the button drawing uses these texts, not the window texts.
  m_okText = language.GetString("btn_OK_jp_close");
  m_cancelText = language.GetString("btn_cancel");
  SetWindowTextW(GetDlgItem(m_hWnd, kOkId), m_okText.c_str());
  SetWindowTextW(GetDlgItem(m_hWnd, kCancelId), m_cancelText.c_str());
  LoginImageSet::GetInstance().SetFolderForDpi(m_hWnd, 0);
}

// At 100 percent scale, 380 by 190 gives 20 to 360 across and 70 to 120 down, which leaves room
// for the icon above and the buttons below.
RECT CustomDialog::MessageArea(int width, int height) const {
  return {S(20), S(70), width - S(20), height - S(70)};
}

// DT_CALCRECT draws nothing: it keeps the width, wraps the text and moves the bottom edge to fit.
// The body font has to be selected first, or the height would belong to another font.
int CustomDialog::MeasureMessage(const RECT& area) {
  HDC dc = GetDC(m_hWnd);
  HFONT font = CreateBodyFont();
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  HTHEME theme = OpenThemeData(m_hWnd, u"WINDOW");
  RECT measured = area;
  DTTOPTS options{};
  options.dwSize = sizeof options;
  options.dwFlags = DTT_CALCRECT;
  DrawThemeTextEx(theme, dc, 0, 0, m_message.c_str(), -1, DT_CALCRECT | DT_WORDBREAK | DT_WORD_ELLIPSIS, &measured,
                  &options);
  if (theme) CloseThemeData(theme);
  if (old) SelectObject(dc, old);
  if (font) DeleteObject(font);
  ReleaseDC(m_hWnd, dc);
  return measured.bottom - measured.top;
}

// The height never falls below S(190). For example, text 80 high in an area of 50 adds 30, giving
// 220, and the area then is exactly 80 high.
void CustomDialog::MeasureHeight(int& height, int width) {
  height = S(190);
  const RECT area = MessageArea(width, height);
  const int measured = MeasureMessage(area);
  const int available = area.bottom - area.top;
  if (measured > available) height += measured - available;
}

UINT CustomDialog::GetMessageFormat() {
  const RECT client = ClientOf(m_hWnd);
  const int measured = MeasureMessage(MessageArea(client.right - client.left, client.bottom - client.top));
  // Text up to S(18) high counts as one line and gets DT_SINGLELINE, which vertical centring
  // needs; at 100 percent, 34 gets word breaks instead.
  return TextFormat() | (measured > S(18) ? DT_WORDBREAK : DT_SINGLELINE);
}

void CustomDialog::OnPaint() {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(m_hWnd, &paint);
  if (!dc) return;
  PaintBody(paint.rcPaint, dc);
  EndPaint(m_hWnd, &paint);
}

void CustomDialog::PaintBody(const RECT& update, HDC dc) {
  // Comes first, since nothing else erases the background; the frame, icon and text go on top.
  FillColour(dc, update, 0x00FFFFFF);
  const RECT client = ClientOf(m_hWnd);
  FrameRectangle(dc, client, 0x00BABABA);
  DrawIcon(client, dc);

  RECT area = MessageArea(client.right - client.left, client.bottom - client.top);
  const UINT format = GetMessageFormat();
  HFONT font = CreateBodyFont();
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  HTHEME theme = OpenThemeData(m_hWnd, u"WINDOW");
  DTTOPTS options{};
  options.dwSize = sizeof options;
  options.dwFlags = DTT_TEXTCOLOR;
  options.crText = BodyTextColour();
  SetBkMode(dc, TRANSPARENT);
  DrawThemeTextEx(theme, dc, 0, 0, m_message.c_str(), -1, format, &area, &options);
  if (theme) CloseThemeData(theme);
  if (old) SelectObject(dc, old);
  if (font) DeleteObject(font);
}

void CustomDialog::DrawIcon(const RECT& client, HDC dc) {
  const int size = S(26);
  // Centred across: a client width of 380 and a size of 26 give (380 - 26) / 2 = 177.
  const int left = client.left + (client.right - client.left - size) / 2;
  if (HICON icon = LoginImageSet::GetInstance().GetAlertPopup())
    DrawIconEx(dc, left, client.top + 26, icon, size, size, 0, nullptr, DI_NORMAL);
}

void CustomDialog::LayoutOneButton(RECT& ok) {
  const RECT client = ClientOf(m_hWnd);
  // In a client area of 380 by 190 at 100 percent, the button spans 20 to 360 across and 134 to
  // 170 down.
  ok = {client.left + S(20), client.bottom - S(20) - S(36), client.right - S(20), client.bottom - S(20)};
}

// Starts from the single button and cuts it to S(115): in the same 380 wide area OK spans 20 to
// 135 and cancel 245 to 360.
void CustomDialog::LayoutTwoButtons(RECT& ok, RECT& cancel) {
  LayoutOneButton(ok);
  ok.right = ok.left + S(115);
  const RECT client = ClientOf(m_hWnd);
  cancel = {client.right - S(20) - S(115), ok.top, client.right - S(20), ok.bottom};
}

LRESULT CustomDialog::OnCustomDraw(const NMCUSTOMDRAW& draw) {
  if (draw.dwDrawStage != CDDS_PREPAINT) return CDRF_DODEFAULT;
  switch (draw.hdr.idFrom) {
    case kOkId: DrawOkButton(draw.hdr.hwndFrom, draw.uItemState, draw.hdc); break;
    case kCancelId: DrawCancelButton(draw.hdr.hwndFrom, draw.uItemState, draw.hdc); break;
    case kCloseId: DrawCloseButton(draw.uItemState, draw.hdc, draw.rc); break;
    default: return CDRF_DODEFAULT;
  }
  // Keeps the control from drawing its own face over what was just painted.
  return CDRF_SKIPDEFAULT;
}

void CustomDialog::DrawCloseButton(UINT itemState, HDC dc, const RECT& rect) {
  FillColour(dc, rect, 0x00FFFFFF);
  LoginImageSet& images = LoginImageSet::GetInstance();
  if (HICON icon = (itemState & CDIS_HOT) ? images.GetCloseHover() : images.GetClose())
    DrawIconCentered(dc, rect, icon);
}

// Leaves the font to the caller, and puts the old one back first so that the caller can delete it.
void CustomDialog::DrawButtonText(HWND button, HDC dc, const RECT& rect, const std::u16string& text, HFONT font,
                                  COLORREF colour) {
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  HTHEME theme = OpenThemeData(button, u"WINDOW");
  DTTOPTS options{};
  options.dwSize = sizeof options;
  options.dwFlags = DTT_TEXTCOLOR;
  options.crText = colour;
  SetBkMode(dc, TRANSPARENT);
  RECT area = rect;
  DrawThemeTextEx(theme, dc, 0, 0, text.c_str(), -1, kButtonTextFormat, &area, &options);
  if (theme) CloseThemeData(theme);
  if (old) SelectObject(dc, old);
}

void CustomDialog::DrawOkButton(HWND button, UINT itemState, HDC dc) {
  const RECT rect = ClientOf(button);
  // A COLORREF holds blue, green, red from the high byte down, so 0x00FB7E15 is a blue with red
  // 0x15.
  FillColour(dc, rect, (itemState & CDIS_HOT) ? 0x00FF8E25 : 0x00FB7E15);
  FrameRectangle(dc, rect, 0x00DA6F14);
  LOGFONTW log = IconTitleFont(4, 800);
  HFONT font = CreateFontIndirectW(&log);
  DrawButtonText(button, dc, rect, m_okText, font, 0x00FFFFFF);
  if (font) DeleteObject(font);
}

void CustomDialog::DrawCancelButton(HWND button, UINT itemState, HDC dc) {
  const RECT rect = ClientOf(button);
  const bool hot = itemState & CDIS_HOT;
  FillColour(dc, rect, hot ? 0x00F0F0F0 : 0x00FCFCFC);
  FrameRectangle(dc, rect, hot ? 0x00E0E0E0 : 0x00ECECEC);
  LOGFONTW log = IconTitleFont(4, 800);
  HFONT font = CreateFontIndirectW(&log);
  DrawButtonText(button, dc, rect, m_cancelText, font, 0x00676767);
  if (font) DeleteObject(font);
}

void CustomDialog::OnDpiChanged(WPARAM wParam) {
  SdkConfiguration& configuration = SdkConfiguration::GetInstance();
  if (!configuration.GetUseSysDpi()) return;
  // WM_DPICHANGED goes to top-level windows, so an owner that is a child window does not get it,
  // and the dialog updates the shared scale for it. A DPI of 144 gives 144 / 96 = 1.5.
  if (GetWindowLongW(m_owner, GWL_STYLE) & WS_CHILD) {
    configuration.SetDpiScale(static_cast<float>(HIWORD(wParam)) / 96.0f);
    LoginImageSet::GetInstance().SetFolderForDpi(m_owner, HIWORD(wParam));
  }
  // Posted rather than called, so the move happens after this message has been handled.
  PostMessageW(m_hWnd, kRecentre, 0, 0);
}

// Moves without resizing, as SWP_NOSIZE ignores the two zeros. An owner from 100 to 600 and a
// dialog 380 wide give 350 - 190 = 160, the same place as at the start.
void CustomDialog::Recentre() {
  RECT owner{}, dialog{};
  GetWindowRect(m_owner, &owner);
  GetWindowRect(m_hWnd, &dialog);
  const int width = dialog.right - dialog.left, height = dialog.bottom - dialog.top;
  const int left = (owner.left + owner.right) / 2 - width / 2;
  const int top = (owner.top + owner.bottom) / 2 - height / 2;
  SetWindowPos(m_hWnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
}

}  // namespace LoginSDK
