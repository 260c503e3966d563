// The TLS client context of one HTTPS session of the asynchronous engine.
// No call blocks: handshake tokens go out through the session's send queue,
// the server's bytes arrive in the session's receive buffer (handshake) or
// through AddCiphertext (records), and records are encrypted for the send
// side in the send buffer.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "OrbNetwork/TlsEngine.h"
#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbNetwork {

class CSession;

// Room for received ciphertext once the TLS session is open.
constexpr DWORD kCiphertextBufferSize = 1048576;

struct SSL_STREAM_SIZES {
  DWORD cbHeader = 0;
  DWORD cbTrailer = 0;
  DWORD cbMaximumMessage = 0;
  DWORD cBuffers = 0;
  DWORD cbBlockSize = 0;
};

class CSSL {
 public:
  explicit CSSL(CSession* session);
  virtual ~CSSL();
  CSSL(const CSSL&) = delete;
  CSSL& operator=(const CSSL&) = delete;

  // 1 when the client credentials are (or were already) acquired, else 0.
  int Initialize();
  // 1 when the first handshake token is queued, else 0.
  int StartHandshake(CString host);
  // Feeds the session's received bytes: 0 more data needed, 1 failed, 2 the
  // TLS session is open.
  int ContinueHandshake();
  // `length` in: plaintext bytes written at GetSendBuffer() + header size;
  // out: the record's size. The send buffer with the record, or null (0).
  char* Encrypt(DWORD* length);
  // Ciphertext received once the TLS session is open. Bytes received at
  // GetCiphertextBuffer() are read from there without a copy.
  BOOL AddCiphertext(const char* data, DWORD length);
  // Where the session's next receive lands once the TLS session is open
  // (GetCiphertextRoom() bytes): after the ciphertext not read yet, which
  // moves to the front of the buffer first. Null before the handshake started.
  char* GetCiphertextBuffer();
  DWORD GetCiphertextRoom();
  // Plaintext into `out`: the count (the full room when more is pending), 0
  // when nothing is available or not open, -1 on failure.
  int Decrypt(char* out, DWORD room);
  // 1 when the server certificate passes the process-wide check mode.
  int VerifyServerCertificate();
  // Queues the close-notify alert and ends the TLS session.
  void Shutdown();
  // The connection was given up: no more records, no close-notify.
  void MarkClosed() { m_bOpen = FALSE; }
  static void FreeBuffer(void* buffer);

  BOOL IsOpen() const { return m_bOpen; }
  char* GetSendBuffer() { return m_sendBuffer.data(); }
  const SSL_STREAM_SIZES& GetStreamSizes() const { return m_sizes; }
  const CString& GetTargetName() const { return m_strTargetName; }

 protected:
  // Hands a raw token (a buffer from operator new, freed by FreeBuffer) to
  // the session's send queue; 0 on success.
  virtual DWORD QueueToken(char* token, DWORD length);
  // Posts the session's receive; 0 on success.
  virtual DWORD PostReceive();
  // Received handshake bytes: the session's receive buffer and length.
  virtual char* ReceivedData(DWORD** length);

 private:
  // Queues what the engine has to send as one raw piece. The output is
  // taken under the engine lock and queued after it is released, since
  // queueing takes the send lock, under which Encrypt takes the engine lock.
  DWORD QueueOutput(std::unique_lock<std::recursive_mutex>& engineLock);
  // Under the engine lock, the session open: the ciphertext not read yet
  // moves to the front of the buffer; answers where the next bytes go.
  char* MoveUnreadToFront(size_t* unreadCount);
  void Fail();

  LONG m_lState = 0;
  CString m_strTargetName;
  BOOL m_bCredentials = FALSE;
  std::atomic<BOOL> m_bOpen{FALSE};
  // One OpenSSL session is used by the send side (Encrypt) and the receive
  // side (handshake, Decrypt) of the connection at once.
  std::recursive_mutex m_engineLock;
  Detail::CTlsEngine m_engine;
  SSL_STREAM_SIZES m_sizes;
  std::vector<char> m_sendBuffer;
  std::vector<char> m_ciphertext;
  CSession* m_pSession;
};

}  // namespace OrbNetwork
