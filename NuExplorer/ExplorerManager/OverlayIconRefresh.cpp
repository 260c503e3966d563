// The push of the drive-state snapshot to the overlay extensions' pipes.
#include <cstdlib>

#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellMessageEnvelope.h"
#include "OrbLog/OrbLog.h"
#include "pipe/PipeClient.h"

namespace {

constexpr int kOverlaySlots = 8;

// One frame to the overlay extension serving the pipe, when a shell
// extension host of this user serves it.
void PushTo(const MainPipePeers& peers, const CString& pipeName, const BYTE* packet, UINT length) {
  OrbPipe::PipeClient client;
  if (client.Connect(pipeName.Str(), kMainPipeName, 0, nullptr) != 0) return;
  if (peers.IsShellExtensionServer(client.m_channel))
    client.m_channel.Send(packet, length, OrbPipe::kFrameKindData, 0);
  else
    OrbLogger(u"OrbPipe").Warn("Overlay state not sent: {} is not served by a shell extension host", pipeName.View());
  client.Close();
}

}  // namespace

void SendOverlayIconRefresh(CExplorerManager& manager, const CString& target) {
  UINT length = 0;
  BYTE* packet = manager.m_ExplorerInformation.MakePacket(ShellMessage::kOverlayIconSet, &length);
  if (!packet) return;
  const MainPipePeers& peers = manager.Peers();
  if (target == ShellMessage::kAllShellExtensions) {
    for (int slot = 0; slot < kOverlaySlots; ++slot)
      PushTo(peers, CString(u"OverlayIcon_") + CString(std::to_string(slot).c_str()), packet, length);
  } else {
    PushTo(peers, target, packet, length);
  }
  std::free(packet);
}

void SendOverlayIconRefresh(const CString& target) { SendOverlayIconRefresh(CExplorerManager::GetInstance(), target); }
