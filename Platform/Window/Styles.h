// Settings the program gives the system's visual styles, window manager and
// common controls: accepted and without effect on this desktop.
#pragma once

#include "Platform/Window/Messages.h"

#define DWMWA_WINDOW_CORNER_PREFERENCE 33u
#define DWMWCP_ROUND 2u
HRESULT DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size);
HRESULT SetWindowTheme(HWND window, LPCWSTR subAppName, LPCWSTR subIdList);

#define ICC_STANDARD_CLASSES 0x00004000u
#define ICC_WIN95_CLASSES 0x000000FFu
struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

// Activation contexts: made, activated and released; no manifest is read.
struct ACTCTXW {
  ULONG cbSize;
  DWORD dwFlags;
  LPCWSTR lpSource;
  WORD wProcessorArchitecture;
  LANGID wLangId;
  LPCWSTR lpAssemblyDirectory;
  LPCWSTR lpResourceName;
  LPCWSTR lpApplicationName;
  HMODULE hModule;
};
using PCACTCTXW = const ACTCTXW*;
#define ACTCTX_FLAG_RESOURCE_NAME_VALID 0x00000008u
#define ACTCTX_FLAG_HMODULE_VALID 0x00000080u
#define INVALID_ACTCTX_HANDLE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
HANDLE CreateActCtxW(PCACTCTXW context);
BOOL ActivateActCtx(HANDLE context, ULONG_PTR* cookie);
BOOL DeactivateActCtx(DWORD flags, ULONG_PTR cookie);
void ReleaseActCtx(HANDLE context);
