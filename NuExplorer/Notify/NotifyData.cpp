/*
 * Turns a classified event into the record the drive's handlers work on, and maps the record's
 * server paths to paths under the client's root folders. The conversion settles the action name,
 * the path that now applies and the folder id. The path methods then combine these with the
 * localized root names and, for GetClientPath, with the active account's root table. The check on
 * server paths stands apart and is applied to events before conversion.
 */
#include "NuExplorer/Notify/NotifyData.h"

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/PathText.h"

namespace {

CString ToCString(const std::u16string& text) { return CString(text.c_str(), static_cast<int>(text.size())); }

std::string ActionOf(const NotiEvent& event) {
  // The detail code takes precedence over the event code: code 0 with detail 2 is "file_unlock",
  // while code 0 with no listed detail is "update".
  switch (event.detailCode) {
    case 1: return "file_lock";
    case 2: return "file_unlock";
    case 3: return "add_shared";
    case 4: return "cancel_shared";
    case 5: return "change_auth";
    case 7: return "rename";
    case 8: return "move";
    case 9: return "shared_root_rename";
    case 10: return "update_public_group";
    case 11: return "update_group";
    default: break;
  }
  switch (event.code) {
    case 0: return "update";
    case 3: return "resource_sync";
    default: return "unknown";
  }
}

}  // namespace

NotifyData NotifyDataFromEvent(const NotiEvent& event) {
  NotifyData data;
  data.action = ActionOf(event);
  if (event.detailCode == 7 || event.detailCode == 8) data.moveResourceKey = event.target;
  data.sourcePath = event.targetSrc;
  // Chooses where the item is now. Without a source it is targetPath, and after a rename
  // targetDst. A move to "/b/x.txt" uses that path, but a destination ending in a slash, such as
  // "/b/", names only the folder, so targetPath is used.
  if (event.targetSrc.empty()) {
    data.path = event.targetPath;
  } else if (event.detailCode == 7) {
    data.path = event.targetDst;
  } else if (event.detailCode == 8) {
    data.path = event.targetDst.ends_with(u'/') ? event.targetPath : event.targetDst;
  }
  constexpr std::u16string_view kSharedFolderPrefix = u"sharedFolder_";
  // "sharedFolder_123" gives "123"; any other topic is itself the folder id.
  data.folderId = event.topic.starts_with(kSharedFolderPrefix) ? event.topic.substr(kSharedFolderPrefix.size())
                                                                : event.topic;
  data.resourceName = event.resourceName;
  const CStringA clientKey = OrbCommon::WideToAnsi(ToCString(event.clientKey));
  data.clientKey.assign(clientKey.GetString(), clientKey.GetLength());
  data.resourceKey = event.target;
  data.ownerId = event.ownerId;
  data.autoLogin = event.autoLogin;
  data.userIdNo = event.userIdNo;
  data.deliveryKind = event.deliveryKind;
  data.resourceLocation = event.resourceLocation;
  data.messageTime = -1;
  return data;
}

// From seven characters up, the first four stay and the length is kept: "abcdefgh" becomes
// "abcd****". A shorter text shows at most two characters before four stars, so "abcde" becomes
// "ab****".
std::u16string MaskText(std::u16string_view text) {
  if (text.size() < 7) {
    std::u16string masked(text.substr(0, 2));
    masked.resize(2, u'\0');
    return masked + u"****";
  }
  return std::u16string(text.substr(0, 4)) + std::u16string(text.size() - 4, u'*');
}

// Checks element by element, allowing one leading and one trailing slash. "/a/b/" passes;
// "/a/../b" and "/a//b" do not. An empty path and "/" pass, which matters because events often
// leave some of their paths empty.
bool IsPlainServerPath(std::u16string_view path) {
  if (path.find(u'\0') != std::u16string_view::npos) return false;
  std::size_t start = path.starts_with(u'/') ? 1 : 0;
  const std::size_t end = path.ends_with(u'/') && path.size() > start ? path.size() - 1 : path.size();
  // Equality with end must still enter the loop: in "a//" the second element starts exactly at
  // end, and only this pass finds it empty and refuses the path.
  while (start <= end && start < path.size()) {
    std::size_t slash = path.find(u'/', start);
    // With no further slash, the last element runs up to end.
    if (slash == std::u16string_view::npos || slash > end) slash = end;
    const std::u16string_view element = path.substr(start, slash - start);
    if (element.empty() || element == u"." || element == u"..") return false;
    start = slash + 1;
  }
  return true;
}

CString NotifyData::GetMyDrivePath() const {
  return OrbCommon::CombinePath(CString(LocalizedRootNames.MyDrivePath), ToCString(path), _T("\\"));
}

CString NotifyData::GetCollaborativeDrivePath() const {
  const CString root(LocalizedRootNames.CollaborativeDrivePath);
  const CString text = ToCString(path);
  // A path already directly under the root is returned as is, so the root is not added twice.
  if (OrbCommon::IsDirectChildPath(text, root)) return text;
  return OrbCommon::CombinePath(root, text, _T("\\"));
}

std::u16string NotifyData::GetOwnerDisplayName() const { return ownerName.empty() ? MaskText(ownerId) : ownerName; }

// Returns an empty string for an empty path or when no account is active. Otherwise the path is
// placed under the root registered for the key, or under one chosen by rootType.
CString NotifyData::GetClientPath(const std::u16string& key, const std::u16string& serverPath) const {
  if (serverPath.empty()) return CString();
  CAccount* account = CAccountManager::GetInstance()->GetActiveAccount();
  if (account == nullptr) return CString();
  const CString text = ToCString(serverPath);
  // A path that already begins with a root name, as written or all in lower case, is taken as a
  // client path and returned unchanged.
  for (const char16_t* root :
       {LocalizedRootNames.CollaborativeDrivePath, LocalizedRootNames.MessagePath, LocalizedRootNames.MyDrivePath}) {
    const CString name(root);
    CString lower = name;
    lower.MakeLower();
    for (const CString& prefix : {name, lower})
      if (text.Left(prefix.GetLength()) == prefix) return text;
  }
  CString base;
  if (CDrive* drive = account->GetDrive()) base = drive->m_RootInfoMap.PathByRootId(ToCString(key));
  // Reached when there is no drive or the key is not in its table. An unknown rootType falls back
  // to My Drive, as in RootKind.
  if (base.IsEmpty()) {
    if (rootType == u"SHARE_DRIVE" || rootType == u"SHARED_FOLDER")
      base = LocalizedRootNames.CollaborativeDrivePath;
    else if (rootType == u"COLLABO_DRIVE")
      base = LocalizedRootNames.MessagePath;
    else
      base = LocalizedRootNames.MyDrivePath;
  }
  return OrbCommon::CombinePath(base, text, _T("\\"));
}
