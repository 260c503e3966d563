/*
 * Shows the program's desktop toasts through WinToast. The constructor fills a template with the
 * parts that stay the same, and ShowToast adds the message and sends a copy. The blocked-extension
 * toast first passes ShouldShowExtensionToast, which remembers when each extension was last let
 * through, and then goes the same way. The template and the extension times have a lock each, and
 * the two are never held together.
 */
#include "NuExplorer/KelmoDriveToast/KelmoDriveToastNotifier.h"

#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/Notify/DefaultToastNotificationHandler.h"
#include "OrbCommon/ModulePath.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Tick.h"

namespace {

OrbLogger Log() { return OrbLogger(u"Toast"); }

constexpr ULONGLONG kExtensionInterval = 86'400'000;  // 24 hours
constexpr ULONGLONG kTestExtensionInterval = 60'000;
constexpr std::int64_t kExpiration = 10'000;
constexpr int kRestrictExtensionKind = 8;

}  // namespace

KelmoDriveToastNotifier& KelmoDriveToastNotifier::GetInstance() {
  // The language makes this initialization happen once, even when several threads make the first
  // call together.
  static KelmoDriveToastNotifier notifier;
  return notifier;
}

KelmoDriveToastNotifier::KelmoDriveToastNotifier() {
  const CString appName = UIProgram::LocalString("IDS_APP_NAME");
  WinToastLib::WinToast* toasts = WinToastLib::WinToast::instance();
  toasts->setAppName(std::u16string(appName.View()));
  toasts->setAppUserModelId(WinToastLib::WinToast::configureAUMI(u"Tavvo", std::u16string(appName.View()), u"", u""));
  // Leaving here keeps the image, the expiration and the first line out of the template.
  if (!toasts->initialize()) {
    Log().Error("Error, your system in not compatible!");
    return;
  }
  std::lock_guard<std::mutex> guard(m_toastLock);
  m_template.setImagePath(
      std::u16string(OrbCommon::GetModuleDirPath(u"Image\\KelmoDrive\\KelmoDrive_Toast.png").View()));
  m_template.setExpiration(kExpiration);
  m_template.setTextField(std::u16string(appName.View()), WinToastLib::WinToastTemplate::FirstLine);
}

// A kind is recorded only by calls with once set. Showing kind 7 without once therefore does not
// use it up for a later call with once.
bool KelmoDriveToastNotifier::ShowToast(const std::u16string& message, const int& kind, const CString& firstExtra,
                                        const CString& secondExtra, bool once) {
  WinToastLib::WinToastTemplate toast;
  {
    std::lock_guard<std::mutex> guard(m_toastLock);
    // The kind is used up also when no toast can appear.
    if (once && !m_shownOnce.insert(kind).second) return false;
    // The message is set and copied under one hold of the lock; otherwise another thread could
    // replace it before the copy is made.
    m_template.setTextField(message, WinToastLib::WinToastTemplate::SecondLine);
    // Each toast carries its own copy: the library's calls reach another
    // process and are made outside the lock.
    toast = m_template;
  }
  if (!WinToastLib::WinToast::isCompatible()) return false;
  return WinToastLib::WinToast::instance()->showToast(
             toast, new DefaultToastNotificationHandler(kind, firstExtra, secondExtra)) >= 0;
}

bool KelmoDriveToastNotifier::Clear() {
  WinToastLib::WinToast::instance()->clear();
  return true;
}

// The time is recorded when permission is given, and a refusal leaves it alone, so repeated
// attempts do not prolong the silence. After a toast at tick 0, tick 86,399,999 is refused and
// 86,400,000 is allowed. Extensions are compared as written, so "exe" and "EXE" count separately.
bool KelmoDriveToastNotifier::ShouldShowExtensionToast(const CString& extension) {
  std::lock_guard<std::mutex> guard(m_extensionLock);
  const ULONGLONG now = GetTickCount64();
  // Chosen on each call, so a change of the switch also applies to times already recorded.
  const ULONGLONG interval = DevSwitches.testMenu ? kTestExtensionInterval : kExtensionInterval;
  const std::u16string key(extension.View());
  const auto found = m_extensions.find(key);
  if (found != m_extensions.end() && now - found->second < interval) return false;
  m_extensions[key] = now;
  return true;
}

// The interval starts before the toast is tried, so a toast that fails to appear still uses it up.
// The warning is logged only when the interval holds the toast back, not when showing it fails.
bool KelmoDriveToastNotifier::ShowRestrictExtensionsToastMsg(const CString& message, const CString& extension) {
  if (ShouldShowExtensionToast(extension))
    return ShowToast(std::u16string(message.View()), kRestrictExtensionKind, CString(), CString(), false);
  Log().Warn("File extension: {} is blocked by the administrator!", Platform::Utf16ToUtf8(extension.View()));
  return false;
}
