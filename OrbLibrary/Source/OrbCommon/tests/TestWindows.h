// Real windows for the window helpers' tests: top-level and child windows of
// any class name, whose procedure records what reaches them.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Window.h"

// Creates windows for a test and keeps a record of their messages. Sent messages reach the record
// through Proc, posted WM_CLOSE and WM_COMMAND through Pump. Proc finds the object through
// Current, so only one instance can be live at a time.
class TestWindows {
 public:
  struct Seen {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    HWND insertAfter;  // WM_WINDOWPOSCHANGING
    UINT flags;
  };

  TestWindows() { Current() = this; }
  ~TestWindows() {
    // Newest first, so children go before their parents. IsWindow skips windows that the code
    // under test has already destroyed.
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it)
      if (IsWindow(*it)) DestroyWindow(*it);
    Current() = nullptr;
  }

  // A window of the class (registered on first use); a child of parent.
  HWND Add(HWND parent, const std::u16string& className) {
    Register(className);
    HWND window = CreateWindowExW(0, className.c_str(), u"", parent ? WS_CHILD : WS_POPUP, 0, 0, 10, 10, parent,
                                  nullptr, nullptr, nullptr);
    m_windows.push_back(window);
    return window;
  }

  // Takes the posted messages of the thread's queue into the record.
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Recorded but not dispatched: the default handling of WM_CLOSE would destroy the window,
      // and Proc would record the message a second time.
      if (msg.message == WM_CLOSE || msg.message == WM_COMMAND) Record({msg.hwnd, msg.message, msg.wParam, msg.lParam, nullptr, 0});
      else DispatchMessageW(&msg);
    }
  }

  std::vector<Seen> Seen_(UINT message) {
    std::lock_guard lock(m_mutex);
    std::vector<Seen> out;
    for (const Seen& s : m_seen)
      if (s.message == message) out.push_back(s);
    return out;
  }

 private:
  static TestWindows*& Current() {
    static TestWindows* current = nullptr;
    return current;
  }
  static void Register(const std::u16string& className) {
    // Static, because a registered class outlives the object and registering it twice fails.
    static std::map<std::u16string, bool> done;
    if (done[className]) return;
    done[className] = true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = className.c_str();
    RegisterClassExW(&wc);
  }
  void Record(const Seen& seen) {
    std::lock_guard lock(m_mutex);
    m_seen.push_back(seen);
  }
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (TestWindows* self = Current()) {
      Seen seen{window, message, wParam, lParam, nullptr, 0};
      if (message == WM_WINDOWPOSCHANGING) {
        // The structure is valid only during the call, so its fields are copied into the record.
        auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
        seen.insertAfter = pos->hwndInsertAfter;
        seen.flags = pos->flags;
      }
      self->Record(seen);
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  // Guards m_seen, but not m_windows.
  std::mutex m_mutex;
  std::vector<Seen> m_seen;
  std::vector<HWND> m_windows;
};
