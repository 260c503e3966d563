// CDialog and CDialogEx: dialogs from a template resource or from a
// template in memory, modal (DoModal) or modeless (Create, CreateIndirect).
//
// A modal dialog is owned by its parent's top-level window, else by the
// thread's main window; on a thread without one it has no owner. Keyboard
// messages of the dialog's windows go through IsDialogMessageW in
// PreTranslateMessage, so that an override that swallows a key first keeps
// it from the dialog.
#pragma once

#include "Platform/Dialog/Dialog.h"
#include "Platform/MFC/Wnd.h"

class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
 public:
  CDialog();
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  explicit CDialog(LPCTSTR templateName, CWnd* parent = nullptr);
  ~CDialog() override;

  // -1 when the dialog cannot be made; else the EndDialog result.
  virtual INT_PTR DoModal();
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
  virtual BOOL Create(LPCTSTR templateName, CWnd* parent = nullptr);
  virtual BOOL CreateIndirect(LPCDLGTEMPLATE dialogTemplate, CWnd* parent = nullptr, void* dialogInit = nullptr);
  virtual BOOL CreateIndirect(HGLOBAL dialogTemplate, CWnd* parent = nullptr, void* dialogInit = nullptr);
  BOOL InitModalIndirect(LPCDLGTEMPLATE dialogTemplate, CWnd* parent = nullptr, void* dialogInit = nullptr);
  BOOL InitModalIndirect(HGLOBAL dialogTemplate, CWnd* parent = nullptr);
  void EndDialog(int result);

  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  LPCTSTR m_lpszTemplateName = nullptr;
  UINT m_nIDHelp = 0;
  LPCDLGTEMPLATE m_lpDialogTemplate = nullptr;
  HGLOBAL m_hDialogTemplate = nullptr;
  CWnd* m_pParentWnd = nullptr;

 protected:
  // The template of the resource, the handle or the pointer, in that order.
  LPCDLGTEMPLATE TemplateToUse() const;
  BOOL CreateFromTemplate(LPCDLGTEMPLATE dialogTemplate, HWND parent);
};

class CDialogEx : public CDialog {
  DECLARE_DYNAMIC(CDialogEx)
 public:
  CDialogEx() = default;
  explicit CDialogEx(UINT templateId, CWnd* parent = nullptr) : CDialog(templateId, parent) {}
  explicit CDialogEx(LPCTSTR templateName, CWnd* parent = nullptr) : CDialog(templateName, parent) {}
};

// A message box captioned with the application's name (AfxGetApp), owned
// by the thread's main window.
int AfxMessageBox(LPCTSTR text, UINT type = 0, UINT helpId = 0);
