// Blocking TLS over a connected socket for the simple HTTP(S) request: a
// record per request and four calls in place of the handshake, send, recv
// and closesocket. A null record makes each call the plain socket call.
#pragma once

#include "OrbNetwork/TlsEngine.h"
#include "Platform/MFC/CString.h"
#include "Platform/Net/Winsock.h"
#include "Platform/Win32/Types.h"

namespace OrbNetwork {

struct SSL_SOCKET_INFO {
  LONG open = 0;  // set by the client after a successful handshake
  // The TLS session; decrypted bytes not yet returned stay inside it.
  Detail::CTlsEngine engine;
};

// A record with TLS 1.2 client credentials; null when none can be made.
SSL_SOCKET_INFO* CreateSSLSocketInfo();

// 0 when the TLS session with `host` is open, else the failing status.
LONG SSLClientHandshake(SOCKET s, SSL_SOCKET_INFO* info, const CString& host);
// Plaintext bytes consumed (at most one record's worth), or -1.
int SSLSend(SOCKET s, const char* data, int length, SSL_SOCKET_INFO* info);
// Plaintext bytes written, 0 when the peer closed or TLS is not open, -1.
int SSLRecv(SOCKET s, char* buffer, int size, SSL_SOCKET_INFO* info);
// Ends the TLS session, frees the record, always closes the socket.
void SSLClose(SOCKET s, SSL_SOCKET_INFO* info);

}  // namespace OrbNetwork
