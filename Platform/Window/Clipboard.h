// The clipboard: its Unicode text (CF_UNICODETEXT) and its file list
// (CF_HDROP). OpenClipboard takes what the display's clipboard holds at that
// moment; without a display the clipboard is the process's own. One thread at
// a time has it open; the data handles stay valid until the clipboard is
// opened again. Text put on it with SetClipboardData goes to the display's
// clipboard when the clipboard is closed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Window/Messages.h"

#define CF_UNICODETEXT 13u
#define CF_HDROP 15u
#ifndef ERROR_CLIPBOARD_NOT_OPEN
#define ERROR_CLIPBOARD_NOT_OPEN 1418L
#endif

struct HDROP__ {
  int unused;
};
using HDROP = HDROP__*;

// What a CF_HDROP block starts with; the names follow at pFiles, each ended
// by a NUL, the list by another.
struct DROPFILES {
  DWORD pFiles;
  POINT pt;
  BOOL fNC;
  BOOL fWide;
};

// FALSE with ERROR_ACCESS_DENIED while another thread has it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL IsClipboardFormatAvailable(UINT format);
// A global block of the format (CF_UNICODETEXT: NUL-ended UTF-16 text;
// CF_HDROP: DROPFILES and wide names); null when the clipboard is not open
// by this thread or lacks the format.
HANDLE GetClipboardData(UINT format);
// Drops what the clipboard holds; FALSE when this thread has not opened it.
BOOL EmptyClipboard();
// CF_UNICODETEXT only: the clipboard takes the block (NUL-ended UTF-16 text)
// and returns it; null, the block still the caller's, for other formats or
// when this thread has not opened the clipboard.
HANDLE SetClipboardData(UINT format, HANDLE data);

// index 0xFFFFFFFF: the number of files. Else the length of the index-th
// name (without its NUL), copied into file when given, cut to size - 1
// characters; 0 for an index out of range.
UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size);

namespace Platform {

struct ClipboardContents {
  std::optional<std::u16string> text;
  std::optional<std::vector<std::u16string>> files;  // Windows-form paths
};
// Where OpenClipboard reads from: the display back end installs one; null
// restores the process's own clipboard.
using ClipboardSource = ClipboardContents (*)();
void SetClipboardSource(ClipboardSource source);
// Where what was put on the clipboard goes when it is closed: the display
// back end installs one; null restores the process's own clipboard.
using ClipboardSink = void (*)(const ClipboardContents& contents);
void SetClipboardSink(ClipboardSink sink);

}  // namespace Platform
