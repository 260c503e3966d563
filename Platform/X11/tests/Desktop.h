// Test helper: a virtual X display that the window layer uses while the
// object lives, with a connection of the test's own to read the screen.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "Platform/X11/X11.h"
#include "testsupport/VirtualDisplay.h"

namespace X11Test {

class Desktop {
 public:
  Desktop(int width, int height) : m_server(width, height) {
    if (!m_server.started()) return;
    m_installed = Platform::X11::Install(m_server.Name());
    if (m_installed) m_display = XOpenDisplay(m_server.Name().c_str());
  }
  ~Desktop() {
    if (m_display) XCloseDisplay(m_display);
    if (m_installed) Platform::X11::Uninstall();
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // Whether all of it is up; if not, Describe() says what is missing.
  bool ready() const { return m_display != nullptr; }
  std::string Describe() const {
    if (!m_server.started()) return m_server.Describe();
    if (!m_installed) return "the window layer could not use display " + m_server.Name();
    return m_display ? "ready on " + m_server.Name() : "no connection to display " + m_server.Name();
  }
  Display* display() const { return m_display; }

 private:
  testsupport::VirtualDisplay m_server;
  bool m_installed = false;
  Display* m_display = nullptr;
};

}  // namespace X11Test
