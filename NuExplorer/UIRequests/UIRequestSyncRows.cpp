// The rows of the sync-settings page: the sync pairs, their checks and the
// server's folders, through the sync-settings handler.
#include <json/json.h>

#include <nlohmann/json.hpp>

#include "NuExplorer/UIInterfaces/SyncSettingHandler.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "NuExplorer/UIRequests/UIRequestDispatcher.h"
#include "OrbCommon/JsonUtil.h"
#include "Platform/Text/CodePage.h"

namespace {

using Request = UIRequestDispatcher::Request;
using Handler = ISyncSettingHandler;

// "detail" as a string: its bytes, or as UTF-16.
CStringA Narrow(const Request& r) { return CStringA(r.message.at("detail").get<std::string>().c_str()); }
// Used for rows whose handler method takes UTF-16; Narrow passes the UTF-8 bytes on unchanged.
// Both throw when the detail is missing or no string.
CString Wide(const Request& r) {
  return CString(Platform::Utf8ToUtf16(r.message.at("detail").get<std::string>()).c_str());
}
// JSON strings must be UTF-8, so the handler's UTF-16 texts pass through here before they go into
// a reply.
std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

// A row that calls the handler with the detail read by `read` and answers
// its text as the detail's JSON string, or answers nothing.
template <class Read, class Call>
UIRequestDispatcher::Row Answering(Read read, Call call) {
  // Both callables are captured by value because the row outlives this function. The handler is
  // looked up at each request, so rows may be added before it exists.
  return [read, call](UIRequestDispatcher& self, const Request& r) {
    Handler* sync = self.UI().GetHandler<Handler>(kSyncSettingHandler);
    if (!sync) return;
    // The text is put in as a string and not parsed: a handler text {"a":1} arrives as
    // "detail":"{\"a\":1}", and the receiver has to parse it a second time.
    self.Reply(r, Utf8(call(*sync, read(r))));
  };
}
// The counterpart of Answering for calls whose result nobody waits for: the handler is looked up
// and the detail read in the same order, but no reply is sent.
template <class Read, class Call>
UIRequestDispatcher::Row Silent(Read read, Call call) {
  return [read, call](UIRequestDispatcher& self, const Request& r) {
    Handler* sync = self.UI().GetHandler<Handler>(kSyncSettingHandler);
    if (!sync) return;
    call(*sync, read(r));
  };
}

}  // namespace

void UIRequestDispatcher::AddSyncRows() {
  // Written out rather than made with Answering, because the request needs no detail and both
  // readers would throw without one. The same holds for the next two rows.
  AddRow("getSyncItems", [](UIRequestDispatcher& self, const Request& r) {
    if (Handler* sync = self.UI().GetHandler<Handler>(kSyncSettingHandler)) self.Reply(r, Utf8(sync->GetSyncItems()));
  });
  AddRow("getRootNode", [](UIRequestDispatcher& self, const Request& r) {
    if (Handler* sync = self.UI().GetHandler<Handler>(kSyncSettingHandler)) self.Reply(r, Utf8(sync->GetRootFolders()));
  });
  AddRow("validateAllItems", [](UIRequestDispatcher& self, const Request&) {
    if (Handler* sync = self.UI().GetHandler<Handler>(kSyncSettingHandler)) sync->ValidateAllItems();
  });
  // The pairing of reader and method is fixed by the parameter type: Narrow for methods that take
  // CStringA, Wide for those that take CString.
  AddRow("updateSyncItem", Silent(Narrow, [](Handler& h, const CStringA& t) { h.UpdateSyncItem(t); }));
  // Both names run the same deletion, so the items to delete come from the detail alone; nothing
  // here checks that they are invalid.
  for (const char* action : {"deleteSyncItems", "deleteInvalidSyncItems"})
    AddRow(action, Silent(Narrow, [](Handler& h, const CStringA& t) { h.DeleteSyncItems(t); }));
  AddRow("addSyncItem", Silent(Narrow, [](Handler& h, const CStringA& t) { h.AddSyncItem(t); }));
  AddRow("locateCloudFolder", Silent(Wide, [](Handler& h, const CString& t) { h.LocateCloudFolder(t); }));
  AddRow("validateSyncItemPath",
         Answering(Narrow, [](Handler& h, const CStringA& t) { return h.ValidateSyncItemPath(t); }));
  AddRow("validateLocalPath", Answering(Wide, [](Handler& h, const CString& t) { return h.ValidateLocalPath(t); }));
  AddRow("getChildFolderNames",
         Answering(Wide, [](Handler& h, const CString& t) { return h.GetChildFolderNames(t); }));
  AddRow("createFolder", Answering(Wide, [](Handler& h, const CString& t) { return h.CreateFolder(t); }));
  // Takes the bytes, while createFolder above takes UTF-16, so the two cannot share a reader.
  AddRow("renameFolder", Answering(Narrow, [](Handler& h, const CStringA& t) { return h.RenameFolder(t); }));
  AddRow("validateServerPath", [](UIRequestDispatcher& self, const Request& r) {
    Handler* sync = self.UI().GetHandler<Handler>(kSyncSettingHandler);
    if (!sync) return;
    // The one answering row that does not use Answering: its reply is written by jsoncpp through
    // JsonToString and sent with ReplyText, so its exact text form may differ from Reply's.
    const CString result = sync->ValidateServerPath(Wide(r));
    Json::Value reply(Json::objectValue);
    // ReplyText adds no envelope, so the request's action is copied in by hand.
    reply["action"] = r.action;
    reply["detail"] = Utf8(result);
    const CStringA text = OrbCommon::JsonToString(reply);
    self.ReplyText(r, std::string(text.GetString(), text.GetLength()));
  });
}
