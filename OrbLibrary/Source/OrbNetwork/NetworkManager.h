// The network manager: one completion port with its worker threads, which
// carries every asynchronous HTTP(S) request of a session from the caller's
// call through connecting (directly or through the proxy tunnel), the TLS
// handshake, sending and receiving, to the completion of the caller's
// result. CHTTPNetworkManager is the process-wide manager with its HTTP
// session pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <vector>

#include "OrbCommon/LockObject.h"
#include "OrbNetwork/SessionPool.h"
#include "Platform/MFC/CString.h"
#include "Platform/Net/Winsock.h"
#include "Platform/Win32/Types.h"

namespace OrbNetwork {

// Longest URL a request accepts (the working buffer's size less its end).
constexpr size_t kMaxRequestUrl = 4095;

// A connected socket to host:port (decimal text), through the process-wide
// proxy record when one is installed; INVALID_SOCKET on failure. Blocking;
// the connection attempt is bounded by the connect time-out.
SOCKET ConnectEx(const CStringA& host, const CStringA& port);

class CNetworkManager : public ISessionHost, public IResultWaitHost {
 public:
  CNetworkManager();
  ~CNetworkManager() override;
  CNetworkManager(const CNetworkManager&) = delete;
  CNetworkManager& operator=(const CNetworkManager&) = delete;

  // Creates the port and 2 x processors workers; nothing when started.
  void Start();
  // Stops the registered pools, closes the port and joins every worker.
  void Stop();
  void AddPool(CSessionPool* pool);
  // Starts the session's prepared request: 0 when it is under way (the
  // result will be signalled), else the session's flags.
  DWORD Request(CSession* session);
  bool IsStarted() const { return m_hPort != nullptr; }
  // Worker threads started and not yet ended (by Start and by pool growth).
  size_t WorkerCount();
  // Workers inside their loop; until that is `count`, false at the time-out.
  LONG RunningWorkers() const { return m_lRunningWorkers; }
  bool WaitForRunningWorkers(LONG count, DWORD milliseconds);
  // How long a worker beyond the started ones stays idle before it ends.
  // Set before Start; a worker takes it up with its next wait.
  void SetExtraWorkerIdleTime(DWORD milliseconds) { m_dwExtraIdleMs = milliseconds; }

  static unsigned IOCPThread(void* manager);

  DWORD OnConnect(CSession* session);
  DWORD OnSend(OVERLAPPED* overlapped, CSession* session);
  DWORD OnRecv(OVERLAPPED* overlapped, CSession* session);
  void OnClose(CSession* session) override;
  BOOL StartExtraWorker() override;
  BOOL PostCompletion(CSession* session, DWORD bytes, OVERLAPPED* overlapped) override;
  // The waiting caller handles the port's packets meanwhile (those of
  // requests with a progress callback excepted), so that the response it
  // waits for wakes it directly; a caller that cannot help (it handles a
  // packet itself, or its own request has a callback) waits on the event.
  DWORD WaitForResult(CSessionResult& result, DWORD milliseconds) override;

 private:
  // The close processing under the session's close lock; false when there
  // was nothing to close.
  bool CloseLocked(CSession* session);
  // Ends the request: flags into the session, the result signalled.
  void Complete(CSession* session, DWORD flags);
  // Closes the socket of a connection that could not be started.
  void AbandonConnection(CSession* session);
  void Dispatch(BOOL ok, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped);
  bool StartWorker();
  // Whether a worker whose wait timed out ends: only while more run than
  // Start started.
  bool RetireIdleWorker();
  void NoteWorkers();

  OrbCommon::CLockObject m_lock{CString()};
  std::list<CSessionPool*> m_pools;
  HANDLE m_hPort = nullptr;
  OrbCommon::CLockObject m_workerLock{CString()};
  std::vector<HANDLE> m_workers;
  LONG m_lBaseWorkers = 0;                 // started by Start
  std::atomic<LONG> m_lStartedWorkers{0};  // started and not yet ended
  std::atomic<DWORD> m_dwExtraIdleMs{30000};
  std::mutex m_runningLock;                // with m_runningChanged: RunningWorkers changes
  std::condition_variable m_runningChanged;
  bool m_bWinsock = false;
};

class CHTTPNetworkManager {
 public:
  // The one instance, started on first use and stopped at process exit.
  static CHTTPNetworkManager& GetInstance();
  static DWORD Request(CSession* session);

  CHTTPNetworkManager();
  virtual ~CHTTPNetworkManager();
  CHTTPNetworkManager(const CHTTPNetworkManager&) = delete;
  CHTTPNetworkManager& operator=(const CHTTPNetworkManager&) = delete;

  CNetworkManager m_manager;
  CHTTPSessionPool m_pool;
};

}  // namespace OrbNetwork
