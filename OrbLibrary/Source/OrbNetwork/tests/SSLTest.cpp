#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cstring>
#include <string>

#include "OrbNetwork/SSL.h"
#include "Platform/Text/CodePage.h"
#include "TlsTestSupport.h"

using namespace OrbNetworkTest;
using OrbNetwork::CSSL;

namespace {

// A TLS server over memory BIOs with one of the test certificates.
class MemoryServer {
 public:
  explicit MemoryServer(const std::string& cert, bool askClientCertificate = false, bool tls12 = false) {
    TestPki& pki = TestPki::Get();
    m_context = SSL_CTX_new(TLS_server_method());
    if (tls12) SSL_CTX_set_max_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_use_certificate_chain_file(m_context, pki.Cert(cert).c_str());
    SSL_CTX_use_PrivateKey_file(m_context, pki.Key(cert).c_str(), SSL_FILETYPE_PEM);
    if (askClientCertificate) SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    m_ssl = SSL_new(m_context);
    m_in = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    SSL_set_bio(m_ssl, m_in, m_out);
    SSL_set_accept_state(m_ssl);
  }
  ~MemoryServer() {
    SSL_free(m_ssl);
    SSL_CTX_free(m_context);
  }
  // Takes client bytes, runs the server, returns its bytes.
  std::string Exchange(const std::string& fromClient) {
    if (!fromClient.empty()) BIO_write(m_in, fromClient.data(), static_cast<int>(fromClient.size()));
    if (!SSL_is_init_finished(m_ssl)) SSL_do_handshake(m_ssl);
    char buffer[65536];
    int n;
    while ((n = SSL_read(m_ssl, buffer, sizeof(buffer))) > 0) m_plain.append(buffer, n);
    return Drain();
  }
  std::string Send(const std::string& plain) {
    SSL_write(m_ssl, plain.data(), static_cast<int>(plain.size()));
    return Drain();
  }
  std::string Close() {
    SSL_shutdown(m_ssl);
    return Drain();
  }
  std::string plain() const { return m_plain; }

 private:
  std::string Drain() {
    std::string bytes;
    char buffer[65536];
    int n;
    while ((n = BIO_read(m_out, buffer, sizeof(buffer))) > 0) bytes.append(buffer, n);
    return bytes;
  }
  SSL_CTX* m_context;
  SSL* m_ssl;
  BIO* m_in;
  BIO* m_out;
  std::string m_plain;
};

// A TLS context whose session side is a test buffer: tokens are collected,
// received bytes come from `received`.
class TestSSL : public CSSL {
 public:
  TestSSL() : CSSL(nullptr) {}
  std::string TakeTokens() {
    std::string t;
    t.swap(m_tokens);
    return t;
  }
  std::string received;
  DWORD receivedLength = 0;
  int receives = 0;

 protected:
  DWORD QueueToken(char* token, DWORD length) override {
    m_tokens.append(token, length);
    FreeBuffer(token);
    return 0;
  }
  DWORD PostReceive() override {
    ++receives;
    return 0;
  }
  char* ReceivedData(DWORD** length) override {
    receivedLength = static_cast<DWORD>(received.size());
    *length = &receivedLength;
    return received.data();
  }

 private:
  std::string m_tokens;
};

// Runs the handshake; the last ContinueHandshake result. `tail` is sent by
// the server right after its last handshake bytes, in the same receive.
int Handshake(TestSSL& ssl, MemoryServer& server, const char16_t* host, const std::string& tail = "") {
  if (!ssl.Initialize() || !ssl.StartHandshake(host)) return -1;
  int result = 0;
  for (int round = 0; round < 10 && result == 0; ++round) {
    ssl.received = server.Exchange(ssl.TakeTokens());
    if (round > 0 && !tail.empty()) ssl.received += server.Send(tail);  // after the handshake bytes
    result = ssl.ContinueHandshake();
    if (result == 0) {
      EXPECT_EQ(ssl.receivedLength, 0u);
    }
  }
  // What the server sends after the handshake (TLS 1.3 tickets) follows.
  std::string after = server.Exchange(ssl.TakeTokens());
  if (result == 2 && !after.empty()) {
    EXPECT_TRUE(ssl.AddCiphertext(after.data(), static_cast<DWORD>(after.size())));
  }
  return result;
}

class SSLContext : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestPki::Get().ok()); }
};

}  // namespace

TEST_F(SSLContext, HandshakeRecordsAndClose) {
  MemoryServer server("good");
  TestSSL ssl;
  ASSERT_EQ(Handshake(ssl, server, u"localhost"), 2);
  EXPECT_TRUE(ssl.IsOpen());
  EXPECT_EQ(ssl.receives, 1);

  // A request piece written after the header room becomes one record.
  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  std::memcpy(ssl.GetSendBuffer() + ssl.GetStreamSizes().cbHeader, request.data(), request.size());
  DWORD length = static_cast<DWORD>(request.size());
  char* record = ssl.Encrypt(&length);
  ASSERT_NE(record, nullptr);
  EXPECT_GT(length, request.size());
  server.Exchange(std::string(record, length));
  EXPECT_EQ(server.plain(), request);
  DWORD tooLong = ssl.GetStreamSizes().cbMaximumMessage + 1;
  EXPECT_EQ(ssl.Encrypt(&tooLong), nullptr);
  EXPECT_EQ(tooLong, 0u);

  // A record split over receives decrypts once complete; a small room keeps
  // the rest pending.
  std::string bytes = server.Send("0123456789");
  char out[64];
  ASSERT_TRUE(ssl.AddCiphertext(bytes.data(), 3));
  EXPECT_EQ(ssl.Decrypt(out, sizeof(out)), 0);
  ASSERT_TRUE(ssl.AddCiphertext(bytes.data() + 3, static_cast<DWORD>(bytes.size() - 3)));
  EXPECT_EQ(ssl.Decrypt(out, 4), 4);
  EXPECT_EQ(std::string(out, 4), "0123");
  EXPECT_EQ(ssl.Decrypt(out, sizeof(out)), 6);
  EXPECT_EQ(std::string(out, 6), "456789");

  // Received in place: a receive that ends inside a record leaves its start
  // unread, and the next receive lands right after it.
  std::string two = server.Send("first");
  two += server.Send("second");
  const size_t cut = two.size() - 5;
  char* at = ssl.GetCiphertextBuffer();
  ASSERT_GE(ssl.GetCiphertextRoom(), two.size());
  std::memcpy(at, two.data(), cut);
  ASSERT_TRUE(ssl.AddCiphertext(at, static_cast<DWORD>(cut)));
  EXPECT_EQ(ssl.Decrypt(out, sizeof(out)), 5);
  EXPECT_EQ(std::string(out, 5), "first");
  at = ssl.GetCiphertextBuffer();
  std::memcpy(at, two.data() + cut, 5);
  ASSERT_TRUE(ssl.AddCiphertext(at, 5));
  EXPECT_EQ(ssl.Decrypt(out, sizeof(out)), 6);
  EXPECT_EQ(std::string(out, 6), "second");

  // Data followed by the server's close-notify: the data, then closed.
  bytes = server.Send("last");
  bytes += server.Close();
  ssl.AddCiphertext(bytes.data(), static_cast<DWORD>(bytes.size()));
  EXPECT_EQ(ssl.Decrypt(out, sizeof(out)), 4);
  EXPECT_FALSE(ssl.IsOpen());
  EXPECT_EQ(ssl.Decrypt(out, sizeof(out)), 0);
}

TEST_F(SSLContext, DataArrivingWithTheHandshakeIsKept) {
  MemoryServer server("good", false, true);
  TestSSL ssl;
  ASSERT_EQ(Handshake(ssl, server, u"127.0.0.1", "early"), 2);
  char out[64];
  int n = ssl.Decrypt(out, sizeof(out));
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(out, n).substr(0, 5), "early");
}

TEST_F(SSLContext, FailedHandshakes) {
  struct Case {
    const char* cert;
    bool askClientCertificate;
    const char16_t* host;
    const char16_t* logged;
  };
  const Case cases[] = {
      {"wrong-host", false, u"localhost", u"Server certificate policy failed. dwError=0x800B010F (target=localhost)"},
      {"unknown-ca", false, u"localhost", u"Certificate chain trust error. dwErrorStatus=0x14 (target=localhost)"},
      {"expired", false, u"localhost", u"Certificate chain trust error. dwErrorStatus=0xA (target=localhost)"},
      {"good", true, u"localhost", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cert);
    LogCapture log({u"NetworkError"});
    MemoryServer server(c.cert, c.askClientCertificate);
    TestSSL ssl;
    EXPECT_EQ(Handshake(ssl, server, c.host), 1);
    EXPECT_FALSE(ssl.IsOpen());
    if (c.logged) {
      EXPECT_TRUE(log.Has(std::u16string(c.logged) + u", OrbNetwork::CSSL::VerifyServerCertificate in "
                                                      u"OrbLibrary\\Source\\OrbNetwork\\SSL "))
          << Platform::Utf16ToUtf8(LogCapture::Text());
    }
  }
}
