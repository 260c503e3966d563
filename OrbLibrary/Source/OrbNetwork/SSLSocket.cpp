/*
 * Runs TLS over a blocking socket by moving bytes between the socket and an engine that is given
 * no socket of its own. Engine output is taken and sent whole by Flush, and ReceiveInto feeds the
 * engine one recv at a time. The handshake has to succeed before data is sent or read, and SSLRecv
 * also needs the record's open flag, which the handshake does not set.
 */
#include "OrbNetwork/SSLSocket.h"

#include "Platform/Text/CodePage.h"

namespace OrbNetwork {

using namespace Detail;

namespace {

constexpr int kReceiveChunk = 32768;
const char16_t* const kSourcePathSSL = u"OrbLibrary\\Source\\OrbNetwork\\SSL";

bool SendAll(SOCKET s, const char* data, size_t length) {
  while (length > 0) {
    // send takes an int, so a larger buffer goes out in slices of at most 0x40000000 bytes; a
    // short send just moves the loop on by n.
    int n = send(s, data, length > 0x40000000 ? 0x40000000 : static_cast<int>(length), 0);
    if (n == SOCKET_ERROR || n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool Flush(SOCKET s, CTlsEngine& engine) {
  std::vector<char> bytes = engine.TakeOutput();
  return bytes.empty() || SendAll(s, bytes.data(), bytes.size());
}

// Receives one piece of ciphertext into the engine: > 0, 0 closed, -1 error.
int ReceiveInto(SOCKET s, CTlsEngine& engine) {
  char buffer[kReceiveChunk];
  int n = recv(s, buffer, sizeof(buffer), 0);
  if (n <= 0) return n == 0 ? 0 : -1;
  return engine.Feed(buffer, static_cast<size_t>(n)) ? n : -1;
}

}  // namespace

SSL_SOCKET_INFO* CreateSSLSocketInfo() {
  if (!ClientContext(TlsProtocols::Tls12Only)) return nullptr;
  return new SSL_SOCKET_INFO;
}

LONG SSLClientHandshake(SOCKET s, SSL_SOCKET_INFO* info, const CString& host) {
  if (!info) return kSecOk;
  CStringA target(Platform::Utf16ToUtf8(host.GetString()).c_str());
  if (!info->engine.Begin(ClientContext(TlsProtocols::Tls12Only), target)) return kSecInternalError;
  for (;;) {
    LONG status = info->engine.Handshake();
    if (status == kSecOk || status == kSecContinueNeeded) {
      // Output is sent even when the status is kSecOk, since the step that completes the handshake
      // can leave bytes the server still waits for.
      if (!Flush(s, info->engine)) {
        info->engine.End();
        return kSecInternalError;
      }
    }
    if (status == kSecOk) {
      if (!VerifyServerCertificate(info->engine.Handle(), CertificateCheckMode, host,
                                   u"OrbNetwork::SSLClientHandshake", kSourcePathSSL)) {
        info->engine.End();
        return kSecCertUnknown;
      }
      return kSecOk;
    }
    if (status != kSecContinueNeeded) {
      info->engine.End();
      return status;
    }
    if (ReceiveInto(s, info->engine) <= 0) {
      info->engine.End();
      return kSecInternalError;
    }
  }
}

int SSLSend(SOCKET s, const char* data, int length, SSL_SOCKET_INFO* info) {
  if (!info) return send(s, data, length, 0);
  if (length <= 0) return 0;
  // One call takes at most kTlsMaximumMessage bytes and answers that count, so the caller loops
  // with the rest.
  int take = length > static_cast<int>(kTlsMaximumMessage) ? static_cast<int>(kTlsMaximumMessage) : length;
  if (!info->engine.Write(data, static_cast<size_t>(take))) return -1;
  if (!Flush(s, info->engine)) {
    info->open = 0;
    return -1;
  }
  return take;
}

int SSLRecv(SOCKET s, char* buffer, int size, SSL_SOCKET_INFO* info) {
  if (!info) return recv(s, buffer, size, 0);
  if (!info->open || size <= 0) return 0;
  int copied = 0;
  while (copied < size) {
    LONG status;
    int n = info->engine.Read(buffer + copied, size - copied, &status);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (status == kSecContextExpired) {
      // The server ended the TLS session: what came before it is returned.
      info->open = 0;
      return copied > 0 ? copied : -1;
    }
    if (status != kSecIncompleteMessage) return copied > 0 ? copied : -1;
    // Plaintext in hand is returned before the socket is read again, because another recv could
    // block with nothing more on its way.
    if (copied > 0) return copied;
    int received = ReceiveInto(s, info->engine);
    if (received <= 0) {
      info->open = 0;
      return received;
    }
  }
  return copied;
}

void SSLClose(SOCKET s, SSL_SOCKET_INFO* info) {
  if (info) {
    // Close-notify goes out only for an open session and ahead of closesocket; a failed Flush does
    // not stop the cleanup.
    if (info->open && info->engine.Started() && info->engine.Shutdown()) Flush(s, info->engine);
    info->open = 0;
    delete info;
  }
  if (s != INVALID_SOCKET) closesocket(s);
}

}  // namespace OrbNetwork
