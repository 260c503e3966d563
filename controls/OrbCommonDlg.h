// The generic dialog of the program: every notice, warning and yes/no
// question, and the entry of one code or of a code and its confirmation.
// Built from a template in memory with all of its controls made here, then
// sized to what the creator filled in; up to three buttons, each closing
// the dialog with its result code. Modal (DoModal) or hosted (Create 0).
#pragma once

#include "controls/OrbBmpButton.h"
#include "controls/OrbCheckbox.h"
#include "controls/OrbDialog.h"
#include "controls/OrbEdit.h"
#include "controls/OrbStatic.h"
#include "controls/OrbTextButton.h"
#include "Platform/MFC/GdiObject.h"

class COrbImage;

// To the parent when the link line is clicked: wParam the dialog's control
// id, lParam the dialog.
constexpr UINT WM_ORB_COMMON_DLG_LINK = 2126;

class COrbCommonDlg : public COrbDialog {
 public:
  enum : UINT {
    kCaptionId = 9801,
    kHeadlineId = 11076,
    kMessageId = 11077,
    kIconId = 11126,
    kItemId = 11079,
    kNoteIconId = 11095,
    kNoteId = 11116,
    kWarningIconId = 11096,
    kErrorId = 11117,
    kLinkId = 11135,
    kInput1Id = 11118,
    kInput2Id = 11119,
    kFirstButtonId = 11078,
    kSecondButtonId = 11061,
    kThirdButtonId = 11062,
    kCheckboxId = 11136,
    kCheckImageId = 9800,
  };
  // The three messages of the input filters 1 to 3, the over-long paste and
  // the mismatch of the two inputs.
  static const CString kDigitsOnlyText;
  static const CString kAlphanumericOnlyText;
  static const CString kPrintableOnlyText;
  static const CString kTooLongText;
  static const CString kMismatchText;

  explicit COrbCommonDlg(CWnd* parent = nullptr);
  ~COrbCommonDlg() override;

  // Up to three buttons, first, second, third: stores text and result and
  // sets layout 5; false with three already.
  bool AddButton(const CString& text, int result);

  virtual LRESULT OnLinkClicked();
  virtual BOOL IsInput1Complete();
  virtual BOOL IsInput2Complete();
  // Non-zero when the key is consumed.
  virtual BOOL OnInputKeyDown(UINT key);
  virtual BOOL OnInputKeyUp(UINT key);
  virtual void ArrangeControls();
  virtual void OnInput1Changed();
  virtual void OnInput2Changed();

  // 0: the in-memory template (and TRUE once the window exists).
  BOOL Create(UINT templateId, CWnd* parent) override;
  using CDialog::Create;
  INT_PTR DoModal() override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  BOOL PreTranslateMessage(MSG* msg) override;

  // The error line: a text shows it with the warning icon, empty hides both.
  void ShowInputError(const CString& text);
  // Empties a shown error and both inputs' error state.
  void ClearInputError();
  void SetInput1Text(const CString& text);
  void SetInput2Text(const CString& text);
  // The text kept by the filter m_nInputFilter (whole characters dropped).
  CString FilterInput(const CString& text) const;

  CString m_strCaption;
  CString m_strMessage;
  CString m_strHeadline;
  CString m_strNote;
  CString m_strItemName;
  CString m_strItemSuffix;
  CString m_strIconPath;
  COrbImage* m_pIconImage = nullptr;         // not owned
  COrbImage* m_pNoteIconImage = nullptr;     // not owned
  COrbImage* m_pWarningIconImage = nullptr;  // not owned
  CString m_strLinkText;
  BOOL m_bPlaceLink = FALSE;
  int m_nWidth = 400;
  int m_nButtonLayout = 0;
  CString m_strButtonText[3];
  int m_nButtonResult[3] = {1, 2, 703};
  int m_nButtonCount = 0;
  BOOL m_bCenterButtons = FALSE;
  BOOL m_bCenterOnScreen = TRUE;
  float m_fScale = 1.0f;
  BOOL m_bDarkMode = FALSE;
  COLORREF m_clrBk = 0xFFFFFF;
  COLORREF m_clrText = 0x000000;
  COLORREF m_clrSub = 0x7B7B7B;
  COLORREF m_clrLine = 0xF4F4F4;
  BOOL m_bInputMode = FALSE;
  BOOL m_bShowInput1 = FALSE;
  BOOL m_bShowInput2 = FALSE;
  CString m_strInput1Hint;
  CString m_strInput2Hint;
  BOOL m_bInput1Masked = FALSE;
  BOOL m_bInput2Masked = FALSE;
  int m_nInput1MaxLen = -1;
  int m_nInput2MaxLen = -1;
  int m_nInputFilter = 0;
  BOOL m_bShowCheckbox = FALSE;
  CString m_strCheckboxText;
  int m_nCheckboxInitial = 0;
  int* m_pCheckboxResult = nullptr;  // not owned

  // While the dialog runs in input mode.
  CString m_strInput1Text;
  CString m_strInput2Text;

  COrbStatic m_stcCaption;
  COrbStatic m_stcHeadline;
  COrbStatic m_stcMessage;
  COrbStatic m_stcIcon;
  COrbStatic m_stcItem;
  COrbStatic m_stcNoteIcon;
  COrbStatic m_stcNote;
  COrbStatic m_stcWarningIcon;
  COrbStatic m_stcError;
  COrbStatic m_stcLink;
  COrbEdit m_edtInput1;
  COrbEdit m_edtInput2;
  COrbTextButton m_btnFirst;
  COrbTextButton m_btnSecond;
  COrbTextButton m_btnThird;
  COrbCheckbox m_chkOption;
  COrbBmpButton m_btnCheckImage;
  CFont m_fontBody;
  CFont m_fontMessage;

 protected:
  // Which of the three buttons show, their widths and places.
  void ArrangeButtons();
  void PlaceCheckbox();
  // A 96-DPI length at the dialog's scale, truncated.
  int Scaled(double length) const { return static_cast<int>(length * m_fScale); }
  // The input's text, empty while it shows its hint.
  static CString InputText(const COrbEdit& edit);

  void StartInput();
  void OnInput1Change();
  void OnInput2Change();
  void OnInput1Update();
  void OnInput2Update();
  void OnInputUpdate(COrbEdit& edit, bool first);
  // Both inputs shown: equal texts, or the mismatch shown and false.
  bool MatchInputs();
  // Keys that pass the input hooks untouched; a paste is reported.
  bool IsPassThroughKey(UINT key, bool keyDown, bool* paste);

  void OnSize(UINT type, int cx, int cy);
  BOOL OnEraseBkgnd(CDC* dc);
  void OnFirstBtnClicked();
  void OnSecondBtnClicked();
  void OnThirdBtnClicked();
  void OnLinkCommand();
  DECLARE_MESSAGE_MAP()

 private:
  HGLOBAL m_hTemplate = nullptr;
  int m_nInput1LengthBefore = 0;
  int m_nInput2LengthBefore = 0;
  bool m_bInput1Valid = true;
  bool m_bInput2Valid = true;
  bool m_bPuttingBack = false;
};
