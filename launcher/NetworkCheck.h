// Update mode's network check: the adapter test and one real request to a
// widely reachable site, with a report of the machine's network state when
// the two disagree.
#pragma once

#include "Platform/MFC/CString.h"

// The probe address: the value "ConnectivityProbeUrl" of the machine key
//   HKEY_LOCAL_MACHINE\SOFTWARE\Policies\Tavvo Cloud\Launcher
// with a built-in default.
CString ConnectivityProbeUrl();

// False when neither the adapters nor the request find a network: the user
// is told and the update must not run.
bool CheckNetworkForUpdate();

// "[NetworkStatus]", the message, the system's connection probes, the DNS
// servers and the adapter report, each line ended by CR LF.
CString BuildNetworkReport(const CString& message);

namespace LauncherDetails {
// The adapter test in place of the machine's (null: the machine's).
void SetAdapterTest(int (*test)());
}  // namespace LauncherDetails
