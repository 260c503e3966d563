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
#include "loginsdk/LoginSDKManager.h"
#include "loginsdk/SdkConfiguration.h"
#include "loginsdk/SdkMessageBox.h"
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

// Message boxes shown while it lives, as {caption, text}.
class MessageBoxes {
 public:
  MessageBoxes() {
    LoginSDK::SetMessageBoxHandler([this](const std::u16string& text, const std::u16string& caption) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_shown.emplace_back(caption, text);
      return 1;
    });
  }
  ~MessageBoxes() { LoginSDK::SetMessageBoxHandler(nullptr); }
  std::vector<std::pair<std::u16string, std::u16string>> Shown() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_shown;
  }

 private:
  std::mutex m_lock;
  std::vector<std::pair<std::u16string, std::u16string>> m_shown;
};

using testsupport::ScopedEnv;

inline std::u16string U(const std::string& utf8) { return LoginSDK::Utf8ToUtf16(utf8); }

}  // namespace sdktest
