// How many sessions of the process-wide HTTP session pool are held for a
// transfer right now.
#pragma once

#include "OrbCommon/LockObject.h"
#include "OrbNetwork/NetworkManager.h"

inline int HeldSessions() {
  OrbNetwork::CHTTPSessionPool& pool = OrbNetwork::CHTTPNetworkManager::GetInstance().m_pool;
  OrbCommon::CLockGuard guard(&pool.m_lock);
  int held = 0;
  if (pool.m_pSessionList)
    for (OrbNetwork::CSession* session : *pool.m_pSessionList) held += session->m_bHeld ? 1 : 0;
  return held;
}
