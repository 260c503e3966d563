// TLS fixtures of the tests: a test CA (trusted through SSL_CERT_FILE) and a
// second, untrusted CA, made with the openssl program; server certificates
// that are good, for another host name, from the unknown CA, or expired; and
// "openssl s_server" children serving them on loopback.
#pragma once

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrbCommon/LegacyLog.h"
#include "Platform/Mqtt/tests/support/TestServers.h"
#include "testsupport/Child.h"
#include "testsupport/Ports.h"

namespace OrbNetworkTest {

class TestPki {
 public:
  // Made once per test program; SSL_CERT_FILE points at the test CA before
  // the first TLS context is made.
  static TestPki& Get() {
    static TestPki pki;
    return pki;
  }

  bool ok() const { return m_ok; }
  std::string Dir() const { return m_dir.path(); }
  std::string Cert(const std::string& name) const { return m_dir.File(name + ".pem"); }
  std::string Key(const std::string& name) const { return m_dir.File(name + ".key"); }

 private:
  TestPki() {
    m_ok = Run("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=Kelmo-Test-CA -keyout " + Key("ca") +
               " -out " + Cert("ca")) &&
           Run("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=Unknown-CA -keyout " + Key("other-ca") +
               " -out " + Cert("other-ca")) &&
           Issue("good", "ca", "DNS:localhost,IP:127.0.0.1", "") &&
           Issue("wrong-host", "ca", "DNS:elsewhere.example", "") &&
           Issue("unknown-ca", "other-ca", "DNS:localhost,IP:127.0.0.1", "") &&
           Issue("expired", "ca", "DNS:localhost,IP:127.0.0.1", "-startdate 20200101000000Z -enddate 20210101000000Z") &&
           Issue("sgc-only", "ca", "DNS:localhost,IP:127.0.0.1", "", "nsSGC") &&
           Issue("client-only", "ca", "DNS:localhost,IP:127.0.0.1", "", "clientAuth");
    if (m_ok) setenv("SSL_CERT_FILE", Cert("ca").c_str(), 1);
  }

  static bool Run(const std::string& command) {
    testsupport::Child child;
    return child.Start({.argv = {"/bin/sh", "-c", command}}) && child.Wait(std::chrono::seconds(60)) == 0;
  }

  // A server certificate signed by `ca` through "openssl ca", which takes
  // explicit validity dates.
  bool Issue(const std::string& name, const std::string& ca, const std::string& san, const std::string& dates,
             const std::string& usage = "serverAuth") {
    std::string db = m_dir.File(name + ".db");
    std::ofstream(db).close();
    std::ofstream(m_dir.File(name + ".serial")) << (m_serial++) << "\n";
    std::ofstream config(m_dir.File(name + ".cnf"));
    config << "[ca]\ndefault_ca=test\n[test]\ndatabase=" << db << "\nserial=" << m_dir.File(name + ".serial")
           << "\nnew_certs_dir=" << m_dir.path() << "\ndefault_md=sha256\ndefault_days=30\npolicy=any\n"
           << "unique_subject=no\ncopy_extensions=none\nx509_extensions=ext\n"
           << "[any]\ncommonName=supplied\n[ext]\nsubjectAltName=" << san << "\nextendedKeyUsage=" << usage
           << "\nbasicConstraints=CA:FALSE\n";
    config.close();
    return Run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + Key(name) + " -out " +
               m_dir.File(name + ".csr")) &&
           Run("openssl ca -batch -notext -config " + m_dir.File(name + ".cnf") + " -cert " + Cert(ca) +
               " -keyfile " + Key(ca) + " -in " + m_dir.File(name + ".csr") + " -out " + Cert(name) + " " +
               (dates.empty() ? std::string() : dates));
  }

  mqtt_test::TempDir m_dir;
  int m_serial = 4096;
  bool m_ok = false;
};

// "openssl s_server" on 127.0.0.1 with one of the test certificates. With
// `httpFolder` it serves complete HTTP responses from files there (-HTTP);
// otherwise its status page (-www).
class TlsServer {
 public:
  TlsServer(const std::string& cert, std::vector<std::string> extra = {}, const std::string& httpFolder = "") {
    TestPki& pki = TestPki::Get();
    for (int attempt = 0; attempt < 5 && !m_started; ++attempt) {
      m_port = mqtt_test::FreeLoopbackPort();
      std::string command = "exec openssl s_server -quiet -accept 127.0.0.1:" + std::to_string(m_port) + " -cert " +
                            pki.Cert(cert) + " -key " + pki.Key(cert) + (httpFolder.empty() ? " -www" : " -HTTP");
      for (const std::string& e : extra) command += " " + e;
      if (!httpFolder.empty()) command = "cd " + httpFolder + " && " + command;
      m_started = m_process.Start({.argv = {"/bin/sh", "-c", command}}) &&
                  testsupport::WaitForListener(m_process, m_port, std::chrono::seconds(10));
      if (!m_started) m_process.Stop();
    }
  }
  ~TlsServer() { m_process.Stop(); }
  bool started() const { return m_started; }
  int port() const { return m_port; }
  std::string Url(const std::string& path = "/") const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
  }

 private:
  testsupport::Child m_process;
  int m_port = 0;
  bool m_started = false;
};

// Collects the legacy log's lines for the tags while it lives. The
// manager's workers may still log when a capture ends, and the log's tag set
// must not change while any thread logs: tags are only added, while the
// output is off, and stay enabled; the lines are kept under a lock of their
// own. A tag enabled by an earlier capture may add lines to a later one.
class LogCapture {
 public:
  explicit LogCapture(std::initializer_list<const char16_t*> tags) {
    OrbCommon::InitLog(0, CString());
    {
      std::lock_guard<std::mutex> guard(Lock());
      Lines().clear();
    }
    for (const char16_t* tag : tags) OrbCommon::g_enabledLogTags.insert(tag);
    OrbCommon::Detail::g_logDebugOutput = &Collect;
    OrbCommon::InitLog(OrbCommon::kLogToDebugger, CString());
  }
  ~LogCapture() { OrbCommon::InitLog(0, CString()); }
  static std::u16string Text() {
    std::lock_guard<std::mutex> guard(Lock());
    return Lines();
  }
  bool Has(const std::u16string& text) const { return Text().find(text) != std::u16string::npos; }

 private:
  static void Collect(LPCWSTR line) {
    std::lock_guard<std::mutex> guard(Lock());
    Lines() += line;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::u16string& Lines() {
    static std::u16string lines;
    return lines;
  }
};

}  // namespace OrbNetworkTest
