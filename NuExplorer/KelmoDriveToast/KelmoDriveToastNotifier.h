// The program's toasts: one template (the application's name, the message,
// the toast image), a kind shown at most once a run when asked so, and the
// blocked-extension toast at most once per extension within an interval.
// Any thread may use it.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "Platform/MFC/CString.h"
#include "Platform/Toast/WinToast.h"
#include "Platform/Win32/Types.h"

class KelmoDriveToastNotifier {
 public:
  // The process's notifier, made by the first call.
  static KelmoDriveToastNotifier& GetInstance();
  // Readies the library once per notifier; a failure is logged and later
  // toasts fail quietly.
  KelmoDriveToastNotifier();

  // kind: 1 login, 2 folder updated, 5 logout, 6 network lost, 7 server path
  // too long, 8 blocked extension. The extra texts go to the toast's
  // handler. With once, a kind already shown this run is not shown again
  // (also when no toast could appear). True when the toast was shown.
  bool ShowToast(const std::u16string& message, const int& kind, const CString& firstExtra, const CString& secondExtra,
                 bool once);
  // Removes every toast of the program.
  bool Clear();
  bool ShowRestrictExtensionsToastMsg(const CString& message, const CString& extension);
  // False while the extension's last toast is younger than the interval
  // (24 hours, 60 s with the developer switch TEST_MENU); else it starts
  // the interval anew.
  bool ShouldShowExtensionToast(const CString& extension);

 private:
  std::mutex m_toastLock;
  WinToastLib::WinToastTemplate m_template;  // under m_toastLock
  std::set<int> m_shownOnce;                 // under m_toastLock
  std::mutex m_extensionLock;
  std::unordered_map<std::u16string, ULONGLONG> m_extensions;  // under m_extensionLock
};
