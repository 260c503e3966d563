// The client's topics, each with its own subscription state, kept in one
// list whether or not the connection is up. Names beginning with "w" come
// first.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class MqttTopicState {
  Unknown = 0,
  WaitSubscribe = 1,               // to go out in the next subscribe batch
  Subscribing = 2,                 // sent, acknowledgement awaited
  SubscribingWaitUnsubscribe = 3,  // sent, and since asked to unsubscribe
  Subscribed = 4,                  // acknowledged
  WaitUnsubscribe = 5,             // to go out in the next unsubscribe batch
};

const char* MqttTopicStateName(MqttTopicState state);

using MqttPayloadCallback = std::function<void(const std::string&)>;

class MqttTopic {
 public:
  MqttTopic(std::string topic, int qos, MqttPayloadCallback onMessage, MqttPayloadCallback onSubscribed);

  std::string GetTopic() const;
  int GetQos() const;
  MqttTopicState GetState() const;
  void SetState(MqttTopicState state);
  const char* GetStateName() const;
  // Runs the message callback under the topic's lock; false when none is set.
  bool OnMessageArrived(const std::string& payload);
  void NotifySubscribed();
  void ClearCallbacks();

 private:
  const std::string m_topic;
  const int m_qos;
  MqttPayloadCallback m_onMessage;
  MqttPayloadCallback m_onSubscribed;
  MqttTopicState m_state = MqttTopicState::WaitSubscribe;
  mutable std::mutex m_lock;
};

using MqttTopicPtr = std::shared_ptr<MqttTopic>;

// Names beginning with "w" first, then byte order within each group.
struct MqttTopicOrder {
  bool operator()(const std::string& a, const std::string& b) const;
};

class MqttTopicList {
 public:
  static constexpr size_t kBatchSize = 10;

  void Subscribe(MqttTopicPtr topic);
  void UnSubscribe(const std::string& name);
  // Applies the broker's acknowledgement of one topic.
  void Subscribed(const std::string& name);
  // Up to ten WaitSubscribe topics in list order, now Subscribing, all of
  // the QoS of the first one: one request carries one QoS.
  std::vector<MqttTopicPtr> TakeSubscribeBatch();
  // Forgets a topic whose subscribe request was refused.
  void Refused(const std::string& name);
  // Up to ten WaitUnsubscribe topics in list order, now removed.
  std::vector<MqttTopicPtr> TakeUnsubscribeBatch();
  void ResetAfterConnect();
  std::vector<MqttTopicPtr> UnsubscribeAll();
  MqttTopicPtr Find(const std::string& name) const;
  bool IsTopicSubscribed(const std::string& name) const;
  // Names in list order (for tests and logs).
  std::vector<std::string> Names() const;

 private:
  mutable std::recursive_mutex m_lock;
  std::map<std::string, MqttTopicPtr, MqttTopicOrder> m_topics;
};
