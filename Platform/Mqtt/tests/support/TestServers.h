// The servers of the MQTT tests, from the test-support library: a mosquitto
// broker that wants a user name and password, an HTTP proxy (tinyproxy) that
// allows CONNECT to the broker's port only, a SOCKS5 proxy (microsocks), and
// a plain libmosquitto client that publishes as "another client".
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testsupport/Ports.h"
#include "testsupport/Servers.h"
#include "testsupport/TempDir.h"

struct mosquitto;

namespace mqtt_test {

using testsupport::FreeLoopbackPort;
using testsupport::ReadFile;

class TempDir : public testsupport::TempDir {
 public:
  TempDir() : testsupport::TempDir("mqtt-test") {}
  const std::string& path() const { return Path(); }
};

// Polls `condition` until it holds or the timeout passes: only for a state
// that no callback, log line or event tells of.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

class TestBroker : public testsupport::Mosquitto {
 public:
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "wonder-land";
  static constexpr const char* kOtherUser = "bob";
  static constexpr const char* kOtherPassword = "b0b-secret";

  // Starts at once; the tests assert started().
  TestBroker() : Mosquitto({{kUser, kPassword}, {kOtherUser, kOtherPassword}}) {}
  // After Stop: starts again on the same port.
  bool Start() { return Restart(); }
};

// tinyproxy allowing CONNECT to `targetPort` only, with basic authentication
// unless `basicAuth` is false.
class TestHttpProxy : public testsupport::TinyProxy {
 public:
  static constexpr const char* kUser = "proxy-user";
  static constexpr const char* kPassword = "proxy-pass";

  explicit TestHttpProxy(int targetPort, bool basicAuth = true)
      : TinyProxy(targetPort, basicAuth ? std::optional<testsupport::Credentials>({kUser, kPassword}) : std::nullopt) {}
};

// microsocks with user-name/password authentication unless `auth` is false.
class TestSocksProxy : public testsupport::MicroSocks {
 public:
  static constexpr const char* kUser = "socks-user";
  static constexpr const char* kPassword = "socks-pass";

  explicit TestSocksProxy(bool auth = true)
      : MicroSocks(auth ? std::optional<testsupport::Credentials>({kUser, kPassword}) : std::nullopt) {}
};

// A test CA, trusted through SSL_CERT_FILE once made, and a broker
// certificate it signed for "localhost", 127.0.0.1 and every name below
// ".kelmo.localhost".
class TestTlsFiles {
 public:
  static const TestTlsFiles& Get();  // made once per process
  bool ok() const { return m_ok; }
  std::string CaFile() const { return m_dir.File("ca.pem"); }
  testsupport::TlsFiles Broker() const { return {m_dir.File("broker.pem"), m_dir.File("broker.key")}; }

 private:
  TestTlsFiles();
  TempDir m_dir;
  bool m_ok = false;
};

// The broker of TestBroker's users with a TLS listener on the test CA.
class TestTlsBroker : public testsupport::Mosquitto {
 public:
  explicit TestTlsBroker(std::vector<testsupport::Credentials> users = {{TestBroker::kUser, TestBroker::kPassword},
                                                                        {TestBroker::kOtherUser,
                                                                         TestBroker::kOtherPassword}})
      : Mosquitto(std::move(users), TestTlsFiles::Get().Broker()) {}
};

// Another client of the broker: connects with the second user and publishes.
class Publisher {
 public:
  // With tls, to a TestTlsBroker.
  explicit Publisher(int brokerPort, bool tls = false);
  ~Publisher();
  bool connected() const { return m_connected; }
  // Publishes with QoS 1 and waits for the broker's acknowledgement.
  bool Publish(const std::string& topic, const std::string& payload);

 private:
  static void OnPublish(mosquitto*, void* self, int mid);
  mosquitto* m_mosq = nullptr;
  bool m_connected = false;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<int> m_acked;
};

}  // namespace mqtt_test
