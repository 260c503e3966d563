// The set-up every transfer of the company drive shares: a pooled session
// of the account's client for the address, the caller's result attached,
// the URL and the identity headers ("Cookie", "User-Agent",
// "x-addon-client-key"), and the start.
#pragma once

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class KelmoDriveServerManager;
struct SAsyncTransfer;
namespace OrbNetwork {
class CHTTPSession;
class CHTTPSessionResult;
class CSession;
}  // namespace OrbNetwork

// True for an address that may carry the session cookie: "https://" and a
// host. Any other is logged (without its query, which may hold a token).
bool CheckTransferAddress(const CString& url);

// The prepared session, or null when the address is refused or no session
// could be had.
OrbNetwork::CHTTPSession* OpenTransferSession(KelmoDriveServerManager& manager, const CString& url,
                                              OrbNetwork::CHTTPSessionResult* result);
// Starts it: 0, or the engine's error flags (the client tells the main
// window of a proxy that refused the credentials).
DWORD StartTransfer(KelmoDriveServerManager& manager, OrbNetwork::CSession* session);

// A new background transfer holder on a held session prepared as by
// OpenTransferSession, with the transfer state of the local file under the
// manager's transfer key prefix (none when the prefix is empty); null when
// no session could be had.
SAsyncTransfer* OpenTransferHolder(KelmoDriveServerManager& manager, const CString& url, const CString& localPath,
                                   INT64 total);

// Releases a background transfer holder that may still be running: the
// transfer is asked to close and its end awaited first, so the HTTP layer
// never writes into a freed result. A transfer that does not end within the
// close wait keeps its holder (logged). A holder whose start failed goes at
// once. Null is ignored.
void ReleaseTransferHolder(SAsyncTransfer* holder, bool started);
