// A scripted transport: records what the client asks of it, hands out
// message ids from 1 per instance as the library does, and lets a test play
// the network thread by calling the client's callbacks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mqttlink/MqttLinkImpl.h"

namespace fake {

// One subscribe or unsubscribe call: topics[i] belongs with qos[i], in the order of the client's
// list, and mid is the id the call handed back.
struct Request {
  int mid;
  std::vector<std::string> topics;
  std::vector<int> qos;
};

// What one transport was asked; kept after the transport is deleted.
struct Record {
  // One text entry per call in call order, so a test can compare whole sequences. Subscribe
  // entries end in the message id, Unsubscribe entries in the number of topics.
  std::vector<std::string> calls;
  std::vector<Request> subscribes;
  std::vector<Request> unsubscribes;
  // A null user or password is stored as the text "(null)", which keeps it apart from an empty
  // string.
  std::string user, password, clientId;
  bool cleanSession = false, transportFlag = false, secondFlag = false;
  char ping = 0;
  bool alive = true;
  bool started = false;  // Connect was called: its network thread may call back
};

class Network;

// Keeps no history of its own: what is asked of it goes into the network's record at m_index,
// under the network's lock, so it outlives the object.
class Transport : public IMqttLinkImpl {
 public:
  Transport(Network& net, size_t index) : m_net(net), m_index(index) {}
  ~Transport() override;
  void Connect(const char* host, unsigned short port) override;
  int Disconnect() override;
  bool SetProxy(const char* type, const char* host, int port, const char* user, const char* password) override;
  int Subscribe(int* messageId, mosquitto_topic* topics) override;
  int Unsubscribe(int* messageId, mosquitto_topic* topics) override;
  int LoopStop(bool force) override;
  void UseTls() override;
  void SetPingStatus(char status) override;

 private:
  // Copies the strings out of the linked list, so a record does not depend on the list once the
  // call has returned.
  Request Read(mosquitto_topic* topics);
  Network& m_net;
  size_t m_index;
  // Shared by Subscribe and Unsubscribe and guarded by the network's lock: a subscribe, an
  // unsubscribe and another subscribe get 1, 2 and 3.
  int m_nextMid = 1;
};

// The factory given to the client and the state its transports share. records and transports grow
// together and do not shrink, so index n stays the nth transport created, even after that one is
// deleted.
class Network : public IClientImplFactory {
 public:
  IMqttLinkImpl* Create(const char* clientId, bool cleanSession, int reserved, const char* user, const char* password,
                        bool transportFlag, bool secondFlag) override {
    std::lock_guard<std::mutex> guard(lock);
    // The size before the push is the new transport's index. Reading it and pushing under one lock
    // keeps records and transports in step.
    auto* transport = new Transport(*this, records.size());
    Record record;
    record.clientId = clientId;
    record.user = user ? user : "(null)";
    record.password = password ? password : "(null)";
    record.cleanSession = cleanSession;
    record.transportFlag = transportFlag;
    record.secondFlag = secondFlag;
    records.push_back(record);
    transports.push_back(transport);
    live.insert(transport);
    return transport;
  }

  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return records.size();
  }
  // Returns a copy, so a test can inspect it without the lock while the client goes on. An index
  // not yet created throws.
  Record Get(size_t index) {
    std::lock_guard<std::mutex> guard(lock);
    return records.at(index);
  }
  // The client the transport calls back, null once detached or deleted.
  // As with a real network thread, nothing calls back before Connect: the
  // client publishes the transport only after creating it, so a callback
  // played between the two would be taken for one of an old connection.
  IMqttCallback* Target(size_t index) {
    std::unique_lock<std::mutex> guard(lock);
    Transport* t = transports.at(index);
    // Deletion ends the wait too, since a deleted transport will not connect any more. After 20
    // seconds the result is null and the played callback is skipped, so a stuck client fails the
    // test instead of hanging it.
    if (!started.wait_for(guard, std::chrono::seconds(20),
                          [&] { return records[index].started || !live.count(t); }))
      return nullptr;
    // The live check must come before the pointer is used. The lock is released on return, before
    // the callback runs, because the client may call back into a transport, whose methods take the
    // same lock.
    return live.count(t) ? t->GetCallback() : nullptr;
  }
  // Plays the network thread of transport `index`.
  void Connected(size_t index, int code = 0) {
    if (IMqttCallback* target = Target(index)) target->on_connect(code);
  }
  void Dropped(size_t index, int code) {
    if (IMqttCallback* target = Target(index)) target->on_disconnect(code);
  }
  void Ack(size_t index, int mid) {
    // One granted QoS is reported whatever the size of the batch; the message id is what ties the
    // answer to its topics.
    int granted = 1;
    if (IMqttCallback* target = Target(index)) target->on_subscribe(mid, 1, &granted);
  }
  void Message(size_t index, const std::string& topic, const std::string& payload) {
    // Topic and payload point into the caller's strings and are valid for this call alone. The
    // explicit length lets payloads with zero bytes through.
    mosquitto_message message{};
    message.topic = const_cast<char*>(topic.c_str());
    message.payload = const_cast<char*>(payload.data());
    message.payloadlen = static_cast<int>(payload.size());
    if (IMqttCallback* target = Target(index)) target->on_message(&message);
  }
  int calledAfterDelete = 0;

  // Guards the other members here and the transports' id counters. It is not recursive, so a
  // method holding it must not call another that locks.
  std::mutex lock;
  std::condition_variable started;
  std::vector<Record> records;
  std::vector<Transport*> transports;
  std::set<Transport*> live;
};

// The record stays and "delete" becomes its last entry. The notify wakes a Target call still
// waiting for a Connect.
inline Transport::~Transport() {
  std::lock_guard<std::mutex> guard(m_net.lock);
  m_net.live.erase(this);
  m_net.records[m_index].alive = false;
  m_net.records[m_index].calls.push_back("delete");
  m_net.started.notify_all();
}

inline void Transport::Connect(const char* host, unsigned short port) {
  std::lock_guard<std::mutex> guard(m_net.lock);
  m_net.records[m_index].calls.push_back(std::string("Connect ") + (host ? host : "(null)") + ":" +
                                         std::to_string(port));
  m_net.records[m_index].started = true;
  m_net.started.notify_all();
}

inline int Transport::Disconnect() {
  std::lock_guard<std::mutex> guard(m_net.lock);
  m_net.records[m_index].calls.push_back("Disconnect");
  return 0;
}

// The texts are appended as C strings, so none of the pointers may be null.
inline bool Transport::SetProxy(const char* type, const char* host, int port, const char* user,
                                const char* password) {
  std::lock_guard<std::mutex> guard(m_net.lock);
  m_net.records[m_index].calls.push_back(std::string("SetProxy ") + type + " " + host + ":" + std::to_string(port) +
                                         " " + user + " " + password);
  return true;
}

inline Request Transport::Read(mosquitto_topic* topics) {
  Request request{};
  for (mosquitto_topic* node = topics; node; node = node->next) {
    request.topics.push_back(node->topic);
    request.qos.push_back(node->qos);
  }
  return request;
}

inline int Transport::Subscribe(int* messageId, mosquitto_topic* topics) {
  std::lock_guard<std::mutex> guard(m_net.lock);
  Request request = Read(topics);
  request.mid = *messageId = m_nextMid++;
  m_net.records[m_index].subscribes.push_back(request);
  m_net.records[m_index].calls.push_back("Subscribe " + std::to_string(request.mid));
  return 0;
}

inline int Transport::Unsubscribe(int* messageId, mosquitto_topic* topics) {
  std::lock_guard<std::mutex> guard(m_net.lock);
  Request request = Read(topics);
  request.mid = *messageId = m_nextMid++;
  m_net.records[m_index].unsubscribes.push_back(request);
  m_net.records[m_index].calls.push_back("Unsubscribe " + std::to_string(request.topics.size()));
  return 0;
}

inline int Transport::LoopStop(bool force) {
  std::lock_guard<std::mutex> guard(m_net.lock);
  m_net.records[m_index].calls.push_back(force ? "LoopStop force" : "LoopStop");
  return 0;
}

inline void Transport::UseTls() {
  std::lock_guard<std::mutex> guard(m_net.lock);
  m_net.records[m_index].calls.push_back("UseTls");
}

inline void Transport::SetPingStatus(char status) {
  std::lock_guard<std::mutex> guard(m_net.lock);
  if (!m_net.live.count(this)) {
    ++m_net.calledAfterDelete;
    return;
  }
  // Left out of calls, so pings from another thread cannot disturb the sequences the tests
  // compare.
  m_net.records[m_index].ping = status;
}

}  // namespace fake
