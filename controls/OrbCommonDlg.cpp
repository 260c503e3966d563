/*
 * Builds and runs a message dialog whose window comes from an empty in-memory template and whose
 * controls are all created in code. The creator fills in the public fields first; OnInitDialog
 * then creates the controls, ArrangeControls stacks the filled-in parts downwards and sizes the
 * window to them, and ArrangeButtons and PlaceCheckbox work up from the new bottom edge. Each
 * button handler ends in CloseDialog with its slot of m_nButtonResult, except when the first one
 * finds the two inputs unequal. Key messages pass the input hooks before the base class sees them.
 */
#include "controls/OrbCommonDlg.h"

#include <algorithm>
#include <cstring>

#include "controls/BufferDC.h"
#include "controls/OrbImage.h"
#include "controls/TextFit.h"
#include "controls/UIFont.h"
#include "controls/WindowPlacement.h"
#include "OrbCommon/ShellHelpers.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Window.h"

// EN_UPDATE arrives before EN_CHANGE, so the text is already filtered when the change handlers
// store and measure it.
BEGIN_MESSAGE_MAP(COrbCommonDlg, COrbDialog)
  ON_WM_ERASEBKGND()
  ON_WM_SIZE()
  ON_COMMAND(COrbCommonDlg::kFirstButtonId, OnFirstBtnClicked)
  ON_COMMAND(COrbCommonDlg::kSecondButtonId, OnSecondBtnClicked)
  ON_COMMAND(COrbCommonDlg::kThirdButtonId, OnThirdBtnClicked)
  ON_COMMAND(COrbCommonDlg::kLinkId, OnLinkCommand)
  ON_EN_CHANGE(COrbCommonDlg::kInput1Id, OnInput1Change)
  ON_EN_CHANGE(COrbCommonDlg::kInput2Id, OnInput2Change)
  ON_CONTROL(EN_UPDATE, COrbCommonDlg::kInput1Id, OnInput1Update)
  ON_CONTROL(EN_UPDATE, COrbCommonDlg::kInput2Id, OnInput2Update)
END_MESSAGE_MAP()

namespace {

// DLGTEMPLATE takes 18 bytes; zero words for menu, class, title, font size and face bring it to
// 28, so 36 holds them all.
constexpr DWORD kTemplateBytes = 36;
constexpr DWORD kStaticStyle = 0x50020000;
// Child and group without WS_VISIBLE: these images stay hidden until ArrangeControls or
// ShowInputError shows them.
constexpr DWORD kHiddenImageStyle = 0x4002000B;
constexpr DWORD kButtonStyle = 0x5000000B;
constexpr COLORREF kEdgeColour = 0x111111;
// A COLORREF is 0x00BBGGRR, so this is a red of 241, not a blue.
constexpr COLORREF kErrorTextColour = 0x0000F1;
const CString kInputHint = _T("<Enter Text Here>");

// The template: a popup with a system menu and a font, 200 x 100 dialog
// units, no controls, no menu, class, title or face.
HGLOBAL MakeTemplate() {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kTemplateBytes);
  if (!block) return nullptr;
  auto* header = static_cast<DLGTEMPLATE*>(GlobalLock(block));
  header->style = 0x80080040;  // WS_POPUP | WS_SYSMENU | DS_SETFONT
  header->cx = 200;
  header->cy = 100;
  GlobalUnlock(block);
  return block;
}

// The holder's image for the static in image mode, sized to it; false
// when the holder is missing or did not load.
bool UseExternalImage(COrbStatic& stat, COrbImage* image) {
  // On false the static is left untouched, so the caller can load a file image instead.
  if (!image || !image->IsUsable()) return false;
  stat.m_pImage = image;
  stat.m_bExternalImage = 1;
  stat.m_bImageMode = 1;
  stat.SetWindowPos(nullptr, 0, 0, image->m_nWidth, image->m_nHeight, SWP_NOZORDER | SWP_NOMOVE);
  return true;
}

void SetColourKey(COrbStatic& stat, BOOL on) {
  if (stat.m_pImage) stat.m_pImage->m_bColorKey = on;
}

// GetWindowRect answers in screen coordinates; the layout needs them relative to the parent's
// client area.
CRect WindowRectIn(CWnd& window, CWnd& parent) {
  CRect rect;
  window.GetWindowRect(&rect);
  parent.ScreenToClient(&rect);
  return rect;
}

}  // namespace

// The base gets template id 0 because the window is built from m_hTemplate. If that allocation
// fails the handle stays null, and Create(0) and DoModal report failure.
COrbCommonDlg::COrbCommonDlg(CWnd* parent)
    : COrbDialog(0, parent), m_strCaption(_T("안내")), m_edtInput1(kInputHint), m_edtInput2(kInputHint) {
  m_hTemplate = MakeTemplate();
}

COrbCommonDlg::~COrbCommonDlg() {
  // The window goes first, while the control members and the template it was made from still
  // exist.
  if (GetSafeHwnd()) DestroyWindow();
  if (m_hTemplate) GlobalFree(m_hTemplate);
}

// Slots fill in call order: the first call sets text and result of the first button, the second
// those of the second. Layout 5 makes ArrangeButtons go by the number of calls.
bool COrbCommonDlg::AddButton(const CString& text, int result) {
  if (m_nButtonCount >= 3) return false;
  m_strButtonText[m_nButtonCount] = text;
  m_nButtonResult[m_nButtonCount] = result;
  ++m_nButtonCount;
  m_nButtonLayout = 5;
  return true;
}

BOOL COrbCommonDlg::Create(UINT templateId, CWnd* parent) {
  if (templateId) return CDialog::Create(templateId, parent);
  if (!m_hTemplate) return FALSE;
  return CreateIndirect(m_hTemplate, parent) && GetSafeHwnd();
}

INT_PTR COrbCommonDlg::DoModal() {
  // -1 is also what a modal dialog returns when it cannot be created, so callers need only one
  // failure check.
  if (!m_hTemplate) return -1;
  InitModalIndirect(m_hTemplate);
  return COrbDialog::DoModal();
}

BOOL COrbCommonDlg::OnInitDialog() {
  m_bShowIcon = 0;
  m_bShowMinimize = 0;
  if (!COrbDialog::OnInitDialog()) return FALSE;
  // This class has its own m_fScale, which hides the base's field of that name; the creator sets
  // this one and the base needs the same value.
  COrbDialog::m_fScale = m_fScale;
  CreateUIFont(m_fontBody, Scaled(16), FW_NORMAL, g_strUIFontFace);
  CreateUIFont(m_fontMessage, Scaled(15), FW_NORMAL, g_strUIFontFace);

  // The controls start with an empty rectangle; their places depend on measured text and are set
  // in ArrangeControls.
  const CRect none;
  m_stcHeadline.Create(_T(""), kStaticStyle, none, this, kHeadlineId);
  m_stcMessage.Create(_T(""), kStaticStyle, none, this, kMessageId);
  m_stcNoteIcon.Create(_T(""), kHiddenImageStyle, none, this, kNoteIconId);
  m_stcNote.Create(_T(""), kStaticStyle, none, this, kNoteId);
  m_stcItem.Create(_T(""), 0x50000000, none, this, kItemId);
  m_stcWarningIcon.Create(_T(""), kHiddenImageStyle, none, this, kWarningIconId);
  m_stcError.Create(_T(""), kStaticStyle, none, this, kErrorId);
  m_stcIcon.Create(_T(""), kHiddenImageStyle, none, this, kIconId);
  // SS_NOTIFY (0x100) makes the static report clicks as WM_COMMAND, which the message map routes
  // to OnLinkCommand. The link starts hidden.
  m_stcLink.Create(_T(""), 0x40020100, none, this, kLinkId);
  // A hidden tab stop, multiline with horizontal scrolling (ES_MULTILINE | ES_AUTOHSCROLL).
  m_edtInput1.Create(0x40010084, none, this, kInput1Id);
  m_edtInput2.Create(0x40010084, none, this, kInput2Id);
  // The buttons paint their caption, so the initial texts are their captions.
  struct Initial {
    COrbTextButton& button;
    LPCTSTR text;
    UINT id;
  } buttons[] = {{m_btnFirst, _T("확인"), kFirstButtonId},
                 {m_btnSecond, _T("취소"), kSecondButtonId},
                 {m_btnThird, _T(""), kThirdButtonId}};
  for (const Initial& b : buttons) {
    b.button.Create(b.text, kButtonStyle, none, this, b.id);
    b.button.SetButtonText(b.text);
  }
  // The image button is created as a child of the dialog, handed to the checkbox before the
  // checkbox window is created, and moved under that window once it exists.
  m_btnCheckImage.Create(_T("BUTTON"), 0x5002000B, none, this, kCheckImageId);
  m_chkOption.m_pButton = &m_btnCheckImage;
  m_chkOption.Create(_T("CHECKBOX"), 0x40020002, none, this, kCheckboxId);
  m_btnCheckImage.SetFontFrom(&m_fontBody);
  ::SetParent(m_btnCheckImage.GetSafeHwnd(), m_chkOption.GetSafeHwnd());

  m_stcMessage.SetTextFont(16, FW_NORMAL, g_strUIFontFace);
  for (COrbTextButton* button : {&m_btnFirst, &m_btnSecond, &m_btnThird}) {
    button->m_crBack = m_clrBk;
    // One colour for all three states, so the button text does not change under the mouse.
    button->m_crNormal = button->m_crHover = button->m_crPressed = m_clrText;
    button->m_nFontHeight = Scaled(16);
  }

  m_stcHeadline.ApplyFont(&m_fontBody);
  m_stcMessage.m_nLineSpacing = 5;
  m_stcMessage.ApplyFont(&m_fontMessage);
  m_stcMessage.m_bMarkup = 1;
  for (COrbStatic* stat : {&m_stcNoteIcon, &m_stcNote, &m_stcItem, &m_stcWarningIcon, &m_stcError, &m_stcIcon, &m_stcLink})
    stat->ApplyFont(&m_fontBody);
  for (COrbEdit* edit : {&m_edtInput1, &m_edtInput2}) {
    edit->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_fontBody.GetSafeHandle()), TRUE);
    edit->UpdateTextRect();
  }

  for (COrbStatic* icon : {&m_stcNoteIcon, &m_stcWarningIcon}) {
    icon->m_bTransparent = 0;
    SetColourKey(*icon, FALSE);
  }
  m_ptClosePos = {Scaled(-24), Scaled(5)};
  m_ptMinimizePos = {Scaled(-47), Scaled(5)};

  // The holder's image wins over the path. ArrangeControls later goes by m_bImageMode to decide
  // whether the message leaves room for an icon.
  if (!UseExternalImage(m_stcIcon, m_pIconImage) && !m_strIconPath.IsEmpty()) m_stcIcon.SetImage(m_strIconPath);

  if (!m_strLinkText.IsEmpty()) {
    // The width is fitted here because ArrangeControls reads the link's size to place it, and the
    // fit has to follow the font and the text.
    m_stcLink.SetTextFontEx(16, FW_NORMAL, TRUE, g_strUIFontFace);
    m_stcLink.SetWindowText(m_strLinkText);
    m_stcLink.FitWidthToText();
    m_stcLink.ShowWindow(SW_SHOW);
  }

  m_stcCaption.Create(m_strCaption, kStaticStyle, CRect(Scaled(9), Scaled(5), Scaled(373), Scaled(27)), this,
                      kCaptionId);
  m_stcCaption.SetTextFontEx(Scaled(15), FW_BOLD, FALSE, g_strUIFontFace);
  m_stcCaption.SetWindowPos(nullptr, Scaled(9), Scaled(7), 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  m_stcCaption.m_crText = m_clrText;

  // Arranging comes first because it gives the window its final size, which centring needs, and
  // shows the input that StartInput gives the focus to.
  ArrangeControls();
  OrbCommon::ForceForegroundWindow(m_hWnd);
  if (m_bCenterOnScreen) CenterWindowOnScreen(this);
  if (m_bInputMode) StartInput();
  SetWindowText(m_strCaption);
  return TRUE;
}

// y is the running bottom edge of the content, and a part that is not filled in takes no room.
// With nothing filled in and a scale of 1, y stays at 53 and the window becomes 85 + 53 = 138
// pixels high.
void COrbCommonDlg::ArrangeControls() {
  // W stays unscaled so that each length is scaled and truncated once: at width 400 and scale
  // 1.25, Scaled(W - 50) is 437.
  const double W = m_nWidth;
  if (!UseExternalImage(m_stcNoteIcon, m_pNoteIconImage)) m_stcNoteIcon.SetImage(_T("image/common_ico_att_small.png"));
  if (!UseExternalImage(m_stcWarningIcon, m_pWarningIconImage))
    m_stcWarningIcon.SetImage(_T("image/common_ico_att_warning.png"));
  m_stcHeadline.SetWindowText(m_strHeadline);
  m_stcMessage.SetWindowText(m_strMessage);

  int y = 0;
  const bool headline = !m_strHeadline.IsEmpty();
  if (!headline) {
    y = Scaled(53);
  } else {
    m_stcHeadline.SetTextFont(19, FW_BOLD, g_strUIFontFace);
    m_stcHeadline.SetWindowPos(nullptr, Scaled(25), Scaled(52), Scaled(W - 50), Scaled(23), SWP_NOZORDER);
    m_stcHeadline.m_crText = m_clrText;
    m_stcHeadline.FitHeightToText();
    y = Scaled(53) + WindowRectIn(m_stcHeadline, *this).Height();
  }

  const bool message = !m_strMessage.IsEmpty();
  if (message) {
    // The gap belongs to the headline above; without one the message starts at 53 itself.
    if (headline) y += Scaled(13);
    m_stcMessage.m_crText = m_clrText;
    int x = Scaled(25), width = Scaled(W - 50), top = y;
    if (m_stcIcon.m_bImageMode) {
      m_stcIcon.m_bTransparent = 0;
      m_stcIcon.m_crBack = m_clrBk;
      SetColourKey(m_stcIcon, FALSE);
      m_stcIcon.SetWindowPos(nullptr, Scaled(25), y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      m_stcIcon.ShowWindow(SW_SHOW);
      // The text moves right of the icon and gets narrower: at width 400 and scale 1 it runs from
      // 80 to 350 instead of 25 to 375.
      x = Scaled(80);
      width = Scaled(W - 130);
      top = y + Scaled(2);
      // A message without a line break is lowered by 2 + 7 pixels to sit beside the icon, one with
      // a break by 2. Only "\r\n" counts; a line that merely wraps does not.
      if (m_strMessage.Find(_T("\r\n")) < 0) top += Scaled(7);
    }
    // The height of 23 is provisional; FitHeightToText replaces it once the width is known.
    m_stcMessage.SetWindowPos(nullptr, x, top, width, Scaled(23), SWP_NOZORDER);
    m_stcMessage.FitHeightToText();
    // The fitted height leaves out the spacing the lines are drawn with:
    // the static grows by it, so that its last line is not cut, and what
    // follows starts below it and below the icon.
    const CRect fitted = WindowRectIn(m_stcMessage, *this);
    // Two lines fitted to 40 pixels with a spacing of 5 give 40 + 2 * 5 = 50.
    const int drawn = fitted.Height() + m_stcMessage.m_nLineCount * m_stcMessage.m_nLineSpacing;
    m_stcMessage.SetWindowPos(nullptr, 0, 0, fitted.Width(), drawn, SWP_NOMOVE | SWP_NOZORDER);
    const int icon = m_stcIcon.m_bImageMode ? WindowRectIn(m_stcIcon, *this).Height() : 0;
    y += std::max({m_stcMessage.m_nLineCount * m_stcMessage.m_nLineHeight, drawn, icon});
  }

  CString item;
  if (!m_strItemName.IsEmpty()) {
    if (headline || message) y += Scaled(13);
    // The font has to be set before the elision below, which is given m_stcItem.m_font.
    m_stcItem.SetTextFont(Scaled(19), FW_NORMAL, g_strUIFontFace);
    m_stcItem.SetWindowPos(nullptr, Scaled(25), y, Scaled(W - 50), Scaled(23), SWP_NOZORDER);
    m_stcItem.m_crText = m_clrText;
    item = ElideTextWithSuffix(&m_stcItem.m_font, m_strItemName, m_strItemSuffix, m_nWidth - 50, 3);
    y += WindowRectIn(m_stcItem, *this).Height();
  }
  // Set outside the condition, so an empty item name also clears a text left from an earlier
  // arrangement.
  m_stcItem.SetWindowText(item);

  if (!m_strNote.IsEmpty()) {
    if (headline) y += Scaled(20);
    // Unlike the message and warning icons, this one is drawn transparent with its colour key on.
    m_stcNoteIcon.m_bTransparent = 1;
    SetColourKey(m_stcNoteIcon, TRUE);
    m_stcNoteIcon.SetWindowPos(nullptr, Scaled(25), y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    m_stcNoteIcon.ShowWindow(SW_SHOW);
    m_stcNote.SetWindowText(m_strNote);
    m_stcNote.SetWindowPos(nullptr, Scaled(45), y, Scaled(W - 50), Scaled(23), SWP_NOZORDER);
    m_stcNote.ShowWindow(SW_SHOW);
    m_stcNote.FitHeightToText();
    y += WindowRectIn(m_stcNote, *this).Height();
  }

  if (m_bShowInput1) {
    if (headline) y += Scaled(20);
    m_edtInput1.m_bMasked = m_bInput1Masked;
    m_edtInput1.SetHint(m_strInput1Hint);
    m_edtInput1.SetWindowPos(nullptr, Scaled(25), y, Scaled(W - 50), Scaled(34), SWP_NOZORDER);
    m_edtInput1.ShowWindow(SW_SHOW);
    y += Scaled(34);
  }
  if (m_bShowInput2) {
    m_edtInput2.m_bMasked = m_bInput2Masked;
    m_edtInput2.SetHint(m_strInput2Hint);
    // Below a first input the second keeps 10 pixels of distance: with the first at 100 and scale
    // 1, y is 134, the second starts at 144 and y ends at 178.
    const int top = m_bShowInput1 ? y + 10 : y;
    m_edtInput2.SetWindowPos(nullptr, Scaled(25), top, Scaled(W - 50), Scaled(34), SWP_NOZORDER);
    m_edtInput2.ShowWindow(SW_SHOW);
    y = top + Scaled(34);
  }
  // Room for the error line is taken as soon as an input shows, 13 + 23 pixels at scale 1, so
  // ShowInputError can show and hide it without moving anything. The warning icon is only placed
  // here, not shown.
  if (m_bShowInput1 || m_bShowInput2) {
    m_stcWarningIcon.m_bTransparent = 0;
    m_stcWarningIcon.m_crBack = m_clrBk;
    SetColourKey(m_stcWarningIcon, FALSE);
    y += Scaled(13);
    m_stcWarningIcon.SetWindowPos(nullptr, Scaled(25), y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    m_stcError.m_bTransparent = 0;
    m_stcError.SetWindowPos(nullptr, Scaled(45), y - 1, Scaled(W - 50), Scaled(23), SWP_NOZORDER);
    m_stcError.m_crText = kErrorTextColour;
    y += Scaled(23);
  }

  if (m_bPlaceLink) {
    y += 13;
    const CRect link = WindowRectIn(m_stcLink, *this);
    m_stcLink.SetWindowPos(nullptr, (m_nWidth - link.Width()) / 2, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    y += link.Height();
  }

  // The 85 pixels hold the button strip: the separator lies 55 above the bottom, which leaves 30
  // below the content. Buttons and checkbox are placed afterwards because they measure from the
  // new bottom edge.
  SetWindowPos(nullptr, 0, 0, Scaled(W), Scaled(85) + y, SWP_NOMOVE | SWP_NOZORDER);
  ArrangeButtons();
  if (m_bShowCheckbox) PlaceCheckbox();
}

// Layout 1 shows the first button, 2 the second, 4 all three, and 5 as many as AddButton stored;
// other values show the first two. Layout 3 also overwrites their texts and results with yes and
// no (6 and 7, IDYES and IDNO).
void COrbCommonDlg::ArrangeButtons() {
  bool show[3] = {true, true, false};
  int count = 2;
  switch (m_nButtonLayout) {
    case 1: show[1] = false; count = 1; break;
    case 2: show[0] = false; count = 1; break;
    case 3:
      m_strButtonText[0] = _T("예");
      m_strButtonText[1] = _T("아니요");
      m_nButtonResult[0] = 6;
      m_nButtonResult[1] = 7;
      break;
    case 4: show[2] = true; count = 3; break;
    case 5:
      if (m_nButtonCount == 1) {
        show[1] = false;
        count = 1;
      } else if (m_nButtonCount >= 3) {
        show[2] = true;
        count = 3;
      }
      break;
    default: break;
  }
  COrbTextButton* buttons[3] = {&m_btnFirst, &m_btnSecond, &m_btnThird};
  // A slot without text keeps this width and the caption it got in OnInitDialog.
  int widths[3] = {25, 25, 25};
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  // m_fontBody has the height Scaled(16) that the buttons were given, so the measured width fits
  // what they paint. The old font goes back before the DC is destroyed.
  CFont* old = dc.SelectObject(&m_fontBody);
  for (int i = 0; i < 3; ++i) {
    if (m_strButtonText[i].IsEmpty()) continue;
    widths[i] = dc.GetTextExtent(m_strButtonText[i]).cx + (i == 2 ? 10 : 1);
    buttons[i]->SetButtonText(m_strButtonText[i]);
  }
  dc.SelectObject(old);

  CRect client;
  GetClientRect(&client);
  const int R = client.Width();
  const int top = client.bottom - Scaled(34);
  const int height = Scaled(15);
  const int gap = Scaled(30);
  // Right-aligned, the row ends 25 scaled pixels before the edge. With R = 400, two widths of 41
  // and a gap of 30 the total is 112: the second button starts at 263, the first at 334 and ends
  // at 375.
  auto start = [&](int total) { return m_bCenterButtons ? (R - total) / 2 : R - total - Scaled(25); };
  auto place = [&](COrbTextButton& button, int x, int width) {
    button.SetWindowPos(nullptr, x, top, width, height, SWP_NOZORDER);
    button.ShowWindow(SW_SHOW);
  };
  // The buttons are created visible, so the unused ones have to be hidden explicitly.
  for (int i = 0; i < 3; ++i)
    if (!show[i]) buttons[i]->ShowWindow(SW_HIDE);
  if (count == 1) {
    place(show[0] ? m_btnFirst : m_btnSecond, start(widths[0]), widths[0]);
  } else if (count == 2) {
    const int x0 = start(gap + widths[0] + widths[1]);
    place(m_btnSecond, x0, widths[1]);
    place(m_btnFirst, x0 + widths[1] + gap, widths[0]);
  } else {
    // From left to right the order is second, first, third.
    const int x0 = start(gap + widths[0] + widths[1] + gap + widths[2]);
    place(m_btnSecond, x0, widths[1]);
    place(m_btnFirst, x0 + widths[1] + gap, widths[0]);
    place(m_btnThird, x0 + widths[1] + gap + widths[0] + gap, widths[2]);
  }
}

void COrbCommonDlg::PlaceCheckbox() {
  // Each arrangement puts the initial state back, so calling ArrangeControls again drops a click
  // made meanwhile.
  m_btnCheckImage.m_bChecked = m_nCheckboxInitial;
  m_btnCheckImage.Invalidate();
  m_chkOption.SetCheckText(m_strCheckboxText);
  CRect client;
  GetClientRect(&client);
  // The height is read after SetCheckText, which fits a still empty checkbox. At scale 1 a height
  // of 13 puts the top 25 + 13 + 1 = 39 pixels above the bottom.
  const int h = WindowRectIn(m_chkOption, *this).Height();
  const int y = client.bottom - Scaled(25) - Scaled(h) - Scaled((15 - h) / 2);
  m_chkOption.SetWindowPos(nullptr, Scaled(26), y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  m_chkOption.ShowWindow(SW_SHOW);
}

void COrbCommonDlg::OnSize(UINT type, int cx, int cy) { COrbDialog::OnSize(type, cx, cy); }

BOOL COrbCommonDlg::OnEraseBkgnd(CDC* dc) {
  const BOOL result = static_cast<BOOL>(Default());
  SetDarkMode(m_bDarkMode);
  CRect client;
  GetClientRect(&client);
  {
    CSelectedPenGuard pen(*dc, ::CreatePen(PS_SOLID, 1, kEdgeColour));
    dc->Rectangle(&client);
  }
  // The fill covers the whole client area, so the separator and the frame must be drawn after it.
  dc->FillSolidRect(&client, m_clrBk);
  const int line = client.bottom - Scaled(55);
  {
    CSelectedPenGuard pen(*dc, ::CreatePen(PS_SOLID, 1, m_clrLine));
    // Drawn leftwards; LineTo leaves out its end point.
    dc->MoveTo(client.right - 1, line);
    dc->LineTo(1, line);
  }
  DrawDialogFrame(*dc, client.right, client.bottom, kEdgeColour);
  return result;
}

void COrbCommonDlg::OnOK() { CloseDialog(m_nButtonResult[0]); }

// Uses the second slot even when that button is hidden, so a dialog with one button still closes
// with result 2 unless the slot was changed.
void COrbCommonDlg::OnCancel() { CloseDialog(m_nButtonResult[1]); }

void COrbCommonDlg::OnFirstBtnClicked() {
  // Stored before the match check, so the value is written even when the dialog stays open. The
  // second and third buttons write nothing, and the caller's variable keeps its value.
  if (m_pCheckboxResult) *m_pCheckboxResult = m_btnCheckImage.GetSafeHwnd() ? m_btnCheckImage.m_bChecked : -1;
  if (m_bInputMode && m_bShowInput1 && m_bShowInput2 && !MatchInputs()) return;
  OnOK();
}

void COrbCommonDlg::OnSecondBtnClicked() { OnCancel(); }

void COrbCommonDlg::OnThirdBtnClicked() { CloseDialog(m_nButtonResult[2]); }

// The mapped handler is not virtual; derived dialogs change the reaction by overriding
// OnLinkClicked.
void COrbCommonDlg::OnLinkCommand() { OnLinkClicked(); }

LRESULT COrbCommonDlg::OnLinkClicked() {
  CWnd* parent = GetParent();
  if (!parent || !parent->GetSafeHwnd()) return 0;
  // SendMessage returns only after the parent has handled it, and the parent's answer becomes the
  // result.
  return parent->SendMessage(WM_ORB_COMMON_DLG_LINK, static_cast<WPARAM>(GetDlgCtrlID()), reinterpret_cast<LPARAM>(this));
}

BOOL COrbCommonDlg::PreTranslateMessage(MSG* msg) {
  // A consumed key is not dispatched at all. The key-down hook runs before the edit has acted on
  // the key, the key-up hook after it, and the length check in OnInputKeyUp relies on that.
  if (msg->message == WM_KEYDOWN && OnInputKeyDown(static_cast<UINT>(msg->wParam))) return TRUE;
  if (msg->message == WM_KEYUP && OnInputKeyUp(static_cast<UINT>(msg->wParam))) return TRUE;
  return COrbDialog::PreTranslateMessage(msg);
}
