// The rows of the fail and conflict lists, the help links, the notices, the
// onboarding and the upload status.
#include <nlohmann/json.hpp>

#include "NuExplorer/UIInterfaces/BaseSettingHandler.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "NuExplorer/UIRequests/UIRequestDispatcher.h"

namespace {

using Request = UIRequestDispatcher::Request;

// The detail must be a JSON string; a missing one, or one of another type, throws before the UI
// manager is called.
std::string DetailText(const Request& request) { return request.message.at("detail").get<std::string>(); }

// Here the detail must be an object with a string under Uuid, as the notice rows send it; a bare
// string throws.
std::string DetailUuid(const Request& request) {
  return request.message.at("detail").at("Uuid").get<std::string>();
}

}  // namespace

void UIRequestDispatcher::AddListRows() {
  // The row sends no reply of its own: it hands the text on to the UI manager, as most rows here
  // do.
  AddRow("getSyncFailList", [](UIRequestDispatcher& self, const Request& r) { self.UI().GetSyncFailList(DetailText(r)); });
  AddRow("getSyncConflictList",
         [](UIRequestDispatcher& self, const Request& r) { self.UI().GetSyncConflictList(DetailText(r)); });
  AddRow("getFaqLinks", [](UIRequestDispatcher& self, const Request&) { self.UI().GetFaqLinks(); });
  // Both names run the same call, so the text in the detail has to say what to remove. Even
  // removeAllSyncFailList must therefore carry a string, or DetailText throws.
  for (const char* action : {"removeSyncFailItem", "removeAllSyncFailList"})
    AddRow(action,
           [](UIRequestDispatcher& self, const Request& r) { self.UI().RemoveSyncFailItems(DetailText(r)); });
  AddRow("removeSyncConflictItem",
         [](UIRequestDispatcher& self, const Request& r) { self.UI().RemoveSyncConflictItem(DetailText(r)); });
  // Takes no detail, unlike its counterpart for the fail list above.
  AddRow("removeAllSyncConflictList",
         [](UIRequestDispatcher& self, const Request&) { self.UI().RemoveAllSyncConflictList(); });
  AddRow("retrySyncFailItems", [](UIRequestDispatcher& self, const Request&) { self.UI().RetrySyncFailItems(); });
  // The action is spelled localeLocalFile although the method is LocateLocalFile. The string is
  // what requests are matched by, so it must stay as the sender writes it.
  AddRow("localeLocalFile",
         [](UIRequestDispatcher& self, const Request& r) { self.UI().LocateLocalFile(DetailText(r)); });
  AddRow("closeOnboardDialog", [](UIRequestDispatcher& self, const Request&) { self.UI().CloseOnboardDialog(); });
  AddRow("openNoticeDialog", [](UIRequestDispatcher& self, const Request&) { self.UI().OpenNoticeList(); });
  AddRow("selectNoticeList",
         [](UIRequestDispatcher& self, const Request& r) { self.UI().SelectNotice(DetailUuid(r)); });
  AddRow("doUpgrade", [](UIRequestDispatcher& self, const Request& r) { self.UI().DoUpgrade(DetailUuid(r)); });
  AddRow("getUploadStatus", [](UIRequestDispatcher& self, const Request& r) {
    // The detail of the reply is the bare boolean, as in
    // {"action":"getUploadStatus","detail":false}. Without the handler nothing is answered.
    auto* base = self.UI().GetHandler<CBaseSettingHandler>(kBaseSettingHandler);
    if (base) self.Reply(r, base->IsUploading());
  });
}
