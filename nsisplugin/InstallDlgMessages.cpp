/*
 * Finds the launcher's window by class and title, posts one message to it and, in PostWithRetries,
 * tries again after a pause while no window is found, so a call with the defaults can block for
 * about 4 seconds (8 times 500 ms).
 */
#include "nsisplugin/InstallDlgMessages.h"

#include <fmt/format.h>

#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "nsisplugin/InstallLog.h"

namespace nsisplugin {

bool PostToInstallDlg(UINT message, int wParam) {
  HWND window = FindWindowW(u"#32770", u"Tavvo Kelmo Drive Launcher");
  if (window && IsWindow(window)) {
    // Widened through the signed INT_PTR, so a negative wParam keeps its value.
    PostMessageW(window, message, static_cast<WPARAM>(static_cast<INT_PTR>(wParam)), 0);
    return true;
  }
  InstallLog(u"[Warn] InstallDlg not found\n");
  return false;
}

void PostWithRetries(UINT message, const char* name, int wParam, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const bool sent = PostToInstallDlg(message, wParam);
    InstallLog(Platform::Utf8ToUtf16(fmt::format("Sent message: {}, wParam: {}, lParam: {} to InstallDlg {}\n", name,
                                                 wParam, 0, sent ? "success" : "failed")));
    if (sent) return;
    Sleep(kRetryWaitMs);
  }
}

}  // namespace nsisplugin
