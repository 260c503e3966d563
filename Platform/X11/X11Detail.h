// The X11 back end's own records. Include after the layer's headers: Xlib's
// macros (Bool, Status, None) would clash with names declared there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Window/Clipboard.h"
#include "Platform/Window/Messages.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace Platform::X11Detail {

struct Atoms {
  Atom wmProtocols, wmDeleteWindow, wmState;
  Atom netWmName, netWmPid, netWmState, netWmStateAbove, netWmStateSkipTaskbar;
  Atom netWmWindowType, netWmTypeNormal, netWmTypeDialog, netWmTypeUtility;
  Atom netWmOpacity, netWmMoveResize, netSupportingWmCheck, netWmIcon;
  Atom motifWmHints, utf8String, cardinal;
  Atom syncMarker;  // our own ClientMessage that SyncWindow waits for
  Atom xembed;
};

void InternAtoms(Display* display, Atoms* atoms);

// A frame drag without a window manager: the window follows the pointer
// until the button goes up.
struct Drag {
  HWND window = nullptr;
  int hitTest = 0;
  POINT start{};
  RECT rect{};
};

// The display connection of one UI thread.
struct Connection {
  ~Connection();
  Display* display = nullptr;
  DWORD threadId = 0;
  int screen = 0;
  Visual* visual = nullptr;
  ::Window root = 0;
  Atoms atoms{};
  XIM inputMethod = nullptr;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> lost{false};

  // Guarded by mutex; never held across a layer call.
  std::mutex mutex;
  struct Shown {
    ::Window window = 0;
    XIC inputContext = nullptr;
    RECT rect{};            // as last set or reported
    bool mapped = false;
    unsigned long opacity = ~0ul;  // the last _NET_WM_WINDOW_OPACITY, ~0 for none
    bool shaped = false;
    std::vector<::Window> embedded;  // windows of other programs inside it
  };
  std::unordered_map<HWND, Shown> windows;
  std::unordered_map<::Window, HWND> handles;
  Drag drag;
  unsigned long syncsSent = 0;
  unsigned long syncsSeen = 0;
  std::condition_variable synced;
};
using ConnectionPtr = std::shared_ptr<Connection>;

// The connection of a UI thread, opened when asked for; null when the
// display cannot be opened (or the back end is not installed).
ConnectionPtr ConnectionOfThread(DWORD threadId, bool open);
// The connection that shows the window.
ConnectionPtr ConnectionOfWindow(HWND window);
void ForgetWindow(HWND window);
// A call off the reader thread that waited for a reply may have queued
// events the reader's poll does not see: it looks again.
void WakeReader(Connection& connection);
// Ends the connection's reader, which closes it.
void StopConnection(const ConnectionPtr& connection);

void RememberWindow(HWND window, const ConnectionPtr& connection);
// Stops every connection and waits until their readers have closed them.
void StopAllConnections();
// Protocol errors (a window that went away meanwhile) are ignored.
void InstallErrorHandlers();
// Pointer and button input goes into the layer one step at a time, so that
// the readers of two connections do not interleave a move and its press.
std::mutex& InputLock();

// Makes the display's clipboard the layer's (or gives it up).
void InstallClipboard(bool on);
// Offers text put on the layer's clipboard as the CLIPBOARD selection (no
// text: gives the selection up).
void OwnClipboard(const ClipboardContents& contents);
// The text offered while the selection's owner is our own window.
std::optional<std::u16string> OwnedClipboardText(unsigned long selectionOwner);
// Gives the selection up and closes the owner's connection.
void StopClipboardOwner();

// Runs on the connection's reader thread for every event.
void HandleEvent(const ConnectionPtr& connection, XEvent& event);
// The key code (VK_*) of a key symbol, 0 for none.
UINT VirtualKeyOf(KeySym symbol);

// Copies the window's painted pixels within rect (window coordinates) to its
// X window, and brings its layered attributes up to date.
void Present(HWND window, const RECT& rect);

// Whether a window manager runs on the connection's screen.
bool WindowManagerRuns(Connection& connection);

}  // namespace Platform::X11Detail
