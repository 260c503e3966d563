// Session pools: own the sessions and hand one out per request, reusing a
// connected session to the same server while its keep-alive terms allow.
#pragma once

#include <list>
#include <shared_mutex>

#include "OrbNetwork/HTTPSession.h"
#include "OrbCommon/LockObject.h"

namespace OrbNetwork {

class CSessionPool {
 public:
  CSessionPool();
  virtual ~CSessionPool();
  CSessionPool(const CSessionPool&) = delete;
  CSessionPool& operator=(const CSessionPool&) = delete;

  // A reserved session with a clean request; null only when the base pool
  // finds no idle session.
  CSession* GetAvailableSession(const CStringA& url);
  CSession* GetAvailableSession(const CString& url);
  // The choice rule; runs under the pool lock.
  virtual CSession* FindSession(CStringA url);
  // Closes the connections; with `destroy` also deletes the sessions that
  // finished closing within about 3.1 seconds and forgets the rest.
  void Stop(int destroy);

  // Whether two URLs name the same scheme, host and port.
  static bool IsSameServer(const CStringA& a, const CStringA& b);

  DWORD m_dwSessionCounter = 0;
  std::list<CSession*>* m_pSessionList = nullptr;
  OrbCommon::CLockObject m_lock{CString()};

 protected:
  // A kept connection taken by the choice rule without the pool lock, or
  // null when the locked choice must decide (no such connection, or one
  // that changed under the look). Reservation is a compare-and-swap of the
  // reserved flag; the session's other fields are read only once it holds.
  virtual CSession* TakeKeptSession(const CStringA& url);

  // Shared by lookers without the pool lock; exclusive, under the pool
  // lock, for the locked choice and for every change to the list.
  std::shared_mutex m_listLock;

  // The base rule over the list, with `skip` deciding first for connected
  // sessions (true: leave it).
  template <class Skip>
  CSession* Choose(const CStringA& url, Skip skip);
};

class CHTTPSessionPool : public CSessionPool {
 public:
  CHTTPSessionPool() = default;
  ~CHTTPSessionPool() override;
  // Also closes connected sessions whose keep-alive ran out; creates a new
  // session when none fits.
  CSession* FindSession(CStringA url) override;

 protected:
  CSession* TakeKeptSession(const CStringA& url) override;
};

}  // namespace OrbNetwork
