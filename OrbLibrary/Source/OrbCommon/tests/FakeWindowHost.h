// A window host for tests: a tree of windows with classes, and a record of
// the calls made on them.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "OrbCommon/WindowHost.h"

// Registers itself as the window host for as long as it lives, so a test should keep one at a
// time. The test builds the tree with Add and Destroy, the code under test calls the overrides,
// and Calls hands back what was recorded. Calls on unknown windows are recorded too, but answer
// FALSE.
class FakeWindowHost : public OrbCommon::IWindowHost {
 public:
  struct Call {
    std::string what;
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    HWND insertAfter;
    UINT flags;
  };

  FakeWindowHost() { OrbCommon::SetWindowHost(this); }
  ~FakeWindowHost() override { OrbCommon::SetWindowHost(nullptr); }

  HWND Add(HWND parent, const std::u16string& className) {
    // Handles count up from 0x1000 and are not reused, so a destroyed one stays invalid.
    HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x1000 + m_next++));
    m_windows[window] = {parent, className};
    m_order.push_back(window);
    return window;
  }
  // The handle stays in m_order, where FindWindowEx skips it.
  void Destroy(HWND window) { m_windows.erase(window); }

  BOOL IsWindow(HWND window) override { return m_windows.count(window) ? TRUE : FALSE; }
  BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return Record({"PostMessage", window, message, wParam, lParam, nullptr, 0});
  }
  BOOL SetWindowPos(HWND window, HWND insertAfter, int, int, int, int, UINT flags) override {
    return Record({"SetWindowPos", window, 0, 0, 0, insertAfter, flags});
  }
  BOOL SetForegroundWindow(HWND window) override { return Record({"SetForegroundWindow", window, 0, 0, 0, nullptr, 0}); }
  BOOL BringWindowToTop(HWND window) override { return Record({"BringWindowToTop", window, 0, 0, 0, nullptr, 0}); }
  HWND SetFocus(HWND window) override {
    Record({"SetFocus", window, 0, 0, 0, nullptr, 0});
    return nullptr;
  }
  BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase) override {
    return Record({rect ? "InvalidateRect(rect)" : "InvalidateRect", window, 0, static_cast<WPARAM>(erase), 0, nullptr, 0});
  }
  HWND FindWindowEx(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR) override {
    // Windows are searched in the order they were added, starting after childAfter: with A, B, C
    // under one parent, passing A can give B. A childAfter that is destroyed or has another parent
    // is never passed, so the answer is null.
    bool passed = childAfter == nullptr;
    for (HWND window : m_order) {
      auto it = m_windows.find(window);
      if (it == m_windows.end() || it->second.parent != parent) continue;
      if (!passed) {
        passed = window == childAfter;
        continue;
      }
      if (!className || it->second.className == className) return window;
    }
    return nullptr;
  }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
  }

 private:
  struct Window {
    HWND parent;
    std::u16string className;
  };
  BOOL Record(const Call& call) {
    // Lets one thread record while another copies the list through Calls.
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(call);
    return m_windows.count(call.window) ? TRUE : FALSE;
  }

  std::map<HWND, Window> m_windows;
  std::vector<HWND> m_order;
  int m_next = 0;
  std::mutex m_lock;
  std::vector<Call> m_calls;
};
