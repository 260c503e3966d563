// Helpers around the shell and the window manager: foreground windows, the
// Explorer refresh, dropped files, shortcut bytes, the release name for the
// client identity, the embedded browser's emulation mode and the input
// filters of the generic input dialog.
#pragma once

#include <functional>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class COleDataObject;

namespace OrbCommon {

// Topmost and back, then foreground, top of the Z order and focus.
void ForceForegroundWindow(HWND window);

// Posts the refresh command to the navigation tree of every open Explorer
// window that has one.
void RefreshExplorerWindows();

// OLE drops do not reach this system: false, the list unchanged.
bool GetDroppedFiles(COleDataObject* dataObject, std::vector<CString>& files);

// The saved shell shortcut to the target with the description, at the start
// of a zeroed 4096-byte block the caller frees with free(); count is the
// shortcut's length. Null with a count of 0 for an empty target or a
// shortcut longer than the block.
BYTE* GetShortcutsContents(CString targetPath, CString description, int& count);

// The Windows release name ('22H2'), empty below Windows 10.
CString GetWindowsDisplayVersion();
bool IsVistaOrLater();
// Internet Explorer's major version from the registry, 0 when unreadable
// (asked again next time).
int GetIEMajorVersion();
// Writes the emulation mode for this program's file name under the user's
// feature-control key, in a volatile key when it creates one.
void SetBrowserEmulation();

// Filters over the thread's ANSI code page; double-byte characters are
// dropped whole.
CString FilterAsciiOnly(CString text);
CString FilterDigits(CString text);
CString FilterAlphanumeric(CString text);
CString FilterPrintableAscii(CString text);

namespace Details {
// The release name for an OS major version, with the registry reads.
CString WindowsDisplayVersion(DWORD osMajor, const std::function<CString(const char16_t* valueName)>& readValue);
// The emulation value for an Internet Explorer major version.
DWORD BrowserEmulationValue(int ieMajor);
}  // namespace Details

}  // namespace OrbCommon
