// Keeps the session alive: refreshes the session cookie shortly before the
// session would expire, pauses while the user is away, and posts
// kRefreshCookieErrorMessage to the login panel when the session can no
// longer be kept.
#pragma once

#include <cstdint>
#include <string>

#include "loginsdk/BaseThread.h"

namespace LoginSDK {

// WM_USER + 7. wParam: a heap copy of the error text (zero-terminated
// char16_t array, freed by the receiver with delete[]); lParam 0.
inline constexpr UINT kRefreshCookieErrorMessage = 0x0400u + 7;

// The outcome of one refresh.
struct RefreshOutcome {
  int result = 0;          // 1 refreshed, 2 no reply, 3 unusable reply, 4 refused
  uint64_t remainSeconds = 0;
  std::u16string errorText;
};

// Judges a refresh reply body (the request got a reply).
RefreshOutcome JudgeRefreshReply(const std::string& body);
// The wait after a refresh that gave `remainSeconds`: at most 3540 s, at least 1 s.
uint32_t RefreshWaitMs(uint64_t remainSeconds);

class RefreashCookiesThread : public BaseThread {
 public:
  explicit RefreashCookiesThread(HWND target);
  ~RefreashCookiesThread() override;

  void SetCookie(const std::u16string& cookie);
  // With the configuration's away check (on unless changed), the refresh
  // loop and the away check; otherwise the timer-only loop.
  void Start() override;
  void Start(bool awayCheck);
  void Stop() override;

 private:
  RefreshOutcome RefreshOnce();
  // The wait that follows an outcome; false when the loop ends (1031 posted).
  bool NextWait(const RefreshOutcome& outcome, DWORD failureWaitMs, DWORD& waitMs, int& retries);
  void ThreadWithTimerOnly();
  void ThreadWithAwayHandling();
  void ThreadWithAwayCheck();
  void PostError(const std::u16string& text);

  std::u16string m_cookie;
  std::u16string m_errorText;
  HANDLE m_awayWake;
  std::atomic<bool> m_refreshNow{false};
  std::atomic<bool> m_away{false};
};

}  // namespace LoginSDK
