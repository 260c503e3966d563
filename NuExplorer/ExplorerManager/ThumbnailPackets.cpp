// The thumbnail provider's requests and the drive-information push.
#include <cstdlib>

#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ThumbnailMessages.h"
#include "NuExplorer/ExplorerManager/ThumbnailItemList.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbLog/OrbLog.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/Win32/Error.h"
#include "pipe/PipeClient.h"

namespace {

// Provider pipes are numbered from 1 up to and including this value.
constexpr int kThumbnailProviderSlots = 8;

// Writes only when the log flags are set. The argument is passed even if the format has no
// placeholder for it.
void Legacy(const char16_t* format, const CString& argument = CString()) {
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"OrbPipe", CString(format), argument.GetString());
}

// Null when there is no drive, when it has no server manager, or when the manager is of another
// type, so callers test one pointer for all three.
KelmoDriveServerManager* KelmoManagerOf(CDrive* drive) {
  return drive ? dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager) : nullptr;
}

// The request path without its drive letter and colon (all of it when shorter).
CString InDrivePath(const CString& path) { return path.GetLength() < 2 ? CString() : path.Mid(2); }

// Takes the file's buffer, copies it and frees it. The length is read first because a detached
// file no longer has its contents. An archive writing to the file must be closed before this, or
// its buffered bytes would be missing.
std::vector<BYTE> Detached(CMemFile& file) {
  const auto length = static_cast<std::size_t>(file.GetLength());
  BYTE* data = file.Detach();
  std::vector<BYTE> bytes(data, data + length);
  std::free(data);
  return bytes;
}

}  // namespace

// Builds a header and one entry for each Kelmo root. When strict, a missing or different active
// drive sets the result to -1 and ends the list, and an empty cookie sets -1 and leaves out that
// root. Otherwise a root without a Kelmo drive is skipped, and one without a cookie is listed with
// an empty cookie. With no roots the result stays 0 in both modes.
std::vector<BYTE> CExplorerManager::DriveInformationPacket(bool strict) {
  ThumbnailProviderHeader header(PacketType::DriveInfoNotify, 0);
  ThumbnailProviderDriveInfo info;
  // The list is the drive's to rewrite: a copy is read.
  const CStringList roots = m_ExplorerInformation.CopyKelmoDriveRoots();
  for (POSITION at = roots.GetHeadPosition(); at;) {
    const CString& mountPoint = roots.GetNext(at);
    // Asked again for every root, so a drive that changes during the loop is noticed at the next
    // one.
    CDriveHold drive = ActiveDrive();
    if (!drive || drive->m_dwDriveKind != kDriveKindKelmo) {
      if (!strict) continue;
      header.m_nResult = -1;
      break;
    }
    KelmoDriveServerManager* manager = KelmoManagerOf(drive.get());
    const CStringA cookie = manager ? CStringA(manager->GetCookie().c_str()) : CStringA();
    if (strict && cookie.IsEmpty()) {
      header.m_nResult = -1;
      continue;
    }
    info.m_Drives.emplace_back(mountPoint, cookie);
  }
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  // Written after the loop because the loop decides the result, although the header comes first in
  // the packet.
  header.Serialize(ar);
  info.Serialize(ar);
  // Flushes the archive's buffer into the file before Detached takes it.
  ar.Close();
  return Detached(file);
}

// Reads the header and then the request body from the same archive, builds a complete reply in
// memory and sends it under the request's own command number. A failed lookup is still answered:
// the header says -1 and a body follows, so the reply has the same parts either way.
void CExplorerManager::HandleThumbnailPacket(UINT32 command, OrbPipe::OverlappedSession* session, CArchive& ar) {
  Legacy(u"Received from ThumbnailProvider");
  ThumbnailProviderHeader request;
  request.Serialize(ar);
  CMemFile file(1024);
  CArchive out(&file, CArchive::store, 4096);
  // Declared outside the switch because the log line after sending needs it.
  CString itemPath;
  switch (static_cast<PacketType>(request.m_nType)) {
    case PacketType::DriveInfoReq: {
      Legacy(u"PacketType::DriveInfoReq");
      // The packet already has its own header, of type DriveInfoNotify, so a requested answer has
      // the same form as the push. It is built in the lenient mode.
      const std::vector<BYTE> packet = DriveInformationPacket(false);
      out.Write(packet.data(), static_cast<UINT>(packet.size()));
      break;
    }
    case PacketType::ItemInfoReq: {
      ThumbnailProviderItemInfoReq item;
      item.Serialize(ar);
      Legacy(u"PacketType::ItemInfoReq, Path: %s", item.m_strPath);
      ThumbnailProviderHeader header(PacketType::ItemInfoReply, 0);
      KelmoDriveThumbnailProviderItemInfo reply;
      CDriveHold drive = ActiveDrive();
      KelmoDriveServerManager* manager =
          drive && drive->m_dwDriveKind == kDriveKindKelmo ? KelmoManagerOf(drive.get()) : nullptr;
      // The lookup uses the path without the drive letter, while the reply repeats the path as it
      // was requested.
      itemPath = InDrivePath(item.m_strPath);
      CKelmoDriveNodeData* data = manager ? manager->GetNodeData(itemPath) : nullptr;
      if (data) {
        reply.m_strPath = item.m_strPath;
        // Node data without an owner gives an empty address but still counts as found, with result
        // 0.
        reply.m_strUrl = data->m_pOwner ? data->m_pOwner->m_DownloadUrl : CString();
        reply.m_bHasThumbnail = data->m_bHasThumbnail != 0 ? 1 : 0;
      } else {
        header.m_nResult = -1;
      }
      header.Serialize(out);
      reply.Serialize(out);
      break;
    }
    case PacketType::ItemInfoListReq: {
      ThumbnailProviderItemInfoReq item;
      item.Serialize(ar);
      Legacy(u"PacketType::ItemInfoListReq, Path: %s", item.m_strPath);
      // Only a consumer-storage drive answers with its folder's items.
      ThumbnailProviderHeader header(PacketType::ItemInfoListReply, -1);
      // Stays empty when the drive is of another kind or the listing fails, since
      // ListThumbnailItems appends nothing on failure.
      ThumbnailProviderItemInfoList reply;
      CDriveHold drive = ActiveDrive();
      if (drive && drive->m_dwDriveKind == kDriveKindQuillet && drive->m_pServerManager &&
          ListThumbnailItems(*drive->m_pServerManager, item.m_strPath, reply))
        header.m_nResult = 0;
      header.Serialize(out);
      reply.Serialize(out);
      break;
    }
    case PacketType::AroundItemListReq: {
      ThumbnailProviderArountItemListReq item;
      item.Serialize(ar);
      Legacy(u"PacketType::AroundItemListReq, Path: %s", item.m_strPath);
      ThumbnailProviderHeader header(PacketType::AroundItemListReply, 0);
      ThumbnailProviderAroundItemList reply;
      CDriveHold drive = ActiveDrive();
      if (drive && drive->m_dwDriveKind == kDriveKindKelmo) {
        std::vector<CString> paths;
        // When set, the option replaces the drive's own search; both get the same path and count.
        if (m_Options.aroundItems)
          paths = m_Options.aroundItems(*drive.get(), InDrivePath(item.m_strPath), item.m_nCount);
        else
          drive->GetAroundItemList(paths, InDrivePath(item.m_strPath), item.m_nCount);
        for (const CString& path : paths) reply.m_Paths.push_back(path.Str());
      } else {
        header.m_nResult = -1;
      }
      header.Serialize(out);
      reply.Serialize(out);
      break;
    }
    default:
      return;  // not a request: nothing is sent
  }
  // Pushes the buffered reply into the file; Detached must come after this.
  out.Close();
  const std::vector<BYTE> bytes = Detached(file);
  const UINT32 sent = m_PipeServer.Send(session, bytes.data(), static_cast<UINT32>(bytes.size()), command);
  // A reply still being written (997) completes on a worker.
  if (sent != 0 && sent != ERROR_IO_PENDING) {
    OrbLogger(u"Debug").Error("OrbPipe Send Error: {}", sent);
    return;
  }
  Legacy(u"Send Completely.");
  if (static_cast<PacketType>(request.m_nType) == PacketType::ItemInfoReq)
    OrbLogger(u"Debug").Write(OrbLog::LogLevel::Debug, "Send Thumbnail Information: {}", itemPath.View());
}

// Hands the push to the main job queue, or does nothing when there are no services. The job keeps
// a bare pointer, so this object must still exist when it runs.
void CExplorerManager::SendDriveInformationToThumbnailProviders() {
  MainWindowServices* services = MainWindow::Services();
  if (!services) return;
  services->AddMainJob([this] { PushDriveInformation(); });
}

// Builds one strict packet and offers it to each provider slot in turn. A slot that fails does not
// stop the others. Returns how many slots took the packet, which is sent even when its header says
// -1.
int CExplorerManager::PushDriveInformation() {
  const std::vector<BYTE> packet = DriveInformationPacket(true);
  int told = 0;
  for (int slot = 1; slot <= kThumbnailProviderSlots; ++slot) {
    const CString name = CString(u"KelmoDriveThumbnailProvider_") + CString(std::to_string(slot).c_str());
    OrbPipe::PipeClient client;
    // A slot nobody serves is ordinary here: it is logged and the next one is tried.
    if (client.Connect(name.Str(), kMainPipeName, 0, nullptr) != 0) {
      Legacy(u"\tFailed to connect to %s", name);
      continue;
    }
    // The session cookies go only to a shell extension host of this user.
    if (!m_Peers.IsShellExtensionServer(client.m_channel)) {
      OrbLogger(u"OrbPipe").Warn("Drive information not sent: {} is not served by a shell extension host", name.View());
      client.Close();
      continue;
    }
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"OrbPipe", u"\tConnect to ThumbnailProvider_%d", slot);
    // Command 0, because this answers no request.
    if (client.m_channel.Send(packet.data(), static_cast<UINT32>(packet.size()), OrbPipe::kFrameKindData, 0) != 0)
      Legacy(u"\tFailed to notify to %s", name);
    else
      ++told;
    client.Close();
  }
  return told;
}
