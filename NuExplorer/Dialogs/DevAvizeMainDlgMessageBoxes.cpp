// The generic message dialog from a request, its short-hands, the throttled
// error popups, the recycle-bin results and the UI program's message
// dialogs.
#include <memory>

#include "controls/OrbDialog.h"
#include "controls/OrbTheme.h"
#include "NuCommon/AppRunState.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/UIProgramBridge.h"
#include "NuExplorer/Dialogs/CommonDialogMaker.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/MainWindowMessages.h"
#include "NuExplorer/Notify/NotifyMountMessageHandler.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Win32/Tick.h"

namespace {

// Shows the main window's message dialogs. The short-hands each fill an OrbCommonDlgRequest and
// pass it to OnCreateOrbCommonDlg, which has the registered maker build the dialog and then runs
// it modally or hands it to the modeless list. Other code can send such a request as a window
// message, whose handler takes ownership of it. Repeated temporary errors and server connection
// errors are held back by atomic tick stamps, so threads that report at once get one turn between
// them. PostMessageDlgRequest takes a separate route with its own request type and callbacks.
constexpr LPCWSTR kErrorIcon = u"image/common_ico_error.png";
constexpr DWORD kUnknownErrorPopupGapMs = 10000;
constexpr ULONGLONG kServerConnectionNoticeGapMs = 60000;

CString Text(std::uint32_t id, LPCWSTR fallback) { return OrbCommon::GetResourceStringOr(id, CString(fallback)); }

bool SignedIn() { return CAccountManager::GetInstance()->GetActiveAccount() != nullptr; }

// Type 0 gets OK (1) and Cancel (2), type 1 gets OK alone. Other types list no buttons and pass a
// layout number instead: type 3 gives layout 3, a negative type gives 0. A negative width means
// 400.
CommonDialogLook LookOf(const OrbCommonDlgRequest& request, const CString& caption) {
  CommonDialogLook look;
  OrbTheme& theme = GetThemeInfo();
  look.scale = theme.m_fDpiScale;
  look.dark = theme.m_bLightTheme == 0;
  look.background = look.dark ? 0x353331 : 0xFFFFFF;
  look.text = look.dark ? 0xF2F0F0 : 0x000000;
  look.third = look.dark ? 0x939190 : 0x7B7B7B;
  look.fourth = look.dark ? 0x494746 : 0xF4F4F4;
  look.caption = caption;
  look.width = request.Width < 0 ? 400 : request.Width;
  look.height = 166;
  if (request.Type == 0) {
    look.buttons = {{Text(1004, u"확인"), 1}, {Text(1003, u"취소"), 2}};
  } else if (request.Type == 1) {
    look.buttons = {{Text(1004, u"확인"), 1}};
  } else {
    look.buttonLayout = request.Type < 0 ? 0 : request.Type;
  }
  return look;
}

}  // namespace

// The result depends on the request: a modal dialog gives its DoModal result, a modeless one the
// id from AppendModelessDlg. Both give -1 when the request is null or no dialog could be made.
int CDevAvizeMainDlg::OnCreateOrbCommonDlg(const OrbCommonDlgRequest* request) {
  OrbCommon::WriteLog(u"UI", u"CDevAvizeMainDlg::OnCreateOrbCommonDlg");
  if (!request) return -1;
  const CString caption = request->Caption.IsEmpty() ? GetLocalString("IDS_APP_NAME") : request->Caption;
  const CommonDialogMaker maker = CommonDialogs::Maker();
  COrbDialog* dialog = maker ? maker(*request, LookOf(*request, caption), this) : nullptr;
  if (!dialog) {
    OrbCommon::WriteLog(u"UI", u"CDevAvizeMainDlg::OnCreateOrbCommonDlg no dialog for %s", request->Message.GetString());
    return -1;
  }
  // Set before the dialog is run or appended, since both paths below need the marks in place by
  // then.
  if (request->UseSingleDialog) {
    dialog->m_nSingleDialogKind = request->SingleDialogId;
    dialog->m_bSingleDialog = 1;
  }
  if (request->Modeless) {
    OrbCommon::WriteLog(u"UI", u"CDevAvizeMainDlg::OnCreateOrbCommonDlg AppendModelessDlg start %s",
                        request->Message.GetString());
    // From here the dialog outlives this call, so it is not deleted here as the modal one is.
    const int id = AppendModelessDlg(this, dialog, 0);
    OrbCommon::WriteLog(u"UI", u"CDevAvizeMainDlg::OnCreateOrbCommonDlg AppendModelessDlg finish %s %d",
                        request->Message.GetString(), id);
    return id;
  }
  OrbCommon::WriteLog(u"UI", u"CDevAvizeMainDlg::OnCreateOrbCommonDlg Modal start %s", request->Message.GetString());
  const int result = static_cast<int>(dialog->DoModal());
  OrbCommon::WriteLog(u"UI", u"CDevAvizeMainDlg::OnCreateOrbCommonDlg Modal finish %s %d",
                      request->Message.GetString(), result);
  delete dialog;
  return result;
}

int CDevAvizeMainDlg::ShowCommonDlg(CString message, int singleDialogId) {
  OrbCommonDlgRequest request;
  request.Message = message;
  request.Type = 1;
  request.SingleDialogId = singleDialogId;
  request.UseSingleDialog = 1;
  return OnCreateOrbCommonDlg(&request);
}

// The modeless counterpart of ShowCommonDlg: it returns at once with the dialog's id, not with the
// user's answer.
int CDevAvizeMainDlg::ShowCommonDlgEx(CString message, int singleDialogId, int useSingleDialogId) {
  OrbCommonDlgRequest request;
  request.Message = message;
  request.Type = 1;
  request.SingleDialogId = singleDialogId;
  request.UseSingleDialog = useSingleDialogId;
  request.Modeless = 1;
  return OnCreateOrbCommonDlg(&request);
}

// Leaves the single-dialog and modeless fields at the request's defaults; callers choose the type
// and width, as LookOf reads them.
int CDevAvizeMainDlg::ShowCommonDlgFull(CString message, int type, int width, CString icon, CString heading,
                                        CString attention, CString extra, CString extraTail) {
  OrbCommonDlgRequest request;
  request.Message = message;
  request.Type = type;
  request.Width = width;
  request.IconPath = icon;
  request.Headline = heading;
  request.Note = attention;
  request.ItemName = extra;
  request.ItemSuffix = extraTail;
  return OnCreateOrbCommonDlg(&request);
}

int CDevAvizeMainDlg::ShowCommonDlgWithTitle(CString title, CString message, CString icon, CString heading,
                                             CString attention, CString extra, CString extraTail) {
  OrbCommonDlgRequest request;
  request.Caption = title;
  request.Message = message;
  request.Type = 1;
  request.Width = 400;
  request.IconPath = icon;
  request.Headline = heading;
  request.Note = attention;
  request.ItemName = extra;
  request.ItemSuffix = extraTail;
  return OnCreateOrbCommonDlg(&request);
}

// Type 0 brings OK and Cancel, and the timer result 2 is the same code as Cancel. Callers thus
// have to treat 2 as a refusal, whether or not the user pressed anything.
int CDevAvizeMainDlg::ShowCommonTimerDlg(CString title, CString message) {
  OrbCommonDlgRequest request;
  request.Caption = title;
  request.Message = message;
  request.Type = 0;
  request.Width = 480;
  request.SingleDialogId = -1;
  request.UseSingleDialog = 1;
  request.UseTimer = 1;
  request.TimerSeconds = 10;
  request.TimerResult = 2;
  return OnCreateOrbCommonDlg(&request);
}

// True means the popup was closed with OK, but also that it was held back because the program is
// ending or the last one is too recent. An empty message stands for the general temporary error,
// and only that one is throttled, and only while signed in.
bool CDevAvizeMainDlg::ShowCommonErrorMsg(CString message, int width) {
  constexpr LPCWSTR kName = u"CDevAvizeMainDlg::ShowCommonErrorMsg";
  OrbCommon::WriteLog(u"UI", u"%s: strErrMsg=%s", kName, message.GetString());
  if (AppIsTerminated.load()) {
    OrbCommon::WriteLog(u"UI", u"%s: AppIsTerminated", kName);
    return true;
  }
  if (message.IsEmpty()) {
    message = Text(1111, u"일시적 오류가 발생했습니다.\r\n잠시 후 다시 이용해 주세요");
    if (SignedIn()) {
      // One temporary-error popup in 10 s, however many threads ask at once.
      const DWORD now = GetTickCount();
      DWORD last = m_dwLastUnknownErrorTick.load();
      // A stamp of 0 means no popup yet. The unsigned difference stays right when the tick count
      // wraps: from 0xFFFFF000 to 0x00001000 is 8192 ms, still inside the gap. If two threads read
      // the same stamp, the exchange succeeds for one and the other stays silent.
      if ((last != 0 && now - last < kUnknownErrorPopupGapMs) ||
          !m_dwLastUnknownErrorTick.compare_exchange_strong(last, now)) {
        OrbCommon::WriteLog(u"UI", u"%s: UNKNOWN_ERR_POPUP_FORBIDDEN_SECOND(%d) IS NOT ELPAPSED! ", kName,
                            static_cast<int>(kUnknownErrorPopupGapMs / 1000));
        return true;
      }
    }
  }
  return ShowCommonDlgFull(message, 1, width, kErrorIcon, CString(), CString(), CString(), CString()) == 1;
}

LRESULT CDevAvizeMainDlg::OnCommonDlgRequest(WPARAM wParam, LPARAM) {
  // The sender must pass a request made with new and not touch it after sending. It is freed when
  // this handler returns, even if its modeless dialog is still open.
  std::unique_ptr<OrbCommonDlgRequest> request(reinterpret_cast<OrbCommonDlgRequest*>(wParam));
  OnCreateOrbCommonDlg(request.get());
  if (request) request->Clear();
  return 1;
}

LRESULT CDevAvizeMainDlg::OnServerConnectionErrMsg(WPARAM wParam, LPARAM) {
  constexpr LPCWSTR kName = u"CDevAvizeMainDlg::OnServerConnectionErrMsg";
  OrbCommon::WriteLog(u"UI", u"%s: ENTER! RetErr=%d", kName, static_cast<int>(wParam));
  const ULONGLONG now = GetTickCount64();
  ULONGLONG last = m_lastErrorNoticeTime.load();
  // The stamp moves only when a notice gets through, so a stream of errors does not prolong the
  // pause. After one at 100000, an error at 160000 is still refused and one at 160001 passes.
  if (now - last <= kServerConnectionNoticeGapMs || !m_lastErrorNoticeTime.compare_exchange_strong(last, now)) {
    if (SignedIn()) {
      OrbCommon::WriteLog(u"UI", u"%s: SERVER_CONNECTION_ERR_POPUP_FORBIDDEN_SECOND(%d) IS NOT ELPAPSED! ", kName,
                          static_cast<int>(kServerConnectionNoticeGapMs / 1000));
    }
    return 1;
  }
  ShowInfoBalloon(Text(1036, u"네트워크를 다시 연결 중입니다.\r\n잠시만 기다려 주세요."));
  return 1;
}

void CDevAvizeMainDlg::ShowInfoBalloon(CString) {}

// For a single item the last code picks the text, and the operation (1 delete, 2 restore) decides
// only if the code is not a known one. For several items only the counts matter: 2 failures of 5
// give the partly-done text, 5 of 5 the failure text of the operation. Any other operation leaves
// the message empty there, and no popup appears.
void CDevAvizeMainDlg::RecycleErrorHandle(int operation, int progressId, int requestSize, int failCount,
                                          int lastCode) {
  OrbCommon::WriteLog(u"UI",
                      u"CDevAvizeMainDlg::RecycleErrorHandle nProgressId=%d, nRequestSize=%d, FailCnt=%d, "
                      u"LastRetCode=%d",
                      progressId, requestSize, failCount, lastCode);
  // A negative id means there is no progress dialog to close. It goes first, so it does not stay
  // up behind the modal error.
  if (progressId >= 0) CloseModelessDlg(progressId);
  const CString deleteFailed = Text(1118, u"삭제에 실패했습니다. 다시 시도해 주세요.");
  const CString restoreFailed = Text(1121, u"복원에 실패했습니다. 다시 시도해 주세요.");
  CString message;
  if (requestSize == 1) {
    if (lastCode == 2006 || lastCode == 1011 || lastCode == 1057) {
      message = Text(1043, u"존재하지 않는 파일입니다.");
    } else if (lastCode == 1007 || lastCode == 1009) {
      message = Text(1045, u"동일한 파일명이 존재합니다.");
    } else if (lastCode == 1006 || lastCode == 1008) {
      message = Text(1046, u"동일한 폴더명이 존재합니다.");
    } else if (operation == 1) {
      message = deleteFailed;
    } else if (operation == 2) {
      message = restoreFailed;
    }
  } else if (failCount != requestSize) {
    message = u"일부 항목을 제외하고 완료했습니다.";
  } else if (operation == 1) {
    message = deleteFailed;
  } else if (operation == 2) {
    message = restoreFailed;
  }
  if (!message.IsEmpty())
    ShowCommonDlgFull(message, 1, 400, kErrorIcon, CString(), CString(), CString(), CString());
  // Checked for batches too, although their text ignores the code. The popup above is modal, so
  // the views refresh only after the user has closed it.
  if (lastCode == 1011 || lastCode == 1057) {
    OrbCommon::WriteLog(u"UI", u"%s TRASH_NOT_EXIST g_Explorer.m_RecycleAgent.RefreshRecycle",
                        u"CDevAvizeMainDlg::RecycleErrorHandle");
    // The item is gone from the trash: the signed-in account's trash views
    // list again.
    CString accountId;
    bool hasDrive = false;
    if (CAccount* account = CAccountManager::GetInstance()->GetActiveAccount()) {
      // The hold is a temporary that ends with this statement; the key is copied out so that the
      // refresh below needs neither the hold nor the account.
      hasDrive = static_cast<bool>(CDriveHold(account));
      accountId = account->m_AccountData.m_strUniqueKey;
    }
    if (hasDrive)
      if (auto refresh = GetNotifyMountHooks().refreshRecycle) refresh(accountId, 5000);
  }
  OrbCommon::WriteLog(u"UI", u"CDevAvizeMainDlg::RecycleErrorHandle Finish");
}

// The cancel callback comes before the OK callback in the parameters, so swapped arguments would
// compile unnoticed. Both run after this call has returned, if at all, so whatever they capture
// must live that long.
void CDevAvizeMainDlg::PostMessageDlgRequest(CString title, CString content, std::function<void()> onCancel,
                                             std::function<void()> onOk, int style) {
  auto* request = new MessageDlgRequest;
  request->type = 0;
  request->style = style;
  request->modal = false;
  request->owner = m_hWnd;
  request->onOk = std::move(onOk);
  request->onCancel = std::move(onCancel);
  request->content = content;
  request->title = title;
  // Once posted, the request belongs to the handler of the message; if posting fails nobody else
  // will free it.
  if (!PostMessage(WM_NCM_MESSAGE_DLG, reinterpret_cast<WPARAM>(request), 0)) delete request;
}

// Takes a text key of the UI program, unlike Text above, which takes a numeric resource id and a
// fallback.
CString CDevAvizeMainDlg::GetLocalString(const CStringA& key) { return UIProgram::LocalString(key.GetString()); }
