// A message the broker delivers (topic and payload as any publisher chose
// them) on its way from the network thread through the client's event loop
// to the monitor and to a subscribed topic's callback. The input is
// "subscribed topic \0 message topic \0 payload".
#include <mosquitto.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "mqttlink/MqttLinkInternal.h"

namespace {

class Monitor : public IMQTTMonitor {
 public:
  void OnConnected() override {}
  void OnConnectFailed(int) override {}
  void OnMessage(const std::string& topic, const std::string& payload) override { seen += topic.size() + payload.size(); }
  size_t seen = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t first = input.find('\0');
  const std::string subscribed(input.substr(0, first));
  std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
  const size_t second = rest.find('\0');
  std::string topic(rest.substr(0, second));
  std::string payload(second == std::string_view::npos ? std::string_view() : rest.substr(second + 1));

  Monitor monitor;
  MqttLinkInternal link("fuzz", true, 60, nullptr, nullptr, false);
  link.SetMonitor(&monitor);
  size_t delivered = 0;
  link.SubscribeMessage(subscribed, 1, [&](const std::string& p) { delivered += p.size(); }, nullptr);
  mosquitto_message message{};
  message.mid = 1;
  message.topic = topic.empty() ? nullptr : topic.data();
  message.payload = payload.data();
  message.payloadlen = static_cast<int>(payload.size());
  message.qos = 1;
  link.on_message(&message);
  link.Flush();
  link.UnsubscribeMessage(subscribed);
  link.Flush();
  return 0;
}
