/*
 * Holds what the server says about one item, either by asking for it or by copying a record that a
 * listing already fetched. The asking constructor has three outcomes that callers must tell apart:
 * invalid after a failed call, valid but not existing when the server has no finished item there,
 * and fully filled in. MakeServerFileAttribute makes no request and adds the record's id and
 * download address, which the asking constructor leaves empty.
 */
#include "NuExplorer/Sync/ServerFileAttribute.h"

#include "NuExplorer/ServerManager/MountedDriveView.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "NuExplorer/Sync/SyncLog.h"
#include "OrbNetwork/NetworkLibrary.h"

ServerFileAttribute::ServerFileAttribute(const OrbFileSystem::WinPath& path,
                                         const std::shared_ptr<CServerManager>& server)
    : m_path(path) {
  CResourceObjectList list;
  CPROPFINDParamater option;
  if (!server || !server->PROPFIND(CString(path.native()), list, 0, &option)) {
    // The code is read before the network check and the logging, so neither can replace it.
    // Without a server manager it is 0 and no message is set.
    const std::uint32_t code = server ? GetServerLastError() : 0;
    if (NetworkLibrary::IsNetworkAvailableCached())
      SyncLogger().Warn("Failed to get the '{}' path attribute from the cloud. (Error code: {})", path.native(),
                        code);
    m_valid = false;
    m_exists = false;
    m_errorType = SyncFailType::Server;
    m_errorCode = code;
    if (server) m_errorMessage = GetServerLastErrorMessage().GetString();
    return;
  }
  if (list.GetCount() == 0) {
    SyncLogger().Write(OrbLog::LogLevel::Debug, "The path doesn't exist in the cloud. ({})", path.native());
    m_exists = false;
    return;
  }
  const CResourceObject& record = *list[0];
  // An unfinished upload counts as absent, yet the object stays valid, so this is no error. The
  // path stays the asked one, and size and times keep their defaults.
  if (!record.isUploaded) {
    SyncLogger().Write(OrbLog::LogLevel::Debug, "The path is being uploaded to the cloud. ({})", path.native());
    m_exists = false;
    return;
  }
  m_path = OrbFileSystem::WinPath(RecordPathText(record));
  m_isDirectory = record.isFolder != 0;
  m_size = static_cast<std::uint64_t>(record.size);
  m_creationTime = OrbCommon::FileTimeFromUnixSeconds(record.createdTime);
  m_lastWriteTime = OrbCommon::FileTimeFromUnixSeconds(record.modifiedTime);
  m_encrypted = record.isPasswordLocked != 0;
  m_copyrighted = record.isCopyrightMarked != 0;
  m_virus = record.isBlocked != 0;
  if (auto* view = dynamic_cast<MountedDriveView*>(server.get())) view->RefreshDriveNode(CString(path.native()), record);
}

ServerFileAttribute::ServerFileAttribute(OrbFileSystem::WinPath path, bool isDirectory, std::uint64_t size,
                                         OrbCommon::FileTime creationTime, OrbCommon::FileTime lastWriteTime,
                                         bool encrypted, bool copyrighted, bool virus)
    : m_path(std::move(path)),
      m_isDirectory(isDirectory),
      m_size(size),
      m_creationTime(creationTime),
      m_lastWriteTime(lastWriteTime),
      m_encrypted(encrypted),
      m_copyrighted(copyrighted),
      m_virus(virus) {}

// isUploaded is not looked at here, so callers filter out unfinished uploads first; the result
// reports itself as valid and existing.
std::unique_ptr<FileAttributeInterface> MakeServerFileAttribute(const CResourceObject& record) {
  auto attribute = std::make_unique<ServerFileAttribute>(
      OrbFileSystem::WinPath(RecordPathText(record)), record.isFolder != 0,
      static_cast<std::uint64_t>(record.size), OrbCommon::FileTimeFromUnixSeconds(record.createdTime),
      OrbCommon::FileTimeFromUnixSeconds(record.modifiedTime), record.isPasswordLocked != 0,
      record.isCopyrightMarked != 0, record.isBlocked != 0);
  attribute->SetListedItem(std::u16string(record.id.View()), std::u16string(record.downloadUrl.View()));
  return attribute;
}

// The length is passed explicitly because ChildName rejects names holding a NUL, which a copy
// ending at the first NUL would hide.
std::u16string RecordPathText(const CResourceObject& record) {
  return std::u16string(record.path.GetString(), static_cast<std::size_t>(record.path.GetLength()));
}
