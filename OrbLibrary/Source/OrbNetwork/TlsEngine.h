// The TLS client engine under both TLS layers: an OpenSSL session over two
// memory BIOs (ciphertext in, ciphertext out), the process-wide client
// contexts with the default trust store, and the server-certificate check.
#pragma once

#include <string>
#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;
struct bio_method_st;

namespace OrbNetwork {

// The server-certificate check of every TLS session of the process:
// 0 none; 1 chain; 2 chain and host name; 3 chain with revocation; 4 chain
// with revocation and host name. Set by the program at start-up (code only).
extern unsigned CertificateCheckMode;

namespace Detail {

// Security status values the TLS layers hand out.
constexpr LONG kSecOk = 0;
constexpr LONG kSecContinueNeeded = 0x00090312;
constexpr LONG kSecContextExpired = 0x00090317;
constexpr LONG kSecIncompleteCredentials = 0x00090320;
constexpr LONG kSecRenegotiate = 0x00090321;
constexpr LONG kSecInternalError = static_cast<LONG>(0x80090304);
constexpr LONG kSecIncompleteMessage = static_cast<LONG>(0x80090318);
constexpr LONG kSecIllegalMessage = static_cast<LONG>(0x80090326);
constexpr LONG kSecCertUnknown = static_cast<LONG>(0x80090327);
constexpr LONG kSecWrongPrincipal = static_cast<LONG>(0x80090322);
constexpr LONG kSecNoCredentials = static_cast<LONG>(0x8009030E);
constexpr DWORD kCertCnNoMatch = 0x800B010F;

// Record framing room of the send side.
constexpr DWORD kTlsHeaderSize = 5;
constexpr DWORD kTlsMaximumMessage = 16384;
constexpr DWORD kTlsTrailerSize = 1024;

enum class TlsProtocols { SystemDefault, Tls12Only };

// The process-wide client context of the kind (trust store from the default
// OpenSSL paths, so SSL_CERT_FILE applies); null when it cannot be made.
ssl_ctx_st* ClientContext(TlsProtocols protocols);

class CTlsEngine {
 public:
  CTlsEngine() = default;
  ~CTlsEngine();
  CTlsEngine(const CTlsEngine&) = delete;
  CTlsEngine& operator=(const CTlsEngine&) = delete;

  // A new client session for `host` (sent as the server name unless it is
  // an address literal). False when OpenSSL fails.
  bool Begin(ssl_ctx_st* context, const CStringA& host);
  bool Started() const { return m_ssl != nullptr; }
  void End();

  // One handshake step over the ciphertext fed so far: kSecOk (complete),
  // kSecContinueNeeded (needs more), kSecIncompleteCredentials (the server
  // asked for a client certificate) or a failure status.
  LONG Handshake();
  // Received ciphertext, copied into the engine.
  bool Feed(const char* data, size_t length);
  // The engine reads its ciphertext from `data` in place from now on: the
  // bytes must stay there until read (UnreadInput) and must begin with the
  // unread bytes of the input so far.
  bool ReadInPlace(const char* data, size_t length);
  // Ciphertext the engine has not read yet, and where it is.
  size_t UnreadInput(const char** data) const;
  // Ciphertext waiting to be sent.
  size_t PendingOutput() const;
  // Moves up to `room` bytes of it to `out`; the count moved.
  size_t TakeOutput(char* out, size_t room);
  std::vector<char> TakeOutput();
  // Encrypts plaintext into records waiting in the output.
  bool Write(const char* data, size_t length);
  // Decrypts into `out`: the count (> 0); 0 with `status` kSecIncompleteMessage
  // when more ciphertext is needed or kSecContextExpired when the server
  // closed the TLS session (close-notify); -1 on failure (renegotiation is
  // refused) with the status in `status`.
  int Read(char* out, int room, LONG* status);
  // Plaintext already decrypted and not yet read.
  size_t Buffered() const;
  // Queues the close-notify alert in the output.
  bool Shutdown();

  ssl_st* Handle() const { return m_ssl; }

  // The input read in place: what is left of it.
  struct Unread {
    const char* data = nullptr;
    size_t length = 0;
  };

 private:
  static bio_method_st* InPlaceMethod();

  ssl_st* m_ssl = nullptr;
  bio_st* m_in = nullptr;   // owned by m_ssl
  bio_st* m_out = nullptr;  // owned by m_ssl
  bool m_inPlace = false;   // m_in reads m_unread
  Unread m_unread;
};

// The check of `mode` on the server certificate of a completed handshake,
// against `target`. Writes the Schannel-layer log lines under `operation`
// with `sourcePath`. 1 when it passes, else 0.
int VerifyServerCertificate(ssl_st* ssl, unsigned mode, const CString& target, const char16_t* operation,
                            const char16_t* sourcePath);

}  // namespace Detail
}  // namespace OrbNetwork
