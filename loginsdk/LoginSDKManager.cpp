/*
 * Passes login events from the component to the function pointers the host has registered, and
 * carries the component's log to the host as well. SetEventCallbacks fills the table; each event
 * method then loads its pointer and calls it on the calling thread, with no lock held. SDKLog
 * takes the log pointer from the same singleton, so log lines reach the host only once the table
 * is set.
 */
#include "loginsdk/LoginSDKManager.h"

#include "Platform/Debug/Debug.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/SdkLogFile.h"

namespace Lumora {
namespace {

// Cannot loop back here: SDKLog tests the log pointer itself and returns quietly when it is null.
void LogNotSet(const char16_t* operation) {
  SDKLog(SUNVEY_LOG_ERROR, std::u16string(operation) + u" : OnEventInterface is not set.");
}

}  // namespace

LoginSDKManager& LoginSDKManager::GetInstance() {
  static LoginSDKManager manager;
  return manager;
}

void LoginSDKManager::SetEventCallbacks(const EventCallbackBase& table) {
  // Each pointer is swapped atomically, but the table as a whole is not, so an event raised
  // meanwhile may meet old and new entries side by side. A null entry switches its event off.
  m_onLoginSuccess.store(table.OnLoginSuccess);
  m_writeLog.store(table.WriteLog);
  m_showMessage.store(table.ShowMessage);
  m_onLogout.store(table.OnLogout);
  m_notifyClose.store(table.NotifyCloseLoginPannel);
  m_onRefreshCookieError.store(table.OnRefreshCookieError);
  m_onGuestPageClose.store(table.OnGuestPageClose);
  m_onHotKey.store(table.OnHotKey);
  m_onResizeRequest.store(table.OnResizeRequest);
}

void LoginSDKManager::NotifyCloseLoginPannel() {
  // Loaded once into a local, so the pointer tested is the pointer called even if the host
  // replaces the table in between.
  if (auto callback = m_notifyClose.load())
    callback();
  else
    LogNotSet(u"Lumora::LoginSDKManager::NotifyCloseLoginPannel");
}

void LoginSDKManager::OnLoginSuccess(const std::u16string& successUrl, const std::u16string& cookie,
                                     const std::u16string& loginMode, const std::u16string& loginId,
                                     const std::u16string& countryCode, bool keepLogin) {
  auto callback = m_onLoginSuccess.load();
  if (!callback) {
    LogNotSet(u"Lumora::LoginSDKManager::OnLoginSuccess");
    return;
  }
  // Copies that live until the callback returns.
  const std::u16string url = successUrl, text = cookie, mode = loginMode, id = loginId, country = countryCode;
  // The pointers are good only during the call; a host that needs the texts later must copy them.
  callback(url.c_str(), text.c_str(), mode.c_str(), id.c_str(), country.c_str(), keepLogin);
}

void LoginSDKManager::OnLogout() {
  if (auto callback = m_onLogout.load())
    callback();
  else
    LogNotSet(u"Lumora::LoginSDKManager::OnLogout");
}

void LoginSDKManager::OnRefreshCookieError(const std::u16string& errorText) {
  // A missing callback is passed over without a log line here and in the three methods below.
  if (auto callback = m_onRefreshCookieError.load()) callback(errorText.c_str());
}

void LoginSDKManager::OnGuestPageClose() {
  if (auto callback = m_onGuestPageClose.load()) callback();
}

void LoginSDKManager::OnHotKey(uint32_t message, uint32_t key, uint32_t keyData) {
  if (auto callback = m_onHotKey.load()) callback(message, key, keyData);
}

void LoginSDKManager::OnResizeRequest(int32_t extraWidth, int32_t extraHeight) {
  if (auto callback = m_onResizeRequest.load()) callback(extraWidth, extraHeight);
}

void SDKLog(SUNVEY_LOG_LEVEL level, const std::u16string& text) {
  // Independent of the host's callback, so the file also gets lines logged before the table is
  // set.
  if (LoginSDK::SdkConfiguration::GetInstance().GetWriteLogSelf()) LoginSDK::WriteSdkLogFile(level, text);
  auto writeLog = LoginSDKManager::GetInstance().GetWriteLog();
  // Without a host callback the debugger output is left out too.
  if (!writeLog) return;
  const std::u16string line = u"[SDKLog]" + text;
  writeLog(level, line.c_str());
  OutputDebugStringW((line + u"\r\n").c_str());
}

}  // namespace Lumora
