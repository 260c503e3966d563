/*
 * Copies a notification's identifying fields into the sync engine's notice and converts its paths:
 * the item's and the source's are both resolved against the same folder id, the collaborative one
 * comes ready from the notification.
 */
#include "NuExplorer/Notify/SyncServerNotice.h"

namespace {

WinPath PathOf(const CString& text) { return WinPath(std::u16string(text.GetString(), text.GetLength())); }

}  // namespace

ServerNotice ServerNoticeOf(const NotifyData& data) {
  ServerNotice notice;
  notice.action = data.action;
  notice.clientKey = data.clientKey;
  notice.resourceType = data.resourceType;
  notice.userIdNo = data.userIdNo;
  notice.path = PathOf(data.GetClientPath(data.folderId, data.path));
  notice.sourcePath = PathOf(data.GetClientPath(data.folderId, data.sourcePath));
  notice.collaborativePath = PathOf(data.GetCollaborativeDrivePath());
  return notice;
}
