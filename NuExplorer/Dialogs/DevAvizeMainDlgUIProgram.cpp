// What other threads hand to the user-interface program through the main
// window: message dialogs (3153), the tray dialog (3151) and the proxy's
// refusal of the credentials (3925).
#include <memory>

#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"

// Two headers name this message. Should their numbers drift apart, a message posted under one name
// would miss the handler mapped to the other, so the build stops instead.
static_assert(WM_NCM_PROXY_AUTH_FAILED == UM_PROXY_AUTH_FAILED);

LRESULT CDevAvizeMainDlg::OnMessageDialogRequest(WPARAM wParam, LPARAM) {
  // wParam carries ownership: the sender allocates the request with new and must not use it after
  // handing it over. It is freed on each path out, including the one without a bridge, where the
  // dialog is dropped with a warning.
  std::unique_ptr<MessageDlgRequest> request(reinterpret_cast<MessageDlgRequest*>(wParam));
  if (!request) return 1;
  UIProgramBridge* bridge = UIProgram::Bridge();
  if (!bridge) {
    OrbLogger(u"UI").Warn("Message dialog \"{}\" not shown: no user-interface program",
                          Platform::Utf16ToUtf8(request->title.View()));
    return 1;
  }
  bridge->ShowMessageDlg(request->title, request->content, request->modal, request->style, request->type,
                         request->onOk, request->onCancel, request->owner);
  return 1;
}

LRESULT CDevAvizeMainDlg::OnShowTrayDialog(WPARAM, LPARAM) {
  // Without a bridge the request is dropped, not kept for later.
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->ShowTrayDialog();
  return 1;
}

LRESULT CDevAvizeMainDlg::OnProxyAuthenticateFail(WPARAM, LPARAM) {
  if (UIProgramBridge* bridge = UIProgram::Bridge()) bridge->NotifyProxyAuthenticateFail();
  return 1;
}
