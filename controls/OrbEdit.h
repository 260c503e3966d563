// The single-line input of the control library: a flat edit with a drawn
// 1-pixel frame (grey, blue while focused, red in the error state), a hint
// shown while it holds no text of its own, an optional bullet mask for
// secret input, and fixed inner margins.
#pragma once

#include "controls/TrackControl.h"
#include "Platform/MFC/Edit.h"
#include "Platform/MFC/GdiObject.h"

class COrbEdit : public CTrackControl<CEdit> {
 public:
  static constexpr COLORREF kErrorColour = 0xF10000;
  static constexpr COLORREF kFocusedFrame = 0xD97737;
  static constexpr COLORREF kFrame = 0xD9D9D9;
  static constexpr WCHAR kBullet = 0x25CF;

  explicit COrbEdit(LPCTSTR hint = _T(""));
  ~COrbEdit() override;

  // Creates the window and sets it up (margins, hint, no border).
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

  virtual void SetHintEx(const CString& text, BOOL restoreHint, int colourKind);
  // Unless the input already shows exactly this hint: the mask off and the
  // hint as the window text.
  virtual void SetHint(const CString& text);
  virtual CString GetHint() const;
  // The window text equals the hint.
  virtual BOOL IsShowingHint() const;
  virtual void SetRestoreHint(BOOL restore);
  virtual BOOL GetRestoreHint() const;
  // 0 window text, 1 highlight, 2 grey text, 3 hot light: the hint colour
  // becomes that system colour.
  virtual void SetHintColourKind(int kind);
  virtual int GetHintColourKind() const;
  // The window text without leading and trailing white space, and its
  // length (the hint counts as text).
  virtual int GetInputText(CString& text) const;

  // Margins of 9 and 18 pixels and one line centred by the font's height;
  // owners call it after they change the font.
  void UpdateTextRect();
  // The frame's colour for the current state.
  COLORREF FrameColour() const;
  // Draws the frame along the window's outer edge.
  void DrawFrame();

  BOOL PreTranslateMessage(MSG* msg) override;
  void PreSubclassWindow() override;

  COLORREF m_crBack = 0xFFFFFF;
  COLORREF m_crDisabledBack = 0xFFFFFF;
  CBrush m_brBack;
  CBrush m_brDisabledBack;
  CString m_strHint;
  BOOL m_bRestoreHint = TRUE;
  int m_nHintColourKind = 0;
  COLORREF m_crHint = 0x9E9E9E;
  COLORREF m_crCustomText = 0;
  BOOL m_bCustomTextColour = FALSE;
  BOOL m_bMasked = FALSE;
  BOOL m_bError = FALSE;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void SetUp();
  void ShowHint();
  void LeaveHint();
  void OnSetFocusReflect();
  void OnKillFocusReflect();
  HBRUSH CtlColor(CDC* dc, UINT kind);
  void OnSysColorChange();
  DECLARE_MESSAGE_MAP()

 private:
  bool m_bCreating = false;
};
