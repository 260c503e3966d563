// Publishes drive push messages to an MQTT broker, when one is configured.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

struct mosquitto;

namespace ts {

class PushPublisher {
 public:
  PushPublisher() = default;
  ~PushPublisher();
  PushPublisher(const PushPublisher&) = delete;
  PushPublisher& operator=(const PushPublisher&) = delete;

  // "host:port"; connects in the background and reconnects when dropped.
  bool Start(const std::string& broker, std::string& error);
  bool Enabled() const { return mosq_ != nullptr; }
  // Waits up to a few seconds for the connection; QoS 1.
  bool Publish(const std::string& topic, const std::string& payload);

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);

  mosquitto* mosq_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool connected_ = false;
};

}  // namespace ts
