// The company-drive account's logout, one at a time for all such accounts.
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Window.h"
#include "Platform/Window/MessageQueue.h"

namespace {

// The process-wide logout lock, re-entrant on one thread. A thread that
// waits for it runs the messages other threads send to it meanwhile: the
// holder sends to the main window, whose own logout may be the one waiting.
class LogoutLock {
 public:
  static constexpr DWORD kWaitLogInterval = 11000;

  // Auto-reset and initially unset: one SetEvent lets one waiter through.
  LogoutLock() : m_released(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

  // Takes the lock when it is free or already held by this thread, and otherwise waits and tests
  // again. Being woken proves nothing by itself; ownership is decided under m_lock alone, so a
  // stale signal costs one more turn of the loop.
  void Acquire() {
    for (;;) {
      {
        std::lock_guard guard(m_lock);
        if (m_depth == 0 || m_owner == std::this_thread::get_id()) {
          m_owner = std::this_thread::get_id();
          ++m_depth;
          return;
        }
      }
      // Returns for the release event, for a message sent from another thread, or after 11
      // seconds. Posted messages do not end the wait, so ordinary input is not handled in the
      // middle of a logout.
      const DWORD r = MsgWaitForMultipleObjects(1, &m_released, FALSE, kWaitLogInterval, QS_SENDMESSAGE);
      if (r == WAIT_OBJECT_0 + 1) {
        MSG msg;
        // The call itself delivers the pending sent messages to their window procedures.
        // PM_NOREMOVE leaves posted messages in the queue for the normal message loop.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      } else if (r == WAIT_TIMEOUT) {
        OrbLogger(u"Logout").Warn("Logout waits for another logout to end");
      }
    }
  }

  void Release() {
    {
      std::lock_guard guard(m_lock);
      // An inner release on the same thread just lowers the depth: after two Acquire calls the
      // first Release leaves 1 and wakes nobody.
      if (--m_depth > 0) return;
      m_owner = std::thread::id();
    }
    // Signalled after the mutex is dropped, so the woken thread does not run straight into it.
    // With no waiter the event stays set and the next one to wait wakes once for nothing.
    SetEvent(m_released);
  }

 private:
  std::mutex m_lock;
  std::thread::id m_owner;
  int m_depth = 0;
  HANDLE m_released;  // auto-reset; raised at each release
};

LogoutLock& TheLogoutLock() {
  // Never deleted, so a thread still logging out while the process ends does not meet a destroyed
  // lock.
  static LogoutLock* lock = new LogoutLock();
  return *lock;
}

struct LogoutLockGuard {
  LogoutLockGuard() { TheLogoutLock().Acquire(); }
  ~LogoutLockGuard() { TheLogoutLock().Release(); }
};

std::string LastPathComponent(const std::string& file) {
  // Cuts at whichever separator comes last, so "/src/Some/Caller.cpp" gives "Caller.cpp"; a bare
  // name comes back unchanged.
  const std::size_t cut = file.find_last_of("\\/");
  return cut == std::string::npos ? file : file.substr(cut + 1);
}

// The program's dialogs but the main window and the account settings.
BOOL CloseDialog(HWND window, LPARAM mainWindow) {
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  // EnumWindows goes through the top-level windows of other processes too. TRUE means "go on", so
  // a skipped window does not end the enumeration.
  if (processId != GetCurrentProcessId() || window == reinterpret_cast<HWND>(mainWindow)) return TRUE;
  WCHAR className[16] = {};
  GetClassNameW(window, className, 16);
  // "#32770" is the system's window class for dialogs. A longer class name is cut to 15 characters
  // and still cannot match.
  if (std::u16string_view(className) != u"#32770" || GetPropW(window, u"AccountInfoDlg")) return TRUE;
  // Posted, not sent, so the logout does not wait for a dialog to close.
  PostMessageW(window, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

// Returns 1 when the logout is done or no account was active, and 0 when this account was never
// initialised. The account may be another than the active one. The lock is held to the end,
// callbacks included, and a callback that logs out again on this thread passes because the lock is
// re-entrant.
int CKelmoDriveAccount::Logout(int bDeleteLoginId, int bDisconnectedLogout, LogoutParameter* where) {
  LogoutLockGuard guard;
  CAccountManager* manager = CAccountManager::GetInstance();
  // Copied to locals at the start, because the delete event can destroy this object while the
  // callback is running.
  const ACCOUNT_CALLBACK callback = m_pfnCallback;
  void* const context = m_pCallbackData;
  CAccount* active = manager->GetActiveAccount();
  if (!active) {
    if (bDeleteLoginId == 1) {
      manager->DeleteAccountData(m_AccountData.m_strUniqueKey);
      // The account is deleted by the event.
      if (callback) callback(ACCOUNT_LOGOUT_AND_DELETE, 0, 0, context);
    } else if (OrbCommon::g_logOutputFlags) {
      OrbCommon::WriteLog(u"UI", u"%s: Already Logout!", u"CKelmoDriveAccount::Logout");
    }
    return 1;
  }
  if (!m_bInitialized) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"UI", u"%s: Can't Logout before Initialized!", u"CKelmoDriveAccount::Logout");
    return 0;
  }
  if (where) {
    OrbLogger(u"Logout").Warn("Logout is triggered at {}, bDeleteLoginId: {}, bDisconnectedLogout: {}",
                              LastPathComponent(where->file) + ":" + std::to_string(where->row), bDeleteLoginId,
                              bDisconnectedLogout);
  }
  const bool forcedUpdate = MainWindow::IsForcedUpdateInProgress();
  // The server is told only for a plain logout: not when the session was already disconnected, not
  // during a forced update and not while the program exits.
  if (bDisconnectedLogout == 0 && !forcedUpdate && !MainWindow::IsExiting()) {
    OrbLogger(u"KelmoDriveLogin").Info("Call API to logout account id {} at server", active->m_AccountData.m_strLoginId);
    // The message is sent synchronously, so a logout on a worker thread stops here until the main
    // window has handled it. This is the wait that LogoutLock keeps from deadlocking.
    const HWND listen = m_pLoginController->ListenWindow();
    // The main window frees the copy.
    if (IsWindow(listen))
      SendMessageW(listen, UM_LOGIN_CONTROLLER, kLoginLogoutServer, reinterpret_cast<LPARAM>(new CString(m_strCookie)));
  }
  OrbLogger(u"MQTT").Info("Disconnect MQTT for user {}", m_AccountData.m_strLoginId);
  if (bDeleteLoginId) {
    manager->DeleteAccountData(m_AccountData.m_strUniqueKey);
    // The account is deleted by the event: nothing of it is used afterwards.
    if (callback) callback(ACCOUNT_LOGOUT_AND_DELETE, 0, 0, context);
  } else {
    // Disconnection takes precedence over a forced update when both hold.
    const ACCOUNT_CALLBACK_TYPE event = bDisconnectedLogout ? ACCOUNT_DISCONNECTED_LOGOUT
                                        : forcedUpdate      ? ACCOUNT_FORCE_UPDATE_LOGOUT
                                                            : ACCOUNT_LOGOUT;
    if (callback) callback(event, 0, 0, context);
    // Released after the callback, so the client still exists while the logout event is handled.
    if (HasClient()) ReleaseClient();
  }
  // From here on just globals and literals are used, which keeps the rest valid after a deletion.
  if (UIProgramBridge* bridge = UIProgram::Bridge()) {
    bridge->SendAction("logout", CString());
    bridge->HandleWindowsDisplay("ALL", false);
  }
  EnumWindows(&CloseDialog, reinterpret_cast<LPARAM>(NuUtility::GetMainWindow()));
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"UI", u"%s: logouted", u"CKelmoDriveAccount::Logout");
  return 1;
}
