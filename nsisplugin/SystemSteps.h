// The setup's system steps that this plug-in does: the fonts' registry
// values, the web-view runtime (its version, its installer checked and
// run), and the driver's removal through the driver utility.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Win32/Types.h"

namespace nsisplugin {

inline constexpr DWORD kRunTimedOut = 258;

// Starts the program with each argument whole (never through a shell) and
// waits up to `limitMs` (nothing: no limit); its exit code, 258 at the
// time-out (the program runs on), or nothing when it cannot be started.
// With endAtTimeOut the program is ended (SIGKILL) at the time-out.
std::optional<DWORD> RunAndWait(const std::u16string& program, const std::vector<std::u16string>& args,
                                std::optional<DWORD> limitMs, bool endAtTimeOut = false);

// "regsvr32" (beside this library) with "/s", and "/u" to unregister; its
// result logged, 258 when it did not end within 10 s (3 s to unregister).
bool RegisterShellExtension(const std::u16string& library);
void UnregisterShellExtension(const std::u16string& library);
void RegisterFonts(const std::u16string& folder);
bool IsWebViewVersionSufficient(const std::u16string& version);
bool IsWebViewRuntimeMissing();
// Whether the runtime is present, or its installer was accepted and ran.
bool InstallWebViewRuntime(const std::u16string& installer);
bool IsDotNetDesktopRuntimeInstalled();
// Whether runtime 8.0 is present, or its installer was accepted and ran.
bool InstallDotNetRuntime(const std::u16string& installer);
void UninstallCbfsPlugin(const std::u16string& utility);

}  // namespace nsisplugin
