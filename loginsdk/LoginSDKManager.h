// The process-wide holder of the host's callbacks and the component's log
// call.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "loginsdk/LoginSdkTypes.h"

namespace Lumora {

class LoginSDKManager {
 public:
  static LoginSDKManager& GetInstance();

  // Takes all nine entries, null ones included.
  void SetEventCallbacks(const EventCallbackBase& table);

  void NotifyCloseLoginPannel();
  void OnLoginSuccess(const std::u16string& successUrl, const std::u16string& cookie, const std::u16string& loginMode,
                      const std::u16string& loginId, const std::u16string& countryCode, bool keepLogin);
  void OnLogout();
  void OnRefreshCookieError(const std::u16string& errorText);
  void OnGuestPageClose();
  void OnHotKey(uint32_t message, uint32_t key, uint32_t keyData);
  void OnResizeRequest(int32_t extraWidth, int32_t extraHeight);

  decltype(EventCallbackBase::WriteLog) GetWriteLog() const { return m_writeLog.load(); }
  void SetLoginWindow(HWND window) { m_loginWindow.store(window); }

 private:
  LoginSDKManager() = default;

  // Atomic so that worker threads that log see a whole pointer while the
  // host replaces the table.
  std::atomic<decltype(EventCallbackBase::OnLoginSuccess)> m_onLoginSuccess{nullptr};
  std::atomic<decltype(EventCallbackBase::WriteLog)> m_writeLog{nullptr};
  std::atomic<decltype(EventCallbackBase::ShowMessage)> m_showMessage{nullptr};
  std::atomic<decltype(EventCallbackBase::OnLogout)> m_onLogout{nullptr};
  std::atomic<decltype(EventCallbackBase::NotifyCloseLoginPannel)> m_notifyClose{nullptr};
  std::atomic<decltype(EventCallbackBase::OnRefreshCookieError)> m_onRefreshCookieError{nullptr};
  std::atomic<decltype(EventCallbackBase::OnGuestPageClose)> m_onGuestPageClose{nullptr};
  std::atomic<decltype(EventCallbackBase::OnHotKey)> m_onHotKey{nullptr};
  std::atomic<decltype(EventCallbackBase::OnResizeRequest)> m_onResizeRequest{nullptr};
  std::atomic<HWND> m_loginWindow{nullptr};
};

// The component's log: its own file when the application information asks
// for it, and "[SDKLog]" + text to the host's WriteLog (and the debugger).
void SDKLog(SUNVEY_LOG_LEVEL level, const std::u16string& text);

}  // namespace Lumora
