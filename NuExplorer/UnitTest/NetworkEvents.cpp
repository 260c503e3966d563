/*
 * Serves COM's interface queries and reference counting for the connectivity sink, and sorts the
 * states it is told into connected and disconnected log lines.
 */
#include "NuExplorer/UnitTest/NetworkEvents.h"

#include "OrbLog/OrbLog.h"

namespace UnitTest {

HRESULT CNetworkEvents::QueryInterface(REFIID iid, void** object) {
  static const QITAB table[] = {QITABENT(CNetworkEvents, INetworkListManagerEvents), {nullptr, nullptr}};
  return QISearch(this, table, iid, object);
}

ULONG CNetworkEvents::Release() {
  // Kept in a local because delete takes m_refs with it.
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT CNetworkEvents::ConnectivityChanged(NLM_CONNECTIVITY connectivity) {
  constexpr DWORD kConnected = NLM_CONNECTIVITY_IPV4_NOTRAFFIC | NLM_CONNECTIVITY_IPV6_NOTRAFFIC |
                               NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET;
  // Tested by bits, so 0x60, local network plus internet over IPv4, counts as connected through
  // 0x40.
  if (connectivity & kConnected)
    OrbLogger(u"Debug").Info("Network connected(0x{:X}).", connectivity);
  else if (connectivity == NLM_CONNECTIVITY_DISCONNECTED)
    OrbLogger(u"Debug").Info("Network disconnected(0x{:X}).", connectivity);
  return S_OK;
}

}  // namespace UnitTest
