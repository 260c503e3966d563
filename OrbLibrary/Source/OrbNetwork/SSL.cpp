/*
 * Runs the client side of TLS for one session, between the session's socket buffers and a TLS
 * engine that does no socket work itself. Initialize must come first, then StartHandshake, then
 * ContinueHandshake for each received piece until it reports 2. From then on Encrypt turns
 * outgoing plaintext into records, while AddCiphertext and Decrypt handle incoming ones. The
 * engine lock guards the engine, its buffers and the open flag, because sending and receiving may
 * run on different threads.
 */
#include "OrbNetwork/SSL.h"

#include <cstring>
#include <new>

#include "OrbNetwork/NetLog.h"
#include "OrbNetwork/Session.h"
#include "Platform/Text/CodePage.h"

namespace OrbNetwork {

using namespace Detail;

namespace {
const char16_t* const kSourcePathSSL = u"OrbLibrary\\Source\\OrbNetwork\\SSL";
}  // namespace

CSSL::CSSL(CSession* session) : m_pSession(session) {}

CSSL::~CSSL() {
  std::lock_guard<std::recursive_mutex> lock(m_engineLock);
  m_engine.End();
}

// Releases the tokens allocated in QueueOutput; the two must keep using the same pair of
// operators.
void CSSL::FreeBuffer(void* buffer) { ::operator delete(buffer); }

int CSSL::Initialize() {
  if (m_bCredentials) return 1;
  if (!ClientContext(TlsProtocols::SystemDefault)) {
    Log(kTagError, u"GetCredentialHandle Error Status: 0x%X, %s in %s %d", static_cast<unsigned>(kSecNoCredentials),
        u"OrbNetwork::CSSL::Initialize", kSourcePathSSL, __LINE__);
    return 0;
  }
  m_bCredentials = TRUE;
  return 1;
}

DWORD CSSL::QueueToken(char* token, DWORD length) {
  DWORD r = m_pSession->m_sendInfo.AddSource(token, length, &CSSL::FreeBuffer, SOURCE_RAW);
  if (r != 0) return r;
  return m_pSession->WSASend();
}

DWORD CSSL::PostReceive() { return m_pSession->WSARecv(); }

// Gives the address of the session's own counter, not a copy, so that ContinueHandshake can set it
// to 0 once the bytes are taken.
char* CSSL::ReceivedData(DWORD** length) {
  *length = &m_pSession->m_dwReceived;
  return m_pSession->m_receiveBuffer;
}

// Call with the lock held; it is held again on return. It is released while the token goes through
// the session, so another thread may use the engine meanwhile. The output is taken out before
// that.
DWORD CSSL::QueueOutput(std::unique_lock<std::recursive_mutex>& engineLock) {
  size_t pending = m_engine.PendingOutput();
  if (pending == 0) return 0;
  char* token = static_cast<char*>(::operator new(pending, std::nothrow));
  if (!token) return ERROR_NOT_ENOUGH_MEMORY;
  size_t n = m_engine.TakeOutput(token, pending);
  engineLock.unlock();
  DWORD r = QueueToken(token, static_cast<DWORD>(n));
  engineLock.lock();
  return r;
}

void CSSL::Fail() {
  m_engine.End();
  m_bOpen = FALSE;
}

int CSSL::StartHandshake(CString host) {
  if (!m_bCredentials) return 0;
  std::unique_lock<std::recursive_mutex> lock(m_engineLock);
  CStringA target(Platform::Utf16ToUtf8(host.GetString()).c_str());
  m_strTargetName = host;
  if (!m_engine.Begin(ClientContext(TlsProtocols::SystemDefault), target)) return 0;
  m_lState = m_engine.Handshake();
  // The first step of a client has to wait for the server's answer, so any other state, even
  // success, is treated as a failure.
  if (m_lState != kSecContinueNeeded) {
    m_engine.End();
    return 0;
  }
  m_ciphertext.assign(kCiphertextBufferSize, 0);
  if (m_engine.PendingOutput() > 0) {
    // The receive is posted before the first token is queued, so it is already waiting when the
    // server answers.
    if (PostReceive() != 0 || QueueOutput(lock) != 0) return 0;
  }
  return 1;
}

// Returns 2 when the connection has just opened, 0 when another piece from the server is needed,
// and 1 when no handshake is in progress or it has failed.
int CSSL::ContinueHandshake() {
  std::unique_lock<std::recursive_mutex> lock(m_engineLock);
  if (m_lState != kSecContinueNeeded && m_lState != kSecIncompleteMessage && m_lState != kSecIncompleteCredentials)
    return 1;
  if (!m_engine.Started()) return 1;
  DWORD* received = nullptr;
  char* data = ReceivedData(&received);
  if (*received > 0 && !m_engine.Feed(data, *received)) {
    Fail();
    return 1;
  }
  // The engine holds every byte now, also those after the handshake.
  *received = 0;
  m_lState = m_engine.Handshake();
  // The certificate is checked before the last handshake output is queued and before m_bOpen is
  // set, so no application data can be encrypted for a server that was refused.
  if (m_lState == kSecOk && !VerifyServerCertificate()) {
    Fail();
    return 1;
  }
  if (m_lState == kSecOk || m_lState == kSecContinueNeeded) {
    if (QueueOutput(lock) != 0) {
      Fail();
      return 1;
    }
  }
  if (m_lState == kSecOk) {
    m_sizes.cbHeader = kTlsHeaderSize;
    m_sizes.cbTrailer = kTlsTrailerSize;
    m_sizes.cbMaximumMessage = kTlsMaximumMessage;
    m_sizes.cBuffers = 4;
    m_sizes.cbBlockSize = 16;
    // Room for one largest record; callers of Encrypt place their plaintext behind the header
    // space.
    m_sendBuffer.assign(m_sizes.cbHeader + m_sizes.cbMaximumMessage + m_sizes.cbTrailer, 0);
    m_bOpen = TRUE;
    return 2;
  }
  if (m_lState == kSecContinueNeeded) return 0;
  // A failure, or the server asked for a client certificate: none is given.
  Fail();
  return 1;
}

// Expects *length bytes of plaintext in m_sendBuffer at offset cbHeader and returns the records in
// that same buffer, with *length changed to their size. The engine has consumed the plaintext
// before it is overwritten. The pointer holds only until the next call, since the buffer may be
// moved when it grows.
char* CSSL::Encrypt(DWORD* length) {
  std::lock_guard<std::recursive_mutex> lock(m_engineLock);
  if (!m_bOpen || *length > m_sizes.cbMaximumMessage) {
    *length = 0;
    return nullptr;
  }
  if (!m_engine.Write(m_sendBuffer.data() + m_sizes.cbHeader, *length)) {
    *length = 0;
    return nullptr;
  }
  // Also takes what the receive side left for sending (alerts, key updates),
  // so the records leave in the order the engine made them.
  size_t pending = m_engine.PendingOutput();
  if (pending > m_sendBuffer.size()) m_sendBuffer.resize(pending);
  *length = static_cast<DWORD>(m_engine.TakeOutput(m_sendBuffer.data(), m_sendBuffer.size()));
  return *length ? m_sendBuffer.data() : nullptr;
}

char* CSSL::MoveUnreadToFront(size_t* unreadCount) {
  const char* unread = nullptr;
  const size_t n = m_engine.UnreadInput(&unread);
  *unreadCount = n;
  // Nothing left, or left at the front already: the engine's input stays.
  if (n == 0 || unread == m_ciphertext.data()) return m_ciphertext.data() + n;
  // The two ranges may overlap, hence memmove. With 10 unread bytes at offset 90, they move to
  // offset 0 and the caller gets offset 10 as the place for new data.
  std::memmove(m_ciphertext.data(), unread, n);
  // The engine reads what is left from its new place.
  m_engine.ReadInPlace(m_ciphertext.data(), n);
  return m_ciphertext.data() + n;
}

char* CSSL::GetCiphertextBuffer() {
  std::lock_guard<std::recursive_mutex> lock(m_engineLock);
  if (m_ciphertext.empty()) return nullptr;
  if (!m_bOpen || !m_engine.Started()) return m_ciphertext.data();
  size_t unread = 0;
  return MoveUnreadToFront(&unread);
}

DWORD CSSL::GetCiphertextRoom() {
  std::lock_guard<std::recursive_mutex> lock(m_engineLock);
  const char* unread = nullptr;
  const size_t n = m_engine.UnreadInput(&unread);
  // Counts the whole buffer less the unread bytes, which is the space behind them only once
  // GetCiphertextBuffer has moved them to the front.
  return m_ciphertext.size() > n ? static_cast<DWORD>(m_ciphertext.size() - n) : 0;
}

BOOL CSSL::AddCiphertext(const char* data, DWORD length) {
  std::lock_guard<std::recursive_mutex> lock(m_engineLock);
  if (!m_engine.Started()) return FALSE;
  // Until the connection is open the engine takes its own copy through Feed; reading in place
  // starts afterwards.
  if (!m_bOpen || m_ciphertext.empty()) return m_engine.Feed(data, length) ? TRUE : FALSE;
  const char* unread = nullptr;
  size_t n = m_engine.UnreadInput(&unread);
  if (n == 0 && data >= m_ciphertext.data() && data + length <= m_ciphertext.data() + m_ciphertext.size()) {
    // All read before: the engine reads these where they landed.
    unread = data;
  } else if (!(unread && data == unread + n)) {
    // Not received in place: the unread bytes and these go to the buffer.
    if (n + length > m_ciphertext.size()) return FALSE;
    std::memcpy(MoveUnreadToFront(&n), data, length);
    unread = m_ciphertext.data();
  }
  return m_engine.ReadInPlace(unread, n + length) ? TRUE : FALSE;
}

// Fills the room from as many records as are complete. Returns the bytes copied, 0 when no whole
// record is there or the connection is not open, and -1 on an error, even if something was copied
// before it. When the room is full, more plaintext may be waiting, so call again.
int CSSL::Decrypt(char* out, DWORD room) {
  std::lock_guard<std::recursive_mutex> lock(m_engineLock);
  if (!m_bOpen) return 0;
  int copied = 0;
  while (static_cast<DWORD>(copied) < room) {
    LONG status;
    int n = m_engine.Read(out + copied, static_cast<int>(room - copied), &status);
    if (n > 0) {
      copied += n;
      continue;
    }
    if (status == kSecIncompleteMessage) return copied;
    if (status == kSecContextExpired) {
      m_bOpen = FALSE;
      // Data that came before the server's close is delivered first.
      return copied > 0 ? copied : -1;
    }
    Log(kTagError, u"Decrypt Error Status: 0x%X, RequestCount:%d, %s in %s %d", static_cast<unsigned>(status),
        m_pSession ? static_cast<int>(m_pSession->m_lRequestCount) : 0, u"OrbNetwork::CSSL::Decrypt",
        kSourcePathSSL, __LINE__);
    return -1;
  }
  return copied;
}

int CSSL::VerifyServerCertificate() {
  return Detail::VerifyServerCertificate(m_engine.Handle(), CertificateCheckMode, m_strTargetName,
                                         u"OrbNetwork::CSSL::VerifyServerCertificate", kSourcePathSSL);
}

void CSSL::Shutdown() {
  std::unique_lock<std::recursive_mutex> lock(m_engineLock);
  // The closing message is made only for an open connection and must be taken out before End. Its
  // sending is best effort: the result is ignored.
  if (m_bOpen && m_engine.Started() && m_engine.Shutdown()) QueueOutput(lock);
  m_bOpen = FALSE;
  m_engine.End();
}

}  // namespace OrbNetwork
