// Copy and move on the service: a copy in one request, a move as renames
// and a move across folders, through a temporary name when both change.
#include <json/json.h>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/TimeText.h"
#include "OrbCommon/UrlText.h"
#include "OrbLog/OrbLog.h"

namespace {

// The value of GetPathRestriction that stops COPY and MOVE before any request is sent. The caller
// sees it as the last error defined next.
constexpr int kOwnerOutOfQuota = 4;
constexpr std::uint32_t kShareOwnerOutOfQuota = 100017;

// Accepts both separators: "\a/b.txt" gives "b.txt". A path without a separator is returned whole,
// and one that ends in a separator gives an empty name.
CString NameOf(CString path) {
  path.Replace(u'/', u'\\');
  return path.Mid(path.ReverseFind(u'\\') + 1);
}

std::string Utf8(const CString& text) { return OrbCommon::WideToUtf8(text).GetString(); }

}  // namespace

// Returns 1 on success and 0 with the last error set when refused. All refusals are decided before
// the copy request goes out.
int CQuilletServerManager::COPY(CString source, CString destination, CAPIParameter* parameter) {
  ReleaseAPIParameter(parameter);
  OrbCommon::CScopeTimer timer(u"COPY", u"CQuilletServerManager::COPY");
  OrbCommon::WriteLog(u"COPY", u"From: %s, To: %s", source.GetString(), destination.GetString());
  SetServerLastError(0);
  GetRootFolderKind(source);
  GetRootFolderKind(destination);
  const LocalizedRootNameSet& roots = LocalizedRootNames;
  // The source may be a view or a shortcut file, which this client makes up and the service cannot
  // copy.
  const bool view = OrbCommon::IsSamePath(source, u"\\") || OrbCommon::IsSamePath(source, roots.SharePath) ||
                    OrbCommon::IsSamePath(source, roots.SharedPath) ||
                    OrbCommon::IsDirectChildPath(source, roots.SharingPath) ||
                    OrbCommon::IsDirectChildPath(source, roots.FavoritePath);
  // Copying an item onto itself is refused, even if the paths differ in case, because the request
  // below asks for overwriting.
  if (view || source.CompareNoCase(destination) == 0) {
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  if (GetPathRestriction(source) == kOwnerOutOfQuota) {
    SetServerLastError(kShareOwnerOutOfQuota);
    return 0;
  }
  int folder = 0;
  // No failure flag is passed, so a failed lookup and a missing item both come back as an empty
  // key and are reported as not allowed.
  const CString key = PathToID(source, &folder, nullptr, 0);
  const CString parent = PathToID(OrbCommon::GetParentPath(destination, u"\\"));
  if (key.IsEmpty() || parent.IsEmpty()) {
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  Json::Value reply;
  if (!SendStep(m_strApiHost + u"/file/copy.api?resourceKey=" + OrbCommon::QueryValueEncode(key) + u"&toParentKey=" +
                    OrbCommon::QueryValueEncode(parent) + u"&resourceName=" + OrbCommon::UrlEncode(NameOf(destination)) +
                    u"&overwrite=true",
                "CQuilletServerManager::COPY", reply))
    return 0;
  const Json::Value& made = reply["result"]["resourceKey"];
  // Records the new item's key under the destination path. The folder flag is the source's, since
  // a copy is of the same kind. A reply without a text key passes an empty one.
  SetIDToPath(destination, folder, made.isString() ? OrbCommon::Utf8ToWide(CStringA(made.asCString())) : CString());
  return 1;
}

// Picks the steps by what changes: a rename within a folder, one move when only the folder
// differs, or a rename, a move and a second rename when both do. *copied is not 0 when the service
// copied instead of moving, so that the source still exists.
int CQuilletServerManager::MOVE(CString source, CString destination, int* copied, CMOVEParameter* parameter) {
  ReleaseAPIParameter(parameter);
  OrbCommon::CScopeTimer timer(u"MOVE", u"CQuilletServerManager::MOVE");
  OrbCommon::WriteLog(u"MOVE", u"From: %s, To: %s", source.GetString(), destination.GetString());
  SetServerLastError(0);
  GetRootFolderKind(source);
  GetRootFolderKind(destination);
  if (GetPathRestriction(source) == kOwnerOutOfQuota) {
    SetServerLastError(kShareOwnerOutOfQuota);
    return 0;
  }
  int ignored = 0;
  // Lets the code below read and write *copied even when the caller passed null.
  if (!copied) copied = &ignored;
  *copied = 0;
  const CString sourceFolder = OrbCommon::GetParentPath(source, u"\\");
  const CString sourceName = NameOf(source);
  const CString destinationFolder = OrbCommon::GetParentPath(destination, u"\\");
  const CString destinationName = NameOf(destination);
  int result = 0;
  if (OrbCommon::IsSamePath(sourceFolder, destinationFolder)) {
    if (sourceName.CompareNoCase(destinationName) == 0) {
      // "a.txt" to "A.txt" goes through "[CHANGE_CASE]A.txt", so that neither rename is between
      // names that differ only in case.
      const CString caseName = u"[CHANGE_CASE]" + destinationName;
      if (!OnlyRename(sourceFolder, sourceName, caseName)) return 0;
      result = OnlyRename(sourceFolder, caseName, destinationName);
      // The item returns to its own name, keeping the failing step's error.
      if (!result) RenameBack(sourceFolder, caseName, sourceName);
    } else {
      result = OnlyRename(sourceFolder, sourceName, destinationName);
    }
  } else if (OrbCommon::IsSamePath(sourceName, destinationName)) {
    result = OnlyMoveOrCopy(source, destinationFolder, copied);
  } else {
    // The stamped name keeps the item from meeting an entry in the destination folder that has its
    // old name, or one in the source folder that has its new name.
    const CString temporary = OrbCommon::FormatTime(u"[RM_%Year%Month%Day_%Hour%Minute%Second]") + sourceName;
    if (!OnlyRename(sourceFolder, sourceName, temporary)) return 0;
    if (!OnlyMoveOrCopy(OrbCommon::CombinePath(sourceFolder, temporary, u"\\"), destinationFolder, copied)) {
      // The item is still in its own folder here, so undoing the first rename is enough.
      RenameBack(sourceFolder, temporary, sourceName);
      return 0;
    }
    result = OnlyRename(destinationFolder, temporary, destinationName);
    if (!result) {
      // Moved back first, then its own name again; a copy is removed.
      const std::uint32_t error = GetServerLastError();
      const CString moved = OrbCommon::CombinePath(destinationFolder, temporary, u"\\");
      int copiedBack = 0;
      // After a copy the source is still in its folder under the temporary name, so the copy is
      // deleted and the source renamed. After a move the item must first return to that folder; if
      // it cannot, it stays in the destination under the temporary name and this is logged.
      if (*copied) {
        if (!Delete(moved, nullptr))
          OrbLogger(u"CQuilletServerManager").Error("Cannot remove the copy {} after the move failed", Utf8(moved));
        RenameBack(sourceFolder, temporary, sourceName);
      } else if (OnlyMoveOrCopy(moved, sourceFolder, &copiedBack)) {
        RenameBack(sourceFolder, temporary, sourceName);
      } else {
        OrbLogger(u"CQuilletServerManager").Error("Cannot move {} back to {} after the move failed", Utf8(moved),
                                                  Utf8(sourceFolder));
      }
      *copied = 0;
      SetServerLastError(error);
      return 0;
    }
  }
  if (!result) return 0;
  // Skipped for a copy, as the source path is then still valid.
  if (*copied == 0) RefreshAfterChanged(source, destination);
  return 1;
}

// Does what it can to undo a rename: a failure is only logged, with its own error code, and the
// last error from before the call is put back.
void CQuilletServerManager::RenameBack(const CString& folder, const CString& from, const CString& to) {
  const std::uint32_t error = GetServerLastError();
  if (!OnlyRename(folder, from, to))
    OrbLogger(u"CQuilletServerManager")
        .Error("Cannot rename {} back to {} after the move failed, error: {}",
               Utf8(OrbCommon::CombinePath(folder, from, u"\\")), Utf8(to), GetServerLastError());
  SetServerLastError(error);
}
