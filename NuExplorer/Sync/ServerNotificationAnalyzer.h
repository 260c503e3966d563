// Folds the pushes about server changes per path and hands the folded
// changes, in order, to the sync engine once the pushes have been quiet for
// a while: at the latest a bounded time after the first pending one, so a
// steady stream of pushes cannot hold server changes back without end.
//
// The batch is taken under the state lock and delivered after it, on the
// analyzer's own thread (one thread keeps the order): a push that arrives
// meanwhile never waits for a delivery.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "NuExplorer/Sync/ServerNotification.h"
#include "Platform/Win32/Types.h"

class ServerNotificationAnalyzer {
 public:
  struct Options {
    DWORD quietPeriodMs = 5000;
    // The longest a pending change waits for the pushes to go quiet.
    DWORD maxDelayMs = 60000;
  };

  // Starts the analysis thread; throws std::system_error when it cannot.
  explicit ServerNotificationAnalyzer(ServerNotificationSink& owner);
  ServerNotificationAnalyzer(ServerNotificationSink& owner, Options options);
  // Stops the thread; changes not yet delivered are dropped.
  ~ServerNotificationAnalyzer();
  ServerNotificationAnalyzer(const ServerNotificationAnalyzer&) = delete;
  ServerNotificationAnalyzer& operator=(const ServerNotificationAnalyzer&) = delete;

  void Add(const ServerNotice& notice);

  // Changes recorded and not yet taken for delivery.
  std::size_t PendingCount();

 private:
  using Pending = std::map<WinPath, ServerNotificationInformation>;

  void AnalysisThread();
  // Applies the transition of (pending action, incoming action); false when
  // the pair has none.
  bool Fold(const ServerNotice& notice, NotifyAction incoming);
  void Record(const ServerNotice& notice, NotifyAction action, const WinPath& path,
              std::optional<WinPath> sourcePath = std::nullopt);
  void PutPending(ServerNotificationInformation change);
  void Defer(ServerNotificationInformation change, bool newSequence);
  std::vector<ServerNotificationInformation> TakeNotifications();
  static void Refine(std::vector<ServerNotificationInformation>& batch);

  ServerNotificationSink& m_owner;
  Options m_options;
  std::mutex m_stateMutex;
  Pending m_pending;
  std::vector<ServerNotificationInformation> m_deferred;
  std::uint64_t m_nextSequence = 0;
  bool m_hasNews = false;
  ULONGLONG m_firstNewsTick = 0;  // of the first push since the last batch
  ULONGLONG m_lastNewsTick = 0;
  bool m_stop = false;
  HANDLE m_wakeup = nullptr;
  std::thread m_thread;
};
