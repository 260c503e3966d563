/*
 * Runs the client side of TLS through OpenSSL without touching a socket: ciphertext passes through
 * two BIOs, and the caller moves it to and from the network. After Begin, Feed and Handshake
 * alternate while TakeOutput drains what has to be sent; then Write encrypts into the output and
 * Read decrypts from the input. The input starts as a memory BIO that copies, and ReadInPlace can
 * replace it with one that points at the caller's bytes. OpenSSL's outcomes are turned into kSec
 * statuses. The handshake does not judge the certificate; VerifyServerCertificate does that as a
 * separate step.
 */
#include "OrbNetwork/TlsEngine.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <mutex>

#include "Platform/Text/CodePage.h"
#include "OrbNetwork/NetLog.h"

namespace OrbNetwork {

unsigned CertificateCheckMode = 2;

namespace Detail {

namespace {

// The server asked for a client certificate: none is ever supplied, so the
// handshake stops here (SSL_ERROR_WANT_X509_LOOKUP) and is failed.
int RefuseClientCertificate(SSL*, X509**, EVP_PKEY**) { return -1; }

SSL_CTX* MakeContext(TlsProtocols protocols) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context) return nullptr;
  if (protocols == TlsProtocols::Tls12Only) {
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  } else {
    // No maximum is set here, so the newest version the OpenSSL library supports can be
    // negotiated.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  }
  // The certificate is checked by VerifyServerCertificate once the
  // handshake completes, by the process-wide mode.
  SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_client_cert_cb(context, RefuseClientCertificate);
  SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // SSL_write may report success after part of the data, so Write advances by the count it
  // returns.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (SSL_CTX_set_default_verify_paths(context) != 1) {
    SSL_CTX_free(context);
    return nullptr;
  }
  return context;
}

bool IsAddressLiteral(const CStringA& host) {
  if (host.IsEmpty()) return false;
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.GetString());
  ASN1_OCTET_STRING_free(address);
  return address != nullptr;
}

// The input read in place: a source over the caller's bytes that a new
// place only points at, where a memory BIO over them would be made (and
// its shared extra-data record taken) for every receive. Empty, a read
// asks to be retried, as a memory BIO's with an end-of-data value of -1.
int InPlaceRead(BIO* bio, char* out, int size) {
  auto* unread = static_cast<CTlsEngine::Unread*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  if (size <= 0) return 0;
  if (unread->length == 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  // With 100 bytes unread and 5 asked for, n is 5 and the view moves on to the remaining 95; the
  // caller's bytes are not changed.
  const size_t n = unread->length < static_cast<size_t>(size) ? unread->length : static_cast<size_t>(size);
  std::memcpy(out, unread->data, n);
  unread->data += n;
  unread->length -= n;
  return static_cast<int>(n);
}

long InPlaceControl(BIO* bio, int command, long, void*) {
  auto* unread = static_cast<CTlsEngine::Unread*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_PENDING:
      return static_cast<long>(unread->length);
    case BIO_CTRL_EOF:
      return unread->length == 0 ? 1 : 0;
    // A flush succeeds because this source holds nothing back.
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

int InPlaceCreate(BIO* bio) {
  // OpenSSL refuses to read from a BIO that is not marked initialised. Its data pointer is set
  // later, in ReadInPlace, before the BIO is attached to the session.
  BIO_set_init(bio, 1);
  return 1;
}

// Empties the thread's error queue before a call whose outcome
// SSL_get_error reads (it looks only at whether an error is queued).
// ERR_clear_error rewrites every slot of the queue even when it is empty,
// which costs each record more than a look at it does.
void ClearErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

}  // namespace

BIO_METHOD* CTlsEngine::InPlaceMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "in-place ciphertext");
    if (m) {
      BIO_meth_set_read(m, InPlaceRead);
      BIO_meth_set_ctrl(m, InPlaceControl);
      BIO_meth_set_create(m, InPlaceCreate);
    }
    return m;
  }();
  return method;
}

// Each protocol choice gets one context, made on first use and shared by later callers on any
// thread. A failed creation is kept too: call_once does not run again, so null is returned from
// then on and Begin fails.
ssl_ctx_st* ClientContext(TlsProtocols protocols) {
  static std::once_flag once[2];
  static SSL_CTX* contexts[2] = {nullptr, nullptr};
  int index = protocols == TlsProtocols::Tls12Only ? 1 : 0;
  std::call_once(once[index], [&] { contexts[index] = MakeContext(protocols); });
  return contexts[index];
}

CTlsEngine::~CTlsEngine() { End(); }

void CTlsEngine::End() {
  // SSL_free also frees the attached BIOs, so m_in and m_out are only cleared and must not be
  // freed here.
  if (m_ssl) SSL_free(m_ssl);
  m_ssl = nullptr;
  m_in = m_out = nullptr;
  m_inPlace = false;
  m_unread = {};
}

bool CTlsEngine::Begin(ssl_ctx_st* context, const CStringA& host) {
  End();
  if (!context) return false;
  m_ssl = SSL_new(context);
  if (!m_ssl) return false;
  m_in = BIO_new(BIO_s_mem());
  m_out = BIO_new(BIO_s_mem());
  if (!m_in || !m_out) {
    // Until SSL_set_bio hands them over, the BIOs do not belong to the session and have to be
    // freed by hand. BIO_free accepts null, so it does not matter which of the two failed.
    BIO_free(m_in);
    BIO_free(m_out);
    End();
    return false;
  }
  // An empty input must read as "try again" and not as end of file; otherwise the handshake would
  // fail when it merely has to wait for the server's next bytes.
  BIO_set_mem_eof_return(m_in, -1);
  SSL_set_bio(m_ssl, m_in, m_out);
  SSL_set_connect_state(m_ssl);
  // The server name extension carries DNS names only, so an address literal is not sent.
  if (!host.IsEmpty() && !IsAddressLiteral(host)) SSL_set_tlsext_host_name(m_ssl, host.GetString());
  return true;
}

// Called again after each Feed until it no longer returns kSecContinueNeeded. Each call may leave
// bytes in the output, which have to reach the server before it can answer.
LONG CTlsEngine::Handshake() {
  if (!m_ssl) return kSecInternalError;
  ClearErrors();
  int r = SSL_do_handshake(m_ssl);
  if (r == 1) return kSecOk;
  switch (SSL_get_error(m_ssl, r)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return kSecContinueNeeded;
    case SSL_ERROR_WANT_X509_LOOKUP:
      return kSecIncompleteCredentials;
    default: {
      // The reason is read before the queue is cleared. An unsupported protocol version gets its
      // own status; other failures share kSecIllegalMessage.
      unsigned long error = ERR_peek_last_error();
      ERR_clear_error();
      if (ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) == SSL_R_UNSUPPORTED_PROTOCOL)
        return kSecNoCredentials;
      return kSecIllegalMessage;
    }
  }
}

bool CTlsEngine::Feed(const char* data, size_t length) {
  if (!m_in) return false;
  while (length > 0) {
    // BIO_write takes an int, so long input goes in pieces: 0x50000000 bytes become 0x40000000 and
    // then 0x10000000.
    int chunk = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
    int n = BIO_write(m_in, data, chunk);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The bytes are not copied and must stay valid until they are consumed or replaced. Each call
// replaces the previous view, including any unread rest, so the caller has to carry that rest into
// the next one. After the switch Feed fails for non-empty input, since the new BIO has no write
// method.
bool CTlsEngine::ReadInPlace(const char* data, size_t length) {
  if (!m_ssl || length > 0x7fffffff) return false;
  if (!m_inPlace) {
    BIO* in = BIO_new(InPlaceMethod());
    if (!in) return false;
    // The BIO keeps the address of m_unread, so later calls only change that member and need no
    // new BIO.
    BIO_set_data(in, &m_unread);
    SSL_set0_rbio(m_ssl, in);  // frees the input before
    m_in = in;
    m_inPlace = true;
  }
  m_unread = {data, length};
  return true;
}

// Counts ciphertext OpenSSL has not yet fetched from the input BIO; a partial record it has
// already fetched is not included. The pointer refers to the BIO's or the caller's own storage and
// is no copy.
size_t CTlsEngine::UnreadInput(const char** data) const {
  *data = nullptr;
  if (!m_in) return 0;
  if (m_inPlace) {
    *data = m_unread.data;
    return m_unread.length;
  }
  char* at = nullptr;
  long n = BIO_get_mem_data(m_in, &at);
  *data = at;
  return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t CTlsEngine::PendingOutput() const { return m_out ? BIO_ctrl_pending(m_out) : 0; }

size_t CTlsEngine::TakeOutput(char* out, size_t room) {
  size_t pending = PendingOutput();
  size_t take = pending < room ? pending : room;
  if (take == 0) return 0;
  int n = BIO_read(m_out, out, static_cast<int>(take));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

std::vector<char> CTlsEngine::TakeOutput() {
  std::vector<char> bytes(PendingOutput());
  // The vector is sized for everything pending and then cut to what was really read, so it is
  // empty when nothing waits.
  bytes.resize(TakeOutput(bytes.data(), bytes.size()));
  return bytes;
}

// The records collect in the output BIO for TakeOutput. On false, earlier pieces may already be
// encrypted there, so repeating the whole call would send them twice.
bool CTlsEngine::Write(const char* data, size_t length) {
  if (!m_ssl) return false;
  while (length > 0) {
    ClearErrors();
    int chunk = length > kTlsMaximumMessage ? static_cast<int>(kTlsMaximumMessage) : static_cast<int>(length);
    int n = SSL_write(m_ssl, data, chunk);
    if (n <= 0) {
      ERR_clear_error();
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Above 0 is a count of decrypted bytes. With 0 the status tells why: kSecIncompleteMessage asks
// for more ciphertext, kSecContextExpired means the server closed the TLS session, and kSecOk
// means there was no session or no room. A broken record gives -1.
int CTlsEngine::Read(char* out, int room, LONG* status) {
  *status = kSecOk;
  if (!m_ssl || room <= 0) return 0;
  const char* unread = nullptr;
  // The shortcut needs all three tests: bytes may already sit inside OpenSSL, and after the
  // server's close SSL_read must still run to report kSecContextExpired.
  if (UnreadInput(&unread) == 0 && !SSL_has_pending(m_ssl) && !(SSL_get_shutdown(m_ssl) & SSL_RECEIVED_SHUTDOWN)) {
    // Nothing to decrypt from: what SSL_read would answer, without its cost.
    *status = kSecIncompleteMessage;
    return 0;
  }
  ClearErrors();
  int n = SSL_read(m_ssl, out, room);
  if (n > 0) return n;
  switch (SSL_get_error(m_ssl, n)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      *status = kSecIncompleteMessage;
      return 0;
    case SSL_ERROR_ZERO_RETURN:
      *status = kSecContextExpired;
      return 0;
    default:
      ERR_clear_error();
      *status = kSecIllegalMessage;
      return -1;
  }
}

size_t CTlsEngine::Buffered() const { return m_ssl ? static_cast<size_t>(SSL_pending(m_ssl)) : 0; }

// Puts the close notice into the output, so TakeOutput has to follow. SSL_shutdown answers 0 when
// the server's own notice has not arrived yet, which counts as success here.
bool CTlsEngine::Shutdown() {
  if (!m_ssl) return false;
  ClearErrors();
  int r = SSL_shutdown(m_ssl);
  ERR_clear_error();
  return r >= 0;
}

// Returns 1 to accept and 0 to reject. Mode 0 checks nothing, and the others check the chain; 2
// and 4 add the host name, 3 and 4 add revocation. A valid chain for another host thus passes mode
// 1 or 3 but fails 2 or 4.
int VerifyServerCertificate(ssl_st* ssl, unsigned mode, const CString& target, const char16_t* operation,
                            const char16_t* sourcePath) {
  if (mode == 0) return 1;
  X509* certificate = ssl ? SSL_get1_peer_certificate(ssl) : nullptr;
  if (!certificate) {
    Log(kTagError, u"QueryContext(REMOTE_CERT) Error 0x%X, %s in %s %d", static_cast<unsigned>(kSecCertUnknown),
        operation, sourcePath, __LINE__);
    return 0;
  }
  X509_STORE_CTX* chain = X509_STORE_CTX_new();
  X509_STORE* store = SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl));
  // The chain the server sent only helps to build the path; its anchor has to come from the
  // context's store.
  if (!chain || X509_STORE_CTX_init(chain, store, certificate, SSL_get_peer_cert_chain(ssl)) != 1) {
    Log(kTagError, u"CertGetCertificateChain Error 0x%X, %s in %s %d", static_cast<unsigned>(ERR_get_error()),
        operation, sourcePath, __LINE__);
    X509_STORE_CTX_free(chain);
    X509_free(certificate);
    return 0;
  }
  // Server authentication, or either server-gated-cryptography usage.
  X509_STORE_CTX_set_purpose(chain, X509_PURPOSE_SSL_SERVER);
  // Revocation is checked for the whole chain, and a certificate whose revocation list cannot be
  // found fails.
  if (mode == 3 || mode == 4)
    X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(chain), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
  int result = 1;
  if (X509_verify_cert(chain) != 1) {
    Log(kTagError, u"Certificate chain trust error. dwErrorStatus=0x%X (target=%s), %s in %s %d",
        static_cast<unsigned>(X509_STORE_CTX_get_error(chain)), target.GetString(), operation, sourcePath,
        __LINE__);
    result = 0;
  } else if (mode == 2 || mode == 4) {
    CStringA host(Platform::Utf16ToUtf8(target.GetString()).c_str());
    int match = IsAddressLiteral(host) ? X509_check_ip_asc(certificate, host.GetString(), 0)
                                       : X509_check_host(certificate, host.GetString(), host.GetLength(), 0, nullptr);
    // Only 1 is a match; 0 is a mismatch and negative values are errors, so both reject.
    if (host.IsEmpty() || match != 1) {
      Log(kTagError, u"Server certificate policy failed. dwError=0x%X (target=%s), %s in %s %d", kCertCnNoMatch,
          target.GetString(), operation, sourcePath, __LINE__);
      result = 0;
    }
  }
  // Errors left by a failed check would otherwise stay in this thread's queue and could distort a
  // later SSL_get_error.
  ERR_clear_error();
  X509_STORE_CTX_free(chain);
  X509_free(certificate);
  return result;
}

}  // namespace Detail
}  // namespace OrbNetwork
