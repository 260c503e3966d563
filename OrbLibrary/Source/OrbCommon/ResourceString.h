// User-visible texts from the language module (a string table file, see
// Platform/Win32/ResourceModule.h), companion program names by architecture,
// and three process-wide texts that the crash handlers read.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

// The language module: null until loaded. At exit the application clears
// the path, frees the module and resets the handle, in that order, after
// the last lookup.
extern HMODULE g_hResource;
// The path given to LoadResourceModule, kept also when loading failed.
extern CString g_strResourcePath;

// Records the path and loads the module (a module loaded before is not
// freed); on failure the handle is null and the failure is logged.
void LoadResourceModule(CString path);
// The text of an identifier, at most 1023 characters; empty when the module
// is not loaded or lacks the identifier (both logged under "Error").
CString GetResourceString(std::uint32_t id);
// The text, or defaultText when it is empty for whatever reason.
CString GetResourceStringOr(std::uint32_t id, CString defaultText);

// "<name>_x64_MT.<extension>" on a 64-bit system, else "<name>_x86_MT.<extension>".
CString GetArchModuleFileName(CString name, CString extension);

// Copies of the process-wide texts; each is empty until set.
CString GetReporterPath();
CString GetTesselBaseUrl();
CString GetLokiBaseUrl();
void SetReporterPath(CString path);
void SetTesselBaseUrl(CString url);
void SetLokiBaseUrl(CString url);

}  // namespace OrbCommon
