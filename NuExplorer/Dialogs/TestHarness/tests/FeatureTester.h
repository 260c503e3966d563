// The feature tester in its tests: the dialog with its own window taking
// what it posts to the main window, the calls it makes of the main window,
// and a fixture that opens it with the developer switch on.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "controls/tests/Scripted.h"
#include "NuCommon/tests/ProductEnvironment.h"
#include "NuExplorer/Dialogs/TestHarness/VesperDlg.h"
#include "Platform/Window.h"

// The first top-level window of this process whose object is a T, as its
// handle and its object; null when none is open. The handle comes from the
// window table, so other threads may use it.
template <class T>
std::pair<HWND, T*> FindTopLevelWindow() {
  struct Search {
    HWND window = nullptr;
    T* found = nullptr;
  } search;
  ::EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        s->found = dynamic_cast<T*>(CWnd::FromHandlePermanent(window));
        if (s->found) s->window = window;
        return s->found ? FALSE : TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return {search.window, search.found};
}

template <class T>
T* FindTopLevel() {
  return FindTopLevelWindow<T>().second;
}

// A scripted dialog that runs a probe once when the posted kProbe arrives:
// inside a nested modal loop when posted just before that loop starts.
template <class Base>
class Probed : public ctest::Scripted<Base> {
 public:
  using ctest::Scripted<Base>::Scripted;
  static constexpr UINT kProbe = WM_APP + 41;
  std::function<void()> probe;
  // Runs the probe inside the modal loop that `start` begins.
  void ProbeDuring(std::function<void()> check, const std::function<void()>& start) {
    probe = std::move(check);
    ::PostMessageW(this->m_hWnd, kProbe, 0, 0);
    start();
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kProbe && probe) {
      auto run = std::move(probe);
      probe = nullptr;
      run();
      return 0;
    }
    return ctest::Scripted<Base>::WindowProc(message, wParam, lParam);
  }
};

class Tester : public Probed<CVesperDlg> {
 public:
  using Probed<CVesperDlg>::Probed;
  std::vector<std::pair<UINT, WPARAM>> posted;
  std::vector<int> connectivity;
  std::vector<std::u16string> commonDialogs;
  int disables = 0;
  int closeAlls = 0;
  void PostToSelf() {
    m_calls.window = m_hWnd;
    m_calls.disableCloud = [this] { ++disables; };
    m_calls.closeAllDlg = [this] { ++closeAlls; };
    m_calls.onNetworkStatusChanged = [this](int connected) { connectivity.push_back(connected); };
    m_calls.showCommonDlgFull = [this](const CString& text, int type, int width) {
      if (type == 1 && width == 420) commonDialogs.emplace_back(text.GetString());
    };
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_POWERBROADCAST || message == 3159) posted.emplace_back(message, wParam);
    return Probed<CVesperDlg>::WindowProc(message, wParam, lParam);
  }
};

// The legacy log's lines of some tags, as the debugger output receives
// them. Installed by the first call, before the first window or thread of
// the test: the tag set and the output are read by every thread that logs,
// so neither changes afterwards, and the record lives until the process ends.
class LegacyLogLines {
 public:
  static LegacyLogLines& Install(std::vector<CString> tags);
  // When installed: the log stops writing, so that no thread reads the tag
  // set any more, and the window layer's session watcher is seen past its
  // one line: the set is destroyed when the process ends.
  static void Finish();
  // The messages so far (the text after "[tag] ").
  std::vector<std::u16string> Lines();
  // Waits until a line equals the text; false after the time-out.
  bool WaitFor(const std::u16string& line, int milliseconds);

 private:
  LegacyLogLines() = default;
  static void Output(LPCWSTR line);
  static LegacyLogLines* s_current;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::u16string> m_lines;
};

class FeatureTesterTest : public ProductEnvironment {
 protected:
  void SetUp() override {
    ProductEnvironment::SetUp();
    WriteIni(u"DEV", u"TEST_MENU", u"Y");
  }
  void TearDown() override {
    LegacyLogLines::Finish();
    ProductEnvironment::TearDown();
  }

  // Runs the script inside the tester's modal loop; cancelled afterwards
  // unless the script ended it. Answers DoModal's result.
  INT_PTR Open(std::function<void(Tester&)> script) {
    Tester dialog;
    dialog.script = [script](ctest::Scripted<CVesperDlg>& base) {
      auto& d = static_cast<Tester&>(base);
      d.PostToSelf();
      script(d);
      ctest::Pump();
      if (d.GetSafeHwnd() && (d.m_nFlags & WF_CONTINUEMODAL)) d.EndDialog(IDCANCEL);
    };
    return dialog.DoModal();
  }

  static void Click(Tester& d, UINT id) {
    CWnd* button = d.GetDlgItem(id);
    d.SendMessage(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button ? button->m_hWnd : nullptr));
    ctest::Pump();
  }
};
