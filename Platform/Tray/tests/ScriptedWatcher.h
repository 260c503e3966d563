// The session bus's side of tray icon tests: a connection to a private
// bus, a scripted StatusNotifierWatcher that takes registrations, and a
// log of the signals a host would see. Each serves its own connection on a
// thread of its own.
#pragma once

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Sync/EventFd.h"

namespace traytest {

inline sd_bus* Connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

// A connection served on a thread of its own until destroyed.
class BusThread {
 public:
  explicit BusThread(const std::string& address) : m_bus(Connect(address)), m_wake(Platform::Detail::NewEventFd()) {}
  virtual ~BusThread() { Stop(); }
  sd_bus* bus() const { return m_bus; }
  void Start() { m_thread = std::thread([this] { Run(); }); }
  // Ends the thread; subclasses call it first in their destructors.
  void Stop() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    Platform::Detail::RaiseEventFd(m_wake);
    if (m_thread.joinable()) m_thread.join();
    if (m_bus) sd_bus_flush_close_unref(m_bus);
    m_bus = nullptr;
    if (m_wake >= 0) ::close(m_wake);
    m_wake = -1;
  }

 protected:
  std::mutex m_mutex;

 private:
  void Run() {
    for (;;) {
      while (sd_bus_process(m_bus, nullptr) > 0) {
      }
      {
        std::lock_guard lock(m_mutex);
        if (m_stop) return;
      }
      pollfd fds[2] = {{m_wake, POLLIN, 0}, {sd_bus_get_fd(m_bus), static_cast<short>(sd_bus_get_events(m_bus)), 0}};
      poll(fds, 2, -1);
      if (fds[0].revents & POLLIN) Platform::Detail::DrainEventFd(m_wake);
    }
  }

  sd_bus* m_bus;
  int m_wake;
  bool m_stop = false;
  std::thread m_thread;
};

// Owns the watcher's name and keeps the names registered with it.
class Watcher : public BusThread {
 public:
  explicit Watcher(const std::string& address) : BusThread(address) {
    m_ok = bus() &&
           sd_bus_add_object_vtable(bus(), nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                    kVtable, this) >= 0 &&
           sd_bus_request_name(bus(), "org.kde.StatusNotifierWatcher", 0) >= 0;
    if (m_ok) Start();
  }
  ~Watcher() override { Stop(); }
  bool ok() const { return m_ok; }
  std::vector<std::string> Registered() {
    std::lock_guard lock(m_mutex);
    return m_registered;
  }

 private:
  static int OnRegister(sd_bus_message* call, void* self, sd_bus_error*) {
    auto* watcher = static_cast<Watcher*>(self);
    const char* name = nullptr;
    if (sd_bus_message_read(call, "s", &name) < 0) return -EINVAL;
    {
      std::lock_guard lock(watcher->m_mutex);
      watcher->m_registered.emplace_back(name);
    }
    return sd_bus_reply_method_return(call, "");
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &Watcher::OnRegister, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  bool m_ok = false;
  std::vector<std::string> m_registered;
};

// The signals of one interface as a host sees them: each as its member
// name and a description made by the describe function of the test.
class SignalLog : public BusThread {
 public:
  using Describe = std::function<std::string(sd_bus_message*)>;
  SignalLog(const std::string& address, const char* interface, Describe describe)
      : BusThread(address), m_describe(std::move(describe)) {
    m_ok = bus() && sd_bus_match_signal(bus(), nullptr, nullptr, nullptr, interface, nullptr, &SignalLog::OnSignal,
                                        this) >= 0;
    if (m_ok) Start();
  }
  ~SignalLog() override { Stop(); }
  bool ok() const { return m_ok; }
  // Waits (at most 20 s) until count signals came; those that came.
  std::vector<std::string> WaitFor(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_signals.size() >= count; });
    return m_signals;
  }

 private:
  static int OnSignal(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* log = static_cast<SignalLog*>(self);
    std::string line = std::string(sd_bus_message_get_member(m)) + " " + log->m_describe(m);
    {
      std::lock_guard lock(log->m_mutex);
      log->m_signals.push_back(std::move(line));
    }
    log->m_changed.notify_all();
    return 0;
  }

  Describe m_describe;
  bool m_ok = false;
  std::condition_variable m_changed;
  std::vector<std::string> m_signals;
};

}  // namespace traytest
