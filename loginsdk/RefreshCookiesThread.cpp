/*
 * Runs the loops that renew the session cookie and works out after each try how long to wait for
 * the next. Start picks either one timer loop or a pair of threads, where the away check watches
 * the user's input and signals the refresh loop through m_away, m_refreshNow and m_wake. In both
 * forms a round is RefreshOnce, which judges the reply if one came, then NextWait, which sets the
 * next wait or posts the error and ends the loop. SetCookie has to come before the first refresh,
 * which is due five seconds after Start.
 */
#include "loginsdk/RefreshCookiesThread.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "Platform/Debug/Debug.h"
#include "Platform/Sync/Event.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/LastInput.h"
#include "loginsdk/CookieTextLock.h"
#include "webview/JsonText.h"
#include "loginsdk/LoginApiClient.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/TextUtil.h"

namespace LoginSDK {
namespace {

constexpr DWORD kFirstWaitMs = 5000;
constexpr DWORD kUnusableWaitMs = 60000;
constexpr DWORD kAwayWaitMs = 3600000;
constexpr int kUnusableRetries = 4;
constexpr DWORD kAwayIdleMs = 180000;

// Takes a JSON number or a string of digits. Nineteen digits are at most 9999999999999999999,
// which fits 64 bits, so stoull cannot throw; a negative number, a sign or a blank is refused.
bool ParseUnsignedDecimal(const Json::Value& value, uint64_t& out) {
  if (value.isUInt64()) {
    out = value.asUInt64();
    return true;
  }
  if (!value.isString()) return false;
  const std::string text = value.asString();
  if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  out = std::stoull(text);
  return true;
}

}  // namespace

RefreshOutcome JudgeRefreshReply(const std::string& body) {
  RefreshOutcome outcome;
  Json::Value root;
  ParseJson(body, root);
  if (!root.isObject() || !root.isMember("returnCode")) {
    outcome.result = 3;
    outcome.errorText = u"101=" + Utf8ToUtf16OrBytes(body);
    return outcome;
  }
  const std::u16string returnCode = Utf8ToUtf16OrBytes(JsonMemberText(root, "returnCode"));
  if (returnCode == u"00" && root.isMember("remainTime")) {
    // A remaining time that is no unsigned decimal makes the reply unusable.
    if (!ParseUnsignedDecimal(root["remainTime"], outcome.remainSeconds)) {
      outcome.result = 3;
      outcome.errorText = returnCode + Utf8ToUtf16OrBytes(body);
      return outcome;
    }
    outcome.result = outcome.remainSeconds != 0 ? 1 : 4;
    if (outcome.result == 4) outcome.errorText = u"00";
    return outcome;
  }
  // Code 00 gets here only without remainTime. Like 99 it counts as unusable, which NextWait
  // retries, while other codes are refusals and end the loop at once.
  if (returnCode == u"00" || returnCode == u"99") {
    outcome.result = 3;
    outcome.errorText = returnCode + Utf8ToUtf16OrBytes(body);
    return outcome;
  }
  outcome.result = 4;
  outcome.errorText = returnCode;
  return outcome;
}

uint32_t RefreshWaitMs(uint64_t remainSeconds) {
  // Signed arithmetic, since short times go below zero: 1800 gives 1740 s, 30 gives -30 and so 1
  // s, and 7200 is cut to 3600 and gives 3540 s.
  const int64_t seconds = static_cast<int64_t>(std::min<uint64_t>(remainSeconds, 3600)) - 60;
  return static_cast<uint32_t>(std::max<int64_t>(seconds, 1) * 1000);
}

RefreashCookiesThread::RefreashCookiesThread(HWND target)
    : BaseThread(target), m_awayWake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

RefreashCookiesThread::~RefreashCookiesThread() { CloseHandle(m_awayWake); }

void RefreashCookiesThread::SetCookie(const std::u16string& cookie) {
  std::unique_lock<std::shared_mutex> guard(CookieTextLock());
  m_cookie = cookie;
}

void RefreashCookiesThread::Start() { Start(SdkConfiguration::GetInstance().Snapshot().AwayCheck); }

void RefreashCookiesThread::Start(bool awayCheck) {
  m_stop.store(false);
  // Each thread keeps a shared pointer, so the object lives until its loops have returned, even if
  // the owner lets go earlier. shared_from_this needs an object that a shared_ptr already owns.
  auto self = std::static_pointer_cast<RefreashCookiesThread>(shared_from_this());
  if (awayCheck) {
    std::thread([self] { self->ThreadWithAwayCheck(); }).detach();
    std::thread([self] { self->ThreadWithAwayHandling(); }).detach();
  } else {
    std::thread([self] { self->ThreadWithTimerOnly(); }).detach();
  }
}

void RefreashCookiesThread::Stop() {
  BaseThread::Stop();
  // The away check waits on its own event and would otherwise notice the stop only at its next
  // one-second tick.
  SetEvent(m_awayWake);
}

RefreshOutcome RefreashCookiesThread::RefreshOnce() {
  std::u16string cookie;
  {
    // The text is copied so that the lock is not held during the request; a cookie set meanwhile
    // is used from the next refresh on.
    std::shared_lock<std::shared_mutex> guard(CookieTextLock());
    cookie = m_cookie;
  }
  ReplyRecord reply;
  if (!LoginApiClient::GetInstance().SendRefreshCookie(cookie, reply)) return RefreshOutcome{2, 0, u"100"};
  return JudgeRefreshReply(reply.body);
}

bool RefreashCookiesThread::NextWait(const RefreshOutcome& outcome, DWORD failureWaitMs, DWORD& waitMs,
                                     int& retries) {
  if (outcome.result == 1) {
    waitMs = RefreshWaitMs(outcome.remainSeconds);
    retries = 0;
    return true;
  }
  // A missing reply is retried without limit and leaves retries alone. Unusable replies are
  // counted until a success resets them, and the fifth gives up.
  if (outcome.result == 2) {
    waitMs = failureWaitMs;
    return true;
  }
  if (outcome.result == 3 && retries < kUnusableRetries) {
    waitMs = kUnusableWaitMs;
    ++retries;
    return true;
  }
  PostError(outcome.errorText);
  return false;
}

void RefreashCookiesThread::PostError(const std::u16string& text) {
  m_errorText = text;
  auto* copy = new char16_t[text.size() + 1];
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  // A posted copy belongs to the receiver; one that was not posted is freed here.
  if (!PostUnlessStopped(kRefreshCookieErrorMessage, reinterpret_cast<WPARAM>(copy), 0)) delete[] copy;
}

void RefreashCookiesThread::ThreadWithTimerOnly() {
  DWORD waitMs = kFirstWaitMs;
  int retries = 0;
  for (;;) {
    if (WaitFor(m_wake, waitMs)) {
      if (m_stop.load()) return;
      OutputDebugStringW(u"[False Wakeup]ThreadWithTimerOnly \n");
      continue;
    }
    if (m_stop.load()) return;
    if (!NextWait(RefreshOnce(), 5000, waitMs, retries)) return;
  }
}

void RefreashCookiesThread::ThreadWithAwayHandling() {
  DWORD waitMs = kFirstWaitMs;
  int retries = 0;
  for (;;) {
    if (WaitFor(m_wake, waitMs)) {
      if (m_stop.load()) {
        OutputDebugStringW(u"[Exit Thread]refresh cookies \n");
        return;
      }
      OutputDebugStringW(u"[False Wakeup]refresh cookies \n");
      // A wakeup without a pending request starts the wait afresh. With one, the refresh runs at
      // once, also when the user has just gone away.
      if (!m_refreshNow.exchange(false)) continue;
    } else {
      if (m_stop.load()) return;
      // While the user is away a due refresh is skipped and looked at again an hour later; the
      // user's return cuts that wait short through m_wake.
      if (m_away.load()) {
        waitMs = kAwayWaitMs;
        continue;
      }
    }
    if (!NextWait(RefreshOnce(), 50000, waitMs, retries)) return;
  }
}

void RefreashCookiesThread::ThreadWithAwayCheck() {
  m_away.store(false);
  for (;;) {
    if (WaitFor(m_awayWake, 1000)) {
      if (m_stop.load()) {
        OutputDebugStringW(u"[Exit Thread]Away check \n");
        return;
      }
      OutputDebugStringW(u"[False Wakeup]ThreadWithAwayCheck 2 \n");
      continue;
    }
    if (m_stop.load()) return;
    LASTINPUTINFO input{sizeof(input), 0};
    if (!GetLastInputInfo(&input)) continue;
    // Unsigned subtraction stays right when the tick count wraps past zero.
    const bool away = GetTickCount() - input.dwTime > kAwayIdleMs;
    if (away != m_away.load()) {
      m_away.store(away);
      // Set before the event, or the woken loop could find the flag still false and go back to
      // waiting.
      m_refreshNow.store(true);
      SetEvent(m_wake);
    }
  }
}

}  // namespace LoginSDK
