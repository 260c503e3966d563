// The profile controls' surroundings in a test: private data folders for
// the accounts store, a window that stands for the owner dialog and the
// main window and records what they are posted, accounts with a drive whose
// server answers a given storage size, and pictures drawn with Cairo.
#pragma once

#include <cairo.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/tests/TestServerManager.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "controls/OrbTheme.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Gdi/Capture.h"
#include "Platform/Gdi/tests/SolidPng.h"
#include "Platform/MFC.h"
#include "Platform/Window.h"
#include "testsupport/TempDir.h"

namespace ptest {

// The process's data and configuration folders, private to the test run.
class PrivateFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* sub : {"data", "config"}) ::mkdir(m_root.File(sub).c_str(), 0700);
    ::setenv("XDG_DATA_HOME", m_root.File("data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", m_root.File("config").c_str(), 1);
    OrbCommon::Details::ResetSpecialFolderCaches();
  }

 private:
  testsupport::TempDir m_root{"kd-profile-control"};
};

// Stands for the owner dialog and the main window: keeps what is posted.
class Recorder : public CWnd {
 public:
  struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  Recorder(int width = 400, int height = 300) {
    CreateEx(0, nullptr, u"profile", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr);
  }
  ~Recorder() override { DestroyWindow(); }
  std::vector<Seen> seen;
  // Run when kStep arrives, also inside a menu's loop.
  static constexpr UINT kStep = WM_APP + 7;
  std::function<void()> onStep;
  std::size_t Count(UINT message) const {
    std::size_t n = 0;
    for (const Seen& s : seen) n += s.message == message;
    return n;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == 4024 || message == 3185 || message == 3150 || message == 3146)
      seen.push_back({message, wParam, lParam});
    if (message == kStep && onStep) {
      onStep();
      return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

// Runs the thread's messages until none is left.
inline void Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

inline Platform::Pixels Shot(CWnd& window) {
  window.Invalidate();
  window.UpdateWindow();
  Platform::Pixels pixels;
  Platform::CaptureWindow(window.m_hWnd, false, &pixels);
  return pixels;
}

// A server whose storage size call answers as set, keeping the parameter's flags.
class VolumeServer : public TestServerManager {
 public:
  VolumeServer(INT64 freeBytes, INT64 totalBytes, bool ok) : m_free(freeBytes), m_total(totalBytes), m_ok(ok) {}
  int GetVolumeSize(INT64& freeBytes, INT64& totalBytes, CVolumeSizeParameter* parameter) override {
    ++calls;
    auto* quillet = dynamic_cast<CQuilletVolumeSizeParameter*>(parameter);
    withParameter = parameter != nullptr;
    useCache = quillet && quillet->m_bUseCache;
    refresh = quillet && quillet->m_bRefresh;
    if (!m_ok) return 0;
    freeBytes = m_free;
    totalBytes = m_total;
    return 1;
  }
  int calls = 0;
  bool withParameter = false, useCache = false, refresh = false;

 private:
  INT64 m_free, m_total;
  bool m_ok;
};

class TestAccount : public CAccount {
 public:
  TestAccount(const CString& loginId, const CString& name) : CAccount(Data(loginId, name)) {}
  static CAccountData Data(const CString& loginId, const CString& name) {
    CAccountData data;
    data.m_strUniqueKey = loginId;
    data.m_nType = 50;
    data.m_strLoginId = loginId;
    data.m_strName = name;
    return data;
  }
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int, int, LogoutParameter*) override { return 1; }
  bool HasClient() override { return true; }
  CServerManager* CreateServerManager() override { return nullptr; }
  CString GetDisplayName() override { return m_AccountData.m_strName; }
  // The drive owns the server; null for an account without a drive.
  VolumeServer* GiveDrive(VolumeServer* server) {
    m_pDrive = new CDrive(server);
    return server;
  }
};

// A PNG of three vertical bands (left, middle, right) of the given widths.
inline std::vector<std::uint8_t> BandsPng(int left, int middle, int right, int height) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, left + middle + right, height);
  cairo_t* cr = cairo_create(s);
  const double colours[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const int widths[3] = {left, middle, right};
  int x = 0;
  for (int i = 0; i < 3; ++i) {
    cairo_set_source_rgb(cr, colours[i][0], colours[i][1], colours[i][2]);
    cairo_rectangle(cr, x, 0, widths[i], height);
    cairo_fill(cr);
    x += widths[i];
  }
  cairo_destroy(cr);
  const std::string bytes = Platform::Testing::PngBytes(s);
  cairo_surface_destroy(s);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Stores the account's row and its picture.
inline void StorePicture(const CString& loginId, const std::vector<std::uint8_t>& picture) {
  CAccountManager* manager = CAccountManager::GetInstance();
  manager->UpdateAccountData(TestAccount::Data(loginId, loginId));
  const CStringA key = OrbCommon::WideToUtf8(loginId);
  manager->UpdateProfilePicture(std::string(key.GetString()), picture);
}

// The theme's scale for a scope.
class ScopedScale {
 public:
  explicit ScopedScale(float scale) : m_old(GetThemeInfo().m_fDpiScale) { GetThemeInfo().m_fDpiScale = scale; }
  ~ScopedScale() { GetThemeInfo().m_fDpiScale = m_old; }

 private:
  float m_old;
};

inline bool Near(COLORREF a, COLORREF b, int tolerance = 24) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

}  // namespace ptest
