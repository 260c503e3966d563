/*
 * Reacts to what becomes of a shown toast. A click goes by notice kind: it either posts a message
 * to the main window or opens the item's page through the active account's server manager. The
 * kind, key and folder are fixed at construction, but the account is looked up at click time.
 */
#include "NuExplorer/Notify/DefaultToastNotificationHandler.h"

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/FormatMessage.h"
#include "Platform/Window/MessageQueue.h"

namespace {

void PostShowTrayDialog() {
  // Posted, not sent, so the toast callback does not wait for the window's thread.
  if (HWND window = NuUtility::GetMainWindow()) PostMessageW(window, kShowTrayDialogMessage, 0, 0);
}

std::string SystemMessage(HRESULT error) {
  LPWSTR buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a buffer pointer through this argument, hence the cast,
  // and LocalFree must release it. IGNORE_INSERTS is needed because no insert values are passed.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                 reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::u16string text = n && buffer ? std::u16string(buffer, n) : std::u16string();
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
  return Platform::Utf16ToUtf8(text);
}

}  // namespace

void DefaultToastNotificationHandler::toastActivated(int) const {}

void DefaultToastNotificationHandler::toastActivated() const {
  if (m_kind < 1 || m_kind > 6) return;
  if (m_kind == 1 || m_kind == 5 || m_kind == 6) {
    PostShowTrayDialog();
    return;
  }
  if ((m_kind == 2 || m_kind == 4) && m_itemKey.IsEmpty()) return;
  if (m_kind == 3 && m_folder.IsEmpty()) return;
  CAccount* account = CAccountManager::GetInstance()->GetActiveAccount();
  CDrive* drive = account ? account->GetDrive() : nullptr;
  // Null without an account, a drive or a manager of this type; the click then does nothing.
  auto* manager = drive ? dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager) : nullptr;
  if (manager) manager->OpenFilePage(m_itemKey);
}

void DefaultToastNotificationHandler::toastDismissed(WinToastDismissalReason state) const {
  // Only the user's own dismissal counts; a toast that times out opens nothing.
  if (state == UserCanceled && m_kind == 1) PostShowTrayDialog();
}

void DefaultToastNotificationHandler::toastFailed(HRESULT error) const {
  OrbLogger(u"Toast").Error("Failed to show Toast Notification, error: 0x{:08X}, msg: {}", static_cast<DWORD>(error),
                            SystemMessage(error));
}
