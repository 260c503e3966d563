/*
 * Both questions come down to one scan of the adapter list, whose three-way result Answer turns
 * into the BOOL, the flag word and the last error. The entry points differ only in the flag they
 * pass and in the check of the reserved argument.
 */
#include "Platform/Net/ConnectedState.h"

#include <vector>

#include "Platform/Net/Adapters.h"
#include "Platform/Win32/Error.h"

namespace {

// -1 when the adapters cannot be read, else whether one is up with an address.
int AnyAdapterUp() {
  std::vector<Platform::NetworkAdapter> adapters;
  if (!Platform::GetNetworkAdapters(adapters)) return -1;
  for (const auto& adapter : adapters)
    if (adapter.operationalUp && adapter.ifType != Platform::kIfTypeLoopback && !adapter.unicastAddresses.empty())
      return 1;
  return 0;
}

BOOL Answer(LPDWORD flags, DWORD flag) {
  const int up = AnyAdapterUp();
  // Leaves before flags or the last error is written, so the caller's flag word keeps its old
  // value.
  if (up < 0) return FALSE;
  if (flags) *flags = up ? flag : 0;
  SetLastError(ERROR_SUCCESS);
  return up ? TRUE : FALSE;
}

}  // namespace

BOOL IsNetworkAlive(LPDWORD flags) { return Answer(flags, NETWORK_ALIVE_LAN); }

BOOL InternetGetConnectedState(LPDWORD flags, DWORD reserved) {
  if (reserved != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return Answer(flags, INTERNET_CONNECTION_LAN);
}
