// What the tray tests share: a visible parent on the test thread, the main
// window object (not run) that the rows and the list reach, the thread's
// messages drained, and a maker that records the generic dialogs asked for.
#pragma once

#include <mutex>
#include <vector>

#include "controls/OrbTheme.h"
#include "NuExplorer/Dialogs/CommonDialogMaker.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "Platform/MFC.h"
#include "Platform/Window.h"

namespace traytest {

inline void Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class Parent : public CWnd {
 public:
  Parent(int width, int height) {
    CreateEx(0, nullptr, u"tray", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr);
  }
  ~Parent() override { DestroyWindow(); }
};

// Records each generic dialog asked for and makes none.
class DialogRecorder {
 public:
  DialogRecorder() {
    CommonDialogs::SetMaker([this](const OrbCommonDlgRequest& request, const CommonDialogLook&,
                                   CGlobalPopupController*) -> COrbDialog* {
      std::lock_guard lock(m_lock);
      m_requests.push_back(request);
      return nullptr;
    });
  }
  ~DialogRecorder() { CommonDialogs::SetMaker(nullptr); }
  std::vector<OrbCommonDlgRequest> Requests() {
    std::lock_guard lock(m_lock);
    return m_requests;
  }

 private:
  std::mutex m_lock;
  std::vector<OrbCommonDlgRequest> m_requests;
};

// The theme's scale for a scope.
class ScopedScale {
 public:
  explicit ScopedScale(float scale) : m_old(GetThemeInfo().m_fDpiScale) { GetThemeInfo().m_fDpiScale = scale; }
  ~ScopedScale() { GetThemeInfo().m_fDpiScale = m_old; }

 private:
  float m_old;
};

}  // namespace traytest
