// A stand-in for a core's message window in controller tests: it records
// what a controller sends and posts it, and pumps this thread's messages
// until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "webview/WebViewController.h"

namespace WebViewAPI::testing {

using WindowTest::PumpUntil;

// Sorts the messages reaching a message-only window into lists that a test reads afterwards. Proc
// is static and finds its stub through the single pointer behind Current, so one stub at a time
// can record. The constructor sets that pointer once the window exists, and the destructor frees
// queued log records, destroys the window and then clears it. The Wait functions pump this
// thread's messages, which is what brings posted messages into the lists.
struct CoreWindowStub {
  struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  struct Copy {
    ULONG_PTR kind;
    std::string bytes;  // as sent, cbData long
  };
  std::vector<Received> received;  // private messages but the log
  std::vector<Copy> copies;
  std::vector<std::u16string> logs;
  std::vector<ScriptDialogInfo> dialogs;
  // Read at the moment a dialog message arrives, so a test sets it before the dialog is shown.
  bool acceptDialogs = false;
  HWND window = nullptr;

  static CoreWindowStub*& Current() {
    static CoreWindowStub* current = nullptr;
    return current;
  }
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null while the constructor is still creating the window; messages arriving then go to the
    // default handling.
    CoreWindowStub* self = Current();
    if (self && message == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      // The sender's buffer is valid only during this call, so the bytes are copied. The length
      // comes from cbData, which keeps zeros inside the data.
      self->copies.push_back({data->dwData, std::string(static_cast<const char*>(data->lpData), data->cbData)});
      return TRUE;
    }
    if (self && message == kMsgScriptDialog) {
      // Points at the sender's own struct: the answer written to result is what the sender reads
      // when the call returns. The copy is taken first and so holds the struct as it was sent.
      auto* info = reinterpret_cast<ScriptDialogInfo*>(lParam);
      self->dialogs.push_back(*info);
      info->result = self->acceptDialogs;
      return 0;
    }
    if (message == kMsgLog) {
      // The message owns its record, so it is taken over and freed even when no stub is current.
      std::unique_ptr<WebViewLogRecord> record(reinterpret_cast<WebViewLogRecord*>(wParam));
      if (self) self->logs.push_back(record->text);
      return 0;
    }
    // Covers WM_APP to WM_APP + 199. It stands after the dialog and log branches so that their
    // messages are not recorded here as well.
    if (self && message >= WM_APP && message < WM_APP + 200) {
      self->received.push_back({message, wParam, lParam});
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  CoreWindowStub() {
    // A class name can be registered once per process, so the static runs this for the first stub
    // and later ones reuse the class.
    static bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof(wc);
      wc.lpfnWndProc = Proc;
      wc.lpszClassName = u"KdTestCoreWindowStub";
      return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    window = CreateWindowExW(0, u"KdTestCoreWindowStub", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    Current() = this;
  }
  ~CoreWindowStub() {
    // Log records still queued are the window's to free.
    MSG msg;
    // Has to come before DestroyWindow, since the records are fetched by window; the filter leaves
    // other messages alone.
    while (PeekMessageW(&msg, window, kMsgLog, kMsgLog, PM_REMOVE))
      delete reinterpret_cast<WebViewLogRecord*>(msg.wParam);
    DestroyWindow(window);
    Current() = nullptr;
  }
  CoreWindowStub(const CoreWindowStub&) = delete;
  CoreWindowStub& operator=(const CoreWindowStub&) = delete;

  bool Has(UINT message) const {
    for (const auto& r : received)
      if (r.message == message) return true;
    return false;
  }
  bool WaitFor(UINT message) {
    return PumpUntil([&] { return Has(message); });
  }
  bool HasLog(const std::u16string& text) const {
    for (const auto& l : logs)
      if (l == text) return true;
    return false;
  }
  bool WaitForLog(const std::u16string& text) {
    return PumpUntil([&] { return HasLog(text); });
  }
  // The texts of a kind: JSON as sent, UTF-16 without its terminating zero.
  std::vector<std::string> Texts(ULONG_PTR kind) const {
    std::vector<std::string> out;
    for (const auto& c : copies) {
      if (c.kind != kind) continue;
      if (kind == kCopyLoadResult) {
        out.push_back(c.bytes);
        continue;
      }
      EXPECT_EQ(c.bytes.size() % 2, 0u);
      // Two bytes make one unit: "a" with its zero is 4 bytes, so 2 units, and 1 once the zero is
      // removed. The bytes are copied because a string's buffer need not be aligned for char16_t.
      std::u16string text(c.bytes.size() / 2, u'\0');
      std::memcpy(text.data(), c.bytes.data(), c.bytes.size());
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(text.back(), u'\0');
      if (!text.empty()) text.pop_back();
      out.push_back(Platform::Utf16ToUtf8(text));
    }
    return out;
  }
};

}  // namespace WebViewAPI::testing
