// The helper's end of the engine's socket: frames in, each a JSON request
// handed to the handler on the GLib main loop, and frames out. The link
// ends the main loop when the engine closes its end.
#pragma once

#include <functional>
#include <string>

namespace Json {
class Value;
}

namespace WebViewHelper {

class HelperLink {
 public:
  using Handler = std::function<void(const Json::Value&)>;
  HelperLink(int fd, Handler handler);
  ~HelperLink();
  HelperLink(const HelperLink&) = delete;
  HelperLink& operator=(const HelperLink&) = delete;

  // Writes one report; false once the engine is gone.
  bool Send(const Json::Value& report);

 private:
  static int OnReadable(int fd, unsigned condition, void* self);
  bool ReadSome();

  int m_fd;
  Handler m_handler;
  unsigned m_watch = 0;
  struct Buffer;
  Buffer* m_buffer;
  bool m_gone = false;
};

// Whether the descriptor is one end of an unnamed local stream socket pair
// (the only way the helper accepts requests).
bool IsSocketPairEnd(int fd);

}  // namespace WebViewHelper
