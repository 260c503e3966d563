/*
 * Makes a checkbox out of an owner-drawn button that hosts an image button as its child.
 * PreSubclassWindow creates the child and gives it caption and images; the child then does the
 * drawing and toggling and holds the checked state. Its click message arrives here and is passed
 * on to the checkbox's own parent under the checkbox's id.
 */
#include "controls/OrbCheckbox.h"

#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/MessageMap.h"

IMPLEMENT_DYNAMIC(COrbCheckbox, CButton)

BEGIN_MESSAGE_MAP(COrbCheckbox, CButton)
  ON_MESSAGE(WM_ORB_BUTTON_CLICKED, OnImageButtonClicked)
  ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

COrbCheckbox::COrbCheckbox() = default;
COrbCheckbox::~COrbCheckbox() = default;

void COrbCheckbox::ApplyUncheckedImages(bool dark) {
  // The first pointer decides for the whole set. When it is set, the images given by the caller
  // are used in both modes and dark has no effect.
  if (m_pUncheckedImages[0]) {
    for (int i = 0; i < 4; ++i) m_pButton->m_pStateImages[i] = m_pUncheckedImages[i];
    m_pButton->SizeToImage();
  } else if (dark) {
    m_pButton->LoadStateImages(_T("image/btn_13_check_darkmode.png"), _T("image/btn_13_check_hover_darkmode.png"),
                               _T("image/btn_13_check_hover_darkmode.png"), _T("image/btn_13_check_dim_darkmode.png"));
  } else {
    m_pButton->LoadStateImages(_T("image/btn_13_check.png"), _T("image/btn_13_check_hover.png"),
                               _T("image/btn_13_check_hover.png"), _T("image/btn_13_check_dim.png"));
  }
}

void COrbCheckbox::PreSubclassWindow() {
  CButton::PreSubclassWindow();
  // The type bits are cleared before the new type is put in, because button types are values and
  // not flags that can be combined.
  ModifyStyle(BS_TYPEMASK, BS_OWNERDRAW, SWP_FRAMECHANGED);
  // A button already assigned to m_pButton is kept and only configured.
  if (!m_pButton) {
    m_btnImage.Create(_T("CHECKBOX"), 0x5002000B, CRect(), this, kImageButtonId);
    m_pButton = &m_btnImage;
  }
  m_pButton->m_bTripleHeight = 1;
  CString text;
  GetWindowText(text);
  // Has to follow the creation, as the button drops a text it gets without a window, and precede
  // the images, as the sizing after loading them adds the caption's width.
  m_pButton->SetText(text);
  ApplyUncheckedImages(false);
  if (m_pCheckedImages[0]) {
    for (int i = 0; i < 4; ++i) m_pButton->m_pCheckedImages[i] = m_pCheckedImages[i];
  } else {
    m_pButton->LoadCheckedStateImages(_T("image/btn_13_check_sel.png"), _T("image/btn_13_check_sel_hover.png"),
                                      _T("image/btn_13_check_sel_hover.png"), _T("image/btn_13_check_sel_dim.png"));
  }
  m_pButton->m_nTextOffsetY = -1;
}

void COrbCheckbox::SetCheckText(const CString& text) {
  if (!m_pButton) return;
  m_pButton->SetText(text);
  CRect client;
  GetClientRect(&client);
  // Only a checkbox with an empty client area is fitted to its content; one laid out with a size
  // keeps it. An image of 20 and a text of 60 give a width of 60 + 20 + 5 = 85.
  if (client == CRect()) {
    int width = m_pButton->m_nTextWidth;
    if (m_pButton->m_pStateImages[0] || m_pButton->m_imgStates[0].m_pImage) width += m_pButton->m_nImageWidth + 5;
    CRect button;
    m_pButton->GetClientRect(&button);
    m_pButton->SetWindowPos(nullptr, 0, 0, width, button.Height(), SWP_NOZORDER | SWP_NOMOVE);
    SetWindowPos(nullptr, 0, 0, width, button.Height(), SWP_NOZORDER | SWP_NOMOVE);
  }
}

void COrbCheckbox::SetText(const CString& text) {
  if (m_pButton) m_pButton->SetText(text);
}

void COrbCheckbox::SetDarkMode(bool dark) {
  if (m_pButton) ApplyUncheckedImages(dark);
}

LRESULT COrbCheckbox::OnImageButtonClicked(WPARAM, LPARAM) {
  CWnd* parent = GetParent();
  if (parent && parent->IsWindow()) {
    const WPARAM id = static_cast<WPARAM>(GetDlgCtrlID());
    // A high word of 0 in wParam is BN_CLICKED, so the parent's ordinary click handler runs. It
    // comes before the program's own message, and the child has toggled by then, so both handlers
    // see the new state.
    parent->SendMessage(WM_COMMAND, id, 0);
    parent->SendMessage(WM_ORB_BUTTON_CLICKED, id, reinterpret_cast<LPARAM>(this));
  }
  return 0;
}

HBRUSH COrbCheckbox::CtlColor(CDC* dc, UINT) {
  dc->SetBkMode(TRANSPARENT);
  // The null brush paints nothing, so what lies behind the control stays visible. It is a stock
  // object and needs no deletion.
  return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}
