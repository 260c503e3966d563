/*
 * Makes the TLS files, the polling wait and the publishing client used by the MQTT tests. The
 * certificates come from running the openssl tool, and a Publisher with tls checks the broker
 * against the resulting CA file. A Publisher sends on the caller's thread, while libmosquitto's
 * loop thread reports acknowledgements through OnPublish. The two meet in m_acked, guarded by
 * m_lock.
 */
#include "Platform/Mqtt/tests/support/TestServers.h"

#include <mosquitto.h>

#include <cstdlib>
#include <thread>

#include "Platform/Mqtt/mosquittopp.h"

namespace mqtt_test {

TestTlsFiles::TestTlsFiles() {
  auto run = [](std::vector<std::string> argv) {
    testsupport::Child child;
    return child.Start({.argv = std::move(argv)}) && child.Wait(std::chrono::seconds(60)) == 0;
  };
  // The names go in at signing through this extension file; the request itself carries just
  // CN=localhost.
  const std::string ext = m_dir.File("broker.ext");
  testsupport::WriteFile(ext, "subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:*.kelmo.localhost\n");
  // Order matters: the third run signs the second's request with the first's CA key, and && stops
  // at the first failure.
  m_ok = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", m_dir.File("ca.key"), "-out", CaFile(), "-days", "2", "-subj", "/CN=MQTT test CA"}) &&
         run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              m_dir.File("broker.key"), "-out", m_dir.File("broker.csr"), "-subj", "/CN=localhost"}) &&
         run({"openssl", "x509", "-req", "-in", m_dir.File("broker.csr"), "-CA", CaFile(), "-CAkey",
              m_dir.File("ca.key"), "-CAcreateserial", "-out", m_dir.File("broker.pem"), "-days", "2", "-extfile",
              ext});
  if (m_ok) ::setenv("SSL_CERT_FILE", CaFile().c_str(), 1);
}

const TestTlsFiles& TestTlsFiles::Get() {
  static TestTlsFiles files;
  return files;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the deadline, so even a zero timeout checks once.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Publisher::Publisher(int brokerPort, bool tls) {
  mosqpp::lib_init();
  // A null client id is accepted only together with a clean session (true).
  m_mosq = mosquitto_new(nullptr, true, this);
  if (!m_mosq) return;
  if (tls && mosquitto_tls_set(m_mosq, TestTlsFiles::Get().CaFile().c_str(), nullptr, nullptr, nullptr, nullptr) !=
                 MOSQ_ERR_SUCCESS)
    return;
  mosquitto_publish_callback_set(m_mosq, OnPublish);
  mosquitto_username_pw_set(m_mosq, TestBroker::kOtherUser, TestBroker::kOtherPassword);
  if (mosquitto_connect(m_mosq, "127.0.0.1", brokerPort, 60) != MOSQ_ERR_SUCCESS) return;
  m_connected = mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS;
}

Publisher::~Publisher() {
  if (m_mosq) {
    mosquitto_disconnect(m_mosq);
    // Without force this joins the loop thread, which ends because of the disconnect above.
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
  }
  mosqpp::lib_cleanup();
}

bool Publisher::Publish(const std::string& topic, const std::string& payload) {
  int mid = 0;
  if (mosquitto_publish(m_mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false) !=
      MOSQ_ERR_SUCCESS)
    return false;
  // The acknowledgement may arrive before this lock; wait_for tests the list first, so it is still
  // found.
  std::unique_lock<std::mutex> lock(m_lock);
  return m_cv.wait_for(lock, std::chrono::seconds(10), [&] {
    for (int acked : m_acked)
      if (acked == mid) return true;
    return false;
  });
}

void Publisher::OnPublish(mosquitto*, void* self, int mid) {
  auto* publisher = static_cast<Publisher*>(self);
  std::lock_guard<std::mutex> guard(publisher->m_lock);
  publisher->m_acked.push_back(mid);
  publisher->m_cv.notify_all();
}

}  // namespace mqtt_test
