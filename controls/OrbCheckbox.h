// A checkbox drawn entirely by an image button child: a 13-pixel check
// image with the label beside it, light and dark, checked and unchecked.
// A click on it reaches the parent as WM_COMMAND and then message 2125.
#pragma once

#include "controls/OrbBmpButton.h"
#include "Platform/MFC/Button.h"

class COrbImage;

class COrbCheckbox : public CButton {
  DECLARE_DYNAMIC(COrbCheckbox)
 public:
  static constexpr UINT kImageButtonId = 9800;

  COrbCheckbox();
  ~COrbCheckbox() override;

  // The label; a checkbox whose rectangle is still empty fits itself to
  // image and label.
  virtual void SetCheckText(const CString& text);
  // The label, no resizing.
  void SetText(const CString& text);
  // The dark or light unchecked images; owner-supplied ones stay.
  void SetDarkMode(bool dark);
  BOOL GetChecked() const { return m_pButton && m_pButton->m_bChecked; }

  void PreSubclassWindow() override;

  COrbBmpButton m_btnImage;
  COrbBmpButton* m_pButton = nullptr;  // the image button in use
  COrbImage* m_pUncheckedImages[4] = {};  // default, click, hover, disable; not owned
  COrbImage* m_pCheckedImages[4] = {};

 protected:
  void ApplyUncheckedImages(bool dark);
  LRESULT OnImageButtonClicked(WPARAM wParam, LPARAM lParam);
  HBRUSH CtlColor(CDC* dc, UINT kind);
  DECLARE_MESSAGE_MAP()
};
