// What a desktop notification reports back to its owner: the click (the
// notification's default action), an action button, the closing and a
// failure to show it. The notifier gives each toast one handler and owns it.
#pragma once

#include "Platform/Win32/Types.h"

namespace WinToastLib {

class IWinToastHandler {
 public:
  // Why a toast went away: the notification server's "dismissed by the
  // user" is UserCanceled, its "expired" TimedOut.
  enum WinToastDismissalReason { UserCanceled = 0, ApplicationHidden = 1, TimedOut = 2 };

  virtual ~IWinToastHandler() = default;
  virtual void toastActivated(int actionIndex) const = 0;
  virtual void toastActivated() const = 0;
  virtual void toastDismissed(WinToastDismissalReason state) const = 0;
  virtual void toastFailed(HRESULT error) const = 0;
};

}  // namespace WinToastLib
