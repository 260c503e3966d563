/*
 * Turns bursts of connectivity changes into single callbacks. The monitor's thread records the
 * flag and the tick in the shared State, sets the change event and creates the worker on the first
 * change. The worker then polls the tick until it is old enough, reports the flag and remembers
 * which tick it has handled. Both threads reach the State through shared ownership, so the event
 * handles close only when the last holder lets go.
 */
#include "OrbNetwork/NetworkConnectivity.h"

#include <atomic>

#include "OrbCommon/LegacyLog.h"
#include "Platform/Net/ConnectivityMonitor.h"
#include "Platform/Sync/Event.h"
#include "Platform/Thread/Thread.h"
#include "Platform/Win32/Tick.h"

namespace {
constexpr ULONGLONG kSettleMs = 5000;
constexpr DWORD kSettlePollMs = 500;
constexpr DWORD kStopWaitMs = 1000;
}  // namespace

struct CNetworkConnectivity::State {
  HANDLE changeEvent = nullptr;  // auto-reset
  HANDLE stopEvent = nullptr;    // auto-reset
  std::atomic<ULONGLONG> lastChangeTick{0};
  std::atomic<int> connected{1};
  Callback callback;

  ~State() {
    for (HANDLE h : {changeEvent, stopEvent})
      if (h) CloseHandle(h);
  }
};

CNetworkConnectivity::CNetworkConnectivity(Callback callback) : m_state(std::make_shared<State>()) {
  m_state->callback = std::move(callback);
  m_state->changeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_state->stopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_state->changeEvent || !m_state->stopEvent) return;
  // Subscribing comes last because the lambda uses this object's state and events, and
  // notifications arrive on another thread.
  m_monitor = Platform::ConnectivityMonitor::Start([this](DWORD bits) { ConnectivityChanged(bits); });
}

CNetworkConnectivity::~CNetworkConnectivity() {
  // Events arrive on the monitor's thread: end them before the worker.
  m_monitor.reset();
  std::lock_guard<std::mutex> guard(m_workerLock);
  if (m_worker) {
    SetEvent(m_state->stopEvent);
    WaitForSingleObject(m_worker, kStopWaitMs);
    CloseHandle(m_worker);
    m_worker = nullptr;
  }
}

int CNetworkConnectivity::IsConnected() const { return m_state->connected.load(); }

HRESULT CNetworkConnectivity::ConnectivityChanged(DWORD newConnectivity) {
  State& s = *m_state;
  const int connected =
      (newConnectivity & (NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET)) != 0 ? 1 : 0;
  // The flag is stored before the tick and the event, so a worker that sees the new tick also
  // finds the flag that belongs to it or a newer one.
  s.connected = connected;
  const ULONGLONG tick = GetTickCount64();
  s.lastChangeTick = tick;
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Connectivity", u"ConnectivityChanged : %d, CurrentTick: %lld", connected,
                        static_cast<long long>(tick));
  if (!s.changeEvent) return S_OK;
  SetEvent(s.changeEvent);
  std::lock_guard<std::mutex> guard(m_workerLock);
  if (!m_worker) {
    // The new thread takes ownership of this heap-held reference. If the thread cannot be created,
    // the reference is freed here and m_worker stays null, so the next change tries again.
    auto* reference = new std::shared_ptr<State>(m_state);
    uintptr_t thread = _beginthreadex(nullptr, 0, &CNetworkConnectivity::NotifyThread, reference, 0, nullptr);
    if (thread)
      m_worker = reinterpret_cast<HANDLE>(thread);
    else
      delete reference;
  }
  return S_OK;
}

unsigned CNetworkConnectivity::NotifyThread(void* argument) {
  std::shared_ptr<State> state = std::move(*static_cast<std::shared_ptr<State>*>(argument));
  delete static_cast<std::shared_ptr<State>*>(argument);
  State& s = *state;
  ULONGLONG handledTick = 0;
  const HANDLE events[2] = {s.stopEvent, s.changeEvent};
  for (;;) {
    DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED) break;
    if (woke != WAIT_OBJECT_0 + 1) continue;
    // Changes during a settling period leave the auto-reset event set after they have been
    // handled. With changes at 0 and 3000 ms, one callback runs at about 8000 ms; the leftover
    // wake-up then finds the tick already handled and is skipped.
    if (s.lastChangeTick.load() == handledTick) continue;

    bool stop = false;
    ULONGLONG settled = 0;
    ULONGLONG now = 0;
    for (;;) {
      // This wait is both the poll interval and the stop check. It consumes the auto-reset stop
      // event, so the result has to be carried out in the stop variable; waiting for the event
      // again would block.
      if (WaitForSingleObject(s.stopEvent, kSettlePollMs) != WAIT_TIMEOUT) {
        stop = true;
        break;
      }
      settled = s.lastChangeTick.load();
      now = GetTickCount64();
      // The first test keeps the unsigned subtraction from wrapping to a huge age. Polling every
      // 500 ms puts the callback roughly 5000 to 5500 ms after the last change.
      if (now >= settled && now - settled >= kSettleMs) break;
    }
    if (stop) break;

    const int connected = s.connected.load();
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Connectivity", u"Callback is called : %d, CurrentTick: %lld", connected,
                          static_cast<long long>(now));
    if (s.callback) s.callback(connected);
    // The change that settled, not a later one that arrived during the
    // callback: that one gets its own settling period.
    handledTick = settled;
  }
  return 0;
}
