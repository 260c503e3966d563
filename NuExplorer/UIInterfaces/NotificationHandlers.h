// The notification settings page's three per-account switches, and whether
// the first-run introduction (onboarding) is shown.
#pragma once

#include "NuExplorer/UIInterfaces/UIHandler.h"

class IFileNotificationHandler : public ISettingHandlerInterface {
 public:
  virtual bool IsUploadNotify() = 0;
  virtual void SetUploadNotify(bool on) = 0;
  virtual bool IsLockFileNotify() = 0;
  virtual void SetLockFileNotify(bool on) = 0;
  virtual bool IsRemindMeNotify() = 0;
  virtual void SetRemindMeNotify(bool on) = 0;
};

// [Notification] of the active account's settings, on unless the file says
// otherwise; without a signed-in account (or its loaded settings) off, and
// writes are ignored.
class CFileNotificationHandler : public IFileNotificationHandler {
 public:
  bool IsUploadNotify() override;
  void SetUploadNotify(bool on) override;
  bool IsLockFileNotify() override;
  void SetLockFileNotify(bool on) override;
  bool IsRemindMeNotify() override;
  void SetRemindMeNotify(bool on) override;
};

class IOnboardHandler : public UIHandler {
 public:
  virtual bool IsShowOnboarding() = 0;
  virtual void CloseOnboardDialog(bool show) = 0;
};

class COnboardHandler : public IOnboardHandler {
 public:
  // The user's "show_onboarding" value; shown when it is missing.
  bool IsShowOnboarding() override;
  // Writes [General] "ShowOnboard" of the active account's settings.
  void CloseOnboardDialog(bool show) override;
};
