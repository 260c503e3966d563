// A stand-in for the desktop's notification server on a private bus: owns
// org.freedesktop.Notifications, records each Notify, answers
// CloseNotification with NotificationClosed (reason 3), and emits
// ActionInvoked and NotificationClosed when the test asks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class NotificationServer {
 public:
  struct Notification {
    std::uint32_t id = 0;
    std::string appName;
    std::string summary;
    std::string body;
    std::string icon;
    std::vector<std::string> actions;
    std::int32_t expireTimeout = 0;
  };

  // Serves on the bus at `address` once started() is true.
  explicit NotificationServer(const std::string& address);
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  bool started() const { return m_started; }
  // The notifications received so far, in order.
  std::vector<Notification> Received();
  // Waits (in real time) until at least count were received.
  bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // How many CloseNotification calls came.
  std::size_t Closes();
  void InvokeAction(std::uint32_t id, const std::string& action);
  void Close(std::uint32_t id, std::uint32_t reason);

  struct State;

 private:
  std::unique_ptr<State> m_state;
  bool m_started = false;
};

}  // namespace testsupport
