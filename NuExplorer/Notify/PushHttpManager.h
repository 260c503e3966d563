// The HTTP network manager the push session's requests go through: the
// process-wide one and its session pool.
#pragma once

#include <utility>

namespace OrbNetwork {
class CNetworkManager;
class CHTTPSessionPool;
}  // namespace OrbNetwork

// Taken from CHTTPNetworkManager::GetInstance on the first call.
std::pair<OrbNetwork::CNetworkManager*, OrbNetwork::CHTTPSessionPool*> GetPushHttpManager();
