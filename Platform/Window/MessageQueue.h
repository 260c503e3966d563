// Message queues, one per thread, made on the thread's first window call.
//
// GetMessageW and PeekMessageW first run the messages that other threads
// sent to this one, then answer in this order: posted messages (WM_QUIT once
// none is left), input, WM_PAINT, WM_TIMER. A thread that sends to another
// thread waits, and runs the messages sent to itself meanwhile; a message
// whose window is destroyed, or whose thread ends, before it runs answers 0.
// Posts to a destroyed window or an ended thread are dropped with a log line
// (tag "UI"); a post that fails leaves whatever its parameters point to with
// the sender. Waits and timers follow GetTickCount64 (and so a FakeClock).
#pragma once

#include "Platform/Window/Messages.h"

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u

#define USER_TIMER_MINIMUM 0x0000000Au
#define USER_TIMER_MAXIMUM 0x7FFFFFFFu

// ERROR_INVALID_WINDOW_HANDLE (1400) for a window that is not (or no longer)
// there; HWND_BROADCAST posts to every top-level window of the process.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// ERROR_INVALID_THREAD_ID (1444) when the thread has no queue (or ended).
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Answers 0 (ERROR_INVALID_WINDOW_HANDLE) for a window that is not there;
// 0 with ERROR_ACCESS_DENIED for a window of another process.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Answers 0 on WM_QUIT, -1 for a window filter that is not a window.
BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// Posts WM_CHAR (WM_SYSCHAR) for a key message that makes a character, as
// the next message of the queue.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
// Blocks until a message arrives that the last look at the queue did not
// see (messages sent meanwhile are run).
BOOL WaitMessage();
// Waits for one of the objects or for queue input of the mask: with
// QS_SENDMESSAGE a message another thread sent to this one (run it with
// PeekMessageW), with QS_POSTMESSAGE a posted message not yet looked at;
// other mask bits are not watched. WAIT_OBJECT_0 + count for input, else as
// WaitForMultipleObjects; waitAll is refused (ERROR_INVALID_PARAMETER).
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD wakeMask);
// The queue state of the calling thread: whether a sent message is running.
BOOL InSendMessage();
DWORD GetMessageTime();
DWORD GetQueueStatus(UINT flags);
#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_SENDMESSAGE)

// Timers of the calling thread's windows (or of the thread, window null).
// An interval below 10 ms (0 included) is 10 ms. At most one WM_TIMER of a
// timer is pending: a thread that was busy for many periods gets one. A
// window timer answers its id (1 for id 0); a thread timer a new id.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
// FALSE for a timer that does not exist.
BOOL KillTimer(HWND window, UINT_PTR id);
