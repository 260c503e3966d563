// The balloon requests (3137): shown through the tray home window's balloon
// list while an account is signed in or the request forces it, each kind at
// most once in its interval; the request and its wParam block are freed on
// every path.
#include <memory>

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "OrbCommon/LegacyLog.h"

LRESULT CDevAvizeMainDlg::ShowBalloon(WPARAM wParam, LPARAM lParam) {
  std::unique_ptr<INT32> unread(reinterpret_cast<INT32*>(wParam));
  std::unique_ptr<BalloonRequest> request(reinterpret_cast<BalloonRequest*>(lParam));
  const bool logging = OrbCommon::g_logOutputFlags.load() != 0;
  if (logging) OrbCommon::WriteLog(u"Global", u"%s 말풍선 요청", u"CDevAvizeMainDlg::ShowBalloon");
  if (!request) return 1;
  const bool signedIn = CAccountManager::GetInstance()->GetActiveAccount() != nullptr;
  if (logging)
    OrbCommon::WriteLog(u"Global", u"%s 말풍선 요청 IsLogin()=%d, pBalloon->bForceShow=%d",
                        u"CDevAvizeMainDlg::ShowBalloon", signedIn ? 1 : 0, request->force);
  if (!signedIn && request->force == 0) return 1;
  if (logging) OrbCommon::WriteLog(u"UI", u"말풍선내용: %s", request->text.GetString());
  ShowBalloonPopup(request->text, request->secondText, request->kind, request->interval);
  return 1;
}
