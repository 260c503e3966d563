/*
 * Ties window handles to C++ objects and routes each window's messages to its object. Attach
 * enters an object in a process-wide map, and creation or subclassing puts AfxWndProc in the
 * window; from there a message goes through WindowProc and OnWndMsg to a message map entry, to the
 * child control it concerns, or to the procedure that was there before. State() holds what belongs
 * to one thread: the message being handled, the object awaiting its window, and the temporary
 * objects FromHandle makes. WM_NCDESTROY undoes the tie, and PostNcDestroy comes last.
 */
#include "Platform/MFC/Wnd.h"

#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "Platform/MFC/ThreadState.h"
#include "Platform/MFC/WinThread.h"
#include "Platform/Sync/ThreadId.h"

using Platform::Mfc::State;

namespace {

// Windows with an attached object, process-wide.
struct HandleMap {
  // Taken for each access to windows, since any thread may create or look up windows.
  std::mutex lock;
  std::unordered_map<HWND, CWnd*> windows;
};

HandleMap& Permanent() {
  // Allocated and not deleted, so that the destructors of static window objects can still use the
  // map while the program ends.
  static HandleMap* map = new HandleMap;
  return *map;
}

}  // namespace

namespace Platform::Mfc {

ThreadState::~ThreadState() { AfxDeleteTempWindows(); }

ThreadState& State() {
  thread_local ThreadState state;
  return state;
}

}  // namespace Platform::Mfc

// Runs while CreateWindowExW is at work, so the object is attached before that call returns and
// can receive the messages sent during creation.
void KdHookCreate(HWND window) {
  CWnd* creating = State().creating;
  if (!creating) return;
  // Cleared before anything else is called: a window created from PreSubclassWindow would
  // otherwise be attached to this same object.
  State().creating = nullptr;
  creating->Attach(window);
  creating->PreSubclassWindow();
  WNDPROC old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  // A class registered with AfxWndProc itself has no earlier procedure. m_pfnSuper then stays as
  // it is and default handling goes to the system.
  if (old != &AfxWndProc) {
    creating->m_pfnSuper = old;
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
  }
}

// The message is stored so that Default can replay it. Handling can send further messages to this
// thread, so the outer one is saved and put back: if WM_SIZE is sent during WM_PAINT, Default in
// the paint handler still sees WM_PAINT afterwards.
LRESULT AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* object = CWnd::FromHandlePermanent(window);
  if (!object) return DefWindowProcW(window, message, wParam, lParam);
  const MSG saved = State().current;
  State().current = MSG{window, message, wParam, lParam, 0, {}};
  const LRESULT result = object->WindowProc(message, wParam, lParam);  // may delete the object
  State().current = saved;
  return result;
}

// Registers one class for each combination of the four arguments and hands back the same name when
// they recur. The name is built from the arguments, so a style of 8 gives one that begins with
// Afx:8:.
LPCTSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
  static std::mutex lock;
  // The map is not freed and its entries do not move, so the returned pointers stay good for the
  // life of the process.
  static auto* names = new std::map<std::tuple<UINT, HCURSOR, HBRUSH, HICON>, std::u16string>;
  std::lock_guard guard(lock);
  const auto key = std::make_tuple(classStyle, cursor, background, icon);
  auto it = names->find(key);
  if (it != names->end()) return it->second.c_str();
  CString name;
  name.Format(u"Afx:%x:%p:%p:%p", classStyle, cursor, background, icon);
  std::u16string& stored = (*names)[key] = name.GetString();
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = classStyle;
  wc.lpfnWndProc = &AfxWndProc;
  wc.hCursor = cursor;
  wc.hbrBackground = background;
  wc.hIcon = icon;
  wc.lpszClassName = stored.c_str();
  RegisterClassExW(&wc);
  return stored.c_str();
}

// Frees the objects FromHandle made on this thread, so a pointer from FromHandle must not be kept
// past the handling of a message: the idle step and the end of a thread both come here.
void AfxDeleteTempWindows() {
  auto& temporaries = State().temporaries;
  for (auto& [handle, object] : temporaries) {
    // Without a handle the destructor leaves the real window alone.
    object->m_hWnd = nullptr;
    delete object;
  }
  temporaries.clear();
  Platform::Mfc::DeleteTemporaryGdi();
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  // The exchange runs on every UpdateData, so a control that already has its window is passed
  // over.
  if (!control.m_hWnd) control.SubclassDlgItem(static_cast<UINT>(id), dx->m_pDlgWnd);
}

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

const CWnd CWnd::wndTop(HWND_TOP);
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

CWnd::CWnd() = default;

// Wraps a handle without entering it in the map or owning it. The constants above use this too,
// for the special values SetWindowPos accepts in place of a window.
CWnd::CWnd(HWND window) : m_hWnd(window), m_temporary(true) {}

CWnd::~CWnd() {
  if (!m_hWnd || m_temporary) return;
  // A window can be destroyed just by the thread that created it. From another thread the object
  // merely leaves the map and the window lives on.
  if (GetWindowThreadProcessId(m_hWnd, nullptr) == GetCurrentThreadId()) {
    ::DestroyWindow(m_hWnd);  // also detaches
  }
  if (m_hWnd) Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND window) {
  if (!window) return nullptr;
  std::lock_guard lock(Permanent().lock);
  auto it = Permanent().windows.find(window);
  return it == Permanent().windows.end() ? nullptr : it->second;
}

// A window with no attached object gets a temporary one, reused by later calls on this thread
// until AfxDeleteTempWindows. The result is null just for a null handle.
CWnd* CWnd::FromHandle(HWND window) {
  if (!window) return nullptr;
  if (CWnd* object = FromHandlePermanent(window)) return object;
  auto& temporaries = State().temporaries;
  auto it = temporaries.find(window);
  if (it != temporaries.end()) return it->second;
  CWnd* object = new CWnd(window);
  temporaries.emplace(window, object);
  return object;
}

// Ties one object to one window: it answers FALSE when the handle is null, when this object
// already has a window, or when the window already has an object.
BOOL CWnd::Attach(HWND window) {
  if (!window || m_hWnd) return FALSE;
  {
    std::lock_guard lock(Permanent().lock);
    if (!Permanent().windows.emplace(window, this).second) return FALSE;
  }
  m_hWnd = window;
  auto& temporaries = State().temporaries;
  // A temporary object for the same window would now be a second one, so it is deleted; pointers
  // to it end here.
  if (auto it = temporaries.find(window); it != temporaries.end()) {
    it->second->m_hWnd = nullptr;
    delete it->second;
    temporaries.erase(it);
  }
  return TRUE;
}

// Breaks the tie without touching the window or its procedure, and gives the handle back to the
// caller.
HWND CWnd::Detach() {
  HWND window = m_hWnd;
  if (window) {
    std::lock_guard lock(Permanent().lock);
    auto it = Permanent().windows.find(window);
    // The entry is removed just when it names this object, since a temporary object may hold the
    // handle of a window attached to another.
    if (it != Permanent().windows.end() && it->second == this) Permanent().windows.erase(it);
  }
  m_hWnd = nullptr;
  return window;
}

BOOL CWnd::SubclassWindow(HWND window) {
  // Attaching comes before the procedure is exchanged, so that AfxWndProc finds the object from
  // its first message on.
  if (!::IsWindow(window) || !Attach(window)) return FALSE;
  PreSubclassWindow();
  WNDPROC old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  // Keeping AfxWndProc as the earlier procedure would make default handling call itself without
  // end.
  if (old != &AfxWndProc) m_pfnSuper = old;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  if (!parent) return FALSE;
  HWND control = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
  return control ? SubclassWindow(control) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  // Done before Detach, which clears the handle this call needs.
  if (m_pfnSuper) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

BOOL CWnd::Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  LPVOID param) {
  return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id, param);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, LPVOID param) {
  // The rectangle gives edges and the system wants sizes: left 10 and right 110 make a width of
  // 100. For a child window the menu argument carries the control's id.
  return CreateEx(exStyle, className, windowName, style, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU menu, LPVOID param) {
  // The initialisers follow the structure's field order, in which height comes before width and y
  // before x.
  CREATESTRUCT cs{param, nullptr, menu, parent, height, width, y, x, static_cast<LONG>(style), windowName,
                  className, exStyle};
  // An override may change any field of cs or refuse the window; the call below therefore reads
  // everything from cs and not from the arguments.
  if (!PreCreateWindow(cs)) return FALSE;
  Platform::SetThreadCreateHook(&KdHookCreate);
  State().creating = this;
  HWND window = CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x, cs.y,
                                cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  // If creation failed before the hook ran, the pointer is still set, and the thread's next window
  // would be attached to this object. Just the address is compared, as a failed creation may
  // already have led to the object's deletion.
  if (State().creating == this) State().creating = nullptr;
  return window != nullptr;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs) {
  if (!cs.lpszClass) cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS);
  return TRUE;
}

void CWnd::PreSubclassWindow() {}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

void CWnd::PostNcDestroy() {}

void CWnd::DoDataExchange(CDataExchange*) {}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

// Offers a message to the attached objects from its window upwards, before it is translated. The
// walk ends after stop or after the first window that is not a child: for an edit control in a
// dialog, the edit is asked and then the dialog. A message without a window is offered to none.
BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* msg) {
  for (HWND window = msg->hwnd; window;) {
    CWnd* object = FromHandlePermanent(window);
    if (object && object->PreTranslateMessage(msg)) return TRUE;
    if (window == stop || !(GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD)) break;
    window = ::GetParent(window);
  }
  return FALSE;
}

const MSG* CWnd::GetCurrentMessage() { return &State().current; }

// Passes on the message as it arrived, so changes a handler made to its own arguments have no
// effect here. It is meaningful just while a message is being handled.
LRESULT CWnd::Default() {
  const MSG* msg = GetCurrentMessage();
  return DefWindowProc(msg->message, msg->wParam, msg->lParam);
}

// A subclassed control keeps its built-in behaviour through m_pfnSuper; other windows get the
// system's default.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pfnSuper) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
  return result;
}

// TRUE means handled, with the answer in result; FALSE makes WindowProc fall back to default
// handling. Commands and notifications have their own routes, and the rest try the message map
// first.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    *result = 0;
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    LRESULT answer = 0;
    if (!OnNotify(wParam, lParam, &answer)) return FALSE;
    *result = answer;
    return TRUE;
  }
  if (DispatchEntry(AfxMessage, message, 0, wParam, lParam, result)) return TRUE;
  // Reached when the map has no entry for the message, so the object is detached even if its class
  // does not mention WM_NCDESTROY.
  if (message == WM_NCDESTROY) {
    OnNcDestroy();
    *result = 0;
    return TRUE;
  }
  // A child's message that the parent's map leaves goes to the child.
  HWND child = nullptr;
  // For colour and scroll messages lParam is the control's handle. It is null for a window's own
  // scroll bars, which then get default handling. Owner-draw messages carry the control's id in
  // wParam, where 0 means a menu.
  if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) child = reinterpret_cast<HWND>(lParam);
  else if (message == WM_VSCROLL || message == WM_HSCROLL) child = reinterpret_cast<HWND>(lParam);
  else if ((message == WM_DRAWITEM || message == WM_MEASUREITEM) && wParam)
    child = ::GetDlgItem(m_hWnd, static_cast<int>(wParam));
  return child && ReflectChildNotify(child, result);
}

// The control that sent the command may handle it itself; otherwise it goes on by id and code. A
// click on button 5 gives a low word of 5 and a high word of 0, BN_CLICKED. Menus and accelerators
// have a null lParam and skip the first step.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  HWND control = reinterpret_cast<HWND>(lParam);
  if (control) {
    CWnd* child = FromHandlePermanent(control);
    LRESULT ignored = 0;
    if (child && child != this && child->OnChildNotify(WM_COMMAND, wParam, lParam, &ignored)) return TRUE;
  }
  return OnCmdMsg(LOWORD(wParam), HIWORD(wParam), wParam, lParam, nullptr);
}

BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (!header) return FALSE;
  CWnd* child = FromHandlePermanent(header->hwndFrom);
  // The control gets the first chance here too. If it declines, the map of this window is searched
  // by the notification's code and the sender's id.
  if (child && child != this && child->OnChildNotify(WM_NOTIFY, wParam, lParam, result)) return TRUE;
  return DispatchEntry(AfxNotify, header->code, static_cast<UINT>(header->idFrom), wParam, lParam, result);
}

// Runs on the child, with a message that was sent to its parent, and searches just the entries a
// class declares for reflected messages.
BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_COMMAND: return DispatchEntry(AfxCommandReflect, HIWORD(wParam), 0, wParam, lParam, result);
    case WM_NOTIFY:
      return DispatchEntry(AfxNotifyReflect, reinterpret_cast<NMHDR*>(lParam)->code, 0, wParam, lParam, result);
    default:
      // The seven colour messages share one entry, and lParam becomes the kind of control:
      // WM_CTLCOLOREDIT gives 1 and WM_CTLCOLORSTATIC gives 6. wParam still carries the device
      // context.
      if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC)
        return DispatchEntry(AfxMessageReflect, KD_WM_CTLCOLOR, 0, wParam, message - WM_CTLCOLORMSGBOX, result);
      return DispatchEntry(AfxMessageReflect, message, 0, wParam, lParam, result);
  }
}

// Takes the message from the thread's state and not from arguments, so it has to be called while
// the parent is handling that message. A child without an attached object is left to default
// handling.
BOOL CWnd::ReflectChildNotify(HWND child, LRESULT* result) {
  CWnd* object = FromHandlePermanent(child);
  if (!object || object == this) return FALSE;
  const MSG* msg = GetCurrentMessage();
  return object->OnChildNotify(msg->message, msg->wParam, msg->lParam, result);
}

// Serves messages until EndModalLoop is called, the window is gone or WM_QUIT arrives. Just the
// first of these gives the stored result; the others give -1.
int CWnd::RunModalLoop(DWORD flags) {
  bool idle = true;
  LONG idleCount = 0;
  bool showIdle = (flags & MLF_SHOWONIDLE) && !(GetStyle() & WS_VISIBLE);
  // Kept in a local because m_hWnd becomes null when the window is destroyed during the loop.
  const HWND self = m_hWnd;
  const HWND owner = ::GetParent(self);
  // An owner that was already disabled, for instance by an outer modal loop, is neither disabled
  // nor enabled again here.
  const bool enableOwner = owner && owner != self && ::IsWindowEnabled(owner);
  if (enableOwner) ::EnableWindow(owner, FALSE);
  m_nFlags |= WF_MODALLOOP | WF_CONTINUEMODAL;
  int result = -1;
  bool quit = false;
  MSG msg;
  while (!quit && ContinueModal()) {
    while (idle && !::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
      // With MLF_SHOWONIDLE the window appears when the queue first runs empty, after the messages
      // already waiting have been served.
      if (showIdle) {
        ShowWindow(SW_SHOWNORMAL);
        UpdateWindow();
        showIdle = false;
      }
      if (!(flags & MLF_NOIDLEMSG) && owner && idleCount == 0)
        ::SendMessageW(owner, WM_ENTERIDLE, MSGF_DIALOGBOX, reinterpret_cast<LPARAM>(self));
      // The window is asked with counts 0, 1, 2 and so on until it answers 0; then the loop blocks
      // in the pump. MLF_NOKICKIDLE ends the idle phase after one pass.
      if ((flags & MLF_NOKICKIDLE) || !::SendMessageW(self, WM_KICKIDLE, MSGF_DIALOGBOX, idleCount++)) idle = false;
    }
    do {
      // The pump has consumed WM_QUIT, so it is posted again with its code for the loop outside
      // this one to end as well.
      if (!Platform::Mfc::PumpMessage()) {
        ::PostQuitMessage(Platform::Mfc::State().quitCode);
        quit = true;
        break;
      }
      if (!::IsWindow(self) || !ContinueModal()) break;
      // Reads the message just served from wherever the pump put it. As in CWinThread::Run,
      // painting and mouse movement do not start a new idle round.
      const UINT taken = AfxGetThread() ? AfxGetThread()->m_msgCur.message : Platform::Mfc::State().loopMessage.message;
      if (taken != WM_PAINT && taken != WM_MOUSEMOVE && taken != WM_NCMOUSEMOVE) {
        idle = true;
        idleCount = 0;
      }
    } while (::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    if (!::IsWindow(self)) break;
  }
  if (!quit && (m_nFlags & WF_CONTINUEMODAL) == 0) result = m_nModalResult;
  m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
  if (enableOwner) ::EnableWindow(owner, TRUE);
  return result;
}

BOOL CWnd::ContinueModal() { return (m_nFlags & WF_CONTINUEMODAL) != 0; }

// The result is stored before the flag is cleared, as the loop reads it once the flag is gone. The
// empty message wakes a pump that is blocked waiting; without it the loop might not notice until
// the next input.
void CWnd::EndModalLoop(int result) {
  m_nModalResult = result;
  if (m_nFlags & WF_CONTINUEMODAL) {
    m_nFlags &= ~WF_CONTINUEMODAL;
    ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
  }
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::SendMessageW(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
  return ::PostMessageW(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
// A null insertAfter has the same value as HWND_TOP, so the window goes to the top unless flags
// holds SWP_NOZORDER.
BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags) {
  return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
}
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
  ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
  ::MoveWindow(m_hWnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }
// A RECT is laid out as two points, the upper left and lower right corners, so both are converted
// in one call.
void CWnd::ScreenToClient(LPRECT rect) const { ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(rect), 2); }
void CWnd::ClientToScreen(LPPOINT point) const { ::ClientToScreen(m_hWnd, point); }
void CWnd::ClientToScreen(LPRECT rect) const { ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(rect), 2); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
// The result is the window that had the focus before, or null. It may be a temporary object, to be
// used at once and not stored.
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }
BOOL CWnd::SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
void CWnd::BringWindowToTop() { ::BringWindowToTop(m_hWnd); }
void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) { ::InvalidateRect(m_hWnd, rect, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) { return ::SetTimer(m_hWnd, id, elapse, proc); }
BOOL CWnd::KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
CWnd* CWnd::GetTopLevelParent() const { return FromHandle(::GetAncestor(m_hWnd, GA_ROOT)); }
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
void CWnd::SetWindowText(LPCTSTR text) { ::SetWindowTextW(m_hWnd, text); }
void CWnd::GetWindowText(CString& text) const {
  const int length = ::GetWindowTextLengthW(m_hWnd);
  // One place more than the length is for the terminator. The reported length can exceed the real
  // one, so the buffer is cut to the count copied; a text of 5 uses 6 places and is cut to 5.
  // Failure leaves it empty.
  std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
  const int copied = ::GetWindowTextW(m_hWnd, buffer.data(), length + 1);
  buffer.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
  text = CString(buffer.c_str());
}
int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }
// Removes first and adds second, so a bit in both ends up set: 5 with 1 removed and 2 added gives
// 6. FALSE means nothing changed.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
  const DWORD before = GetStyle();
  const DWORD after = (before & ~remove) | add;
  if (before == after) return FALSE;
  SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG>(after));
  // A style change alone does not redraw the frame. Callers pass SWP_FRAMECHANGED for that, and
  // the fixed flags keep size, place, order and activation as they are.
  if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
  const DWORD before = GetExStyle();
  const DWORD after = (before & ~remove) | add;
  if (before == after) return FALSE;
  SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(after));
  if (flags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
  return TRUE;
}
// Answers the icon that was set before, which the window does not free.
HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}
HICON CWnd::GetIcon(BOOL big) const {
  return reinterpret_cast<HICON>(SendMessage(WM_GETICON, big ? ICON_BIG : ICON_SMALL, 0));
}
CWnd* CWnd::SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }

// Default handlers.
int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnNcDestroy() {
  if (CWinThread* thread = AfxGetThread()) {
    // Losing the main window ends the thread's loop. Both pointers are cleared so that the thread
    // does not keep the address of an object about to go.
    if (thread->m_pMainWnd == this) {
      ::PostQuitMessage(0);
      thread->m_pMainWnd = nullptr;
    }
    if (thread->m_pActiveWnd == this) thread->m_pActiveWnd = nullptr;
  }
  // Must come before the steps below, since it still needs the handle and the earlier procedure.
  Default();
  WNDPROC current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_hWnd, GWLP_WNDPROC));
  // The earlier procedure is put back just when AfxWndProc is still in place; if other code has
  // subclassed the window since, its procedure stays.
  if (m_pfnSuper && current == &AfxWndProc)
    SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  Detach();
  // Last, because an override may delete the object here.
  PostNcDestroy();
}
void CWnd::OnClose() { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
void CWnd::OnMouseHover(UINT, CPoint) { Default(); }
BOOL CWnd::OnMouseWheel(UINT, short, CPoint) { return static_cast<BOOL>(Default()); }
void CWnd::OnNcLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnNcRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnNcRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnNcMouseMove(UINT, CPoint) { Default(); }
BOOL CWnd::OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnSysKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
LRESULT CWnd::OnNcHitTest(CPoint) { return Default(); }
void CWnd::OnNcCalcSize(BOOL, NCCALCSIZE_PARAMS*) { Default(); }
void CWnd::OnNcPaint() { Default(); }
BOOL CWnd::OnNcActivate(BOOL) { return static_cast<BOOL>(Default()); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnEnable(BOOL) { Default(); }
void CWnd::OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
void CWnd::OnWindowPosChanging(WINDOWPOS*) { Default(); }
void CWnd::OnWindowPosChanged(WINDOWPOS*) { Default(); }
BOOL CWnd::OnQueryEndSession() { return static_cast<BOOL>(Default()); }
void CWnd::OnEndSession(BOOL) { Default(); }
BOOL CWnd::OnCopyData(CWnd*, COPYDATASTRUCT*) { return static_cast<BOOL>(Default()); }
void CWnd::OnSessionChange(UINT, UINT) { Default(); }
void CWnd::OnCaptureChanged(CWnd*) { Default(); }
void CWnd::OnSysColorChange() { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
// A map entry for this message keeps OnWndMsg from passing it to the child, so the base handler
// does that itself. The child's answer is the brush; if it declines, the system chooses.
HBRUSH CWnd::OnCtlColor(CDC*, CWnd* window, UINT) {
  LRESULT result = 0;
  if (window && ReflectChildNotify(window->m_hWnd, &result)) return reinterpret_cast<HBRUSH>(result);
  return reinterpret_cast<HBRUSH>(Default());
}
// An id of 0 means a menu item, which has no child window to ask and goes to default handling.
void CWnd::OnDrawItem(int id, LPDRAWITEMSTRUCT) {
  LRESULT result = 0;
  if (HWND child = id ? ::GetDlgItem(m_hWnd, id) : nullptr; child && ReflectChildNotify(child, &result)) return;
  Default();
}
// The control is found by its id and asked to fill in the sizes before the default applies.
void CWnd::OnMeasureItem(int id, LPMEASUREITEMSTRUCT) {
  LRESULT result = 0;
  if (HWND child = id ? ::GetDlgItem(m_hWnd, id) : nullptr; child && ReflectChildNotify(child, &result)) return;
  Default();
}
// bar is null when the window's own scroll bar moved. A separate scroll bar control gets the
// message first, so it can handle its own scrolling.
void CWnd::OnVScroll(UINT, UINT, CScrollBar* bar) {
  LRESULT result = 0;
  if (bar && ReflectChildNotify(reinterpret_cast<CWnd*>(bar)->m_hWnd, &result)) return;
  Default();
}
void CWnd::OnHScroll(UINT, UINT, CScrollBar* bar) {
  LRESULT result = 0;
  if (bar && ReflectChildNotify(reinterpret_cast<CWnd*>(bar)->m_hWnd, &result)) return;
  Default();
}
