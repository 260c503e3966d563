// Desktop notifications in the shape of a toast library: a process-wide
// instance with the application's name, a template of two text lines, an
// image and an expiration, and a handler per toast that hears the click and
// the close. Notifications go to the notification server of the session bus
// (org.freedesktop.Notifications); its answers arrive on a thread of the
// library's own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Toast/WinToastHandler.h"

namespace WinToastLib {

class WinToastTemplate {
 public:
  enum TextField { FirstLine = 0, SecondLine = 1 };

  void setTextField(const std::u16string& text, TextField field);
  void setImagePath(const std::u16string& path);  // the program's form of the path
  void setExpiration(std::int64_t milliseconds);

  const std::u16string& textField(TextField field) const { return m_text[field]; }
  const std::u16string& imagePath() const { return m_imagePath; }
  std::int64_t expiration() const { return m_expiration; }

 private:
  std::u16string m_text[2];
  std::u16string m_imagePath;
  std::int64_t m_expiration = 0;  // 0: the server's choice
};

class WinToast {
 public:
  enum WinToastError { NoError = 0, NotInitialized, SystemNotSupported, InvalidHandler, NotDisplayed };

  static WinToast* instance();
  // A notification server owns its name on the session bus.
  static bool isCompatible();
  static std::u16string configureAUMI(const std::u16string& company, const std::u16string& name,
                                      const std::u16string& subProduct, const std::u16string& version);

  void setAppName(const std::u16string& name);
  void setAppUserModelId(const std::u16string& id);
  bool initialize(WinToastError* error = nullptr);
  bool isInitialized() const;
  // Takes the handler (also on failure). The toast's id, or -1 when it was
  // not shown.
  std::int64_t showToast(const WinToastTemplate& toast, IWinToastHandler* handler, WinToastError* error = nullptr);
  // Closes every toast of the application still shown.
  void clear();

  ~WinToast();

 private:
  WinToast() = default;
  struct Loop;
  mutable std::mutex m_lock;
  std::u16string m_appName;
  std::u16string m_aumi;
  std::unique_ptr<Loop> m_loop;  // under m_lock; made by initialize
};

}  // namespace WinToastLib
