// Sends the client's statistics and access-log records one second after
// the login and then once a day, until stopped.
#pragma once

#include <string>

#include "loginsdk/BaseThread.h"

namespace LoginSDK {

class StatisticsLogSendThread : public BaseThread {
 public:
  explicit StatisticsLogSendThread(HWND target);

  // Read once, when the thread starts.
  void SetCookie(const std::u16string& cookie);
  void Start() override;

 private:
  void Run();

  std::u16string m_cookie;
};

}  // namespace LoginSDK
