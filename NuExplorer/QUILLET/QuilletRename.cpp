// The three server steps behind a move: a rename inside a folder, a move
// or copy into another folder, and the rename of a shared-with-me folder
// through the sharing service. Each refuses the drive's virtual folders
// before any request and keeps the path-to-key cache in step.
#include <json/json.h>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/UrlText.h"

namespace {

// Sets the error and returns false, which the int methods below pass on as 0, so a refusal can end
// them in one statement.
bool Refuse() {
  SetServerLastError(kServerNotAllowed);
  return false;
}

// Compares the extension in lower case, so "a.ZOVID" counts as well.
bool Locked(const CString& name) {
  CString extension = OrbCommon::GetPathPart(name, 5);
  extension.MakeLower();
  return extension == u"zovid";
}

// A reply without the key, or with one that is no string, gives an empty key instead of an error.
CString ResultKey(const Json::Value& reply) {
  const Json::Value& key = reply["result"]["resourceKey"];
  return key.isString() ? OrbCommon::Utf8ToWide(CStringA(key.asCString())) : CString();
}

}  // namespace

// Success needs all three: a 2xx reply, valid JSON and code 0. A non-zero code is left as the last
// error for the caller.
bool CQuilletServerManager::SendStep(const CString& url, const char* method, Json::Value& reply) {
  QuilletRequest request(*this, url);
  if (!Exchange(request, method)) return false;
  if (!ParseReply(request, reply)) return false;
  return ReplyCode(reply, method, true) == 0;
}

int CQuilletServerManager::OnlyRename(CString parent, CString oldName, CString newName) {
  SetServerLastError(0);
  const CString oldPath = OrbCommon::CombinePath(parent, oldName, u"\\");
  const CString newPath = OrbCommon::CombinePath(parent, newName, u"\\");
  int folder = 0;
  const CString key = PathToID(oldPath, &folder, nullptr, 0);
  // An empty key covers both a missing item and a failed lookup, and either way the last error
  // becomes kServerNotAllowed.
  if (key.IsEmpty()) return Refuse();
  // Applies to files only; a folder may carry this extension in its name. Both names are checked,
  // so a file can neither lose nor gain it here.
  if (!folder && (Locked(oldName) || Locked(newName))) return Refuse();
  const LocalizedRootNameSet& roots = LocalizedRootNames;
  for (const CString& view : {CString(u"\\"), CString(roots.SharePath), CString(roots.SharingPath),
                              CString(roots.FavoritePath)})
    if (OrbCommon::IsSamePath(parent, view)) return Refuse();
  // Folders directly in the shared-with-me view are renamed through the sharing service, not the
  // file API. This comes before the ordinary request so that the move call is never sent for them.
  if (OrbCommon::IsSamePath(parent, roots.SharedPath)) return RealSharedFolderRename(oldName, newName);
  Json::Value reply;
  // The move call without a target parent: only the name changes and the item stays in its folder.
  if (!SendStep(m_strApiHost + u"/file/move.api?resourceKey=" + OrbCommon::QueryValueEncode(key) + u"&resourceName=" +
                    OrbCommon::UrlEncode(newName) + u"&overwrite=true",
                "CQuilletServerManager::OnlyRename", reply))
    return 0;
  // Done only after the service agreed, so a failed rename leaves the cached ids as they were. The
  // key is taken from the reply, not assumed unchanged.
  SetIDToPath(newPath, folder, ResultKey(reply));
  ClearPathIds(oldPath, 0);
  return 1;
}

int CQuilletServerManager::OnlyMoveOrCopy(CString source, CString destination, int* copy) {
  SetServerLastError(0);
  int ignored = 0;
  // Gives the optional flag a place to live, so the code below can read and set it without null
  // checks.
  if (!copy) copy = &ignored;
  const LocalizedRootNameSet& roots = LocalizedRootNames;
  for (const CString& view : {CString(u"\\"), CString(roots.SharePath), CString(roots.SharedPath)})
    if (OrbCommon::IsSamePath(source, view)) return Refuse();
  // Only entries directly in these two views are refused as a source; deeper paths pass.
  if (OrbCommon::IsDirectChildPath(source, roots.SharingPath) || OrbCommon::IsDirectChildPath(source, roots.FavoritePath))
    return Refuse();
  // The views themselves cannot receive items, but a folder inside the shared-with-me view can.
  for (const CString& view : {CString(u"\\"), CString(roots.SharePath), CString(roots.SharingPath),
                              CString(roots.SharedPath), CString(roots.FavoritePath)})
    if (OrbCommon::IsSamePath(destination, view)) return Refuse();
  int folder = 0;
  const CString key = PathToID(source, &folder, nullptr, 0);
  const CString target = PathToID(destination);
  if (key.IsEmpty() || target.IsEmpty()) return Refuse();
  // The service moves only within one owner's storage: across owners it copies.
  if (GetOwnerId(source) != GetOwnerId(destination)) *copy = 1;
  Json::Value reply;
  if (!SendStep(m_strApiHost + (*copy ? u"/file/copy.api" : u"/file/move.api") + u"?resourceKey=" +
                    OrbCommon::QueryValueEncode(key) + u"&toParentKey=" + OrbCommon::QueryValueEncode(target) +
                    u"&overwrite=true",
                "CQuilletServerManager::OnlyMoveOrCopy", reply))
    return 0;
  // The item keeps its name: "\A\x.txt" moved into "\B" is recorded as "\B\x.txt", with the key
  // from the reply.
  SetIDToPath(OrbCommon::CombinePath(destination, OrbCommon::GetPathPart(source, 6), u"\\"), folder, ResultKey(reply));
  // After a copy the source still exists and its ids stay valid; only a move makes them stale.
  if (!*copy) ClearPathIds(source, 0);
  return 1;
}

// Reached from OnlyRename when the parent is the shared-with-me folder. It resolves the key
// itself, so it can also be called directly.
int CQuilletServerManager::RealSharedFolderRename(CString oldName, CString newName) {
  SetServerLastError(0);
  const CString shared = LocalizedRootNames.SharedPath;
  const CString oldPath = OrbCommon::CombinePath(shared, oldName, u"\\");
  const CString newPath = OrbCommon::CombinePath(shared, newName, u"\\");
  int folder = 0;
  const CString key = PathToID(oldPath, &folder, nullptr, 0);
  // The sharing service call renames root folders, so a file is refused like a missing item.
  if (key.IsEmpty() || !folder) return Refuse();
  Json::Value reply;
  if (!SendStep(m_strServiceHost + u"/service/shared/renameRootFolder?resourceKey=" + OrbCommon::QueryValueEncode(key) +
                    u"&newName=" + OrbCommon::UrlEncode(newName),
                "CQuilletServerManager::RealSharedFolderRename", reply))
    return 0;
  // The shared folder keeps its key under the new name.
  SetIDToPath(newPath, folder, key);
  ClearPathIds(oldPath, 0);
  return 1;
}
