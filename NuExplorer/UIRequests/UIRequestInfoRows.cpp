// The rows of the information and notification pages, the log sending and
// the update notices' pop-up time.
#include <nlohmann/json.hpp>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountSettingsMap.h"
#include "NuExplorer/ThreadPool/SharedThreadPool.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "NuExplorer/UIInterfaces/InfoSettingHandler.h"
#include "NuExplorer/UIInterfaces/NotificationHandlers.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "NuExplorer/UIRequests/UIRequestDispatcher.h"
#include "OrbCommon/DeviceIdentity.h"
#include "Platform/Text/CodePage.h"

namespace {

using Request = UIRequestDispatcher::Request;

// The active account's settings, or null.
OrbSettingsMgr::KelmoDriveSettingManager* ActiveAccountSettings() {
  // Both steps can come up empty: there may be no account manager yet, or a manager with no active
  // account. Either case gives null, which the two notification rows below take as nothing to read
  // or set.
  CAccountManager* manager = CAccountManager::Existing();
  CAccount* account = manager ? manager->GetActiveAccount() : nullptr;
  // The settings are keyed by the login id of the account, so they follow whichever account is
  // active at the time of the call.
  return account ? AccountSettingsMap::GetInstance().GetSettingManager(account->m_AccountData.m_strLoginId) : nullptr;
}

std::string DeviceId() { return Platform::Utf16ToUtf8(OrbCommon::GetPCUniqueID(false).View()); }

// A number (fractions cut) or a boolean; a type error for anything else.
int Switch(const nlohmann::json& detail, const char* key) {
  // at() throws for a missing key and for a detail that is no object, so a row that uses this
  // stops there rather than taking an absent switch as off.
  const nlohmann::json& value = detail.at(key);
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // Strings, nulls, arrays and objects end here with the library's own type_error, the same kind
  // of exception a failed get<>() raises, so callers need handle no second kind.
  if (!value.is_number()) throw nlohmann::json::type_error::create(302, std::string(key) + " is no number", &value);
  // The cut is toward zero: 1.9 gives 1, but 0.5 gives 0 and so counts as off for callers that
  // test != 0.
  return static_cast<int>(value.get<double>());
}

}  // namespace

// Runs on a pool thread after the request that asked for it has returned, so it gets the UI
// manager and no Request. It therefore builds the whole message itself instead of going through
// Reply. A missing handler is reported like a failed sending, with SendSuccess false, so the
// program gets an answer either way.
void UIRequestDispatcher::SendLocalLogsJob(CUIManager& ui) {
  auto* info = ui.GetHandler<CInfoSettingHandler>(kInfoSettingHandler);
  const bool sent = info && info->SendLocalLogs();
  // The double braces round SendSuccess make the detail an object with one key; with single braces
  // the pair would become a two-element array. The result is
  // {"action":"doSendlog","detail":{"SendSuccess":true}} after a successful sending.
  const nlohmann::json message{{"action", "doSendlog"}, {"detail", {{"SendSuccess", sent}}}};
  // An indent of -1 gives the one-line form. The replace handler makes dump write U+FFFD for bytes
  // that are not UTF-8, where the default would throw.
  ui.SendToUIProcessImpl(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void UIRequestDispatcher::AddInfoRows() {
  AddRow("getFileNotiSetting", [](UIRequestDispatcher& self, const Request& r) {
    // These values stand when the handler or the active account's settings are absent: the reply
    // is still sent, with all three switches false.
    bool upload = false, lock = false, invite = false;
    auto* switches = self.UI().GetHandler<CFileNotificationHandler>(kFileNotificationHandler);
    if (switches && ActiveAccountSettings()) {
      upload = switches->IsUploadNotify();
      lock = switches->IsLockFileNotify();
      invite = switches->IsRemindMeNotify();
    }
    // InviteMemberNoti carries the remind-me switch; the setter row below uses the same pairing,
    // so the two must be changed together.
    self.Reply(r, {{"FileUpdateNoti", upload}, {"InviteMemberNoti", invite}, {"LockUnlockNoti", lock}});
  });
  AddRow("setFileNotiSetting", [](UIRequestDispatcher& self, const Request& r) {
    auto* switches = self.UI().GetHandler<CFileNotificationHandler>(kFileNotificationHandler);
    // Checked before the detail is read, so without an account the request ends quietly whatever
    // it holds.
    if (!switches || !ActiveAccountSettings()) return;
    const nlohmann::json& detail = r.message.at("detail");
    // Switch accepts true and false as well as numbers, so 1 and true both turn the notification
    // on.
    switches->SetUploadNotify(Switch(detail, "FileUpdateNoti") != 0);
    switches->SetLockFileNotify(Switch(detail, "LockUnlockNoti") != 0);
    switches->SetRemindMeNotify(Switch(detail, "InviteMemberNoti") != 0);
  });
  AddRow("getInfoSetting", [](UIRequestDispatcher& self, const Request& r) {
    // Without the handler the page still gets its device id, with zero byte counts and the private
    // drive shown as used.
    INT64 total = 0, free = 0, used = 0;
    bool usePrivate = true;
    if (auto* info = self.UI().GetHandler<CInfoSettingHandler>(kInfoSettingHandler))
      info->GetStorageInfo(total, free, used, usePrivate);
    self.Reply(r, {{"DeviceId", DeviceId()},
                   {"FreeBytes", free},
                   {"TotalBytes", total},
                   {"UsedBytes", used},
                   {"UsePrivateDrive", usePrivate}});
  });
  AddRow("getDeviceId",
         [](UIRequestDispatcher& self, const Request& r) { self.Reply(r, {{"DeviceId", DeviceId()}}); });
  AddRow("isExplorerActive", [](UIRequestDispatcher& self, const Request& r) {
    // Without the handler no reply is sent at all, unlike getInfoSetting, which falls back to
    // defaults.
    if (auto* info = self.UI().GetHandler<CInfoSettingHandler>(kInfoSettingHandler))
      self.Reply(r, {{"IsExplorerActive", info->IsExplorerActive()}});
  });
  AddRow("adjustLogLevel", [](UIRequestDispatcher& self, const Request& r) {
    // get<bool>() takes a JSON boolean and throws for 0 or 1, which Switch would accept. The value
    // is read before the handler is looked up, so a bad detail throws even when there is no
    // handler.
    const bool trace = r.message.at("detail").at("IsTrace").get<bool>();
    if (auto* info = self.UI().GetHandler<CInfoSettingHandler>(kInfoSettingHandler)) info->AdjustLogLevel(trace);
  });
  AddRow("doSendlog", [](UIRequestDispatcher& self, const Request&) {
    // The reporter may take long: the answer comes from the pool as a message.
    CUIManager& ui = self.UI();
    // The job captures the UI manager alone, because the Request's references and session belong
    // to this call and the job may run after it. The UI manager has to outlive the queued job.
    GetSharedThreadPool().Submit([&ui] { SendLocalLogsJob(ui); });
  });
  AddRow("sendlogSupportMsg", [](UIRequestDispatcher& self, const Request&) {
    if (auto* info = self.UI().GetHandler<CInfoSettingHandler>(kInfoSettingHandler)) info->SendLogSupportMessage();
  });
  AddRow("getUpgradeStatus", [](UIRequestDispatcher& self, const Request& r) {
    if (auto* info = self.UI().GetHandler<CInfoSettingHandler>(kInfoSettingHandler))
      self.Reply(r, {{"UpgradeStatus", info->GetUpdateStatus()}});
  });
  AddRow("upgradeLatestVersion", [](UIRequestDispatcher& self, const Request&) {
    if (auto* info = self.UI().GetHandler<CInfoSettingHandler>(kInfoSettingHandler)) info->UpgradeLatestVersion();
  });
  AddRow("openDriveSettingsPage", [](UIRequestDispatcher& self, const Request&) {
    if (auto* info = self.UI().GetHandler<CInfoSettingHandler>(kInfoSettingHandler)) info->ShowDriveSettingsPage();
  });
  AddRow("renewNoticePopupTime", [](UIRequestDispatcher& self, const Request& r) {
    UINoticeSource* notices = self.UI().NoticeSource();
    // Without a notice source the row ends before the Uuid is read.
    if (!notices) return;
    notices->RenewNoticePopupTime(r.message.at("detail").at("Uuid").get<std::string>());
  });
}
