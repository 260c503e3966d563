// CWnd: a C++ object attached to a window. Its window procedure routes every
// message through the object's message map (WindowProc → OnWndMsg), with
// commands and notifications of child controls reflected to the control's
// own map first. FromHandle answers the attached object, or a temporary one
// that lives until the thread's next idle time.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/MFC/CmdTarget.h"
#include "Platform/MFC/Geometry.h"
#include "Platform/Window.h"

class CDC;
class CScrollBar;
class CWnd;
struct DRAWITEMSTRUCT;
struct MEASUREITEMSTRUCT;
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;
using LPMEASUREITEMSTRUCT = MEASUREITEMSTRUCT*;

// Sent by modal loops while they have nothing to do (wParam MSGF_DIALOGBOX,
// lParam the idle count); an answer of 0 ends the idle calls.
#define WM_KICKIDLE 0x036Au
#define WM_ENTERIDLE 0x0121u
#define MSGF_DIALOGBOX 0

// RunModalLoop flags.
#define MLF_NOIDLEMSG 0x0001u
#define MLF_NOKICKIDLE 0x0002u
#define MLF_SHOWONIDLE 0x0004u

// m_nFlags bits.
#define WF_MODALLOOP 0x0008u
#define WF_CONTINUEMODAL 0x0020u

// DDX: the exchange between a dialog and its controls.
class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

class CWnd : public CCmdTarget {
  DECLARE_DYNCREATE(CWnd)
 public:
  CWnd();
  explicit CWnd(HWND window);  // a temporary object: not attached, never destroys the window
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;

  operator HWND() const { return m_hWnd; }
  HWND GetSafeHwnd() const { return m_hWnd; }
  bool operator==(const CWnd& other) const { return m_hWnd == other.m_hWnd; }

  // Stand-ins for the special z-order places of SetWindowPos.
  static const CWnd wndTop;
  static const CWnd wndBottom;
  static const CWnd wndTopMost;
  static const CWnd wndNoTopMost;

  static CWnd* FromHandle(HWND window);
  static CWnd* FromHandlePermanent(HWND window);
  BOOL Attach(HWND window);
  HWND Detach();
  // Takes the window over: its procedure becomes the class library's, the
  // old one answers what the map leaves (m_pfnSuper).
  BOOL SubclassWindow(HWND window);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  virtual BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                      LPVOID param = nullptr);
  virtual BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                        int height, HWND parent, HMENU menu, LPVOID param = nullptr);
  BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                UINT id, LPVOID param = nullptr);
  virtual BOOL DestroyWindow();

  virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
  virtual void PreSubclassWindow();
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual void PostNcDestroy();
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  // A message of this control that its parent received; TRUE when the
  // control's map handled it.
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual void DoDataExchange(CDataExchange* dx);
  BOOL UpdateData(BOOL saveAndValidate = TRUE);

  // Walks PreTranslateMessage from the message's window up to its
  // top-level window (or stop).
  static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);

  // The modal loop of this window on the calling thread: runs with the
  // window's owner disabled (enabled again at the end), shows the window
  // (MLF_SHOWONIDLE) through SetWindowPos when the queue first goes idle,
  // and ends on EndModalLoop or on WM_QUIT, which it posts again (-1).
  virtual int RunModalLoop(DWORD flags = 0);
  virtual BOOL ContinueModal();
  virtual void EndModalLoop(int result);

  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  BOOL ShowWindow(int command);
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
  void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
  void GetWindowRect(LPRECT rect) const;
  void GetClientRect(LPRECT rect) const;
  void ScreenToClient(LPPOINT point) const;
  void ScreenToClient(LPRECT rect) const;
  void ClientToScreen(LPPOINT point) const;
  void ClientToScreen(LPRECT rect) const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL IsWindowVisible() const;
  CWnd* SetFocus();
  static CWnd* GetFocus();
  BOOL SetForegroundWindow();
  void BringWindowToTop();
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(LPCRECT rect, BOOL erase = TRUE);
  void UpdateWindow();
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc);
  BOOL KillTimer(UINT_PTR id);
  CWnd* GetParent() const;
  CWnd* GetTopLevelParent() const;
  CWnd* GetDlgItem(int id) const;
  int GetDlgCtrlID() const;
  void SetWindowText(LPCTSTR text);
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const;
  DWORD GetStyle() const;
  DWORD GetExStyle() const;
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  HICON SetIcon(HICON icon, BOOL big);
  HICON GetIcon(BOOL big) const;
  CWnd* SetCapture();
  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }

  WNDPROC m_pfnSuper = nullptr;
  UINT m_nFlags = 0;
  int m_nModalResult = 0;

 protected:
  // The message being handled, for Default.
  LRESULT Default();
  static const MSG* GetCurrentMessage();

  // Default handlers: Default() unless said otherwise.
  int OnCreate(LPCREATESTRUCT create);
  void OnDestroy();
  // Ends the thread's main window's loop, detaches, then PostNcDestroy.
  void OnNcDestroy();
  void OnClose();
  void OnPaint();
  BOOL OnEraseBkgnd(CDC* dc);
  void OnTimer(UINT_PTR id);
  void OnSize(UINT type, int cx, int cy);
  void OnMove(int x, int y);
  void OnShowWindow(BOOL show, UINT status);
  void OnMouseMove(UINT flags, CPoint point);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnLButtonUp(UINT flags, CPoint point);
  void OnLButtonDblClk(UINT flags, CPoint point);
  void OnRButtonDown(UINT flags, CPoint point);
  void OnRButtonUp(UINT flags, CPoint point);
  void OnMouseLeave();
  void OnMouseHover(UINT flags, CPoint point);
  BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
  void OnNcLButtonDown(UINT hitTest, CPoint point);
  void OnNcRButtonDown(UINT hitTest, CPoint point);
  void OnNcRButtonUp(UINT hitTest, CPoint point);
  void OnNcMouseMove(UINT hitTest, CPoint point);
  BOOL OnSetCursor(CWnd* window, UINT hitTest, UINT message);
  void OnKeyDown(UINT key, UINT repeat, UINT flags);
  void OnKeyUp(UINT key, UINT repeat, UINT flags);
  void OnChar(UINT key, UINT repeat, UINT flags);
  void OnSysKeyDown(UINT key, UINT repeat, UINT flags);
  void OnSysCommand(UINT id, LPARAM lParam);
  LRESULT OnNcHitTest(CPoint point);
  void OnNcCalcSize(BOOL calcValidRects, NCCALCSIZE_PARAMS* params);
  void OnNcPaint();
  BOOL OnNcActivate(BOOL active);
  void OnActivate(UINT state, CWnd* other, BOOL minimized);
  void OnSetFocus(CWnd* oldWnd);
  void OnKillFocus(CWnd* newWnd);
  void OnEnable(BOOL enable);
  void OnGetMinMaxInfo(MINMAXINFO* info);
  void OnWindowPosChanging(WINDOWPOS* pos);
  void OnWindowPosChanged(WINDOWPOS* pos);
  BOOL OnQueryEndSession();
  void OnEndSession(BOOL ending);
  BOOL OnCopyData(CWnd* from, COPYDATASTRUCT* data);
  void OnSessionChange(UINT state, UINT sessionId);
  void OnCaptureChanged(CWnd* window);
  void OnSysColorChange();
  HCURSOR OnQueryDragIcon();
  // The three below offer the message to the child control first.
  HBRUSH OnCtlColor(CDC* dc, CWnd* window, UINT kind);
  void OnDrawItem(int id, LPDRAWITEMSTRUCT item);
  void OnMeasureItem(int id, LPMEASUREITEMSTRUCT item);
  void OnVScroll(UINT code, UINT position, CScrollBar* bar);
  void OnHScroll(UINT code, UINT position, CScrollBar* bar);

  // Hands the current message to a child's OnChildNotify.
  BOOL ReflectChildNotify(HWND child, LRESULT* result);

 private:
  friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
  friend void KdHookCreate(HWND);
  bool m_temporary = false;
};

// The window procedure of every window with a CWnd.
LRESULT AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The class for windows that CWnd::Create makes without a class name.
LPCTSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                            HICON icon = nullptr);

void DDX_Control(CDataExchange* dx, int id, CWnd& control);

// The thread's temporary CWnd objects (FromHandle of windows without one).
void AfxDeleteTempWindows();
