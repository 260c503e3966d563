/*
 * Runs a detached worker that waits, sends both kinds of records through LoginApiClient and waits
 * again until it is told to stop. The cookie is guarded by CookieTextLock, and Run works on its
 * own copy, so SetCookie has to come before Start.
 */
#include "loginsdk/StatisticsLogSendThread.h"

#include <shared_mutex>
#include <thread>

#include "Platform/Debug/Debug.h"
#include "Platform/Win32/Tick.h"
#include "loginsdk/CookieTextLock.h"
#include "loginsdk/LoginApiClient.h"

namespace LoginSDK {

StatisticsLogSendThread::StatisticsLogSendThread(HWND target) : BaseThread(target) {}

void StatisticsLogSendThread::SetCookie(const std::u16string& cookie) {
  std::unique_lock<std::shared_mutex> guard(CookieTextLock());
  m_cookie = cookie;
}

void StatisticsLogSendThread::Start() {
  m_stop.store(false);
  // The thread's own reference keeps the object alive after the owner lets go; shared_from_this
  // needs an object held by a shared_ptr.
  auto self = std::static_pointer_cast<StatisticsLogSendThread>(shared_from_this());
  std::thread([self] { self->Run(); }).detach();
}

void StatisticsLogSendThread::Run() {
  std::u16string cookie;
  {
    std::shared_lock<std::shared_mutex> guard(CookieTextLock());
    cookie = m_cookie;
  }
  ULONGLONG waitMs = 1000;
  for (;;) {
    const ULONGLONG end = GetTickCount64() + waitMs;
    // A wait can end early, so the time left is worked out again each round.
    for (ULONGLONG now = GetTickCount64(); !m_stop.load() && now < end; now = GetTickCount64())
      WaitFor(m_wake, static_cast<DWORD>(end - now));
    if (m_stop.load()) {
      OutputDebugStringW(u"[Exit Thread]StatisticsLog \n");
      return;
    }
    LoginApiClient& api = LoginApiClient::GetInstance();
    api.SendStatistisInfo(cookie);
    if (api.SendAceesLogInfo(cookie) == 5) api.SendAceesLogInfo(cookie);
    waitMs = 86400000;
  }
}

}  // namespace LoginSDK
