// Favourite marking and the folder picker's list of sub-folders.
#include <json/json.h>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/UrlText.h"
#include "OrbNetwork/HTTPSession.h"

// Returns 1 only when the exchange succeeds, the reply parses and its code is 0. The item must
// have a key; ItemKey sets the last error when it has none.
int CQuilletServerManager::SetFavorite(CString path) {
  OrbCommon::CScopeTimer timer(u"Information", u"CQuilletServerManager::SetFavorite");
  SetServerLastError(0);
  GetRootFolderKind(path);
  CString key;
  if (!ItemKey(path, u"CQuilletServerManager::SetFavorite", key)) return 0;
  QuilletRequest request(*this, m_strServiceHost + u"/service/file/update?resourceKey=" +
                                    OrbCommon::QueryValueEncode(key) + u"&protected=true");
  if (!request.Session()) return 0;
  request.Session()->AddHeader(u"Content-Type", u"application/json;charset=utf-8");
  if (!Exchange(request, "CQuilletServerManager::SetFavorite")) return 0;
  Json::Value reply;
  if (!ParseReply(request, reply)) return 0;
  return ReplyCode(reply, "CQuilletServerManager::SetFavorite", true) == 0 ? 1 : 0;
}

// Lists one level through PROPFIND and keeps the folders, without the sharing, favourites and
// recycle bin roots.
int CQuilletServerManager::GetFolderList(CString path, std::vector<FolderListEntry>& folders) {
  OrbCommon::CScopeTimer timer(u"List", u"CQuilletServerManager::GetFolderList");
  SetServerLastError(0);
  CResourceObjectList list;
  if (!PROPFIND(path, list, 1, nullptr)) {
    OrbCommon::WriteLog(u"Error", u"%s in %s %d", u"CQuilletServerManager::GetFolderList", u"QuilletFavorites.cpp",
                        __LINE__);
    return 0;
  }
  const LocalizedRootNameSet& roots = LocalizedRootNames;
  // Collected aside, so a failed listing never touches the caller's vector.
  std::vector<FolderListEntry> kept;
  // Entry 0 is passed over, so a list of one entry yields no folders.
  for (std::int32_t i = 1; i < list.GetCount(); ++i) {
    const CResourceObject& item = *list[i];
    if (!item.isFolder || OrbCommon::IsSamePath(item.path, roots.SharingPath) ||
        OrbCommon::IsSamePath(item.path, roots.FavoritePath) || OrbCommon::IsSamePath(item.path, roots.RecycleBinPath))
      continue;
    // Trailing backslashes go, so "\A\B\" becomes "\A\B"; the length test keeps a lone "\" from
    // becoming empty.
    CString folderPath = item.path;
    while (folderPath.GetLength() > 1 && folderPath.Right(1) == u"\\") folderPath.Truncate(folderPath.GetLength() - 1);
    // The count is reduced to a flag: 3 sub-folders and 1 both give 1.
    kept.push_back({folderPath, item.childFolderCount != 0 ? 1 : 0});
  }
  // When no folder is kept, the caller's vector stays as it was and the call still returns 1.
  if (!kept.empty()) folders = std::move(kept);
  return 1;
}
