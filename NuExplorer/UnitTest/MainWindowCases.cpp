// Cases that show their result through the main window: ten single-kind
// popups and a tray balloon.
#include "controls/OrbCommonDlgRequest.h"
#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "NuExplorer/UnitTest/MainWindowCalls.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Window.h"

namespace UnitTest {

namespace {

CString TemporaryErrorText() {
  return OrbCommon::GetResourceStringOr(1111, u"일시적 오류가 발생했습니다.\r\n잠시 후 다시 이용해 주세요");
}

}  // namespace

std::u16string PopupMessageBoxCase() {
  const HWND target = GetMainWindowCalls().window;
  for (int i = 0; i < 10; ++i) {
    auto* request = new OrbCommonDlgRequest;
    request->Message = TemporaryErrorText();
    request->Type = 1;
    request->Width = 380;
    request->IconPath = u"image/common_ico_error.png";
    request->SingleDialogId = 15;
    request->UseSingleDialog = 1;
    request->Modeless = 1;
    // The receiver frees the request; one that cannot be posted is ours.
    if (!target || !PostMessageW(target, WM_ORB_COMMON_DLG_REQUEST, reinterpret_cast<WPARAM>(request), 0))
      delete request;
  }
  return u"Test Done";
}

std::u16string BalloonCase() {
  if (const MainWindowCalls calls = GetMainWindowCalls(); calls.showInfoBalloon)
    calls.showInfoBalloon(TemporaryErrorText());
  return u"Test Done";
}

}  // namespace UnitTest
