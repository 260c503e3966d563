// Publishes drive push messages to an MQTT broker, when one is configured.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

struct mosquitto;

namespace ts {

// How the publisher signs in: a user and password (none when user is
// empty), and TLS verified against caFile (plain TCP when it is empty).
struct BrokerLogin {
  std::string user;
  std::string password;
  std::string caFile;
};

class PushPublisher {
 public:
  PushPublisher() = default;
  ~PushPublisher();
  PushPublisher(const PushPublisher&) = delete;
  PushPublisher& operator=(const PushPublisher&) = delete;

  // "host:port"; connects in the background and reconnects when dropped.
  bool Start(const std::string& broker, const BrokerLogin& login, std::string& error);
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
