// The user-interface program's bridge with every call ignored, for the main
// window's tests; a test overrides the calls it records.
#pragma once

#include <functional>

#include "NuExplorer/Accounts/UIProgramBridge.h"

class IgnoringBridge : public UIProgramBridge {
 public:
  CString GetLocalString(const CStringA&) override { return CString(); }
  void NotifyLogin(const CAccountData&) override {}
  void SendAction(const CStringA&, const CString&) override {}
  void HandleWindowsDisplay(const CStringA&, bool) override {}
  void SetConditionalAccessPolicy(const CString&) override {}
  void ShowOnboardDialog() override {}
  void RefreshSync11Setting(const CStringA&) override {}
  void ShowMessageDlg(const CString&, const CString&, bool, int, int, std::function<void()>, std::function<void()>,
                      HWND) override {}
  void ShowTrayDialog() override {}
  void NotifyProxyAuthenticateFail() override {}
};
