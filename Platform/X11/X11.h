// The X11 back end of the window layer.
//
// Every UI thread gets a display connection of its own, opened with its
// first top-level window and closed with its last; a reader thread per
// connection turns the connection's events into the layer's input and
// paint requests:
//   button and pointer events   -> Platform::Input (screen coordinates)
//   keys                        -> key messages; text an input method
//                                  commits -> WM_CHAR
//   Expose                      -> the exposed part is invalidated (WM_PAINT)
//   WM_DELETE_WINDOW            -> WM_CLOSE
//   a move or size by a window manager -> the window's rectangle
// Top-level windows are undecorated (the layer draws every frame), owned
// windows are transient for their owner's, WS_EX_TOPMOST keeps them above,
// and frame drags go to the window manager (_NET_WM_MOVERESIZE), or, without
// one, follow the pointer under a grab. Layered windows: a colour key cuts
// holes (a Shape mask), a constant alpha becomes _NET_WM_WINDOW_OPACITY.
// A window's big and small icons (WM_SETICON, else its class's) become
// _NET_WM_ICON.
// What the drawing layer paints is copied to the window at once. The
// clipboard (Platform/Window/Clipboard.h) is read from the CLIPBOARD
// selection.
#pragma once

#include <string>

#include "Platform/Window/Messages.h"

namespace Platform::X11 {

// Installs the back end on the named display (empty: $DISPLAY). False when
// the display cannot be opened or lacks a 24-bit TrueColor visual; the
// layer stays as it was. The screen's size and DPI (the Xft.dpi resource,
// else 96) are read once here; the work area (_NET_WORKAREA) when asked.
bool Install(const std::string& displayName = {});
// Closes every connection and restores the headless back end. Windows stay.
void Uninstall();
bool Installed();

// Shows a window of another program (an X window id) in the place of a
// window of ours, through XEmbed: it is reparented into the X window of the
// host's top-level window over the host's rectangle, told that it is
// embedded (XEMBED_EMBEDDED_NOTIFY) and shown. Called again, it follows the
// host's place and size. When the top-level window goes, the embedded window
// is handed back to the root window, not destroyed. False when the host's
// top-level window is not shown or the foreign window is not there.
bool EmbedForeignWindow(HWND host, unsigned long foreign);

// The X window that shows a top-level window (0 for none), for tests and for
// the tray and embedding code.
unsigned long NativeWindow(HWND window);
// Waits until the display has carried out all that was asked for the window
// so far (its pixels copied, its shape set) and the events it sent before
// have been handled (an Expose has invalidated its part); false for a window
// not shown, or when the display does not answer within 20 s. The wait does
// not run sent messages: events that move the window or change the
// foreground wait for the window's thread, so call it from another thread
// when the display may send those.
bool SyncWindow(HWND window);
// The display name the back end was installed on.
std::string DisplayName();

}  // namespace Platform::X11
