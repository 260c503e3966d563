// One thread that runs posted work one event at a time, lower priority
// numbers first and, within a priority, in the order posted.
#pragma once

#include <Poco/Notification.h>
#include <Poco/PriorityNotificationQueue.h>
#include <Poco/RunnableAdapter.h>
#include <Poco/Thread.h>

#include <atomic>
#include <functional>

// Priorities of the client's events.
constexpr int kMqttStopPriority = 0;
constexpr int kMqttConnectionPriority = 1;
constexpr int kMqttTopicPriority = 2;

class MqttEvent : public Poco::Notification {
 public:
  MqttEvent(std::function<void()> work, int priority) : m_work(std::move(work)), m_priority(priority) {}
  const std::function<void()>& work() const { return m_work; }
  int priority() const { return m_priority; }

 private:
  std::function<void()> m_work;
  int m_priority;
};

class MqttStopEvent : public Poco::Notification {};

class MQTTEventLoop {
 public:
  MQTTEventLoop();
  ~MQTTEventLoop();
  MQTTEventLoop(const MQTTEventLoop&) = delete;
  MQTTEventLoop& operator=(const MQTTEventLoop&) = delete;

  void Start();
  // Queues the event unless the loop is stopping; the queue owns it.
  void Post(MqttEvent* event);
  // Raises the stop flag, queues the stop event ahead of everything and
  // waits for the thread. Events still queued are dropped.
  void Stop();
  bool IsLoopThread() const;

 private:
  void Run();

  Poco::PriorityNotificationQueue m_queue;
  Poco::Thread m_thread;
  Poco::RunnableAdapter<MQTTEventLoop> m_runnable;
  std::atomic<bool> m_stop{false};
  bool m_started = false;  // owner's side only
  bool m_joined = false;
};
