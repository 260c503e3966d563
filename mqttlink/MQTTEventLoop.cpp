/*
 * Runs posted work on one thread fed by a priority queue. Post adds events and Run takes them one
 * by one, logging exceptions so that a failing event does not end the thread. Stop raises the flag
 * both sides read, wakes the thread and joins it.
 */
#include "mqttlink/MQTTEventLoop.h"

#include <Poco/AutoPtr.h>

#include <exception>

#include "mqttlink/MqttLog.h"

MQTTEventLoop::MQTTEventLoop() : m_thread("MqttLink"), m_runnable(*this, &MQTTEventLoop::Run) {}

MQTTEventLoop::~MQTTEventLoop() {
  if (m_started && !m_joined) Stop();
}

void MQTTEventLoop::Start() {
  m_thread.start(m_runnable);
  m_started = true;
}

void MQTTEventLoop::Post(MqttEvent* event) {
  // Takes over the caller's reference, so an event refused while stopping is released on return.
  Poco::AutoPtr<MqttEvent> owned(event);
  if (m_stop) return;
  m_queue.enqueueNotification(owned, owned->priority());
}

void MQTTEventLoop::Stop() {
  WriteMqttLog(MQTTLogLevel::Debug, "MQTTEventLoop::Stop enter");
  m_stop = true;
  // The flag alone would not wake a thread blocked in waitDequeueNotification.
  m_queue.enqueueNotification(new MqttStopEvent, kMqttStopPriority);
  // Joined even once it has left Run: the join orders the thread's last
  // reads of this object before the owner frees it.
  if (m_started && !m_joined && !IsLoopThread()) {
    m_thread.join();
    m_joined = true;
  }
  m_queue.clear();
  WriteMqttLog(MQTTLogLevel::Debug, "MQTTEventLoop::Stopp Leave");
}

bool MQTTEventLoop::IsLoopThread() const { return Poco::Thread::current() == &m_thread; }

void MQTTEventLoop::Run() {
  for (;;) {
    Poco::AutoPtr<Poco::Notification> next(m_queue.waitDequeueNotification());
    if (next.isNull() || m_stop) return;
    auto* event = dynamic_cast<MqttEvent*>(next.get());
    if (!event || !event->work()) continue;
    try {
      event->work()();
    } catch (const std::exception& e) {
      WriteMqttLog(MQTTLogLevel::Warn, "exception(%s)", e.what());
    } catch (...) {
      WriteMqttLog(MQTTLogLevel::Warn, "exception(Unknown)");
    }
  }
}
