// The entries of message maps: ON_WM_* for the window messages the client
// handles, ON_MESSAGE, ON_COMMAND, the control notifications and their
// _REFLECT forms. Each entry calls the member of the class that the map
// belongs to (ThisClass) with the parameters unpacked.
#pragma once

#include "Platform/MFC/Wnd.h"

// Builds the rows of a class's message map. Each entry macro expands to a brace initialiser
// holding a kind, a message or notification code, a first and last id (zero for plain messages)
// and a lambda that captures nothing. The lambda casts the target to ThisClass, unpacks wParam and
// lParam into typed arguments, calls the member and, where the message has an answer, stores it
// through kdResult. The cast is unchecked, so ThisClass must be in scope where the map is written
// and must fit the target. The lambda returns true once the member has run, except that a
// reflected colour entry returns false for a null brush.
#define KD_MSG_ENTRY(message, body)                                                             \
  {AfxMessage, message, 0, 0,                                                                   \
   [](CCmdTarget* kdTarget, WPARAM wParam, LPARAM lParam, LRESULT* kdResult) -> bool {         \
     auto* self = static_cast<ThisClass*>(kdTarget);                                           \
     (void)wParam;                                                                             \
     (void)lParam;                                                                             \
     (void)kdResult;                                                                           \
     body;                                                                                     \
     return true;                                                                              \
   }},

// Both halves go through short so that the sign survives: lParam 0x0014FFF6 gives x = -10 and y =
// 20, where a bare LOWORD would give 65526. Negative coordinates are normal on a monitor left of
// the primary one and while the mouse is captured. The macro picks up lParam by name, so it works
// only inside an entry body.
#define KD_POINT CPoint(static_cast<int>(static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lParam)))), \
                        static_cast<int>(static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lParam)))))

// Nothing is unpacked here: the member takes the raw wParam and lParam, and its return value
// becomes the result.
#define ON_MESSAGE(message, memberFxn) KD_MSG_ENTRY(message, *kdResult = self->memberFxn(wParam, lParam))

// The member's return value must reach the result, since by the Win32 convention -1 from WM_CREATE
// makes the window's creation fail and 0 lets it go on.
#define ON_WM_CREATE() \
  KD_MSG_ENTRY(WM_CREATE, *kdResult = self->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam)))
#define ON_WM_DESTROY() KD_MSG_ENTRY(WM_DESTROY, self->OnDestroy())
#define ON_WM_NCDESTROY() KD_MSG_ENTRY(WM_NCDESTROY, self->OnNcDestroy())
#define ON_WM_CLOSE() KD_MSG_ENTRY(WM_CLOSE, self->OnClose())
#define ON_WM_PAINT() KD_MSG_ENTRY(WM_PAINT, self->OnPaint())
#define ON_WM_NCPAINT() KD_MSG_ENTRY(WM_NCPAINT, self->OnNcPaint())
// A nonzero result tells the system that the background is already erased, so the member has to
// return FALSE if it painted nothing.
#define ON_WM_ERASEBKGND() \
  KD_MSG_ENTRY(WM_ERASEBKGND, *kdResult = self->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam))))
#define ON_WM_TIMER() KD_MSG_ENTRY(WM_TIMER, self->OnTimer(static_cast<UINT_PTR>(wParam)))
// The client size is taken as unsigned words, without the sign step of KD_POINT: lParam 0x02580320
// gives a width of 800 and a height of 600. wParam tells the kind of sizing, such as minimised or
// maximised.
#define ON_WM_SIZE()                                                                               \
  KD_MSG_ENTRY(WM_SIZE, self->OnSize(static_cast<UINT>(wParam), LOWORD(static_cast<DWORD_PTR>(lParam)), \
                                     HIWORD(static_cast<DWORD_PTR>(lParam))))
#define ON_WM_MOVE() KD_MSG_ENTRY(WM_MOVE, self->OnMove(KD_POINT.x, KD_POINT.y))
// The second argument is zero when the message comes from a ShowWindow call, and otherwise gives
// the reason for the change.
#define ON_WM_SHOWWINDOW() \
  KD_MSG_ENTRY(WM_SHOWWINDOW, self->OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)))
// Shared form for members that take (UINT, CPoint) and return nothing; *kdResult is left as the
// caller set it. For the client-area messages the UINT holds the key and button flags, and the
// point is in client coordinates.
#define KD_MOUSE_ENTRY(message, memberFxn) KD_MSG_ENTRY(message, self->memberFxn(static_cast<UINT>(wParam), KD_POINT))
#define ON_WM_MOUSEMOVE() KD_MOUSE_ENTRY(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_LBUTTONDOWN() KD_MOUSE_ENTRY(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() KD_MOUSE_ENTRY(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() KD_MOUSE_ENTRY(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() KD_MOUSE_ENTRY(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() KD_MOUSE_ENTRY(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_MOUSEHOVER() KD_MOUSE_ENTRY(WM_MOUSEHOVER, OnMouseHover)
#define ON_WM_MOUSELEAVE() KD_MSG_ENTRY(WM_MOUSELEAVE, self->OnMouseLeave())
// The high word of wParam is a signed distance: 0xFF880000 gives -120, one notch towards the user.
// Unlike the button messages, the point is in screen coordinates, so the member must convert it
// before comparing it with client positions.
#define ON_WM_MOUSEWHEEL()                                                                         \
  KD_MSG_ENTRY(WM_MOUSEWHEEL, *kdResult = self->OnMouseWheel(LOWORD(wParam), GET_WHEEL_DELTA_WPARAM(wParam), \
                                                             KD_POINT))
// For the non-client messages the same unpacking yields other meanings: the UINT is a hit-test
// code (HT*), not key flags, and the point is in screen coordinates.
#define ON_WM_NCLBUTTONDOWN() KD_MOUSE_ENTRY(WM_NCLBUTTONDOWN, OnNcLButtonDown)
#define ON_WM_NCRBUTTONDOWN() KD_MOUSE_ENTRY(WM_NCRBUTTONDOWN, OnNcRButtonDown)
#define ON_WM_NCRBUTTONUP() KD_MOUSE_ENTRY(WM_NCRBUTTONUP, OnNcRButtonUp)
#define ON_WM_NCMOUSEMOVE() KD_MOUSE_ENTRY(WM_NCMOUSEMOVE, OnNcMouseMove)
// The low word of lParam is the hit-test code and the high word the mouse message that led here. A
// TRUE result stops further processing, so the member returns it only after setting a cursor
// itself.
#define ON_WM_SETCURSOR()                                                                                   \
  KD_MSG_ENTRY(WM_SETCURSOR, *kdResult = self->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), \
                                                           LOWORD(static_cast<DWORD_PTR>(lParam)),          \
                                                           HIWORD(static_cast<DWORD_PTR>(lParam))))
// Splits lParam into the repeat count (low word) and the flags with the scan code (high word). For
// example, 0xC01E0001 gives a count of 1 and flags 0xC01E, whose two top bits say that the key was
// down and is being released.
#define KD_KEY_ENTRY(message, memberFxn)                                                                \
  KD_MSG_ENTRY(message, self->memberFxn(static_cast<UINT>(wParam), LOWORD(static_cast<DWORD_PTR>(lParam)), \
                                        HIWORD(static_cast<DWORD_PTR>(lParam))))
#define ON_WM_KEYDOWN() KD_KEY_ENTRY(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() KD_KEY_ENTRY(WM_KEYUP, OnKeyUp)
#define ON_WM_CHAR() KD_KEY_ENTRY(WM_CHAR, OnChar)
#define ON_WM_SYSKEYDOWN() KD_KEY_ENTRY(WM_SYSKEYDOWN, OnSysKeyDown)
// wParam is passed on whole. Win32 uses its four low bits internally, so a member must mask it
// with 0xFFF0 before comparing it with an SC_* value.
#define ON_WM_SYSCOMMAND() KD_MSG_ENTRY(WM_SYSCOMMAND, self->OnSysCommand(static_cast<UINT>(wParam), lParam))
// The point is in screen coordinates, and the result is the HT* code that decides how the system
// treats the mouse there.
#define ON_WM_NCHITTEST() KD_MSG_ENTRY(WM_NCHITTEST, *kdResult = self->OnNcHitTest(KD_POINT))
// lParam points to a full NCCALCSIZE_PARAMS only when wParam is TRUE; otherwise it is a single
// RECT, which lines up with rgrc[0], so the member may then touch nothing beyond that. The member
// returns nothing, and *kdResult is not written.
#define ON_WM_NCCALCSIZE() \
  KD_MSG_ENTRY(WM_NCCALCSIZE, self->OnNcCalcSize(static_cast<BOOL>(wParam), reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)))
// When wParam is FALSE, a TRUE result lets the deactivation go ahead and FALSE prevents it.
#define ON_WM_NCACTIVATE() KD_MSG_ENTRY(WM_NCACTIVATE, *kdResult = self->OnNcActivate(static_cast<BOOL>(wParam)))
// wParam carries two values: the low word is the activation state (WA_*) and the high word is
// nonzero while the window is minimised. lParam is the other window in the change and can be null.
#define ON_WM_ACTIVATE()                                                                         \
  KD_MSG_ENTRY(WM_ACTIVATE, self->OnActivate(LOWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), \
                                             HIWORD(wParam)))
#define ON_WM_SETFOCUS() KD_MSG_ENTRY(WM_SETFOCUS, self->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))))
#define ON_WM_KILLFOCUS() \
  KD_MSG_ENTRY(WM_KILLFOCUS, self->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))))
#define ON_WM_ENABLE() KD_MSG_ENTRY(WM_ENABLE, self->OnEnable(static_cast<BOOL>(wParam)))
// The member answers by editing the structure in place, so no result is stored;
// WM_WINDOWPOSCHANGING below works the same way.
#define ON_WM_GETMINMAXINFO() \
  KD_MSG_ENTRY(WM_GETMINMAXINFO, self->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam)))
#define ON_WM_WINDOWPOSCHANGING() \
  KD_MSG_ENTRY(WM_WINDOWPOSCHANGING, self->OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(lParam)))
#define ON_WM_WINDOWPOSCHANGED() \
  KD_MSG_ENTRY(WM_WINDOWPOSCHANGED, self->OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(lParam)))
// A FALSE result asks the system not to end the session; WM_ENDSESSION then reports through wParam
// whether it really ends.
#define ON_WM_QUERYENDSESSION() KD_MSG_ENTRY(WM_QUERYENDSESSION, *kdResult = self->OnQueryEndSession())
#define ON_WM_ENDSESSION() KD_MSG_ENTRY(WM_ENDSESSION, self->OnEndSession(static_cast<BOOL>(wParam)))
// The data belongs to the sender and is valid only during the call, so a member that needs it
// later must copy it.
#define ON_WM_COPYDATA()                                                                                     \
  KD_MSG_ENTRY(WM_COPYDATA, *kdResult = self->OnCopyData(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), \
                                                         reinterpret_cast<COPYDATASTRUCT*>(lParam)))
#define ON_WM_WTSSESSION_CHANGE() \
  KD_MSG_ENTRY(WM_WTSSESSION_CHANGE, self->OnSessionChange(static_cast<UINT>(wParam), static_cast<UINT>(lParam)))
// lParam is the window gaining the capture, not the one losing it.
#define ON_WM_CAPTURECHANGED() \
  KD_MSG_ENTRY(WM_CAPTURECHANGED, self->OnCaptureChanged(CWnd::FromHandle(reinterpret_cast<HWND>(lParam))))
#define ON_WM_SYSCOLORCHANGE() KD_MSG_ENTRY(WM_SYSCOLORCHANGE, self->OnSysColorChange())
#define ON_WM_QUERYDRAGICON() \
  KD_MSG_ENTRY(WM_QUERYDRAGICON, *kdResult = reinterpret_cast<LRESULT>(self->OnQueryDragIcon()))
// The member returns nothing, so the entry itself stores TRUE, the Win32 answer for a processed
// WM_DRAWITEM. wParam is the control's id, or 0 when a menu sent the message.
#define ON_WM_DRAWITEM() \
  KD_MSG_ENTRY(WM_DRAWITEM, self->OnDrawItem(static_cast<int>(wParam), reinterpret_cast<LPDRAWITEMSTRUCT>(lParam)); *kdResult = TRUE)
#define ON_WM_MEASUREITEM()                                                                             \
  KD_MSG_ENTRY(WM_MEASUREITEM, self->OnMeasureItem(static_cast<int>(wParam), reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam)); \
               *kdResult = TRUE)
// The position is only 16 bits wide: a thumb at 70000 arrives as 4464, so longer ranges need the
// position from GetScrollInfo. lParam is zero when the window's own scroll bar sent the message.
// The cast to CScrollBar is not checked.
#define KD_SCROLL_ENTRY(message, memberFxn)                                                       \
  KD_MSG_ENTRY(message, self->memberFxn(LOWORD(wParam), HIWORD(wParam),                           \
                                        reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(lParam)))))
#define ON_WM_VSCROLL() KD_SCROLL_ENTRY(WM_VSCROLL, OnVScroll)
#define ON_WM_HSCROLL() KD_SCROLL_ENTRY(WM_HSCROLL, OnHScroll)
// Every WM_CTLCOLOR* kind.
#define ON_WM_CTLCOLOR()                                                                            \
  KD_MSG_ENTRY(WM_CTLCOLORMSGBOX, *kdResult = reinterpret_cast<LRESULT>(self->OnCtlColor(           \
                                      CDC::FromHandle(reinterpret_cast<HDC>(wParam)),              \
                                      CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), 0)))       \
  KD_CTLCOLOR_ENTRY(WM_CTLCOLOREDIT, 1) KD_CTLCOLOR_ENTRY(WM_CTLCOLORLISTBOX, 2)                   \
  KD_CTLCOLOR_ENTRY(WM_CTLCOLORBTN, 3) KD_CTLCOLOR_ENTRY(WM_CTLCOLORDLG, 4)                        \
  KD_CTLCOLOR_ENTRY(WM_CTLCOLORSCROLLBAR, 5) KD_CTLCOLOR_ENTRY(WM_CTLCOLORSTATIC, 6)
// ON_WM_CTLCOLOR above may use this macro before its definition because names are expanded only
// where a map uses them. Win32 has one message per control kind, so the kind is fixed here as a
// number for the single OnCtlColor member, and the returned brush becomes the result.
#define KD_CTLCOLOR_ENTRY(message, kind)                                                           \
  KD_MSG_ENTRY(message, *kdResult = reinterpret_cast<LRESULT>(self->OnCtlColor(                   \
                            CDC::FromHandle(reinterpret_cast<HDC>(wParam)),                       \
                            CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), kind)))

// Reflected messages: the control handles what its parent received.
#define KD_REFLECT_ENTRY(kind, message, body)                                                  \
  {kind, message, 0, 0,                                                                        \
   [](CCmdTarget* kdTarget, WPARAM wParam, LPARAM lParam, LRESULT* kdResult) -> bool {        \
     auto* self = static_cast<ThisClass*>(kdTarget);                                          \
     (void)wParam;                                                                            \
     (void)lParam;                                                                            \
     (void)kdResult;                                                                          \
     body;                                                                                    \
   }},
// lParam of a reflected WM_CTLCOLOR is the kind (CTLCOLOR_*).
#define CTLCOLOR_MSGBOX 0
// These values must stay equal to the numbers that ON_WM_CTLCOLOR passes as kinds; a static
// control, for example, is 6 in both places.
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6
// A null brush makes the lambda return false, so a control can decline the message and leave the
// colours to others. The reflect form adds no return of its own, so each body must end with one.
#define ON_WM_CTLCOLOR_REFLECT()                                                               \
  KD_REFLECT_ENTRY(AfxMessageReflect, KD_WM_CTLCOLOR,                                         \
                   HBRUSH brush = self->CtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)), \
                                                 static_cast<UINT>(lParam));                  \
                   *kdResult = reinterpret_cast<LRESULT>(brush); return brush != nullptr)
// The member's name is fixed: the class must have a DrawItem taking the structure, and likewise a
// MeasureItem for the entry below.
#define ON_WM_DRAWITEM_REFLECT()                                                                    \
  KD_REFLECT_ENTRY(AfxMessageReflect, WM_DRAWITEM,                                                 \
                   self->DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam)); *kdResult = TRUE; return true)
#define ON_WM_MEASUREITEM_REFLECT()                                                                 \
  KD_REFLECT_ENTRY(AfxMessageReflect, WM_MEASUREITEM,                                              \
                   self->MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam)); *kdResult = TRUE; return true)
// The notification code takes the message's place in the entry, and no id is needed because the
// control is itself the target.
#define ON_CONTROL_REFLECT(code, memberFxn) KD_REFLECT_ENTRY(AfxCommandReflect, code, self->memberFxn(); return true)
// The member gets kdResult itself and has to write any answer there, since the entry stores none.
#define ON_NOTIFY_REFLECT(code, memberFxn) \
  KD_REFLECT_ENTRY(AfxNotifyReflect, code, self->memberFxn(reinterpret_cast<NMHDR*>(lParam), kdResult); return true)
#define ON_BN_CLICKED_REFLECT(memberFxn) ON_CONTROL_REFLECT(BN_CLICKED, memberFxn)
#define ON_EN_SETFOCUS_REFLECT(memberFxn) ON_CONTROL_REFLECT(EN_SETFOCUS, memberFxn)
#define ON_EN_KILLFOCUS_REFLECT(memberFxn) ON_CONTROL_REFLECT(EN_KILLFOCUS, memberFxn)

// Commands and notifications of child controls, by id.
#define ON_CONTROL_RANGE_BODY(code, first, last, body)                                        \
  {AfxCommand, static_cast<UINT>(code), static_cast<UINT>(first), static_cast<UINT>(last),    \
   [](CCmdTarget* kdTarget, WPARAM wParam, LPARAM, LRESULT*) -> bool {                        \
     auto* self = static_cast<ThisClass*>(kdTarget);                                          \
     (void)wParam;                                                                            \
     body;                                                                                    \
     return true;                                                                             \
   }},
// A menu choice arrives with notification code 0, hence the 0 here. BN_CLICKED is also 0, so this
// entry serves a button click with the same id too. A single id is written as a range that starts
// and ends with it.
#define ON_COMMAND(id, memberFxn) ON_CONTROL_RANGE_BODY(0, id, id, self->memberFxn())
// One member serves many ids, so it receives the id that fired, taken from the low word of wParam;
// the high word holds the notification code.
#define ON_COMMAND_RANGE(first, last, memberFxn) \
  ON_CONTROL_RANGE_BODY(0, first, last, self->memberFxn(static_cast<UINT>(LOWORD(wParam))))
#define ON_CONTROL(code, id, memberFxn) ON_CONTROL_RANGE_BODY(code, id, id, self->memberFxn())
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
// WM_NOTIFY codes are mostly negative numbers, so the cast to UINT keeps the initialiser valid and
// the bits intact: NM_CLICK, -2, is stored as 0xFFFFFFFE. The member must set *kdResult itself if
// the control expects an answer.
#define ON_NOTIFY(code, id, memberFxn)                                                        \
  {AfxNotify, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id),          \
   [](CCmdTarget* kdTarget, WPARAM, LPARAM lParam, LRESULT* kdResult) -> bool {               \
     static_cast<ThisClass*>(kdTarget)->memberFxn(reinterpret_cast<NMHDR*>(lParam), kdResult); \
     return true;                                                                             \
   }},
