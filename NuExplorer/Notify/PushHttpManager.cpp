/*
 * Hands out pointers to the manager and session pool inside the process-wide HTTP manager; the
 * static's initializer runs once, even with concurrent first calls.
 */
#include "NuExplorer/Notify/PushHttpManager.h"

#include "OrbNetwork/NetworkManager.h"

std::pair<OrbNetwork::CNetworkManager*, OrbNetwork::CHTTPSessionPool*> GetPushHttpManager() {
  static const std::pair<OrbNetwork::CNetworkManager*, OrbNetwork::CHTTPSessionPool*> manager = [] {
    OrbNetwork::CHTTPNetworkManager& instance = OrbNetwork::CHTTPNetworkManager::GetInstance();
    return std::make_pair(&instance.m_manager, &instance.m_pool);
  }();
  return manager;
}
