// The connectivity sink of the network-events case: logs each change that
// reaches it. Its count is not atomic: it lives on the thread that advised
// it, where its calls arrive.
#pragma once

#include "Platform/Net/NetworkListManager.h"

namespace UnitTest {

class CNetworkEvents final : public INetworkListManagerEvents {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;
  // Logs a connected line for the no-traffic and internet bits, a
  // disconnected line for 0, nothing for local-network bits alone.
  HRESULT ConnectivityChanged(NLM_CONNECTIVITY connectivity) override;

 private:
  ~CNetworkEvents() override = default;
  ULONG m_refs = 1;
};

}  // namespace UnitTest
