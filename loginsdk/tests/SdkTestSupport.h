// What the login component's tests share: a temporary folder in both path
// forms, the host's WriteLog callback and message boxes recorded, and the
// process-wide objects put back after each test.
#pragma once

#include <stdlib.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Win32/PathMap.h"
#include "Platform/Window/Headless.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Window/Window.h"
#include "loginsdk/LoginImageSet.h"
#include "loginsdk/LoginSDKManager.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/TextUtil.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace sdktest {

// A temporary folder; Windows() is its program form with a trailing "\".
class Folder {
 public:
  const std::string& Native() const { return m_dir.Path(); }
  std::string Native(const std::string& name) const { return m_dir.File(name); }
  std::u16string Windows() const { return Platform::FromNativePath(m_dir.Path()) + u"\\"; }

 private:
  testsupport::TempDir m_dir{"kd-loginsdk"};
};

struct LogLine {
  SUNVEY_LOG_LEVEL level;
  std::u16string text;
};

// Installs a table whose only entry is WriteLog; the lines it was handed.
class LogCapture {
 public:
  LogCapture() {
    Instance() = this;
    EventCallbackBase table{};
    table.WriteLog = &LogCapture::Write;
    Lumora::LoginSDKManager::GetInstance().SetEventCallbacks(table);
  }
  ~LogCapture() {
    Lumora::LoginSDKManager::GetInstance().SetEventCallbacks(EventCallbackBase{});
    Instance() = nullptr;
  }
  std::vector<LogLine> Lines() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
  }
  std::vector<std::u16string> Texts() {
    std::vector<std::u16string> texts;
    for (auto& line : Lines()) texts.push_back(line.text);
    return texts;
  }

  static void Write(SUNVEY_LOG_LEVEL level, const char16_t* text) {
    if (LogCapture* self = Instance()) {
      std::lock_guard<std::mutex> lock(self->m_lock);
      self->m_lines.push_back({level, text});
    }
  }

 private:
  static LogCapture*& Instance() {
    static LogCapture* instance = nullptr;
    return instance;
  }
  std::mutex m_lock;
  std::vector<LogLine> m_lines;
};

// Message boxes the headless window layer recorded while it lives, as
// {caption, text}.
class MessageBoxes {
 public:
  MessageBoxes() { Platform::Headless::TakeMessageBoxes(); }
  ~MessageBoxes() { Platform::Headless::TakeMessageBoxes(); }
  std::vector<std::pair<std::u16string, std::u16string>> Shown() {
    for (auto& box : Platform::Headless::TakeMessageBoxes()) m_shown.emplace_back(box.caption, box.text);
    return m_shown;
  }

 private:
  std::vector<std::pair<std::u16string, std::u16string>> m_shown;
};

// A plain top-level window of the window layer, destroyed with the object.
class PlainWindow {
 public:
  PlainWindow() {
    static std::once_flag once;
    std::call_once(once, [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &DefWindowProcW;
      wc.lpszClassName = u"SdkTestWindow";
      RegisterClassExW(&wc);
    });
    m_window = CreateWindowExW(0, u"SdkTestWindow", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  }
  ~PlainWindow() { DestroyWindow(m_window); }
  PlainWindow(const PlainWindow&) = delete;
  PlainWindow& operator=(const PlainWindow&) = delete;
  HWND Handle() const { return m_window; }

 private:
  HWND m_window = nullptr;
};

// The headless display's DPI while it lives; 96 again after.
class DisplayDpi {
 public:
  explicit DisplayDpi(UINT dpi) { Platform::Headless::SetDpi(dpi); }
  ~DisplayDpi() { Platform::Headless::SetDpi(96); }
  DisplayDpi(const DisplayDpi&) = delete;
  DisplayDpi& operator=(const DisplayDpi&) = delete;
};

using testsupport::ScopedEnv;

inline std::u16string U(const std::string& utf8) { return LoginSDK::Utf8ToUtf16(utf8); }

// The process's SDK configuration for a window test: service mode 9, the
// web data in dataFolder, no icon.
inline void ConfigureSdk(const std::u16string& dataFolder, bool useSysDpi = true, float scale = 1.0f) {
  InitBaseInfo info{};
  info.ServiceMode = 9;
  info.UserDataFolder = dataFolder.c_str();
  info.UseSysDpi = useSysDpi;
  info.DpiScale = scale;
  info.IconPath = u"";
  LoginSDK::SdkConfiguration::GetInstance().SetAppInfo(info);
}
inline std::string Utf8(const std::u16string& text) { return LoginSDK::Utf16ToUtf8(text); }

// A window test's SDK while it lives: the message boxes recorded, the
// configuration of ConfigureSdk over a fresh web-data folder and the
// default images.
class WindowSdk {
 public:
  WindowSdk() { Configure(); }
  void Configure() {
    ConfigureSdk(webFolder);
    LoginSDK::LoginImageSet::GetInstance().SetDefaultFolder();
  }

  MessageBoxes boxes;
  Folder web;
  const std::u16string webFolder = web.Windows();
};

// initNetInfo's direct connection, with the time-outs in seconds.
inline NetInfo DirectNet(int32_t total = 10, int32_t connect = 5) {
  NetInfo net{};
  net.strHost = u"";
  net.strPort = u"";
  net.strUserName = u"";
  net.strPassword = u"";
  net.iNetTimeOut = total;
  net.iNetConnectTimeOut = connect;
  return net;
}

// initAppInfo's information as the tests' host gives it, for the Stage
// environment, the web data in dataFolder; the texts must outlive it.
inline InitBaseInfo HostAppInfo(const char16_t* dataFolder, int32_t serviceName = 0,
                                const char16_t* serviceCode = u"drive_client", const char16_t* deviceId = u"DEVICE-ANN") {
  InitBaseInfo info{};
  info.language = 0;
  info.ServiceName = serviceName;
  info.ServiceMode = 1;
  info.ServiceCode = serviceCode;
  info.DeviceId = deviceId;
  info.MacAddress = u"00-11-22-33-44-55";
  info.AppVersion = u"3.1.0";
  info.UserAgent = u"KelmoDriveTest/1.0";
  info.timeZone = u"Asia/Tokyo";
  info.UserDataFolder = dataFolder;
  info.DpiScale = 1.0f;
  return info;
}

}  // namespace sdktest
