// The desktop's proxy setting (GSettings "org.gnome.system.proxy"): the
// stand-in for the current user's Internet settings, read and watched.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace Platform {

inline constexpr char kDesktopProxySchema[] = "org.gnome.system.proxy";

struct DesktopProxy {
  std::string host;  // empty: no proxy
  std::string port;  // decimal; empty with no host
};

// The desktop's proxy for HTTPS (its HTTP proxy when that one names no
// host); no proxy unless the mode is "manual". False when the schema is not
// installed: the desktop has no such setting.
bool ReadDesktopProxy(DesktopProxy& proxy, const char* schema = kDesktopProxySchema);

// Calls back on a thread of its own once for each change of the proxy's
// mode, host, port or credentials keys; no other key calls back.
class DesktopProxyWatch {
 public:
  using Callback = std::function<void()>;
  // Null when the schema is not installed.
  static std::unique_ptr<DesktopProxyWatch> Start(Callback callback, const char* schema = kDesktopProxySchema);
  // Stops and joins the thread; no callback runs afterwards.
  ~DesktopProxyWatch();
  DesktopProxyWatch(const DesktopProxyWatch&) = delete;
  DesktopProxyWatch& operator=(const DesktopProxyWatch&) = delete;

 private:
  struct State;
  explicit DesktopProxyWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace Platform
