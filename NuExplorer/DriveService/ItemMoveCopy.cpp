// Moving, renaming and copying items. The service renames inside a folder,
// moves inside one server tree and copies into a folder; MOVE is built from
// these, a change of folder and name through a temporary name.
#include <json/json.h>

#include <ctime>

#include "NuCommon/DriveKind.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/ApiPathTable.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/DriveService/RequestBuildingBlocks.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/TimeText.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "Platform/Text/CodePage.h"

namespace {

// Builds moves out of three single requests: OnlyRename, OnlyMove and COPY, which each resolve
// ids, send a JSON body and then record the id under the new path. MOVE deals with an existing
// destination and hands the rest to MoveItem, which picks the steps; MoveAcrossFolders chooses
// between a real move and a copy. The requests report through the shared last error and clear it
// at their start, so code that undoes a step has to save the error first and put it back
// afterwards.
constexpr std::uint32_t kDuplicateName = 4043;

std::string Utf8(const CString& text) { return Platform::Utf16ToUtf8(text.View()); }

// The text after the last "\" or "/", or the whole path without one.
CString NameOf(CString path) {
  // Both separators are made one, so a single search is enough: "\a/b.txt" becomes "\a\b.txt", the
  // last "\" is at 2, and Mid(3) gives "b.txt". Without a separator -1 + 1 = 0 keeps the whole
  // text.
  path.Replace(u'/', u'\\');
  return path.Mid(path.ReverseFind(u'\\') + 1);
}

// The ids of the item and of the folder it goes to; false (100006) when
// either has none.
bool ResolveItemAndFolder(KelmoDriveServerManager& manager, const CString& item, const CString& folder,
                          DWORD& isFolder, CString& id, CString& folderId) {
  id = manager.PathToID(item, &isFolder, nullptr, 0);
  // The folder is looked up only when the item has an id, which spares a lookup whose answer could
  // not matter.
  folderId = id.IsEmpty() ? CString() : manager.PathToID(folder, nullptr, nullptr, 0);
  if (!id.IsEmpty() && !folderId.IsEmpty()) return true;
  SetServerLastError(kServerNotAllowed);
  return false;
}

}  // namespace

// Gives the local time that goes into the temporary "[RM_...]" names, with seconds as the finest
// part.
void KelmoDriveServerManager::GetTemporaryNameTime(struct tm& localTime) const {
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &localTime);
}

int KelmoDriveServerManager::MOVE(CString source, CString destination, int* copied, CMOVEParameter* parameter) {
  OrbCommon::CScopeTimer timer(u"MOVE", u"KelmoDriveServerManager::MOVE");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"MOVE", u"From: %s, To: %s", source.GetString(), destination.GetString());
  SetServerLastError(0);
  GetRootFolderKind(source);
  GetRootFolderKind(destination);
  int ignored = 0;
  // A caller may pass null; the pointer then goes to a local, so the code below writes through it
  // without a test.
  if (!copied) copied = &ignored;
  *copied = 0;

  // Taken before the release, since the parameter may not be read after it.
  const bool replace = parameter && parameter->replace;
  ReleaseAPIParameter(parameter);
  // Nothing has to go aside when replacing was not asked for or the destination has no id. The
  // same-path test keeps an item from being set aside as its own destination.
  if (!replace || OrbCommon::IsSamePath(source, destination) || PathToID(destination, nullptr, nullptr, 0).IsEmpty())
    return MoveItem(source, destination, copied);

  // The destination goes aside under a temporary name and is deleted (to
  // the trash) only once the source took its place; a failed move gives it
  // its name back.
  const CString destinationFolder = OrbCommon::GetParentPath(destination, u"\\");
  const CString destinationName = NameOf(destination);
  struct tm now {};
  GetTemporaryNameTime(now);
  // The time in front sets the name apart from others in the folder, and the old name stays
  // readable behind it. Should the name be taken all the same, OnlyRename refuses it and the move
  // ends with nothing changed.
  const CString asideName = OrbCommon::FormatTime(u"[RM_%Year%Month%Day_%Hour%Minute%Second]", &now) + destinationName;
  if (!OnlyRename(destinationFolder, destinationName, asideName)) return 0;
  const CString aside = OrbCommon::CombinePath(destinationFolder, asideName, u"\\");
  if (!MoveItem(source, destination, copied)) {
    // Saved before the rename back, which clears the last error at its start and may set one of
    // its own; the caller is to see why the move failed.
    const std::uint32_t error = GetServerLastError();
    const CString message = GetServerLastErrorMessage();
    if (!OnlyRename(destinationFolder, asideName, destinationName))
      OrbLogger(u"KelmoDriveServerManager")
          .Error("Cannot rename {} back to {} after the move failed, error: {}", Utf8(aside), Utf8(destinationName),
                 GetServerLastError());
    SetServerLastError(error);
    SetServerLastErrorMessage(message);
    return 0;
  }
  // The source is in place by now, so a failed delete does not undo the move: the old item stays
  // under its temporary name and the failure is only logged.
  if (!Delete(aside, nullptr))
    OrbLogger(u"KelmoDriveServerManager")
        .Error("Cannot delete {} after the move replaced it, error: {}", Utf8(aside), GetServerLastError());
  // Clears what a failed delete may have left, so the last error agrees with the result 1.
  SetServerLastError(0);
  return 1;
}

// Chooses the steps by what changes. "\A\x" to "\A\y" is a rename, "\A\x" to "\B\x" a move, and
// "\A\x" to "\B\y" a rename to a temporary name, a move and a rename to "y".
int KelmoDriveServerManager::MoveItem(CString source, CString destination, int* copied) {
  int ignored = 0;
  if (!copied) copied = &ignored;
  *copied = 0;
  const CString sourceFolder = OrbCommon::GetParentPath(source, u"\\");
  const CString sourceName = NameOf(source);
  const CString destinationFolder = OrbCommon::GetParentPath(destination, u"\\");
  const CString destinationName = NameOf(destination);

  if (OrbCommon::IsSamePath(sourceFolder, destinationFolder))
    return OnlyRename(sourceFolder, sourceName, destinationName);
  if (OrbCommon::IsSamePath(sourceName, destinationName)) return MoveAcrossFolders(source, destinationFolder, copied);

  struct tm now {};
  GetTemporaryNameTime(now);
  // Neither real name is sure to be free on the way: the target folder may already hold the old
  // name, and the source folder the new one. The temporary name avoids both clashes.
  const CString temporaryName = OrbCommon::FormatTime(u"[RM_%Year%Month%Day_%Hour%Minute%Second]", &now) + sourceName;
  if (!OnlyRename(sourceFolder, sourceName, temporaryName)) return 0;
  if (!MoveAcrossFolders(OrbCommon::CombinePath(sourceFolder, temporaryName, u"\\"), destinationFolder, copied)) {
    // The item would stay under the temporary name: it gets its own back,
    // keeping the move's error.
    const std::uint32_t error = GetServerLastError();
    const CString message = GetServerLastErrorMessage();
    if (!OnlyRename(sourceFolder, temporaryName, sourceName))
      OrbLogger(u"KelmoDriveServerManager")
          .Error("Cannot rename {} back to {} after the move failed, error: {}",
                 Utf8(OrbCommon::CombinePath(sourceFolder, temporaryName, u"\\")), Utf8(sourceName),
                 GetServerLastError());
    SetServerLastError(error);
    SetServerLastErrorMessage(message);
    return 0;
  }
  // The item now lies in the target folder under its temporary name, and OnlyMove or COPY has just
  // stored its id for that path.
  return OnlyRename(destinationFolder, temporaryName, destinationName);
}

// Sets *copied to 1 when the item has to be copied and to 0 when it is moved. A copy leaves the
// source where it is, so the caller needs the flag together with the result to know whether the
// source still exists.
int KelmoDriveServerManager::MoveAcrossFolders(CString source, CString destinationFolder, int* copied) {
  int ignored = 0;
  if (!copied) copied = &ignored;
  *copied = 1;
  // The own drive counts as one tree: the source must lie below its root, while the target may be
  // the root itself. Elsewhere both paths must have the same root key.
  if ((OrbCommon::IsSubPath(source, LocalizedRootNames.MyDrivePath) &&
       OrbCommon::IsSameOrSubPath(destinationFolder, LocalizedRootNames.MyDrivePath)) ||
      NuUtility::GetRootKey(destinationFolder) == NuUtility::GetRootKey(source)) {
    *copied = 0;
    return OnlyMove(source, destinationFolder);
  }
  return COPY(source, OrbCommon::CombinePath(destinationFolder, NameOf(source), u"\\"), nullptr);
}

int KelmoDriveServerManager::OnlyRename(CString folder, CString oldName, CString newName) {
  SetServerLastError(0);
  const CString oldPath = OrbCommon::CombinePath(folder, oldName, u"\\");
  const CString newPath = OrbCommon::CombinePath(folder, newName, u"\\");
  // A change of letter case alone is always sent.
  if (!OrbCommon::IsEqualNoCase(oldName, newName) && !PathToID(newPath, nullptr, nullptr, 0).IsEmpty()) {
    // Answered without a request when the new path already has an id. For a change of case alone
    // that lookup could find the item itself, hence the exception in the test.
    SetServerLastError(kDuplicateName);
    return 0;
  }
  DWORD isFolder = 0;
  const CString id = PathToID(oldPath, &isFolder, nullptr, 0);
  // What lies directly under the top "\" cannot be renamed, even when it has an id.
  if (id.IsEmpty() || OrbCommon::IsSamePath(folder, u"\\")) {
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  std::string name;
  if (!NameToUtf8(newName, name)) {
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  Json::Value body(Json::objectValue);
  body["fileName"] = name;
  DriveRequest request;
  if (!OpenRequest(request, m_pServerMode->GetRenameUrl(id, ResourceLocationFor(folder)))) return 0;
  request.SetJsonBody(OrbCommon::JsonToString(body).GetString());
  if (!request.Send()) return 0;
  if (!CheckNewApiResultPassed(request.Result(), "KelmoDriveServerManager::OnlyRename", __FILE__, __LINE__)) return 0;
  // A rename keeps the item's id, so the id already at hand is recorded under the new path without
  // reading the reply's body.
  SetIDToPath(newPath, static_cast<int>(isFolder), id);
  ClearPathIds(oldPath, 0);
  return 1;
}

int KelmoDriveServerManager::OnlyMove(CString source, CString destinationFolder) {
  SetServerLastError(0);
  if (OrbCommon::IsSamePath(source, u"\\")) {
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  DWORD isFolder = 0;
  CString id, destinationId;
  if (!ResolveItemAndFolder(*this, source, destinationFolder, isFolder, id, destinationId)) return 0;
  CString url;
  // The address names the source and its location; the target appears only in the body, as a
  // folder id.
  url.Format(GetApiPathTemplate(FILE_MOVE), (u"https://" + m_pServerMode->apiHost).GetString(),
             ResourceLocationFor(source), id.GetString());
  Json::Value body(Json::objectValue);
  // No name is sent, so the item keeps its own. This is why a change of folder and name together
  // needs renames around the move.
  body["toParentFileId"] = Utf8(destinationId);
  DriveRequest request;
  if (!OpenRequest(request, AppendServiceParam(url))) return 0;
  request.SetJsonBody(OrbCommon::JsonToString(body).GetString());
  if (!request.Send()) return 0;
  if (!CheckNewApiResultPassed(request.Result(), "KelmoDriveServerManager::OnlyMove", __FILE__, __LINE__)) return 0;
  SetIDToPath(OrbCommon::CombinePath(destinationFolder, OrbCommon::GetPathPart(source, 6), u"\\"),
              static_cast<int>(isFolder), id);
  ClearPathIds(source, 0);
  return 1;
}

// Copies one item into the destination's parent folder under the destination's name. The source
// and its stored id stay as they are; MoveAcrossFolders uses this when source and target lie in
// different trees.
int KelmoDriveServerManager::COPY(CString source, CString destination, CAPIParameter* /*parameter*/) {
  OrbCommon::CScopeTimer timer(u"COPY", u"KelmoDriveServerManager::COPY");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"COPY", u"From: %s, To: %s", source.GetString(), destination.GetString());
  SetServerLastError(0);
  if (OrbCommon::IsSamePath(source, u"\\")) {
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  GetRootFolderKind(source);
  GetRootFolderKind(destination);
  const CString destinationFolder = OrbCommon::GetParentPath(destination, u"\\");
  DWORD isFolder = 0;
  CString id, destinationId;
  if (!ResolveItemAndFolder(*this, source, destinationFolder, isFolder, id, destinationId)) return 0;
  std::string name;
  if (!NameToUtf8(NameOf(destination), name)) {
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  Json::Value body(Json::objectValue);
  body["fileName"] = name;
  // Together the two flags ask for an existing item of that name to be overwritten rather than for
  // the copy to get a changed name, so the destination path recorded below stays right.
  body["overwrite"] = true;
  body["suffixOnDuplicate"] = false;
  body["toParentFileId"] = Utf8(destinationId);
  DriveRequest request;
  if (!OpenRequest(request, m_pServerMode->GetCopyUrl(id))) return 0;
  request.SetJsonBody(OrbCommon::JsonToString(body).GetString());
  if (!request.Send()) return 0;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::COPY", __FILE__, __LINE__)) return 0;
  Json::Value reply;
  if (!CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) return 0;
  // Unlike a rename or a move, a copy is a new item: its id is taken from the reply, while the
  // folder flag carries over from the source.
  SetIDToPath(destination, static_cast<int>(isFolder), CString(GetJsonStringW(reply, "fileId").c_str()));
  return 1;
}
