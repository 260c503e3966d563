/*
 * Lists server folders one level deep through the server manager and turns the records into sync
 * attributes. Both listings first ask for the folder itself and then for its contents, and both
 * answers refresh a mounted drive's view. Records without a usable name or still uploading are
 * left out. The listing with a time first consults a cached set of changed folders and requests
 * the contents only when that set concerns the folder.
 */
#include "NuExplorer/Sync/ServerSyncFolderManager.h"

#include <ctime>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ServerManager/MountedDriveView.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "NuExplorer/Sync/ServerFileAttribute.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "controls/NoCase.h"

namespace {

// The name of a listed record inside the folder; none (with an ERROR
// record) for names no file system can hold: ".", "..", or one holding a
// separator or NUL, or a record outside the folder.
std::optional<std::u16string> ChildName(const WinPath& folder, const std::u16string& recordPath) {
  std::u16string prefix = folder.native();
  if (prefix.empty() || (prefix.back() != u'\\' && prefix.back() != u'/')) prefix += u'\\';
  std::u16string name;
  // Compares without case but keeps the record's spelling: for folder \a, \A\x.txt gives x.txt. A
  // deeper record such as \a\b\c gives b\c and fails the separator test below, where the explicit
  // length 3 makes the NUL part of the search.
  if (recordPath.size() > prefix.size() && EqualsNoCase(std::u16string_view(recordPath).substr(0, prefix.size()), prefix))
    name = recordPath.substr(prefix.size());
  if (name.empty() || name == u"." || name == u".." || name.find_first_of(std::u16string_view(u"\\/\0", 3)) !=
                                                           std::u16string::npos) {
    SyncLogger().Error("Server record with an unusable name skipped ({})", recordPath);
    return std::nullopt;
  }
  return name;
}

// The name without its last extension ("a.txt.zovid" -> "a.txt").
WinPath WithoutExtension(const WinPath& name) {
  const std::u16string& text = name.native();
  const std::size_t dot = text.rfind(u'.');
  // A name whose only dot comes first, such as .zovid, would become empty, so it is kept whole.
  if (dot == std::u16string::npos || dot == 0) return name;
  return WinPath(text.substr(0, dot));
}

std::string LocalTimeText(OrbCommon::FileTime time) {
  // Ticks are 100 ns, so 15000000 past the Unix epoch give 1 second, the rest cut off. The text
  // goes only to the log; the server request gets the time itself.
  const std::time_t seconds = static_cast<std::time_t>(
      (OrbCommon::TicksOf(time) - OrbCommon::FileClock::kUnixEpochTicks) / 10000000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%F %T", &local);
  return text;
}

// A mounted drive shows the folder as the listing found it.
void RefreshDriveFolder(CServerManager* server, const WinPath& folder, const CResourceObjectList& records) {
  if (auto* view = dynamic_cast<MountedDriveView*>(server)) view->RefreshDriveFolder(CString(folder.native()), records);
}

}  // namespace

ServerSyncFolderManager::ServerSyncFolderManager(WinPath serverBasePrefixPath, VirtualFolder virtualFolder,
                                                 WinPath serverBasePostfixPath, ExplorerLanguage::Language language,
                                                 std::shared_ptr<CServerManager> server)
    : FileAttributesInterface(std::move(serverBasePrefixPath), virtualFolder, std::move(serverBasePostfixPath),
                              language),
      m_server(std::move(server)) {}

FileAttributesInterface::Listing ServerSyncFolderManager::ListAndMakeFileAttributesMap(
    VirtualFolder vf, const WinPath& relative, const std::function<bool()>&) {
  Listing listing;
  auto& [names, attributes, result, duplicates] = listing;
  const WinPath target = MakeVirtualFolderPath(GetLanguage(), GetSyncPath(), vf, relative);
  MakeFileAttribute(target);  // refreshes what the drive knows of the folder itself

  CResourceObjectList list;
  // A failure returns empty containers, as an empty folder does, so callers must look at the
  // result.
  if (!m_server || !m_server->PROPFIND(CString(target.native()), list, 1, nullptr)) {
    result = Result::Failure;
    return listing;
  }
  RefreshDriveFolder(m_server.get(), target, list);
  for (std::int32_t i = 0; i < list.GetCount(); ++i) {
    const CResourceObject& record = *list[i];
    const std::u16string recordPath = RecordPathText(record);
    if (recordPath.empty()) continue;  // the folder itself
    UniformPathComponent key = MakeUniformPathComponent(GetDecompositor(), WinPath(recordPath));
    if (key.IsEmpty()) {
      SyncLogger().Error("Server Path component is empty({})", recordPath);
      continue;
    }
    if (key.HoldsName()) {
      if (!ChildName(target, recordPath)) continue;
      // Only the key loses the extension; the attribute keeps the record's full path, so a locked
      // a.txt.zovid is listed under a.txt.
      if (record.isPasswordLocked) key = UniformPathComponent(WithoutExtension(key.Name()));
    }
    if (!record.isUploaded) continue;
    names.insert(key);
    attributes[key] = MakeServerFileAttribute(record);
  }
  result = Result::Success;
  return listing;
}

std::optional<FileAttributesInterface::Listing> ServerSyncFolderManager::ListAndMakeFileAttributesMap(
    VirtualFolder vf, const WinPath& relative, OrbCommon::FileTime since) {
  const WinPath target = MakeVirtualFolderPath(GetLanguage(), GetSyncPath(), vf, relative);
  auto* drive = dynamic_cast<KelmoDriveServerOperations*>(m_server.get());
  // The set is fetched once per time: later calls with the same time, for other folders too, only
  // look into it.
  if (m_server && (!m_lastAskedTime || *m_lastAskedTime != since)) {
    const std::string timeText = LocalTimeText(since);
    WinPath asked = target;
    if (EqualsNoCase(target.native(), u"\\")) asked = WinPath(std::u16string(LocalizedRootNames.MyDrivePath));
    m_updatedFolders.clear();
    bool ok = false;
    if (drive) {
      ok = drive->GetUpdateList(m_updatedFolders, CString(asked.native()), since);
    } else {
      SetServerLastError(kServerNotAllowed);
    }
    if (!ok) m_updatedFolders.clear();
    // An empty set is a success only when no last error is set; a filled one is accepted without
    // that check.
    if (!m_updatedFolders.empty()) {
      SyncLogger().Info("{} 폴더는 {} 기준으로 서버 업데이트 분({} 외 {}개)이 있습니다.", target.native(), timeText,
                        m_updatedFolders.begin()->native(), m_updatedFolders.size() - 1);
    } else if (!ok || GetServerLastError() != 0) {
      SyncLogger().Error("UpdateList API Error: {}, {}, {}", GetServerLastError(), asked.native(), timeText);
      // Not kept as asked: the next listing with this time asks again.
      m_lastAskedTime.reset();
      // A listing is returned here because nullopt stands for an unchanged folder.
      Listing failed;
      std::get<2>(failed) = Result::ServerError;
      return failed;
    } else {
      SyncLogger().Info("{} 폴더는 {} 기준으로 서버 업데이트 분이 없습니다.", target.native(), timeText);
    }
    m_lastAskedTime = since;
  }
  WinPath parent = target.parent_path();
  // A folder also counts as changed when its direct parent is in the set: with only \a in it, \a\b
  // is listed but \a\b\c is not.
  const bool changed = m_updatedFolders.count(target) || (!parent.empty() && m_updatedFolders.count(parent));
  if (!changed) return std::nullopt;
  return ListAndMakeFileAttributesMap(vf, relative, [] { return false; });
}

// The path is taken by value so that the coroutine keeps its own copy across suspensions; the
// manager must outlive the generator. A failed request yields nothing, just as an empty folder
// does. Unlike the map listing, this one leaves out password-locked records.
OrbCommon::Generator<std::unique_ptr<FileAttributeInterface>> ServerSyncFolderManager::GenerateFileAttribute(
    WinPath path) {
  MakeFileAttribute(path);
  CResourceObjectList list;
  if (!m_server || !m_server->PROPFIND(CString(path.native()), list, 1, nullptr)) co_return;
  RefreshDriveFolder(m_server.get(), path, list);
  for (std::int32_t i = 0; i < list.GetCount(); ++i) {
    const CResourceObject& record = *list[i];
    const std::u16string recordPath = RecordPathText(record);
    if (recordPath.empty() || record.isPasswordLocked || !record.isUploaded) continue;
    if (!ChildName(path, recordPath)) continue;
    co_yield MakeServerFileAttribute(record);
  }
}

// Does not return null: a failed request shows in IsValid and a missing item in Exists. With a
// server manager set, each call is a new request.
std::unique_ptr<FileAttributeInterface> ServerSyncFolderManager::MakeFileAttribute(const WinPath& path) {
  return std::make_unique<ServerFileAttribute>(path, m_server);
}
