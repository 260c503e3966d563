/*
 * Builds, paints and ends a dialog whose caption band is drawn inside the client area.
 * OnInitDialog creates the fonts and caption controls, hands the fonts to the other child controls
 * and then registers the dialog with its host and the single-dialog helper. It reads the image,
 * title, host and owner fields, so these must be set before the window is created. Later size
 * changes reach the caption buttons through PlaceCaptionButtons. The close button and the close
 * message both end in CloseDialog, which takes a different way out for modal and hosted dialogs.
 */
#include "controls/OrbDialog.h"

#include "controls/BufferDC.h"
#include "controls/GlobalPopupController.h"
#include "controls/OrbButton.h"
#include "controls/OrbCheckbox.h"
#include "controls/OrbImage.h"
#include "controls/UIFont.h"
#include "OrbCommon/ShellHelpers.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Window.h"

IMPLEMENT_DYNAMIC(COrbDialog, CDialog)

BEGIN_MESSAGE_MAP(COrbDialog, CDialog)
  ON_COMMAND(COrbDialog::kMinimizeId, OnMinimizeButton)
  ON_COMMAND(COrbDialog::kCloseId, OnCloseButton)
  ON_WM_SIZE()
  ON_WM_ERASEBKGND()
  ON_WM_LBUTTONDOWN()
  ON_WM_WINDOWPOSCHANGING()
  ON_MESSAGE(WM_ORB_CLOSE_HOSTED_DLG, CloseWithMinusOne)
  ON_MESSAGE(WM_ORB_BRING_TO_FRONT, BringToFront)
  ON_WM_SHOWWINDOW()
  ON_WM_NCPAINT()
  ON_WM_NCACTIVATE()
END_MESSAGE_MAP()

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kFrame = RGB(50, 50, 50);
constexpr COLORREF kSeparator = RGB(222, 116, 34);
constexpr COLORREF kDarkCaption = RGB(49, 51, 53);
constexpr COLORREF kLabelText = RGB(97, 97, 97);

// Builds the four state paths from the button's name: "minimize" in dark mode gives
// image/button_minimize_hover_darkmode.png for the hover state. With darkDisable false the
// disabled state keeps its light image even in dark mode.
void LoadButtonImages(COrbBmpButton& button, const CString& name, bool dark, bool darkDisable) {
  auto path = [&](LPCTSTR state, bool darkImage) {
    return _T("image/button_") + name + _T("_") + state + (darkImage ? _T("_darkmode.png") : _T(".png"));
  };
  button.LoadStateImages(path(_T("default"), dark), path(_T("click"), dark), path(_T("hover"), dark),
                         path(_T("disable"), dark && darkDisable));
}

}  // namespace

COrbDialog::COrbDialog(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {}

COrbDialog::COrbDialog(UINT templateId, CGlobalPopupController* host) : CDialog(templateId, nullptr), m_pHost(host) {}

COrbDialog::~COrbDialog() = default;

BOOL COrbDialog::OnInitDialog() {
  if (!CDialog::OnInitDialog()) return FALSE;
  CreateUIFont(m_fontNormal, 15, FW_NORMAL, g_strUIFontFace);
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_fontNormal.GetSafeHandle()), TRUE);
  CreateUIFont(m_fontBold, 15, FW_BOLD, g_strUIFontFace);

  m_stcIcon.Create(m_strTitle, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_CENTER, CRect(), this, kIconId);
  m_stcIcon.m_bTransparent = 0;
  // An image supplied by the owner is only borrowed. If it is supplied but not usable, the default
  // icon is not loaded in its place.
  if (m_pIconImage) {
    if (m_pIconImage->IsUsable()) {
      m_stcIcon.m_pImage = m_pIconImage;
      m_stcIcon.m_bExternalImage = 1;
      m_stcIcon.m_bImageMode = 1;
      m_stcIcon.SetWindowPos(nullptr, 0, 0, m_pIconImage->m_nWidth, m_pIconImage->m_nHeight,
                             SWP_NOZORDER | SWP_NOMOVE);
    }
  } else {
    m_stcIcon.SetImage(_T("image/common_ico_wincomposer.png"));
  }
  m_stcIcon.m_crBack = kWhite;
  // SWP_NOSIZE keeps the size the icon already has; only its position is set here.
  m_stcIcon.SetWindowPos(nullptr, 6, 7, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
  m_stcIcon.ShowWindow(m_bShowIcon ? SW_SHOW : SW_HIDE);

  m_stcTitle.Create(m_strTitle, WS_CHILD | WS_VISIBLE | WS_GROUP, CRect(9, 5, 373, 27), this, kTitleId);
  m_stcTitle.SetTextFont(18, FW_BOLD, g_strUIFontFace);

  struct Caption {
    COrbBmpButton& button;
    LPCTSTR text;
    UINT id;
    COrbImage** overrides;
    LPCTSTR name;
  } captions[] = {{m_btnMinimize, _T("MINIMIZE"), kMinimizeId, m_pMinimizeImages, _T("minimize")},
                  {m_btnClose, _T("CLOSE"), kCloseId, m_pCloseImages, _T("close")}};
  for (Caption& c : captions) {
    c.button.Create(c.text, WS_CHILD | WS_GROUP | BS_OWNERDRAW, CRect(0, 0, 1, 1), this, c.id);
    // Only the first entry decides whether the owner's images are used, so all four must be filled
    // together.
    if (c.overrides[0]) {
      for (int i = 0; i < 4; ++i) c.button.m_pStateImages[i] = c.overrides[i];
      c.button.SizeToImage();
    } else {
      LoadButtonImages(c.button, c.name, false, false);
    }
    c.button.m_crBack = kWhite;
    c.button.m_crHoverBack = kWhite;
  }
  PlaceCaptionButtons();

  // Only children that already have a permanent C++ object are handled; FromHandlePermanent gives
  // null for plain template controls, and they are passed over.
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    CWnd* object = CWnd::FromHandlePermanent(child);
    if (!object) continue;
    if (object->IsKindOf(RUNTIME_CLASS(COrbStatic))) {
      auto* label = static_cast<COrbStatic*>(object);
      // A label that has its own font keeps it, but its text colour is still replaced.
      if (!label->m_bOwnFont) label->ApplyFont(label->m_bBold ? &m_fontBold : &m_fontNormal);
      label->m_crText = kLabelText;
    } else if (object->IsKindOf(RUNTIME_CLASS(CStatic)) || object->IsKindOf(RUNTIME_CLASS(COrbButton))) {
      object->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_fontNormal.GetSafeHandle()), TRUE);
    } else if (object->IsKindOf(RUNTIME_CLASS(COrbCheckbox))) {
      auto* checkbox = static_cast<COrbCheckbox*>(object);
      if (checkbox->m_pButton && checkbox->m_pButton->GetSafeHwnd()) checkbox->m_pButton->SetFontFrom(&m_fontNormal);
    }
  }
  // The title is a COrbStatic child too, so the loop has just given it the label colour; its own
  // colour must be set after the loop.
  m_stcTitle.m_crText = kWhite;

  if (m_bAppWindow) {
    ModifyStyle(0, WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    ModifyStyleEx(0, WS_EX_APPWINDOW);
  }
  if (m_pHost) {
    m_pHost->OnPopupInit(this);
    // A hosted dialog with a modeless owner is reported to the host but not added to its modal
    // windows.
    if (!m_pModelessOwner) m_pHost->AddModal(m_hWnd);
  }
  if (m_bSingleDialog) CDlgUtil::SetSingleDialog(this, m_nSingleDialogKind);
  return TRUE;
}

// A negative x counts from the right edge of the client area: -24 in a client 400 pixels wide
// gives 376. The buttons are created hidden, so a cleared show flag simply leaves them so; this
// method does not hide a button that is already visible.
void COrbDialog::PlaceCaptionButtons() {
  CRect client;
  GetClientRect(&client);
  struct Place {
    COrbBmpButton& button;
    BYTE show;
    POINT at;
  } places[] = {{m_btnMinimize, m_bShowMinimize, m_ptMinimizePos}, {m_btnClose, m_bShowClose, m_ptClosePos}};
  for (const Place& p : places) {
    // WM_SIZE can arrive before OnInitDialog has created the buttons.
    if (!p.button.GetSafeHwnd()) continue;
    if (p.show) p.button.ShowWindow(SW_SHOW);
    const int x = p.at.x < 0 ? p.at.x + client.right : p.at.x;
    p.button.SetWindowPos(&CWnd::wndTop, x, p.at.y, 0, 0, SWP_NOSIZE);
  }
}

void COrbDialog::SetDialogLayout(int width, int height, int captionHeight, int separator) {
  m_nWidth = width;
  m_nHeight = height;
  m_nCaptionHeight = captionHeight;
  m_bCaptionSeparator = separator;
  // Dragging is switched on again here, so a caller that wants it off must clear m_bDraggable
  // after this call.
  m_bDraggable = 1;
  SetWindowPos(&CWnd::wndTop, 0, 0, width, height, SWP_NOMOVE | SWP_NOOWNERZORDER);
  m_stcTitle.m_crText = kWhite;
  // Windows sends no WM_SIZE when the size stays the same, so the buttons are placed explicitly as
  // well.
  PlaceCaptionButtons();
}

void COrbDialog::ResizeDialog(int width, int height) {
  SetWindowPos(nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE);
  // Before OnInitDialog has created the title, only the window itself is resized.
  if (!m_stcTitle.GetSafeHwnd()) return;
  CWnd* parent = m_stcTitle.GetParent();
  if (!parent) return;
  CRect parentClient, parentWindow, title;
  parent->GetClientRect(&parentClient);
  parent->GetWindowRect(&parentWindow);
  m_stcTitle.GetWindowRect(&title);
  // A client 400 pixels wide puts the title at x 25 with a width of 350.
  m_stcTitle.SetWindowPos(nullptr, parentClient.left + 25, title.top - parentWindow.top, parentClient.Width() - 50,
                          title.bottom - parentWindow.top, SWP_NOREDRAW | SWP_NOZORDER);
}

void COrbDialog::SetDarkMode(BOOL dark) {
  m_btnMinimize.m_fScale = m_fScale;
  m_btnClose.m_fScale = m_fScale;
  const COLORREF back = dark ? kDarkCaption : kWhite;
  // The minimize button has a dark image for its disabled state; the close button stays with the
  // light one.
  LoadButtonImages(m_btnMinimize, _T("minimize"), dark, true);
  LoadButtonImages(m_btnClose, _T("close"), dark, false);
  for (COrbBmpButton* button : {&m_btnMinimize, &m_btnClose}) {
    button->m_crBack = back;
    button->m_crHoverBack = back;
  }
}

void COrbDialog::RefreshThemeColors() {}

void COrbDialog::OnMinimizeButton() { Minimize(); }

void COrbDialog::Minimize() {
  // The command is dropped when the cursor is not over the button, so one raised from the keyboard
  // has no effect while the mouse is elsewhere. If the cursor position can't be read, the command
  // goes ahead.
  POINT cursor{};
  if (GetCursorPos(&cursor)) {
    CRect button;
    m_btnMinimize.GetWindowRect(&button);
    if (!button.PtInRect(cursor)) return;
  }
  if (m_pHost) m_pHost->OnPopupHiding(this);
  // Posted, so the window is minimized only after this handler has returned and the host has been
  // told.
  PostMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void COrbDialog::OnCloseButton() {
  POINT cursor{};
  if (GetCursorPos(&cursor)) {
    CRect button;
    m_btnClose.GetWindowRect(&button);
    if (!button.PtInRect(cursor)) return;
  }
  CloseWithCancel();
}

void COrbDialog::CloseWithCancel() { CloseDialog(IDCANCEL); }

LRESULT COrbDialog::CloseWithMinusOne(WPARAM, LPARAM) {
  // The result -1 lets the caller of a modal dialog tell this ending from the close button's
  // IDCANCEL.
  CloseDialog(-1);
  return 1;
}

// The host and the single-dialog helper are told first, while the window still exists. A hosted
// dialog is then destroyed and its result is dropped; a modal one returns the result through
// EndDialog.
void COrbDialog::CloseDialog(int result) {
  if (m_pHost) m_pHost->OnPopupHiding(this);
  if (m_bSingleDialog) CDlgUtil::CloseSingleDialog(this, m_nSingleDialogKind);
  if (m_pModelessOwner) DestroyWindow();
  else EndDialog(result);
}

LRESULT COrbDialog::BringToFront(WPARAM, LPARAM) {
  OrbCommon::ForceForegroundWindow(m_hWnd);
  return 1;
}

// The owner is told only once the window is gone. The message is sent, not posted, so the owner
// handles it before this call returns, and no member is touched afterwards.
void COrbDialog::PostNcDestroy() {
  if (m_pModelessOwner)
    ::SendMessageW(m_pModelessOwner->GetSafeHwnd(), WM_ORB_HOSTED_DLG_DESTROYED, 0, static_cast<LPARAM>(m_nDialogId));
}

BOOL COrbDialog::PreTranslateMessage(MSG* msg) {
  // Enter is matched by wParam alone, so its key-down, character and key-up messages are all
  // swallowed before the dialog manager can press the default button.
  if (!m_bAllowEnter && msg->wParam == VK_RETURN) return TRUE;
  // F4 counts only as WM_SYSKEYDOWN, that is with Alt held; F4 by itself still reaches the
  // control.
  if (!m_bAllowEscape && (msg->wParam == VK_ESCAPE || (msg->message == WM_SYSKEYDOWN && msg->wParam == VK_F4)))
    return TRUE;
  if (!m_bAllowSpace && msg->wParam == VK_SPACE) return TRUE;
  // Alt+F4 on one of the dialog's controls closes the dialog; the control
  // still sees the key.
  if (msg->message == WM_SYSKEYDOWN && msg->wParam == VK_F4 && msg->hwnd != m_hWnd && ::IsChild(m_hWnd, msg->hwnd))
    SendMessage(WM_SYSCOMMAND, SC_CLOSE);
  return CDialog::PreTranslateMessage(msg);
}

void COrbDialog::OnSize(UINT type, int cx, int cy) {
  Default();
  PlaceCaptionButtons();
}

// With the default caption height of 29 the white band covers rows 1 to 27 and the separator lies
// on row 28, so both stay inside the one-pixel frame. The frame must come first, because Rectangle
// also fills its interior.
BOOL COrbDialog::OnEraseBkgnd(CDC* dc) {
  const BOOL result = static_cast<BOOL>(Default());
  CRect client;
  GetClientRect(&client);
  {
    CSelectedPenGuard pen(*dc, ::CreatePen(PS_SOLID, 1, kFrame));
    dc->Rectangle(&client);
  }
  dc->FillSolidRect(CRect(1, 1, client.Width() - 2, m_nCaptionHeight - 1), kWhite);
  if (m_bCaptionSeparator) {
    CSelectedPenGuard pen(*dc, ::CreatePen(PS_SOLID, 1, kSeparator));
    dc->MoveTo(1, m_nCaptionHeight - 1);
    dc->LineTo(client.Width() - 2, m_nCaptionHeight - 1);
  }
  return result;
}

void COrbDialog::OnLButtonDown(UINT flags, CPoint point) {
  // Windows takes the posted message for a press on a title bar and starts its own move loop, so
  // no mouse tracking is needed here.
  if (m_bDraggable) PostMessage(WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y)));
  Default();
}

void COrbDialog::OnWindowPosChanging(WINDOWPOS* pos) {
  // The flag is removed before Default sees it, which keeps the window hidden even when a caller
  // asks to show it.
  if (!m_bAllowShow) pos->flags &= ~SWP_SHOWWINDOW;
  Default();
}

void COrbDialog::OnShowWindow(BOOL show, UINT) {
  // Only showing is reported here; CloseDialog and Minimize report the hiding themselves.
  if (m_pHost && show) m_pHost->OnPopupShown(this);
}

// A window DC has its origin at the window's corner, so both rectangles are shifted by the
// window's position. With the client area clipped out, the fill touches only the border around it.
void COrbDialog::PaintNonClient() {
  CWindowDC dc(this);
  CRect window, client;
  GetWindowRect(&window);
  GetClientRect(&client);
  ClientToScreen(&client);
  client.OffsetRect(-window.left, -window.top);
  window.OffsetRect(-window.left, -window.top);
  dc.ExcludeClipRect(&client);
  dc.FillSolidRect(&window, kWhite);
  dc.SelectClipRgn(nullptr);
}

// Default is left out on purpose of the drawing: it would paint the standard frame over this one.
void COrbDialog::OnNcPaint() { PaintNonClient(); }

// On activation Default is skipped so that no system caption is drawn, and Windows ignores the
// return value in that case. On deactivation the value matters, since FALSE would refuse the
// change, so Default supplies it.
BOOL COrbDialog::OnNcActivate(BOOL active) {
  if (active) {
    PaintNonClient();
    return FALSE;
  }
  return static_cast<BOOL>(Default());
}
