// A recording org.freedesktop.FileManager1 on a private session bus: every
// ShowItems call's URIs, kept.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uiinterfaces_test {

// Start connects and claims the name on the caller's thread, then hands the bus to m_thread, which
// alone uses it until the destructor has joined that thread. Calls and WaitForCalls may run on
// other threads, since they share m_lock with OnCall.
class FileManagerService {
 public:
  bool Start(const std::string& address) {
    if (sd_bus_new(&m_bus) < 0 || sd_bus_set_address(m_bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(m_bus, 1) < 0 || sd_bus_start(m_bus) < 0)
      return false;
    if (sd_bus_add_object(m_bus, nullptr, "/org/freedesktop/FileManager1", &FileManagerService::OnCall, this) < 0)
      return false;
    // The object is in place before the name is claimed, so a client that finds the name owned can
    // already reach it.
    if (sd_bus_request_name(m_bus, "org.freedesktop.FileManager1", 0) < 0) return false;
    m_stop = eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { Run(); });
    return true;
  }
  ~FileManagerService() {
    // The thread exists only if Start got to its end. The write makes m_stop readable and so wakes
    // poll; the join comes before the closes because Run polls both descriptors.
    if (m_thread.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(m_stop, &one, sizeof(one));
      m_thread.join();
    }
    if (m_stop >= 0) ::close(m_stop);
    if (m_bus) sd_bus_flush_close_unref(m_bus);
  }
  // The calls so far, each "Member uri uri...".
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
  }
  bool WaitForCalls(std::size_t count) {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(20), [&] { return m_calls.size() >= count; });
  }

 private:
  static int OnCall(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* service = static_cast<FileManagerService*>(self);
    std::uint8_t type = 0;
    if (sd_bus_message_get_type(message, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
    std::string call = sd_bus_message_get_member(message);
    char** uris = nullptr;
    // The array and its strings are handed over to the caller, so both are freed here. A call
    // without a string array is kept as its bare member name.
    if (sd_bus_message_read_strv(message, &uris) >= 0 && uris) {
      for (char** uri = uris; *uri; ++uri) {
        call += " ";
        call += *uri;
        free(*uri);
      }
      free(uris);
    }
    {
      // The call is recorded before the reply goes out, so a client that has its reply finds the
      // call in Calls.
      std::lock_guard<std::mutex> guard(service->m_lock);
      service->m_calls.push_back(call);
    }
    service->m_changed.notify_all();
    return sd_bus_reply_method_return(message, "");
  }
  void Run() {
    for (;;) {
      // One wake-up can bring several messages. They are worked off before poll, because messages
      // already read from the socket would not make it readable again.
      while (sd_bus_process(m_bus, nullptr) > 0) {
      }
      pollfd fds[2] = {{sd_bus_get_fd(m_bus), static_cast<short>(sd_bus_get_events(m_bus)), 0}, {m_stop, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
    }
  }

  sd_bus* m_bus = nullptr;
  int m_stop = -1;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;
};

}  // namespace uiinterfaces_test
