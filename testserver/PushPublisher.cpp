#include "testserver/PushPublisher.h"

#include "testserver/Util.h"

#include <mosquitto.h>

#include <chrono>

namespace ts {

PushPublisher::~PushPublisher() {
  if (!mosq_) return;
  mosquitto_disconnect(mosq_);
  // After the disconnect the thread ends by itself; cancelling it could leave
  // one of the library's locks held.
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
  mosquitto_lib_cleanup();
}

bool PushPublisher::Start(const std::string& broker, const BrokerLogin& login, std::string& error) {
  size_t colon = broker.rfind(':');
  if (colon == std::string::npos || colon == 0) {
    error = "broker must be host:port";
    return false;
  }
  std::string host = broker.substr(0, colon);
  int port = std::atoi(broker.substr(colon + 1).c_str());
  if (port <= 0 || port > 65535) {
    error = "bad broker port";
    return false;
  }
  mosquitto_lib_init();
  mosq_ = mosquitto_new(("testserver-" + RandomHex(4)).c_str(), true, this);
  if (!mosq_) {
    error = "mosquitto_new failed";
    return false;
  }
  if (!login.user.empty() &&
      mosquitto_username_pw_set(mosq_, login.user.c_str(), login.password.c_str()) != MOSQ_ERR_SUCCESS) {
    error = "bad broker user";
    return false;
  }
  // The broker's certificate must chain to the CA and name the host.
  if (!login.caFile.empty() &&
      (mosquitto_tls_set(mosq_, login.caFile.c_str(), nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS ||
       mosquitto_tls_insecure_set(mosq_, false) != MOSQ_ERR_SUCCESS)) {
    error = "broker TLS cannot be set up";
    return false;
  }
  mosquitto_connect_callback_set(mosq_, &PushPublisher::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &PushPublisher::OnDisconnect);
  mosquitto_reconnect_delay_set(mosq_, 1, 5, false);
  // A broker that cannot be reached, or whose certificate fails the check
  // during the connect (it may also fail later, on the network thread),
  // leaves the publisher unconnected: its publishes fail.
  int rc = mosquitto_connect_async(mosq_, host.c_str(), port, 30);
  if (rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_TLS) rc = mosquitto_loop_start(mosq_);
  if (rc != MOSQ_ERR_SUCCESS) {
    error = mosquitto_strerror(rc);
    return false;
  }
  return true;
}

void PushPublisher::OnConnect(mosquitto*, void* self, int rc) {
  auto* p = static_cast<PushPublisher*>(self);
  std::lock_guard<std::mutex> lock(p->mu_);
  p->connected_ = rc == 0;
  p->cv_.notify_all();
}

void PushPublisher::OnDisconnect(mosquitto*, void* self, int) {
  auto* p = static_cast<PushPublisher*>(self);
  std::lock_guard<std::mutex> lock(p->mu_);
  p->connected_ = false;
}

bool PushPublisher::Publish(const std::string& topic, const std::string& payload) {
  if (!mosq_ || topic.empty()) return false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, std::chrono::seconds(5), [this] { return connected_; })) return false;
  }
  return mosquitto_publish(mosq_, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1, false) ==
         MOSQ_ERR_SUCCESS;
}

}  // namespace ts
