#include "Platform/Mqtt/tests/support/TestServers.h"

#include <mosquitto.h>

#include <thread>

#include "Platform/Mqtt/mosquittopp.h"

namespace mqtt_test {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Publisher::Publisher(int brokerPort) {
  mosqpp::lib_init();
  m_mosq = mosquitto_new(nullptr, true, this);
  if (!m_mosq) return;
  mosquitto_publish_callback_set(m_mosq, OnPublish);
  mosquitto_username_pw_set(m_mosq, TestBroker::kOtherUser, TestBroker::kOtherPassword);
  if (mosquitto_connect(m_mosq, "127.0.0.1", brokerPort, 60) != MOSQ_ERR_SUCCESS) return;
  m_connected = mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS;
}

Publisher::~Publisher() {
  if (m_mosq) {
    mosquitto_disconnect(m_mosq);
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
