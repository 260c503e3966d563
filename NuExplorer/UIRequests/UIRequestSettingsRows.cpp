// The rows of the basic-settings page and the tray's settings menu.
#include <nlohmann/json.hpp>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "NuExplorer/UIRequests/UIRequestDispatcher.h"
#include "Platform/Text/CodePage.h"

namespace {

using Request = UIRequestDispatcher::Request;

// The active account when it holds its client (is signed in), else null.
CAccount* SignedInAccount() {
  CAccountManager* manager = CAccountManager::Existing();
  CAccount* account = manager ? manager->GetActiveAccount() : nullptr;
  // Three cases give null: no manager, no active account, and an active account without a client.
  // The rows below treat them alike.
  return account && account->HasClient() ? account : nullptr;
}

// The detail when it is there with the type `is` tests, else null.
const nlohmann::json* Checked(const Request& request, bool (nlohmann::json::*is)() const noexcept) {
  // find() is used instead of at(), so a missing detail gives null and not an exception. Rows that
  // use this pass over a wrong detail quietly.
  const auto found = request.message.find("detail");
  // The end test must come first, since the iterator may be read only when the key was found. The
  // type test is passed as a member pointer, so one helper serves booleans, strings and objects.
  if (found == request.message.end() || !((*found).*is)()) return nullptr;
  return &*found;
}

// A text of the system (ANSI) code page as UTF-16.
CString FromAnsi(const std::string& text) { return CString(CStringA(text.c_str())); }

// The row keeps the member pointer by value, because it runs long after this function has
// returned. A JSON boolean is required: 0 or 1 leaves the setting as it was. No reply is sent.
void AddSwitch(UIRequestDispatcher& dispatcher, const char* action, void (CUIManager::*setter)(bool)) {
  dispatcher.AddRow(action, [setter](UIRequestDispatcher& self, const Request& r) {
    if (const nlohmann::json* on = Checked(r, &nlohmann::json::is_boolean)) (self.UI().*setter)(on->get<bool>());
  });
}

}  // namespace

void UIRequestDispatcher::AddSettingsRows() {
  AddRow("initBaseConfig", [](UIRequestDispatcher& self, const Request&) {
    if (SignedInAccount()) self.UI().InitBaseConfig();
  });
  AddRow("getLogInList", [](UIRequestDispatcher& self, const Request&) {
    if (SignedInAccount()) self.UI().RequestLogInList();
  });
  AddRow("kickOutOther", [](UIRequestDispatcher& self, const Request& r) {
    // The key is converted from the system code page, not from UTF-8 as DriveName is further down.
    if (const nlohmann::json* key = Checked(r, &nlohmann::json::is_string))
      self.UI().KickOutOther(FromAnsi(key->get<std::string>()));
  });
  AddSwitch(*this, "setAutoLogin", &CUIManager::SetAutoLogin);
  AddSwitch(*this, "setAutoStartUp", &CUIManager::SetAutoStartUp);
  AddSwitch(*this, "setAutoLogout", &CUIManager::SetAutoLogout);
  AddRow("setUseVirtualDrive", [](UIRequestDispatcher& self, const Request& r) {
    if (const nlohmann::json* on = Checked(r, &nlohmann::json::is_boolean)) self.UI().SetUseVirtualDrive(on->get<bool>());
    // The state now, usually before a mount or unmount asked for has ended.
    CAccount* account = SignedInAccount();
    // Sent even when the detail was missing or no boolean, so such a request just asks for the
    // state. Mount status 2 is the one value answered with true; without a signed-in account the
    // answer is false.
    self.Reply(r, account != nullptr && account->m_nMountStatus == 2);
  });
  AddRow("getIsUseDrive", [](UIRequestDispatcher& self, const Request& r) {
    // Answers from the UI manager's setting, not from the mount status that setUseVirtualDrive
    // reports, so the two can differ while a mount is under way.
    self.Reply(r, SignedInAccount() != nullptr && self.UI().IsUseVirtualDrive());
  });
  AddRow("updateVirtualDrive", [](UIRequestDispatcher& self, const Request& r) {
    const nlohmann::json* detail = Checked(r, &nlohmann::json::is_object);
    if (!detail) return;
    // A key that is missing or no string leaves its text empty, and the update is still called
    // with both. With just DriveName given, letter goes in empty.
    CString name, letter;
    // The two values are decoded differently: the name as UTF-8, the letter from the system code
    // page.
    if (const auto found = detail->find("DriveName"); found != detail->end() && found->is_string())
      name = CString(Platform::Utf8ToUtf16(found->get<std::string>()).c_str());
    if (const auto found = detail->find("DriveLetter"); found != detail->end() && found->is_string())
      letter = FromAnsi(found->get<std::string>());
    self.UI().UpdateVirtualDrive(name, letter);
  });
  AddRow("refreshTraySettingContextMenu",
         [](UIRequestDispatcher& self, const Request&) { self.UI().RefreshTraySettingContextMenuResponse(); });
}
