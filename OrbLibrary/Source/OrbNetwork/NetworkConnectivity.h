// Tells the owner, through one callback, whether the machine has internet
// connectivity: after a change the state must stay unchanged for 5 seconds,
// then the callback runs once with the latest state.
//
// Changes come from the routing netlink (Platform/Net/ConnectivityMonitor.h)
// on the monitor's thread; the callback runs on the watcher's own worker.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Win32/Types.h"

namespace Platform {
class ConnectivityMonitor;
}

class CNetworkConnectivity {
 public:
  using Callback = std::function<void(int connected)>;

  // Stores the callback, creates the events and subscribes. A failed
  // subscription leaves the watcher silent.
  explicit CNetworkConnectivity(Callback callback);
  // Unsubscribes, then ends the worker, waiting for it at most 1000 ms.
  ~CNetworkConnectivity();
  CNetworkConnectivity(const CNetworkConnectivity&) = delete;
  CNetworkConnectivity& operator=(const CNetworkConnectivity&) = delete;

  // The change notification, with the NLM_CONNECTIVITY bit set: connected
  // only with IPv4 or IPv6 internet. Answers S_OK.
  HRESULT ConnectivityChanged(DWORD newConnectivity);

  // What the worker shares with the object. The worker holds its own
  // reference, so a worker that outlives the 1000 ms wait touches nothing
  // freed.
  struct State;
  // The worker's loop; the argument is a heap-held reference to the State,
  // freed by the worker.
  static unsigned NotifyThread(void* argument);

  // Connected flag: 1 until told otherwise.
  int IsConnected() const;

 private:
  std::shared_ptr<State> m_state;
  std::mutex m_workerLock;
  HANDLE m_worker = nullptr;  // null until the first change
  std::unique_ptr<Platform::ConnectivityMonitor> m_monitor;
};
