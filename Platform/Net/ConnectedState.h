// The system's quick connection answers: SENS's IsNetworkAlive and
// WinINet's InternetGetConnectedState. Both say whether an adapter other
// than the loopback one is up with an address; both clear the last error
// when they could ask.
#pragma once

#include "Platform/Win32/Types.h"

#define NETWORK_ALIVE_LAN 0x00000001u
#define INTERNET_CONNECTION_LAN 0x02u

// flags: NETWORK_ALIVE_LAN when alive.
BOOL IsNetworkAlive(LPDWORD flags);
// flags: INTERNET_CONNECTION_LAN when connected; reserved must be 0.
BOOL InternetGetConnectedState(LPDWORD flags, DWORD reserved);
