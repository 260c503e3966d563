// Skinned dialogs for the tests: a COrbDialog from a template in memory (an
// OK button at (20, 60)) whose steps the test gives, and a host that
// records what its dialogs tell it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "controls/GlobalPopupController.h"
#include "controls/OrbDialog.h"
#include "Platform/Dialog/TemplateWriter.h"
#include "Platform/MFC.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window.h"

namespace ctest {

inline const std::vector<WORD>& DialogTemplate() {
  static const std::vector<WORD> words = [] {
    Platform::DialogTemplateWriter t;
    t.Dialog(WS_POPUP, 1, 200, 120, u"", 9, u"Pretendard");
    t.Item(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 20, 60, 50, 14, IDOK, 0x0080, {}, u"OK");
    return t.Words();
  }();
  return words;
}

// Keys and characters that reach the dialog manager for the OK button.
class KeyRecorder : public CButton {
 public:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_GETDLGCODE && lParam) {
      const MSG* msg = reinterpret_cast<const MSG*>(lParam);
      seen.push_back({msg->message, msg->wParam});
    }
    return CButton::WindowProc(message, wParam, lParam);
  }
  struct Key {
    UINT message;
    WPARAM key;
  };
  std::vector<Key> seen;
};

class TestDialog : public COrbDialog {
 public:
  static constexpr UINT kStep = WM_APP + 20;
  static constexpr int kEndedByTest = 77;
  // A key whose press ends the modal loop with kEndedByTest after the input
  // before it.
  static constexpr UINT kEndKey = VK_F5;

  explicit TestDialog(CGlobalPopupController* host = nullptr) : COrbDialog(0, host) {}
  ~TestDialog() override {
    if (deleted) deleted->store(true);
  }

  // After the base initialisation: the layout, then the test's step.
  std::function<void(TestDialog&)> onInit;
  // Once, when the window first becomes visible (posted).
  std::function<void(TestDialog&)> onShown;
  std::atomic<bool>* deleted = nullptr;
  // Hosted: Create waits for this event (bounded) before making the window.
  HANDLE gate = nullptr;
  bool failCreate = false;
  KeyRecorder okButton;
  std::atomic<int> closeMessages{0};
  // Set when 2129 (bring to the front) has been handled.
  HANDLE frontEvent = nullptr;
  std::atomic<int> shown{0};
  std::atomic<HWND> window{nullptr};
  // Set when the window first becomes visible.
  HANDLE shownEvent = nullptr;

  BOOL Create(UINT, CWnd* parent) override {
    if (gate) WaitForSingleObject(gate, 20000);
    if (failCreate) return FALSE;
    return CreateIndirect(reinterpret_cast<LPCDLGTEMPLATE>(DialogTemplate().data()), parent);
  }
  using CDialog::Create;
  INT_PTR RunModal() {
    InitModalIndirect(reinterpret_cast<LPCDLGTEMPLATE>(DialogTemplate().data()));
    return DoModal();
  }
  // Ends the modal loop with kEndedByTest once the posted messages before
  // it are handled.
  void PostEnd() { PostMessage(kStep, 1, 0); }

  BOOL OnInitDialog() override {
    if (!COrbDialog::OnInitDialog()) return FALSE;
    window = m_hWnd;
    okButton.SubclassDlgItem(IDOK, this);
    SetDialogLayout(300, 200, 30, 1);
    if (onInit) onInit(*this);
    return TRUE;
  }
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message == WM_KEYDOWN && msg->wParam == kEndKey) {
      PostEnd();
      return TRUE;
    }
    return COrbDialog::PreTranslateMessage(msg);
  }
  LRESULT BringToFront(WPARAM wParam, LPARAM lParam) override {
    const LRESULT result = COrbDialog::BringToFront(wParam, lParam);
    if (frontEvent) SetEvent(frontEvent);
    return result;
  }

 protected:
  void OnShowWindowHook(BOOL show, UINT status) {
    COrbDialog::OnShowWindow(show, status);
    if (show && shown++ == 0) {
      PostMessage(kStep, 0, 0);
      if (shownEvent) SetEvent(shownEvent);
    }
  }
  LRESULT OnStep(WPARAM wParam, LPARAM) {
    if (wParam == 1) {
      EndDialog(kEndedByTest);
    } else if (onShown) {
      auto step = std::move(onShown);
      onShown = nullptr;
      step(*this);
    }
    return 0;
  }
  void OnCloseHook() {
    ++closeMessages;
    Default();
  }
  DECLARE_MESSAGE_MAP()
};

// The registry's window on the test's thread; records every 2128 and what
// the dialogs call.
class TestHost : public CWnd, public CGlobalPopupController {
 public:
  TestHost() { CreateEx(0, nullptr, u"host", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr); }
  ~TestHost() override { DestroyWindow(); }

  void OnPopupShown(COrbDialog*) override { ++shownCalls; }
  void OnPopupHiding(COrbDialog*) override { ++hidingCalls; }
  void OnPopupInit(COrbDialog*) override { ++initCalls; }
  void AddModal(HWND window) override {
    std::lock_guard lock(mutex);
    modals.push_back(window);
  }
  void OnPopupReserved() override {}

  std::vector<int> Destroyed() {
    std::lock_guard lock(mutex);
    return destroyed;
  }

  std::atomic<int> shownCalls{0}, hidingCalls{0}, initCalls{0};
  std::mutex mutex;
  std::vector<HWND> modals;
  std::vector<int> destroyed;

 protected:
  LRESULT OnDestroyedHook(WPARAM wParam, LPARAM lParam) {
    {
      std::lock_guard lock(mutex);
      destroyed.push_back(static_cast<int>(lParam));
    }
    return OnHostedDlgDestroyed(wParam, lParam);
  }
  DECLARE_MESSAGE_MAP()
};

// Runs the calling thread's messages until the object is signalled; false
// after timeoutMs.
inline bool PumpUntilSignaled(HANDLE object, DWORD timeoutMs = 20000) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (WaitForSingleObject(object, 0) == WAIT_OBJECT_0) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    MsgWaitForMultipleObjects(1, &object, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
  }
}

}  // namespace ctest
