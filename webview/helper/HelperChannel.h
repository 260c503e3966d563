// The engine's end of one helper process: the helper is started with
// posix_spawn and gets one end of a socketpair as descriptor 3 (there is no
// name anyone else could connect to); requests go out as JSON in pipe
// frames, and each report of the helper is handed to the receiver on the
// thread that made the channel. When the helper ends, the receiver gets a
// null report once.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <json/value.h>

namespace Platform::WebView {
class ThreadPost;
}

namespace WebViewHelper {

class HelperChannel : public std::enable_shared_from_this<HelperChannel> {
 public:
  using Receiver = std::function<void(const Json::Value* report)>;
  // Starts the helper; null when it cannot be started.
  static std::shared_ptr<HelperChannel> Start(const std::string& program,
                                              std::shared_ptr<Platform::WebView::ThreadPost> post);
  ~HelperChannel();
  HelperChannel(const HelperChannel&) = delete;
  HelperChannel& operator=(const HelperChannel&) = delete;

  // Set once, before the first report can matter.
  void SetReceiver(Receiver receiver);
  // False once the helper is gone.
  bool Send(const Json::Value& request);
  bool Alive() const { return !m_gone.load(); }
  pid_t Pid() const { return m_pid; }

 private:
  HelperChannel(int fd, pid_t pid, std::shared_ptr<Platform::WebView::ThreadPost> post);
  void Read();
  void Deliver(std::shared_ptr<Json::Value> report);
  void Reap();

  int m_fd;
  pid_t m_pid;
  std::shared_ptr<Platform::WebView::ThreadPost> m_post;
  std::mutex m_sendLock;
  std::atomic<bool> m_gone{false};
  std::shared_ptr<Receiver> m_receiver;
  std::thread m_reader;
};

}  // namespace WebViewHelper
