/*
 * Tracks which topics the client wants and how far each has come with the broker. Subscribe stores
 * a topic as WaitSubscribe, TakeSubscribeBatch hands it out as Subscribing, and Subscribed or
 * Refused applies the answer. UnSubscribe moves a topic already sent towards WaitUnsubscribe, from
 * where TakeUnsubscribeBatch removes it. ResetAfterConnect and UnsubscribeAll put live topics back
 * to WaitSubscribe, ready for another connection. The list's lock is taken before a topic's own;
 * it is recursive, so IsTopicSubscribed can call Find and a subscribed callback can come back into
 * the list on the same thread.
 */
#include "mqttlink/MqttTopic.h"

#include <exception>

#include "mqttlink/MqttLog.h"

const char* MqttTopicStateName(MqttTopicState state) {
  switch (state) {
    case MqttTopicState::WaitSubscribe: return "WaitSubscribe";
    case MqttTopicState::Subscribing: return "Subscribing";
    case MqttTopicState::SubscribingWaitUnsubscribe: return "SubscribingWaitUnsubscribe";
    case MqttTopicState::Subscribed: return "Subscribed";
    case MqttTopicState::WaitUnsubscribe: return "WaitUnsubscribe";
    default: return "Unknown";
  }
}

MqttTopic::MqttTopic(std::string topic, int qos, MqttPayloadCallback onMessage, MqttPayloadCallback onSubscribed)
    : m_topic(std::move(topic)), m_qos(qos), m_onMessage(std::move(onMessage)), m_onSubscribed(std::move(onSubscribed)) {}

std::string MqttTopic::GetTopic() const { return m_topic; }

int MqttTopic::GetQos() const { return m_qos; }

MqttTopicState MqttTopic::GetState() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_state;
}

// Reads m_state directly for the log line: GetStateName would take m_lock again, and that mutex is
// not recursive.
void MqttTopic::SetState(MqttTopicState state) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (state == m_state) return;
  WriteMqttLog(MQTTLogLevel::Warn, "Topic %s state %s -> %s", m_topic.c_str(), MqttTopicStateName(m_state),
               MqttTopicStateName(state));
  m_state = state;
}

const char* MqttTopic::GetStateName() const { return MqttTopicStateName(GetState()); }

bool MqttTopic::OnMessageArrived(const std::string& payload) {
  // Holding the lock during the callback makes ClearCallbacks wait for a running delivery. The
  // callback must therefore not call a method of this topic that locks, such as GetState.
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_onMessage) return false;
  // An exception from the callback ends here as a log line, and the payload still counts as
  // delivered: the result is true.
  try {
    m_onMessage(payload);
  } catch (const std::exception& e) {
    WriteMqttLog(MQTTLogLevel::Warn, "exception(%s), payload\"%s\"", e.what(), payload.c_str());
  } catch (...) {
    WriteMqttLog(MQTTLogLevel::Warn, "exception(Unknown), payload\"%s\"", payload.c_str());
  }
  return true;
}

void MqttTopic::NotifySubscribed() {
  // The callback is copied out and run without the topic's lock, so it may ask for this topic's
  // state, which already reads Subscribed when the list calls this.
  MqttPayloadCallback callback;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    callback = m_onSubscribed;
  }
  if (callback) callback(std::string(m_topic));
}

void MqttTopic::ClearCallbacks() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_onMessage = nullptr;
  m_onSubscribed = nullptr;
}

bool MqttTopicOrder::operator()(const std::string& a, const std::string& b) const {
  const bool aw = !a.empty() && a[0] == 'w';
  const bool bw = !b.empty() && b[0] == 'w';
  // When just one name begins with "w", that one goes first: "w100" comes before "a100", although
  // 'a' is the smaller byte. Equal names give false both ways, as std::map requires.
  if (aw != bw) return aw;
  return a.compare(b) < 0;  // char_traits<char> compares bytes as unsigned
}

void MqttTopicList::Subscribe(MqttTopicPtr topic) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const std::string name = topic->GetTopic();
  auto it = m_topics.find(name);
  if (it != m_topics.end()) {
    MqttTopicState state = it->second->GetState();
    // The subscribe request is already out, so asking again merely cancels the planned
    // unsubscribe.
    if (state == MqttTopicState::SubscribingWaitUnsubscribe) {
      state = MqttTopicState::Subscribing;
    } else if (state == MqttTopicState::WaitUnsubscribe) {
      state = MqttTopicState::Subscribed;
    } else {
      WriteMqttLog(MQTTLogLevel::Warn, "MqttTopicList::Subscribe a subscribed topic '%s', state is %s", name.c_str(),
                   topic->GetStateName());
    }
    // A new topic starts as WaitSubscribe. Taking over the old entry's state keeps one that is
    // Subscribed from being sent again, while its new callbacks replace the old ones.
    topic->SetState(state);
    it->second = std::move(topic);
    return;
  }
  m_topics.emplace(name, std::move(topic));
}

void MqttTopicList::UnSubscribe(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto it = m_topics.find(name);
  if (it == m_topics.end()) {
    WriteMqttLog(MQTTLogLevel::Warn, "MqttTopicList::UnSubscribe a unsubscribed topic '%s'", name.c_str());
    return;
  }
  MqttTopicPtr topic = it->second;
  switch (topic->GetState()) {
    // Nothing has been sent for this topic yet, so it can go without an unsubscribe request.
    case MqttTopicState::WaitSubscribe:
      m_topics.erase(it);
      return;
    case MqttTopicState::Subscribing:
      topic->SetState(MqttTopicState::SubscribingWaitUnsubscribe);
      break;
    case MqttTopicState::Subscribed:
      topic->SetState(MqttTopicState::WaitUnsubscribe);
      break;
    default:
      break;
  }
  // The entry stays until its unsubscribe batch is taken, but messages arriving meanwhile no
  // longer reach the caller's callbacks.
  topic->ClearCallbacks();
}

void MqttTopicList::Subscribed(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto it = m_topics.find(name);
  if (it == m_topics.end()) {
    WriteMqttLog(MQTTLogLevel::Warn, "MqttTopicList::Subscribed a unsubscribe topic '%s'", name.c_str());
    return;
  }
  MqttTopicPtr topic = it->second;
  switch (topic->GetState()) {
    case MqttTopicState::Subscribing:
      topic->SetState(MqttTopicState::Subscribed);
      topic->NotifySubscribed();
      break;
    // The acknowledgement came after UnSubscribe: the topic goes straight on to the unsubscribe
    // batch and nobody is told that it was subscribed.
    case MqttTopicState::SubscribingWaitUnsubscribe:
      topic->SetState(MqttTopicState::WaitUnsubscribe);
      break;
    default:
      WriteMqttLog(MQTTLogLevel::Warn, "MqttTopicList::Subscribed topic '%s', but state is %s", name.c_str(),
                   topic->GetStateName());
      break;
  }
}

std::vector<MqttTopicPtr> MqttTopicList::TakeSubscribeBatch() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::vector<MqttTopicPtr> batch;
  for (auto& [name, topic] : m_topics) {
    if (batch.size() == kBatchSize) break;
    if (topic->GetState() != MqttTopicState::WaitSubscribe) continue;
    // The first waiting topic fixes the QoS and others are passed over until a later call. With
    // waiting QoS values 1, 2, 1 the first call takes the two of QoS 1, the next call the one of
    // QoS 2.
    if (!batch.empty() && topic->GetQos() != batch.front()->GetQos()) continue;
    topic->SetState(MqttTopicState::Subscribing);
    batch.push_back(topic);
  }
  return batch;
}

void MqttTopicList::Refused(const std::string& name) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto it = m_topics.find(name);
  if (it == m_topics.end()) return;
  it->second->ClearCallbacks();
  m_topics.erase(it);
}

std::vector<MqttTopicPtr> MqttTopicList::TakeUnsubscribeBatch() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::vector<MqttTopicPtr> batch;
  for (auto it = m_topics.begin(); it != m_topics.end() && batch.size() < kBatchSize;) {
    if (it->second->GetState() == MqttTopicState::WaitUnsubscribe) {
      // The batch takes its share of the topic before erase drops the map's, so the caller can
      // still read the name.
      batch.push_back(it->second);
      it = m_topics.erase(it);
    } else {
      ++it;
    }
  }
  return batch;
}

// Prepares the list for a new connection: topics sent or acknowledged on the earlier one must be
// sent again, and those on their way out are dropped with no request.
void MqttTopicList::ResetAfterConnect() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  for (auto it = m_topics.begin(); it != m_topics.end();) {
    switch (it->second->GetState()) {
      case MqttTopicState::Subscribing:
      case MqttTopicState::Subscribed:
        it->second->SetState(MqttTopicState::WaitSubscribe);
        ++it;
        break;
      case MqttTopicState::SubscribingWaitUnsubscribe:
      case MqttTopicState::WaitUnsubscribe:
        it = m_topics.erase(it);
        break;
      default:
        ++it;
        break;
    }
  }
}

std::vector<MqttTopicPtr> MqttTopicList::UnsubscribeAll() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  WriteMqttLog(MQTTLogLevel::Debug, "MqttTopicList::UnsubscribeAll");
  std::vector<MqttTopicPtr> result;
  for (auto it = m_topics.begin(); it != m_topics.end();) {
    MqttTopicPtr topic = it->second;
    switch (topic->GetState()) {
      case MqttTopicState::Subscribing:
      case MqttTopicState::Subscribed:
        // The topic is returned for unsubscribing but also stays in the list, so a later
        // connection subscribes it again. Topics the caller had already given up are returned and
        // erased.
        topic->SetState(MqttTopicState::WaitSubscribe);
        result.push_back(topic);
        WriteMqttLog(MQTTLogLevel::Warn, "topic [%s] state is %s, should unscribe before Disconnect.",
                     it->first.c_str(), topic->GetStateName());
        ++it;
        break;
      case MqttTopicState::SubscribingWaitUnsubscribe:
      case MqttTopicState::WaitUnsubscribe:
        result.push_back(topic);
        it = m_topics.erase(it);
        break;
      default:
        ++it;
        break;
    }
  }
  return result;
}

MqttTopicPtr MqttTopicList::Find(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto it = m_topics.find(name);
  return it == m_topics.end() ? nullptr : it->second;
}

bool MqttTopicList::IsTopicSubscribed(const std::string& name) const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  MqttTopicPtr topic = Find(name);
  return topic && topic->GetState() == MqttTopicState::Subscribed;
}

std::vector<std::string> MqttTopicList::Names() const {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::vector<std::string> names;
  for (const auto& entry : m_topics) names.push_back(entry.first);
  return names;
}
