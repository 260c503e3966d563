/*
 * Builds dialogs from a template and runs them either in a modal loop or modeless. Both routes
 * meet in CreateFromTemplate, which records this object in the thread's state before it asks
 * Windows for the window. DoModal picks the template with TemplateToUse, finds an owner, runs the
 * loop and destroys the window itself, while the Create and CreateIndirect calls return as soon as
 * the window exists.
 */
#include "Platform/MFC/Dialog.h"

#include "Platform/Window/MessageBox.h"
#include "Platform/Dialog/Resources.h"
#include "Platform/MFC/ThreadState.h"
#include "Platform/MFC/WinApp.h"
#include "Platform/MFC/WinThread.h"
#include "Platform/Win32/GlobalMemory.h"

void KdHookCreate(HWND window);

IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CDialogEx, CDialog)

CDialog::CDialog() = default;

// The id is kept as an integer packed into a string pointer, so m_lpszTemplateName must not be
// read as text.
CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_lpszTemplateName(MAKEINTRESOURCEW(templateId)), m_nIDHelp(templateId), m_pParentWnd(parent) {}

// Only the pointer is kept, so the name must stay valid until the dialog has been created.
CDialog::CDialog(LPCTSTR templateName, CWnd* parent) : m_lpszTemplateName(templateName), m_pParentWnd(parent) {}

CDialog::~CDialog() {
  // The derived part is already gone here, so messages sent during this call no longer reach its
  // overrides.
  if (m_hWnd) DestroyWindow();
}

// Null means that no template was found. A template held by handle comes back locked, and
// CreateFromTemplate releases that lock.
LPCDLGTEMPLATE CDialog::TemplateToUse() const {
  if (m_lpszTemplateName) {
    HRSRC resource = ::FindResourceW(nullptr, m_lpszTemplateName, RT_DIALOG);
    return resource ? static_cast<LPCDLGTEMPLATE>(::LockResource(::LoadResource(nullptr, resource))) : nullptr;
  }
  if (m_hDialogTemplate) return static_cast<LPCDLGTEMPLATE>(::GlobalLock(m_hDialogTemplate));
  return m_lpDialogTemplate;
}

BOOL CDialog::CreateFromTemplate(LPCDLGTEMPLATE dialogTemplate, HWND parent) {
  // Create and CreateIndirect pass a failed lookup or lock straight on, so null is caught here.
  if (!dialogTemplate) return FALSE;
  Platform::SetThreadCreateHook(&KdHookCreate);
  // Must precede the creation call, because messages such as WM_INITDIALOG arrive before that call
  // returns.
  Platform::Mfc::State().creating = this;
  HWND window = ::CreateDialogIndirectParamW(nullptr, dialogTemplate, parent, nullptr, 0);
  // Code run during creation may have put another object here, so the entry is cleared only while
  // it is still ours.
  if (Platform::Mfc::State().creating == this) Platform::Mfc::State().creating = nullptr;
  if (m_hDialogTemplate) ::GlobalUnlock(m_hDialogTemplate);
  return window != nullptr;
}

INT_PTR CDialog::DoModal() {
  LPCDLGTEMPLATE dialogTemplate = TemplateToUse();
  if (!dialogTemplate) return -1;
  HWND parent = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
  if (!parent)
    if (CWinThread* thread = AfxGetThread(); thread && thread->m_pMainWnd) parent = thread->m_pMainWnd->GetSafeHwnd();
  if (parent) parent = ::GetAncestor(parent, GA_ROOT);
  // Stands as the result if the window goes away before any other result is set.
  m_nModalResult = -1;
  // Set before the dialog exists, so that an OnInitDialog that ends the
  // dialog keeps the loop from starting.
  m_nFlags |= WF_CONTINUEMODAL;
  if (!CreateFromTemplate(dialogTemplate, parent)) {
    m_nFlags &= ~WF_CONTINUEMODAL;
    return -1;
  }
  // Code run during creation may already have destroyed the window, hence the test of the handle.
  if (m_hWnd && (m_nFlags & WF_CONTINUEMODAL)) RunModalLoop(MLF_SHOWONIDLE);
  m_nFlags &= ~WF_CONTINUEMODAL;
  // Tested again, since a handler may have destroyed the window while the loop ran.
  if (m_hWnd) {
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
    DestroyWindow();
  }
  return m_nModalResult;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) { return Create(MAKEINTRESOURCEW(templateId), parent); }

// The parent is used as given, without DoModal's step up to the top-level window. A null name
// falls back on a template set through InitModalIndirect.
BOOL CDialog::Create(LPCTSTR templateName, CWnd* parent) {
  m_lpszTemplateName = templateName;
  m_pParentWnd = parent;
  return CreateFromTemplate(TemplateToUse(), parent ? parent->GetSafeHwnd() : nullptr);
}

// The template is used at once and not stored, and the last parameter is ignored.
BOOL CDialog::CreateIndirect(LPCDLGTEMPLATE dialogTemplate, CWnd* parent, void*) {
  m_pParentWnd = parent;
  return CreateFromTemplate(dialogTemplate, parent ? parent->GetSafeHwnd() : nullptr);
}

// The memory stays locked for the whole creation, because the template is read through the raw
// pointer.
BOOL CDialog::CreateIndirect(HGLOBAL dialogTemplate, CWnd* parent, void* dialogInit) {
  auto* bytes = static_cast<LPCDLGTEMPLATE>(::GlobalLock(dialogTemplate));
  const BOOL created = CreateIndirect(bytes, parent, dialogInit);
  ::GlobalUnlock(dialogTemplate);
  return created;
}

// The name and the handle are cleared because TemplateToUse would prefer either to the pointer.
// The template must stay valid until DoModal has created the window, and a null parent keeps the
// one already set.
BOOL CDialog::InitModalIndirect(LPCDLGTEMPLATE dialogTemplate, CWnd* parent, void*) {
  m_lpszTemplateName = nullptr;
  m_hDialogTemplate = nullptr;
  m_lpDialogTemplate = dialogTemplate;
  if (parent) m_pParentWnd = parent;
  return dialogTemplate != nullptr;
}

BOOL CDialog::InitModalIndirect(HGLOBAL dialogTemplate, CWnd* parent) {
  m_lpszTemplateName = nullptr;
  m_lpDialogTemplate = nullptr;
  m_hDialogTemplate = dialogTemplate;
  if (parent) m_pParentWnd = parent;
  return dialogTemplate != nullptr;
}

// The two flags cover a dialog in its loop and one still in OnInitDialog; a modeless dialog skips
// EndModalLoop.
void CDialog::EndDialog(int result) {
  if (!m_hWnd) return;
  if (m_nFlags & (WF_MODALLOOP | WF_CONTINUEMODAL)) EndModalLoop(result);
  ::EndDialog(m_hWnd, result);
}

// TRUE lets the system give the focus to the first control.
BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // A failed validation leaves the dialog open.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// IsDialogMessageW dispatches what it handles, so TRUE has to keep the caller from dispatching the
// message again.
BOOL CDialog::PreTranslateMessage(MSG* msg) {
  if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && m_hWnd &&
      (msg->hwnd == m_hWnd || ::IsChild(m_hWnd, msg->hwnd)))
    return ::IsDialogMessageW(m_hWnd, msg);
  return FALSE;
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The base goes first, so a mapped handler for IDOK or IDCANCEL replaces OnOK or OnCancel.
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK: OnOK(); return TRUE;
    case IDCANCEL: OnCancel(); return TRUE;
    default: return FALSE;
  }
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A mapped WM_INITDIALOG handler takes precedence, and OnInitDialog then runs only if that
  // handler calls it.
  if (message == WM_INITDIALOG) {
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result)) return result;
    return OnInitDialog();
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

// The help id is ignored.
int AfxMessageBox(LPCTSTR text, UINT type, UINT) {
  CWinApp* app = AfxGetApp();
  CWnd* main = AfxGetMainWnd();
  return ::MessageBoxW(main ? main->GetSafeHwnd() : nullptr, text, app && app->m_pszAppName ? app->m_pszAppName : u"",
                       type);
}
