// Waits on a test's own X connection for the next event it wants.
#pragma once

#include <poll.h>

#include <chrono>

#include <X11/Xlib.h>

namespace X11Test {

// Reads events until `wanted(event)` takes one, which lands in *found; the
// others are dropped. False once the deadline passed.
template <typename Wanted>
bool NextEvent(Display* display, Wanted&& wanted, std::chrono::steady_clock::time_point deadline,
               XEvent* found = nullptr) {
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (wanted(static_cast<const XEvent&>(event))) {
        if (found) *found = event;
        return true;
      }
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

// The next event of the type.
inline bool NextEventOfType(Display* display, int type, std::chrono::steady_clock::time_point deadline,
                            XEvent* found = nullptr) {
  return NextEvent(display, [type](const XEvent& event) { return event.type == type; }, deadline, found);
}

}  // namespace X11Test
