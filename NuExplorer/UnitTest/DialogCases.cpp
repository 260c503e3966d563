/*
 * Small cases that show UI on the calling thread and return a result text. The progress and circle
 * dialogs are given their work before DoModal, so each task is in place when the dialog opens.
 * DeviceDialogCase goes through the call registered in DeviceDialogCall.h.
 */
#include <fmt/format.h>

#include "controls/LoadingCircleDlg.h"
#include "controls/ProgressDlg.h"
#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "NuExplorer/UnitTest/DeviceDialogCall.h"
#include "NuExplorer/UnitTest/TestList.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Window/MessageBox.h"

namespace UnitTest {

std::u16string HelloWorldCase() {
  MessageBoxW(nullptr, u"헬로우 월드", u"", MB_OK);
  return u"OK";
}

std::u16string DealyFunc() {
  CProgressDlg2 dialog;
  dialog.SetTitleText(u"Delay 5s");
  dialog.m_strHeading = u"Wait";
  dialog.SetMessageText(u"5초만 기다려 주세요!");
  dialog.BindTask([&dialog](CProgressDlg2::CancellationToken& token) {
    // Five passes: seconds runs 5 to 1 while position runs 20 to 100, and the break at 100 follows
    // the last one-second sleep. A cancel is noticed only between sleeps, so up to a second later.
    for (int seconds = 5, position = 20; !token.IsSet(); --seconds, position += 20) {
      dialog.SetProgress(position);
      dialog.SetMessageText(CString(ToString<std::u16string>(fmt::format("{}초만 기다려 주세요!", seconds)).c_str()));
      Sleep(1000);
      if (position == 100) break;
    }
  });
  const INT_PTR result = dialog.DoModal();
  return ToString<std::u16string>(fmt::format("Test Done({})", result));
}

std::u16string LoadingCircleCase() {
  CLoadingCircleDlg circle;
  circle.BindTask([](CLoadingCircleDlg::CancellationToken&) { Sleep(2000); });
  circle.DoModal();
  return u"Test Done";
}

std::u16string DeviceDialogCase() {
  // An empty call skips the loop.
  if (const DeviceDialogCall open = GetDeviceDialogCall())
    for (int logins = 0; logins <= 5; ++logins) open(logins);
  return u"Test Done";
}

}  // namespace UnitTest
