// Small services that ask the system: the clipboard text and the module
// that holds a code address.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

// The clipboard's Unicode text; empty when the clipboard cannot be opened or
// holds no text.
CString GetClipboardText();

// The module (the program or a shared library) whose image holds the code
// address, or this library's own module for null. The handle is the
// module's load address; null when no loaded module holds the address.
HMODULE GetCurrentModuleHandle(const void* address = nullptr);

}  // namespace OrbCommon
